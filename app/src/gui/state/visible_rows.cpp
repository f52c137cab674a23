#include "gui/state/visible_rows.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace plim::app {

namespace {

// Lower case of a two-byte UTF-8 code point (U+0080..U+07FF) whose lower case
// is in the same range; any other code point maps to itself.
std::uint32_t lower_two_byte(std::uint32_t cp) {
    if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 0x20;
    if (cp >= 0x100 && cp <= 0x137) return (cp % 2 == 0) ? cp + 1 : cp;
    if (cp >= 0x139 && cp <= 0x148) return (cp % 2 == 1) ? cp + 1 : cp;
    if (cp >= 0x14A && cp <= 0x177) return (cp % 2 == 0) ? cp + 1 : cp;
    if (cp == 0x178) return 0xFF;
    if (cp >= 0x179 && cp <= 0x17E) return (cp % 2 == 1) ? cp + 1 : cp;
    if (cp == 0x386) return 0x3AC;
    if (cp >= 0x388 && cp <= 0x38A) return cp + 0x25;
    if (cp == 0x38C) return 0x3CC;
    if (cp == 0x38E || cp == 0x38F) return cp + 0x3F;
    if (cp >= 0x391 && cp <= 0x3A9 && cp != 0x3A2) return cp + 0x20;
    if (cp >= 0x400 && cp <= 0x40F) return cp + 0x50;
    if (cp >= 0x410 && cp <= 0x42F) return cp + 0x20;
    if (cp >= 0x460 && cp <= 0x481) return (cp % 2 == 0) ? cp + 1 : cp;
    if (cp >= 0x48A && cp <= 0x4BF) return (cp % 2 == 0) ? cp + 1 : cp;
    return cp;
}

// The first eight bytes of a name as a big-endian number (shorter names
// padded with zeros): comparing these orders names as comparing their bytes
// does, except where they tie.
std::uint64_t prefix_key(std::string_view s) {
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        key <<= 8;
        if (i < s.size()) key |= static_cast<unsigned char>(s[i]);
    }
    return key;
}

// Ascending order of `count` records by `key_of`, ties in listing order.
template <typename KeyOf>
std::vector<std::uint32_t> order_by(std::size_t count, KeyOf key_of) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed(count);
    for (std::size_t i = 0; i < count; ++i) {
        keyed[i] = {key_of(i), static_cast<std::uint32_t>(i)};
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::uint32_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = keyed[i].second;
    return order;
}

template <typename NameOf>
std::vector<std::uint32_t> order_by_name(std::size_t count, NameOf name_of) {
    std::vector<std::uint64_t> prefix(count);
    for (std::size_t i = 0; i < count; ++i) prefix[i] = prefix_key(name_of(i));
    std::vector<std::uint32_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<std::uint32_t>(i);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        if (prefix[a] != prefix[b]) return prefix[a] < prefix[b];
        const int c = name_of(a).compare(name_of(b));  // byte-wise, shorter first
        return c != 0 ? c < 0 : a < b;
    });
    return order;
}

std::size_t column_slot(SortColumn column) { return static_cast<std::size_t>(column); }

}  // namespace

std::string fold_case(std::string_view text) {
    std::string out(text);
    const std::size_t n = out.size();
    for (std::size_t i = 0; i < n;) {
        const auto c = static_cast<unsigned char>(out[i]);
        if (c < 0x80) {
            if (c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c + ('a' - 'A'));
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0 && i + 1 < n &&
            (static_cast<unsigned char>(out[i + 1]) & 0xC0) == 0x80) {
            const std::uint32_t cp =
                ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(out[i + 1]) & 0x3Fu);
            const std::uint32_t lower = lower_two_byte(cp);
            if (lower != cp) {
                out[i] = static_cast<char>(0xC0 | (lower >> 6));
                out[i + 1] = static_cast<char>(0x80 | (lower & 0x3F));
            }
            i += 2;
            continue;
        }
        ++i;
    }
    return out;
}

// ---------------------------------------------------------------------------
// ListingIndex

ListingIndex::ListingIndex(const api::Listing& listing)
    : listing_(&listing), folder_count_(listing.folders.size()) {
    const std::size_t total = listing.folders.size() + listing.files.size();
    offsets_.reserve(total + 1);
    std::size_t bytes = 0;
    for (const auto& f : listing.folders) bytes += f.name.size();
    for (const auto& f : listing.files) bytes += f.name.size();
    names_.reserve(bytes);
    auto add = [&](const std::string& name) {
        offsets_.push_back(static_cast<std::uint32_t>(names_.size()));
        names_ += fold_case(name);
    };
    for (const auto& f : listing.folders) add(f.name);
    for (const auto& f : listing.files) add(f.name);
    offsets_.push_back(static_cast<std::uint32_t>(names_.size()));

    // A server may repeat an id: the later records are chained behind the
    // first, so a key still finds whichever of them is shown.
    bool repeats = false;
    auto index_ids = [&repeats](const auto& records, auto& pos, auto& next) {
        pos.reserve(records.size());
        next.assign(records.size(), -1);
        std::unordered_map<std::uint64_t, std::uint32_t> last;
        for (std::size_t i = 0; i < records.size(); ++i) {
            const auto here = static_cast<std::uint32_t>(i);
            auto [it, fresh] = pos.emplace(records[i].id, here);
            if (fresh) continue;
            repeats = true;
            auto [tail, first_repeat] = last.emplace(records[i].id, it->second);
            next[tail->second] = static_cast<std::int32_t>(here);
            tail->second = here;
            (void)first_repeat;
        }
    };
    index_ids(listing.folders, folder_pos_, folder_next_);
    index_ids(listing.files, file_pos_, file_next_);
    repeats_ids_ = repeats;
}

