/*
 * Flattens the folder tree into the rows the sidebar lists. FolderChildren first groups the folder
 * list by parent and sorts each group; tree_rows then walks from the root, id 0, and descends only
 * into expanded folders. Both work with positions in the folder list, so the index and the list
 * given to a walk must match. TreeRowsCache keeps the index and the rows between calls and redoes
 * only the part whose input changed.
 */
#include "gui/state/tree_rows.hpp"

#include <algorithm>
#include <unordered_set>

#include "gui/state/visible_rows.hpp"
#include "i18n/tr.hpp"

namespace plim::app {

namespace {

// children() returns a reference, so a parent without children needs an empty vector that outlives
// the call.
const std::vector<std::size_t> kNoChildren;

}  // namespace

FolderChildren::FolderChildren(const std::vector<api::Folder>& folders) {
    for (std::size_t i = 0; i < folders.size(); ++i) {
        // A folder numbered 0 would stand for the root itself; the walk could
        // never end on it, so it is left out.
        if (folders[i].id == 0) continue;
        by_parent_[folders[i].parent_id].push_back(i);
    }
    // Names are folded once per folder rather than in each comparison, and a permutation is sorted
    // in place of the group: positions 4, 7, 9 with keys b, a, c give the order 1, 0, 2 and so 7,
    // 4, 9. The stable sort leaves names with equal keys in list order.
    for (auto& [parent, group] : by_parent_) {
        std::vector<std::string> keys;
        keys.reserve(group.size());
        for (std::size_t i : group) keys.push_back(fold_case(folders[i].name));
        std::vector<std::size_t> order(group.size());
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
        std::vector<std::size_t> sorted;
        sorted.reserve(group.size());
        for (std::size_t k : order) sorted.push_back(group[k]);
        group = std::move(sorted);
    }
}

const std::vector<std::size_t>& FolderChildren::children(std::uint64_t parent_id) const {
    auto it = by_parent_.find(parent_id);
    return it == by_parent_.end() ? kNoChildren : it->second;
}

std::vector<TreeRow> tree_rows(const std::vector<api::Folder>* folders,
                               const FolderChildren& children,
                               const std::set<std::uint64_t>& expanded) {
    std::vector<TreeRow> rows;
    const bool root_open = expanded.contains(0);
    // A null list means no folders to show yet: the root stands alone with a count of 0, yet still
    // reports whether it is expanded.
    if (!folders) {
        rows.push_back({tr(kRootFolderName), 0, 0, 0, false, root_open});
        return rows;
    }
    std::uint64_t root_count = 0;
    for (const api::Folder& f : *folders) root_count += f.parent_id == 0 ? 1 : 0;
    rows.push_back({tr(kRootFolderName), 0, 0, root_count, children.has_children(0), root_open});
    if (!root_open) return rows;

    // Depth first with an explicit stack, so a deep tree cannot exhaust the
    // call stack. A folder id is shown once at most: a list where an id comes
    // back below itself (a fault of the server) cannot make the walk endless.
    std::unordered_set<std::uint64_t> shown{0};
    struct Pending {
        std::size_t index;
        std::uint32_t depth;
    };
    std::vector<Pending> stack;
    auto push_children = [&](std::uint64_t parent, std::uint32_t depth) {
        const auto& group = children.children(parent);
        // Pushed in reverse because the stack hands back the last entry first; the rows then come
        // out in sorted order, each open folder followed by its own subtree.
        for (auto it = group.rbegin(); it != group.rend(); ++it) stack.push_back({*it, depth});
    };
    push_children(0, 1);
    while (!stack.empty()) {
        const Pending next = stack.back();
        stack.pop_back();
        const api::Folder& f = (*folders)[next.index];
        // An id already shown is dropped along with its children, which is what ends a cycle.
        if (!shown.insert(f.id).second) continue;
        const bool open = expanded.contains(f.id);
        rows.push_back({f.name, f.id, next.depth, f.items, children.has_children(f.id), open});
        if (open) push_children(f.id, next.depth + 1);
    }
    return rows;
}

std::vector<TreeRow> tree_rows(const std::vector<api::Folder>* folders,
                               const std::set<std::uint64_t>& expanded) {
    if (!folders) return tree_rows(nullptr, FolderChildren{}, expanded);
    return tree_rows(folders, FolderChildren(*folders), expanded);
}

// The caller must change `tree_version` whenever the list's content changes, or old rows are
// returned. The reference is to the cache's own vector, which a later rebuild overwrites.
const std::vector<TreeRow>& TreeRowsCache::rows(const std::vector<api::Folder>* folders,
                                                std::uint64_t tree_version,
                                                const std::set<std::uint64_t>& expanded) {
    const bool loaded = folders != nullptr;
    // `loaded_` is compared as well, so a list that appears or vanishes under the same version
    // still counts as new. A mere change of expanded folders reuses the sorted index and repeats
    // only the walk.
    const bool new_list = !version_ || *version_ != tree_version || loaded_ != loaded;
    if (new_list) children_ = loaded ? FolderChildren(*folders) : FolderChildren{};
    if (new_list || expanded != expanded_) {
        rows_ = tree_rows(folders, children_, expanded);
        version_ = tree_version;
        loaded_ = loaded;
        expanded_ = expanded;
        ++builds_;
    }
    return rows_;
}

// Searches the visible rows only, so a folder below a collapsed parent gives none.
std::optional<std::size_t> tree_row_index(const std::vector<TreeRow>& rows, std::uint64_t id) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].id == id) return i;
    }
    return std::nullopt;
}

}  // namespace plim::app
