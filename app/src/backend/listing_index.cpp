/*
 * Turns a folder listing into lookup tables so that showing, sorting and finding rows needs no
 * repeated work. The constructor packs the case-folded names into one buffer, folders before
 * files, and maps ids to positions. Sort orders are vectors of positions, computed the first time
 * a column is asked for and kept after that; the records themselves are never moved. The index
 * holds a pointer to the listing, not a copy, so sorting needs that listing alive, or another one
 * handed over with attach first.
 */
#include "backend/listing_index.hpp"

#include <algorithm>
#include <utility>

namespace plim::app {

namespace {

// Lower case of a two-byte UTF-8 code point (U+0080..U+07FF) whose lower case
// is in the same range; any other code point maps to itself.
std::uint32_t lower_two_byte(std::uint32_t cp) {
    // 0xD7 is the multiplication sign, which has no case although it sits among the capitals.
    if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 0x20;
    if (cp >= 0x100 && cp <= 0x137) return (cp % 2 == 0) ? cp + 1 : cp;
    // Capitals are odd here and even in the range before, because 0x138 is a small letter without
    // a capital and shifts the pairs by one. 0x149 shifts them back.
    if (cp >= 0x139 && cp <= 0x148) return (cp % 2 == 1) ? cp + 1 : cp;
    if (cp >= 0x14A && cp <= 0x177) return (cp % 2 == 0) ? cp + 1 : cp;
    if (cp == 0x178) return 0xFF;
    if (cp >= 0x179 && cp <= 0x17E) return (cp % 2 == 1) ? cp + 1 : cp;
    if (cp == 0x386) return 0x3AC;
    // The accented Greek capitals lie at irregular distances from their small letters, hence the
    // separate offsets: 0x388 + 0x25 gives 0x3AD.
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
    // All eight rounds run even for a short name, so its first byte still lands on top: "ab" gives
    // 0x6162000000000000.
    for (std::size_t i = 0; i < 8; ++i) {
        key <<= 8;
        // Without the unsigned cast a byte from 0x80 up could be sign-extended and overwrite the
        // bytes already gathered.
        if (i < s.size()) key |= static_cast<unsigned char>(s[i]);
    }
    return key;
}

// Ascending order of `count` records by `key_of`, ties in listing order.
template <typename KeyOf>
std::vector<std::uint32_t> order_by(std::size_t count, KeyOf key_of) {
    // The position is the second half of each pair, which makes ties fall in listing order
    // although std::sort is not stable. Keys 5, 3, 5 give the order 1, 0, 2.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed(count);
    for (std::size_t i = 0; i < count; ++i) {
        keyed[i] = {key_of(i), static_cast<std::uint32_t>(i)};
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::uint32_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = keyed[i].second;
    return order;
}

// Positions sorted by name. Most of the comparing is meant for the integer prefixes; the full
// names are read only when two prefixes are equal. The final comparison of positions keeps equal
// names in listing order.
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

// The enumerator's number indexes both the orders and their ready flags, so a new column needs a
// slot in each of those arrays.
std::size_t column_slot(SortColumn column) { return static_cast<std::size_t>(column); }

}  // namespace

// Folds in place and never changes the length, which the constructor counts on when it reserves
// its buffer. Longer UTF-8 sequences and malformed bytes pass through unchanged, one byte at a
// time.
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
            // Five bits come from the lead byte and six from the next: C3 89 gives 0xC9, which
            // folds to 0xE9 and is written back as C3 A9.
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
    // One offset more than there are names, so that the last name has an end too. Folders "Ab" and
    // "C" with the file "d.txt" give the offsets 0, 2, 3, 8.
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
    // Ids 7, 9, 7, 7 leave 7 at position 0 and 9 at 1, with next = 2, -1, 3, -1, where -1 ends a
    // chain. The map `last` holds the tail of each repeated id's chain, so appending needs no walk
    // along it.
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

// Steps along the chain that position() starts. `pos` counts within the key's own kind, and the
// result is empty at the end of the chain or when `pos` is out of range.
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

// Only the two counts are compared, so the caller must pass the same records in the same order:
// names, ids and finished orders are kept as they are. On a mismatch the old pointer stays.
bool ListingIndex::attach(const api::Listing& listing) {
    if (listing.folders.size() != folder_count_ ||
        listing.files.size() + folder_count_ + 1 != offsets_.size()) {
        return false;
    }
    listing_ = &listing;
    return true;
}

// Called for the side effect: afterwards the const getters below find every order ready.
void ListingIndex::sort_all() {
    for (SortColumn c : {SortColumn::Name, SortColumn::Size, SortColumn::Created,
                         SortColumn::Downloads}) {
        folder_order(c);
        file_order(c);
    }
}

// Never sorts; null means that the order has not been computed yet.
const std::vector<std::uint32_t>* ListingIndex::folder_order_if_ready(SortColumn column) const {
    const std::size_t slot = column_slot(column);
    return folder_sorted_[slot] ? &folder_orders_[slot] : nullptr;
}

const std::vector<std::uint32_t>* ListingIndex::file_order_if_ready(SortColumn column) const {
    const std::size_t slot = column_slot(column);
    return file_sorted_[slot] ? &file_orders_[slot] : nullptr;
}

// The first call for a column writes to the index, so no other thread may be using it meanwhile.
// The flag is set after the sort, and a finished order is not rewritten here.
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

// Positions count from the first file, not from the first folder.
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

}  // namespace plim::app
