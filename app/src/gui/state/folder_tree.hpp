#pragma once
// The loaded folder tree with its look-ups: folders by id and the children
// of each parent, built once per tree answer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/records.hpp"

namespace plim::app {

// Paths stop after this many entries, so a loop in the parent links ends.
inline constexpr std::size_t kFolderPathLimit = 65;

class FolderTree {
public:
    FolderTree() = default;
    explicit FolderTree(std::vector<api::Folder> folders);
    // The look-ups point into the folders: moving keeps them valid, a copy
    // would not.
    FolderTree(FolderTree&&) = default;
    FolderTree& operator=(FolderTree&&) = default;
    FolderTree(const FolderTree&) = delete;
    FolderTree& operator=(const FolderTree&) = delete;

    const std::vector<api::Folder>& folders() const { return folders_; }
    const api::Folder* find(std::uint64_t id) const;
    // The folders whose parent is `parent_id`, in the tree answer's order.
    const std::vector<const api::Folder*>& children(std::uint64_t parent_id) const;
    // The folder and its ancestors, root-most first, the root itself
    // excluded; it follows parent links and stops at a parent of 0, at an id
    // the tree does not hold, or after kFolderPathLimit entries.
    std::vector<std::pair<std::uint64_t, std::string>> path(std::uint64_t folder_id) const;

private:
    std::vector<api::Folder> folders_;
    std::unordered_map<std::uint64_t, std::size_t> by_id_;
    std::unordered_map<std::uint64_t, std::vector<const api::Folder*>> children_;
};

}  // namespace plim::app
