#pragma once
// What the file list needs of a listing beyond its records, prepared once:
// the row key, the sort columns, names folded for matching and sorting, and
// the order of each column.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/records.hpp"

namespace plim::app {

// A row of the file list: a folder or a file of the current listing. Ordered
// folders first, then by id.
struct RowKey {
    enum class Kind : std::uint8_t { Folder = 0, File = 1 };
    Kind kind = Kind::File;
    std::uint64_t id = 0;
    auto operator<=>(const RowKey&) const = default;
    static RowKey folder(std::uint64_t id) { return {Kind::Folder, id}; }
    static RowKey file(std::uint64_t id) { return {Kind::File, id}; }
};

enum class SortColumn { Name, Size, Created, Downloads };

// Lower case for matching and sorting names: ASCII letters and the letters of
// the Latin-1, Latin Extended-A, Greek and Cyrillic blocks. Every other byte
// stays as it is, so comparing two folded names stays byte-wise.
std::string fold_case(std::string_view text);

// The names of one listing folded once, with an id index and the ascending
// order of each sort column. The backend builds it with every order on its
// worker, next to the decoding, so that a large folder arrives ready to show;
// one built elsewhere computes each order on first use.
class ListingIndex {
public:
    ListingIndex() = default;
    explicit ListingIndex(const api::Listing& listing);

    const api::Listing* listing() const { return listing_; }
    // Points the index at the listing it was built from, once that has moved
    // to where it stays (moving a listing keeps its records in place). False,
    // and nothing changes, when the counts differ.
    bool attach(const api::Listing& listing);
    // Computes every order now.
    void sort_all();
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
    // The same, when already computed (null otherwise).
    const std::vector<std::uint32_t>* folder_order_if_ready(SortColumn column) const;
    const std::vector<std::uint32_t>* file_order_if_ready(SortColumn column) const;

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

}  // namespace plim::app
