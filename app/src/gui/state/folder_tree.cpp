/*
 * Indexes one answer's folders by id and by parent, then serves look-ups and paths from those
 * indexes. The constructor does all the building; afterwards the folder vector must not grow or be
 * reordered, since the child lists hold pointers into it.
 */
#include "gui/state/folder_tree.hpp"

#include <algorithm>

namespace plim::app {

FolderTree::FolderTree(std::vector<api::Folder> folders) : folders_(std::move(folders)) {
    by_id_.reserve(folders_.size());
    for (std::size_t i = 0; i < folders_.size(); ++i) {
        // The first folder with an id wins, as a search from the front would.
        by_id_.emplace(folders_[i].id, i);
        children_[folders_[i].parent_id].push_back(&folders_[i]);
    }
}

const api::Folder* FolderTree::find(std::uint64_t id) const {
    auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : &folders_[it->second];
}

const std::vector<const api::Folder*>& FolderTree::children(std::uint64_t parent_id) const {
    // One shared empty list, so a parent without children can still be answered by reference.
    static const std::vector<const api::Folder*> none;
    auto it = children_.find(parent_id);
    return it == children_.end() ? none : it->second;
}

std::vector<std::pair<std::uint64_t, std::string>> FolderTree::path(std::uint64_t folder_id) const {
    std::vector<std::pair<std::uint64_t, std::string>> out;
    if (folder_id == 0) return out;
    std::uint64_t id = folder_id;
    while (out.size() < kFolderPathLimit) {
        // With folder 7 under 3 and 3 under the root, the loop collects 7, 3 and the reversal
        // gives 3, 7. An unknown ancestor ends the path early; an unknown starting folder gives an
        // empty one.
        const api::Folder* folder = find(id);
        if (!folder) break;
        out.emplace_back(folder->id, folder->name);
        if (folder->parent_id == 0) break;
        id = folder->parent_id;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace plim::app
