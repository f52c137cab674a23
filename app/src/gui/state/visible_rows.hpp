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

#include "backend/listing_index.hpp"
#include "gui/state/listing.hpp"

namespace plim::app {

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
    // Returns the rows it held, so that their memory serves the next build.
    std::vector<Row> assign(std::shared_ptr<const ListingIndex> index, std::vector<Row> rows);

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
    // `prepared`: the listing's index as the backend built it, used in place
    // of building one here when the listing changes (null: built here).
    const RowList& get(const api::Listing* listing, const RowInputs& inputs,
                       const std::shared_ptr<ListingIndex>& prepared = nullptr);
    // The index of the listing the rows were last built from (null before).
    const ListingIndex* index() const { return index_.get(); }
    // Number of builds so far (tests and benchmarks).
    std::uint64_t builds() const { return builds_; }

private:
    void rebuild(const api::Listing* listing, const RowInputs& inputs,
                 const std::shared_ptr<ListingIndex>& prepared);

    std::optional<RowInputs> inputs_;
    const api::Listing* listing_ = nullptr;
    std::shared_ptr<ListingIndex> index_;
    std::uint64_t index_version_ = 0;
    RowList list_;
    // A second block of rows kept for its memory (a narrowing search reads
    // the rows shown while it fills this one): a large folder's rows fill
    // megabytes, and fresh pages cost the frame more than the rows.
    std::vector<Row> spare_;
    std::uint64_t builds_ = 0;
};

}  // namespace plim::app
