#pragma once
// Files handed to the program from outside the window (the command line, or a
// later start passing its files on): added as uploads where the preference
// `upload_to` says, 0 the current folder, 1 the root folder, 2 a folder the
// user picks in a small chooser each time.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gui/state/tree_rows.hpp"

namespace plim::app {

class AppState;

// The paths split into what this user can upload (absolute paths of regular
// files that open for reading, and of folders, uploaded with their tree) and
// the rest, each list in the given order.
struct CheckedFiles {
    std::vector<std::filesystem::path> files;
    std::vector<std::filesystem::path> refused;
};
CheckedFiles check_handed_files(const std::vector<std::filesystem::path>& paths);

// The one toast about refused paths: "{} is not a readable file" with the
// name for one, "{} files are not readable files" for more; none for none.
std::optional<std::string> refused_files_toast(const std::vector<std::filesystem::path>& refused);

// Checks the paths, reports the refused ones, and adds the rest as the
// preference says (or opens the chooser).
void receive_handed_files(AppState& app, const std::vector<std::filesystem::path>& paths);

// Queues `files` for the folder `folder_id` (0: the root) whatever folder the
// list shows.
void upload_to_folder(AppState& app, const std::vector<std::filesystem::path>& files,
                      std::uint64_t folder_id);

// The chooser's rows: the whole folder tree, every folder open.
std::vector<TreeRow> upload_target_rows(const AppState& app);
// The folder `step` rows above (negative) or below the highlighted one,
// staying within the rows.
std::uint64_t move_upload_target(const std::vector<TreeRow>& rows, std::uint64_t folder, int step);

}  // namespace plim::app
