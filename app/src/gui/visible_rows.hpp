#pragma once
// The rows the file list shows: the current listing filtered by the search
// text and sorted by the chosen column, folders first. Rebuilt every frame.

#include <string>
#include <string_view>
#include <vector>

#include "gui/app_state.hpp"

namespace plim::app {

struct Row {
    RowKey key;
    const api::Folder* folder = nullptr;  // exactly one of the two is set
    const api::File* file = nullptr;

    const std::string& name() const { return folder ? folder->name : file->name; }
};

// Lower case for matching and sorting names (ASCII letters; other bytes as
// they are, so the order stays byte-wise).
std::string lower_name(std::string_view name);

// Empty unless the listing is loaded. Folder rows are left out while the
// folder sidebar shows them (`folders_hidden`). The rows point into the
// state's listing and are valid until it changes.
std::vector<Row> visible_rows(const AppState& app);

}  // namespace plim::app
