#pragma once
// The rows the file list shows: the current listing filtered by the search
// text and sorted by the chosen column, folders first. Building them is a
// pure function of (listing, search, sort, folders hidden); `RowsCache` keeps
// the last result and rebuilds only when one of those inputs changes, so a
// folder of 100,000 files costs nothing per frame while the user scrolls.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gui/state/listing.hpp"

namespace plim::app {

// Lower case for matching and sorting names: ASCII letters and the letters of
// the Latin-1, Latin Extended-A, Greek and Cyrillic blocks. Every other byte
// stays as it is, so comparing two folded names stays byte-wise.
std::string fold_case(std::string_view text);

struct Row {
    RowKey key;
    const api::Folder* folder = nullptr;  // exactly one of the two is set
    const api::File* file = nullptr;
    std::uint32_t index = 0;  // position among the listing's folders or files

    const std::string& name() const { return folder ? folder->name : file->name; }
    bool operator==(const Row&) const = default;
};

// What the rows are built from. `listing_version` changes whenever the
// listing is replaced; the rows point into that listing.
struct RowInputs {
    std::uint64_t listing_version = 0;
    std::string search;
    SortOrder sort;
    bool folders_hidden = false;
    bool operator==(const RowInputs&) const = default;
};

// The names of one listing folded once, with an id index and the ascending
// order of each sort column, computed on first use.
class ListingIndex {
public:
    ListingIndex() = default;
    explicit ListingIndex(const api::Listing& listing);

    const api::Listing* listing() const { return listing_; }
    // Folded name of folder i / file i.
    std::string_view folder_name(std::size_t i) const { return name_at(i); }
    std::string_view file_name(std::size_t i) const { return name_at(folder_count_ + i); }
    // Position of a key among the listing's folders or files (the first, when
    // a listing repeats an id), and the next position with the same key.
    std::optional<std::uint32_t> position(const RowKey& key) const;
    std::optional<std::uint32_t> next_same(const RowKey& key, std::uint32_t pos) const;
    // Whether some id appears twice among the folders or among the files.
    bool repeats_ids() const { return repeats_ids_; }
    // Ascending stable order of the folders / files by `column`.
    const std::vector<std::uint32_t>& folder_order(SortColumn column);
    const std::vector<std::uint32_t>& file_order(SortColumn column);

private:
    std::string_view name_at(std::size_t i) const {
        return std::string_view(names_).substr(offsets_[i], offsets_[i + 1] - offsets_[i]);
    }

    const api::Listing* listing_ = nullptr;
    std::size_t folder_count_ = 0;
    std::string names_;                  // every folded name, back to back
    std::vector<std::uint32_t> offsets_;  // folders, then files; one past the end
    std::unordered_map<std::uint64_t, std::uint32_t> folder_pos_, file_pos_;
    std::vector<std::int32_t> folder_next_, file_next_;  // next position with the id, or -1
    bool repeats_ids_ = false;
    std::array<std::vector<std::uint32_t>, 4> folder_orders_, file_orders_;
    std::array<bool, 4> folder_sorted_{}, file_sorted_{};
};

// A built list of rows, with the position of each listed record in it.
class RowList {
public:
    const std::vector<Row>& rows() const { return rows_; }
    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    const Row& operator[](std::size_t i) const { return rows_[i]; }
    auto begin() const { return rows_.begin(); }
    auto end() const { return rows_.end(); }

    // Row position of a key, without scanning the rows.
    std::optional<std::size_t> find(const RowKey& key) const;
    // The rows' keys in ascending order, each once (built on first use).
    const std::vector<RowKey>& sorted_keys() const;
    // Number of different keys among the rows.
    std::size_t distinct_keys() const;

    // Folded name of a row.
    std::string_view folded_name(const Row& row) const {
        return row.folder ? index_->folder_name(row.index) : index_->file_name(row.index);
    }

    // Totals of the visible rows.
    std::size_t folder_rows() const { return folder_rows_; }
    std::size_t file_rows() const { return rows_.size() - folder_rows_; }
    std::uint64_t file_bytes() const { return file_bytes_; }

private:
    friend class RowsCache;
    friend RowList build_rows(const api::Listing*, const RowInputs&);
    void assign(std::shared_ptr<const ListingIndex> index, std::vector<Row> rows);

    std::shared_ptr<const ListingIndex> index_;
    std::vector<Row> rows_;
    std::vector<std::int32_t> folder_at_, file_at_;  // listing position -> row, or -1
    mutable std::vector<RowKey> sorted_keys_;
    mutable bool sorted_keys_ready_ = false;
    std::size_t folder_rows_ = 0;
    std::uint64_t file_bytes_ = 0;
};

// Builds the rows from scratch (no listing: none).
//  - folders are left out while `folders_hidden` (the sidebar lists them);
//  - a row is kept when its folded name contains the folded search text;
//  - each group is stably sorted ascending (Name: folded name byte-wise;
//    Size: size; Created: id; Downloads: id for folders, downloads for files)
//    and reversed when descending; folders always come first.
RowList build_rows(const api::Listing* listing, const RowInputs& inputs);

// The rows of the last inputs, rebuilt only when the inputs change. While
// only the search text grows (typing), the new rows are filtered from the
// previous ones instead of from the whole listing.
class RowsCache {
public:
    const RowList& get(const api::Listing* listing, const RowInputs& inputs);
    // The index of the listing the rows were last built from (null before).
    const ListingIndex* index() const { return index_.get(); }
    // Number of builds so far (tests and benchmarks).
    std::uint64_t builds() const { return builds_; }

private:
    void rebuild(const api::Listing* listing, const RowInputs& inputs);

    std::optional<RowInputs> inputs_;
    const api::Listing* listing_ = nullptr;
    std::shared_ptr<ListingIndex> index_;
    std::uint64_t index_version_ = 0;
    RowList list_;
    std::uint64_t builds_ = 0;
};

}  // namespace plim::app
