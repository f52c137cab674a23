#include "gui/state/visible_rows.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace plim::app {

// ---------------------------------------------------------------------------
// RowList

std::vector<Row> RowList::assign(std::shared_ptr<const ListingIndex> index,
                                 std::vector<Row> rows) {
    index_ = std::move(index);
    std::vector<Row> before = std::exchange(rows_, std::move(rows));
    folder_at_.clear();
    file_at_.clear();
    sorted_keys_.clear();
    sorted_keys_ready_ = false;
    folder_rows_ = 0;
    file_bytes_ = 0;
    if (!index_ || !index_->listing()) return before;
    folder_at_.assign(index_->listing()->folders.size(), -1);
    file_at_.assign(index_->listing()->files.size(), -1);
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        const Row& row = rows_[r];
        if (row.folder) {
            folder_at_[row.index] = static_cast<std::int32_t>(r);
            ++folder_rows_;
        } else {
            file_at_[row.index] = static_cast<std::int32_t>(r);
            file_bytes_ += row.file->size;
        }
    }
    return before;
}

const std::vector<RowKey>& RowList::sorted_keys() const {
    if (!sorted_keys_ready_) {
        sorted_keys_.clear();
        sorted_keys_.reserve(rows_.size());
        // Folders before files, each by id: the creation order of the index,
        // when it is at hand, gives the keys in order without sorting them.
        const auto* folders = index_ ? index_->folder_order_if_ready(SortColumn::Created) : nullptr;
        const auto* files = index_ ? index_->file_order_if_ready(SortColumn::Created) : nullptr;
        if (folders && files) {
            for (std::uint32_t pos : *folders)
                if (folder_at_[pos] >= 0) sorted_keys_.push_back(rows_[folder_at_[pos]].key);
            for (std::uint32_t pos : *files)
                if (file_at_[pos] >= 0) sorted_keys_.push_back(rows_[file_at_[pos]].key);
        } else {
            for (const Row& row : rows_) sorted_keys_.push_back(row.key);
            std::sort(sorted_keys_.begin(), sorted_keys_.end());
        }
        sorted_keys_.erase(std::unique(sorted_keys_.begin(), sorted_keys_.end()), sorted_keys_.end());
        sorted_keys_ready_ = true;
    }
    return sorted_keys_;
}

std::size_t RowList::distinct_keys() const {
    if (index_ && !index_->repeats_ids()) return rows_.size();
    return sorted_keys().size();
}

std::optional<std::size_t> RowList::find(const RowKey& key) const {
    if (!index_) return std::nullopt;
    const auto& at = key.kind == RowKey::Kind::Folder ? folder_at_ : file_at_;
    for (auto pos = index_->position(key); pos; pos = index_->next_same(key, *pos)) {
        if (at[*pos] >= 0) return static_cast<std::size_t>(at[*pos]);
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Building

namespace {

bool name_matches(std::string_view folded_name, std::string_view folded_query) {
    return folded_query.empty() || folded_name.find(folded_query) != std::string_view::npos;
}

// Fills `rows` (emptied first, its memory kept).
void collect_rows(ListingIndex& index, const RowInputs& inputs, std::string_view query,
                  std::vector<Row>& rows) {
    const api::Listing& listing = *index.listing();
    rows.clear();
    rows.reserve((inputs.folders_hidden ? 0 : listing.folders.size()) + listing.files.size());
    auto take = [&](const std::vector<std::uint32_t>& order, bool folders) {
        auto visit = [&](std::uint32_t i) {
            if (folders) {
                if (!name_matches(index.folder_name(i), query)) return;
                const api::Folder& f = listing.folders[i];
                rows.push_back(Row{RowKey::folder(f.id), &f, nullptr, i});
            } else {
                if (!name_matches(index.file_name(i), query)) return;
                const api::File& f = listing.files[i];
                rows.push_back(Row{RowKey::file(f.id), nullptr, &f, i});
            }
        };
        // Descending is the ascending order reversed, equal keys included.
        if (inputs.sort.ascending) {
            for (std::uint32_t i : order) visit(i);
        } else {
            for (auto it = order.rbegin(); it != order.rend(); ++it) visit(*it);
        }
    };
    // While the sidebar shows the folders, the list leaves them out.
    if (!inputs.folders_hidden) take(index.folder_order(inputs.sort.column), true);
    take(index.file_order(inputs.sort.column), false);
}

}  // namespace

RowList build_rows(const api::Listing* listing, const RowInputs& inputs) {
    RowList list;
    if (!listing) return list;
    auto index = std::make_shared<ListingIndex>(*listing);
    std::vector<Row> rows;
    collect_rows(*index, inputs, fold_case(inputs.search), rows);
    list.assign(std::move(index), std::move(rows));
    return list;
}

const RowList& RowsCache::get(const api::Listing* listing, const RowInputs& inputs,
                              const std::shared_ptr<ListingIndex>& prepared) {
    if (!inputs_ || !(*inputs_ == inputs) || listing_ != listing) rebuild(listing, inputs, prepared);
    return list_;
}

void RowsCache::rebuild(const api::Listing* listing, const RowInputs& inputs,
                        const std::shared_ptr<ListingIndex>& prepared) {
    ++builds_;
    const std::optional<RowInputs> before = std::exchange(inputs_, inputs);
    const api::Listing* listing_before = std::exchange(listing_, listing);
    if (!listing) {
        index_.reset();
        spare_ = list_.assign(nullptr, {});
        return;
    }
    const bool same_listing = index_ && listing_before == listing &&
                              index_version_ == inputs.listing_version;
    if (!same_listing) {
        if (prepared && prepared->attach(*listing))
            index_ = prepared;
        else
            index_ = std::make_shared<ListingIndex>(*listing);
        index_version_ = inputs.listing_version;
    }
    const std::string query = fold_case(inputs.search);

    // Typing more of the search text only narrows the rows: the ones already
    // built are filtered where they are, in their order, so no fresh memory
    // is written on the keystroke's frame.
    if (same_listing && before && before->sort.column == inputs.sort.column &&
        before->sort.ascending == inputs.sort.ascending &&
        before->folders_hidden == inputs.folders_hidden &&
        query.find(fold_case(before->search)) != std::string::npos) {
        std::vector<Row> rows = std::move(list_.rows_);
        list_.rows_.clear();
        std::erase_if(rows, [&](const Row& row) {
            const std::string_view name =
                row.folder ? index_->folder_name(row.index) : index_->file_name(row.index);
            return !name_matches(name, query);
        });
        list_.assign(index_, std::move(rows));
        return;
    }
    // Built from the index alone, so the rows shown may take the new ones in
    // place: of the two blocks at hand the larger is filled, and a first sort
    // of a large folder writes into memory already in use instead of
    // megabytes of fresh pages.
    std::vector<Row>& fill = list_.rows_.capacity() >= spare_.capacity() ? list_.rows_ : spare_;
    std::vector<Row> rows = std::move(fill);
    fill.clear();
    collect_rows(*index_, inputs, query, rows);
    std::vector<Row> replaced = list_.assign(index_, std::move(rows));
    if (replaced.capacity() > spare_.capacity()) spare_ = std::move(replaced);
}

}  // namespace plim::app