std::optional<std::uint32_t> ListingIndex::next_same(const RowKey& key, std::uint32_t pos) const {
    const auto& next = key.kind == RowKey::Kind::Folder ? folder_next_ : file_next_;
    if (pos >= next.size() || next[pos] < 0) return std::nullopt;
    return static_cast<std::uint32_t>(next[pos]);
}

std::optional<std::uint32_t> ListingIndex::position(const RowKey& key) const {
    const auto& map = key.kind == RowKey::Kind::Folder ? folder_pos_ : file_pos_;
    auto it = map.find(key.id);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

const std::vector<std::uint32_t>& ListingIndex::folder_order(SortColumn column) {
    const std::size_t slot = column_slot(column);
    if (folder_sorted_[slot]) return folder_orders_[slot];
    const auto& folders = listing_->folders;
    switch (column) {
        case SortColumn::Name:
            folder_orders_[slot] =
                order_by_name(folders.size(), [&](std::size_t i) { return folder_name(i); });
            break;
        case SortColumn::Size:
            folder_orders_[slot] =
                order_by(folders.size(), [&](std::size_t i) { return folders[i].size; });
            break;
        case SortColumn::Created:
        case SortColumn::Downloads:  // folders have no downloads: by id
            folder_orders_[slot] =
                order_by(folders.size(), [&](std::size_t i) { return folders[i].id; });
            break;
    }
    folder_sorted_[slot] = true;
    return folder_orders_[slot];
}

const std::vector<std::uint32_t>& ListingIndex::file_order(SortColumn column) {
    const std::size_t slot = column_slot(column);
    if (file_sorted_[slot]) return file_orders_[slot];
    const auto& files = listing_->files;
    switch (column) {
        case SortColumn::Name:
            file_orders_[slot] =
                order_by_name(files.size(), [&](std::size_t i) { return file_name(i); });
            break;
        case SortColumn::Size:
            file_orders_[slot] = order_by(files.size(), [&](std::size_t i) { return files[i].size; });
            break;
        case SortColumn::Created:  // the record number grows with creation
            file_orders_[slot] = order_by(files.size(), [&](std::size_t i) { return files[i].id; });
            break;
        case SortColumn::Downloads:
            file_orders_[slot] =
                order_by(files.size(), [&](std::size_t i) { return files[i].downloads; });
            break;
    }
    file_sorted_[slot] = true;
    return file_orders_[slot];
}

// ---------------------------------------------------------------------------
// RowList

void RowList::assign(std::shared_ptr<const ListingIndex> index, std::vector<Row> rows) {
    index_ = std::move(index);
    rows_ = std::move(rows);
    folder_at_.clear();
    file_at_.clear();
    sorted_keys_.clear();
    sorted_keys_ready_ = false;
    folder_rows_ = 0;
    file_bytes_ = 0;
    if (!index_ || !index_->listing()) return;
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
}

const std::vector<RowKey>& RowList::sorted_keys() const {
    if (!sorted_keys_ready_) {
        sorted_keys_.clear();
        sorted_keys_.reserve(rows_.size());
        for (const Row& row : rows_) sorted_keys_.push_back(row.key);
        std::sort(sorted_keys_.begin(), sorted_keys_.end());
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

std::vector<Row> collect_rows(ListingIndex& index, const RowInputs& inputs,
                              std::string_view query) {
    const api::Listing& listing = *index.listing();
    std::vector<Row> rows;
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
    return rows;
}

}  // namespace

RowList build_rows(const api::Listing* listing, const RowInputs& inputs) {
    RowList list;
    if (!listing) return list;
    auto index = std::make_shared<ListingIndex>(*listing);
    auto rows = collect_rows(*index, inputs, fold_case(inputs.search));
    list.assign(std::move(index), std::move(rows));
    return list;
}

const RowList& RowsCache::get(const api::Listing* listing, const RowInputs& inputs) {
    if (!inputs_ || !(*inputs_ == inputs) || listing_ != listing) rebuild(listing, inputs);
    return list_;
}

void RowsCache::rebuild(const api::Listing* listing, const RowInputs& inputs) {
    ++builds_;
    const std::optional<RowInputs> before = std::exchange(inputs_, inputs);
    const api::Listing* listing_before = std::exchange(listing_, listing);
    if (!listing) {
        index_.reset();
        list_.assign(nullptr, {});
        return;
    }
    const bool same_listing = index_ && listing_before == listing &&
                              index_version_ == inputs.listing_version;
    if (!same_listing) {
        index_ = std::make_shared<ListingIndex>(*listing);
        index_version_ = inputs.listing_version;
    }
    const std::string query = fold_case(inputs.search);

    // Typing more of the search text only narrows the rows: filter the ones
    // already built, in their order.
    if (same_listing && before && before->sort.column == inputs.sort.column &&
        before->sort.ascending == inputs.sort.ascending &&
        before->folders_hidden == inputs.folders_hidden &&
        query.find(fold_case(before->search)) != std::string::npos) {
        std::vector<Row> rows;
        rows.reserve(list_.size());
        for (const Row& row : list_.rows()) {
            const std::string_view name =
                row.folder ? index_->folder_name(row.index) : index_->file_name(row.index);
            if (name_matches(name, query)) rows.push_back(row);
        }
        list_.assign(index_, std::move(rows));
        return;
    }
    list_.assign(index_, collect_rows(*index_, inputs, query));
}

}  // namespace plim::app
