#pragma once
// The rows of the folder sidebar's tree, computed from the account's flat
// folder list without drawing. The folders are indexed once per folder list
// (children by parent, each group in name order); the rows are a depth-first
// walk of that index through the expanded folders only.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/records.hpp"

namespace plim::app {

// Folders grouped by `parent_id`, each group sorted by name in lower case
// (byte-wise, a proper prefix first; equal names keep their list order).
// Holds indexes into the list it was built from.
class FolderChildren {
public:
    FolderChildren() = default;
    explicit FolderChildren(const std::vector<api::Folder>& folders);

    // Indexes of the folders whose parent is `parent_id`, in display order.
    const std::vector<std::size_t>& children(std::uint64_t parent_id) const;
    bool has_children(std::uint64_t parent_id) const { return !children(parent_id).empty(); }

private:
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> by_parent_;
};

struct TreeRow {
    std::string name;
    std::uint64_t id = 0;  // 0: the root row
    std::uint32_t depth = 0;
    std::uint64_t count = 0;  // the root: its direct subfolders; a folder: its `items`
    bool has_children = false;
    bool expanded = false;
    bool operator==(const TreeRow&) const = default;
};

inline constexpr const char* kRootFolderName = "My files";  // shown through tr()

// The visible rows in display order: the root "My files" first, then the
// children of every expanded row after it, depth first. `folders` is null
// before the tree has loaded (the root alone, without children). Folders that
// cannot be reached from the root (a missing parent, a parent chain that
// loops) never appear, and each folder id appears at most once.
std::vector<TreeRow> tree_rows(const std::vector<api::Folder>* folders,
                               const FolderChildren& children,
                               const std::set<std::uint64_t>& expanded);

// The same, indexing `folders` on the spot.
std::vector<TreeRow> tree_rows(const std::vector<api::Folder>* folders,
                               const std::set<std::uint64_t>& expanded);

// The rows kept between frames: the index is rebuilt when the folder list
// changes (a new `tree_version`), the rows when that or `expanded` changes.
class TreeRowsCache {
public:
    const std::vector<TreeRow>& rows(const std::vector<api::Folder>* folders,
                                     std::uint64_t tree_version,
                                     const std::set<std::uint64_t>& expanded);
    // How many times the rows were rebuilt (for tests and benchmarks).
    std::uint64_t builds() const { return builds_; }

private:
    std::optional<std::uint64_t> version_;
    bool loaded_ = false;
    std::set<std::uint64_t> expanded_;
    FolderChildren children_;
    std::vector<TreeRow> rows_;
    std::uint64_t builds_ = 0;
};

// Index of the row with that folder id, if it is among the rows.
std::optional<std::size_t> tree_row_index(const std::vector<TreeRow>& rows, std::uint64_t id);

}  // namespace plim::app
