#include "gui/state/visible_rows.hpp"

#include <algorithm>

namespace plim::app {

std::string lower_name(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

namespace {

template <typename Key>
void sort_group(std::vector<Row>& rows, const SortOrder& sort, Key key_of) {
    std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
        return key_of(a) < key_of(b);
    });
    if (!sort.ascending) std::reverse(rows.begin(), rows.end());
}

}  // namespace

std::vector<Row> build_rows(const ListingState& state, std::string_view search,
                            const SortOrder& sort, bool folders_hidden) {
    const auto* listing = std::get_if<api::Listing>(&state);
    if (!listing) return {};
    const std::string query = lower_name(search);
    auto matches = [&](const std::string& name) {
        return query.empty() || lower_name(name).find(query) != std::string::npos;
    };

    std::vector<Row> folders;
    if (!folders_hidden) {
        for (const auto& folder : listing->folders) {
            if (matches(folder.name)) folders.push_back({RowKey::folder(folder.id), &folder, nullptr});
        }
    }
    std::vector<Row> files;
    for (const auto& file : listing->files) {
        if (matches(file.name)) files.push_back({RowKey::file(file.id), nullptr, &file});
    }

    switch (sort.column) {
        case SortColumn::Name: {
            auto by_name = [](const Row& r) { return lower_name(r.name()); };
            sort_group(folders, sort, by_name);
            sort_group(files, sort, by_name);
            break;
        }
        case SortColumn::Size:
            sort_group(folders, sort, [](const Row& r) { return r.folder->size; });
            sort_group(files, sort, [](const Row& r) { return r.file->size; });
            break;
        case SortColumn::Created:
            sort_group(folders, sort, [](const Row& r) { return r.folder->id; });
            sort_group(files, sort, [](const Row& r) { return r.file->id; });
            break;
        case SortColumn::Downloads:
            sort_group(folders, sort, [](const Row& r) { return r.folder->id; });
            sort_group(files, sort, [](const Row& r) { return r.file->downloads; });
            break;
    }
    folders.insert(folders.end(), files.begin(), files.end());
    return folders;
}

}  // namespace plim::app
