#pragma once
// The rows the file list shows: the current listing filtered by the search
// text and sorted by the chosen column, folders first. The state keeps the
// last result until one of its inputs changes (AppState::rows).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gui/state/listing.hpp"

namespace plim::app {

struct Row {
    RowKey key;
    const api::Folder* folder = nullptr;  // exactly one of the two is set
    const api::File* file = nullptr;

    const std::string& name() const { return folder ? folder->name : file->name; }
};

// What the rows are built from; equal inputs give equal rows.
struct RowInputs {
    std::uint64_t listing_version = 0;  // changes whenever the listing is replaced
    std::string search;
    SortOrder sort;
    bool folders_hidden = false;
    bool operator==(const RowInputs&) const = default;
};

// Lower case for matching and sorting names (ASCII letters; other bytes as
// they are, so the order stays byte-wise).
std::string lower_name(std::string_view name);

// Empty unless the listing is loaded. Folder rows are left out while the
// folder sidebar shows them (`folders_hidden`). The rows point into
// `listing` and are valid until it changes.
std::vector<Row> build_rows(const ListingState& listing, std::string_view search,
                            const SortOrder& sort, bool folders_hidden);

}  // namespace plim::app
