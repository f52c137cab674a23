#pragma once
// The current folder's content as the file list sees it: the listing's
// states and the sort order (the row key and the columns come with the index).

#include <compare>
#include <cstdint>
#include <string>
#include <variant>

#include "api/records.hpp"
#include "backend/listing_index.hpp"

namespace plim::app {

// Content of the current folder.
struct ListingIdle {};
struct ListingLoading {};
struct ListingError {
    std::string message;
};
using ListingState = std::variant<ListingIdle, ListingLoading, api::Listing, ListingError>;

struct SortOrder {
    SortColumn column = SortColumn::Name;
    bool ascending = true;
    bool operator==(const SortOrder&) const = default;
};

}  // namespace plim::app
