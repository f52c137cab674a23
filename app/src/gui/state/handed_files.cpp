/*
 * Takes paths that reach the program from outside its window, sorts out those that cannot be
 * uploaded, and passes the rest to the transfer engine for the folder the preference selects. The
 * engine asks its host for the target folder, so an upload to another folder runs through a
 * FolderHost that answers with that folder and forwards the other calls to the real host. When the
 * user is to choose, the files wait in a dialog, whose rows and highlight moves are worked out
 * here too.
 */
#include "gui/state/handed_files.hpp"

#include <algorithm>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "gui/state/app_state.hpp"
#include "i18n/tr.hpp"

namespace plim::app {

namespace {

namespace fs = std::filesystem;

// The engine's host with another folder in place of the one shown.
class FolderHost final : public TransferHost {
public:
    FolderHost(AppState& app, std::uint64_t folder) : app_(app), inner_(app.transfer_host()), folder_(folder) {}
    void submit(BackendCommand command) override { inner_.submit(std::move(command)); }
    void copy_to_clipboard(const std::string& text) override { inner_.copy_to_clipboard(text); }
    void push_toast(const std::string& text) override { inner_.push_toast(text); }
    void push_error(const std::string& text) override { inner_.push_error(text); }
    const Prefs& prefs() const override { return inner_.prefs(); }
    std::uint64_t current_folder() const override { return folder_; }
    // Must describe the same folder as current_folder(), so the names are looked up for `folder_`
    // and not asked of the inner host.
    std::vector<std::string> current_folder_path() const override {
        std::vector<std::string> names;
        for (auto& [id, name] : app_.folder_path(folder_)) names.push_back(name);
        return names;
    }
    void open_transfers_panel() override { inner_.open_transfers_panel(); }
    // The files belong to the account shown, like files added in the window.
    AccountKey active_account() const override { return inner_.active_account(); }
    std::optional<Account> saved_account(const AccountKey& key) const override {
        return inner_.saved_account(key);
    }
    void request_repaint(std::chrono::milliseconds delay) override { inner_.request_repaint(delay); }

private:
    AppState& app_;
    TransferHost& inner_;
    std::uint64_t folder_;
};

// A folder is uploaded as a folder, as one dropped on the window is; what
// cannot be read inside it is counted by the walk.
bool uploadable(const fs::path& path) {
    // A relative path would be resolved against this process's working directory, which need not
    // be the one the path was meant for.
    if (!path.is_absolute()) return false;
    std::error_code ec;
    // The overload with an error code reports failure without throwing. It follows symbolic links,
    // so a link is judged by its target.
    const auto status = fs::status(path, ec);
    if (ec) return false;
    if (fs::is_directory(status)) return true;
    // Tested before opening, since opening a pipe, for example, can block.
    if (!fs::is_regular_file(status)) return false;
    // Opening is the actual test of read access; the stream closes again on return.
    std::ifstream in(path, std::ios::binary);
    return in.is_open();
}

}  // namespace

CheckedFiles check_handed_files(const std::vector<fs::path>& paths) {
    CheckedFiles out;
    for (const fs::path& path : paths) (uploadable(path) ? out.files : out.refused).push_back(path);
    return out;
}

std::optional<std::string> refused_files_toast(const std::vector<fs::path>& refused) {
    if (refused.empty()) return std::nullopt;
    if (refused.size() == 1) return fmt::format(fmt::runtime(tr("{} is not a readable file")), refused.front().filename().string());
    return fmt::format(fmt::runtime(tr_n("{} file is not a readable file", "{} files are not readable files", refused.size())),
                       refused.size());
}

void receive_handed_files(AppState& app, const std::vector<fs::path>& paths) {
    CheckedFiles checked = check_handed_files(paths);
    // Refused paths are reported even when others go on to upload.
    if (auto toast = refused_files_toast(checked.refused)) app.push_error(*toast);
    if (checked.files.empty()) return;
    switch (app.config.prefs.upload_to) {
        case 1:
            upload_to_folder(app, checked.files, 0);
            break;
        case 2:
            // Another dialog open (a form half filled) stays; the files wait
            // for the next hand-over rather than replace it.
            if (std::holds_alternative<std::monostate>(app.dialog) ||
                std::holds_alternative<UploadTargetChoice>(app.dialog)) {
                // A chooser already open takes the new files at the end of its list and is not
                // replaced. Paths are not compared, so one handed over twice is listed twice.
                if (auto* open = std::get_if<UploadTargetChoice>(&app.dialog)) {
                    open->files.insert(open->files.end(), checked.files.begin(), checked.files.end());
                } else {
                    app.show_dialog(UploadTargetChoice{std::move(checked.files), app.current_folder, true});
                }
            } else {
                upload_to_folder(app, checked.files, app.current_folder);
            }
            break;
        // Covers 0 and any value without a case of its own.
        default:
            upload_to_folder(app, checked.files, app.current_folder);
            break;
    }
}

void upload_to_folder(AppState& app, const std::vector<fs::path>& files, std::uint64_t folder_id) {
    // The host lives only until this function returns, so the engine may use it during add_files
    // but must not keep it.
    FolderHost host(app, folder_id);
    app.engine.add_files(host, files);
}

std::vector<TreeRow> upload_target_rows(const AppState& app) {
    const auto& tree = app.tree();
    // The set of folders shown open: the root's 0 and every id in the tree. Before a tree is
    // loaded it holds the root alone.
    std::set<std::uint64_t> all{0};
    if (tree) {
        for (const api::Folder& f : tree->folders()) all.insert(f.id);
    }
    return tree_rows(tree ? &tree->folders() : nullptr, all);
}

std::uint64_t move_upload_target(const std::vector<TreeRow>& rows, std::uint64_t folder, int step) {
    if (rows.empty()) return folder;
    const auto at = tree_row_index(rows, folder);
    // Signed, so that a step above the first row goes negative and is clamped: row 1 with step -3
    // gives -2, then 0. A folder not among the rows starts at the first row, whatever the step.
    // The early return for no rows also keeps the clamp's upper bound from falling below its lower
    // one.
    long index = at ? static_cast<long>(*at) + step : 0;
    index = std::clamp(index, 0L, static_cast<long>(rows.size()) - 1);
    return rows[static_cast<std::size_t>(index)].id;
}

}  // namespace plim::app
