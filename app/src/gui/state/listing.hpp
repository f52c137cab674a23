#pragma once
// The current folder's content as the file list sees it: the row key, the
// listing's states and the sort order.

#include <compare>
#include <cstdint>
#include <string>
#include <variant>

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

// Content of the current folder.
struct ListingIdle {};
struct ListingLoading {};
struct ListingError {
    std::string message;
};
using ListingState = std::variant<ListingIdle, ListingLoading, api::Listing, ListingError>;

enum class SortColumn { Name, Size, Created, Downloads };
struct SortOrder {
    SortColumn column = SortColumn::Name;
    bool ascending = true;
    bool operator==(const SortOrder&) const = default;
};

}  // namespace plim::app
