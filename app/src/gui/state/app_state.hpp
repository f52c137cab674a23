#pragma once
// Everything the user interface shows and remembers between frames, and the
// two phases of each frame: the logic phase (backend events, picked files,
// transfers, toasts) and the drawing phase. Owned by the main thread; other
// threads reach it only through the backend's event channel and the pick
// channel.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api/records.hpp"
#include "backend/backend_messages.hpp"
#include "backend/transfer_engine.hpp"
#include "backend/transfer_queue_keeper.hpp"
#include "gui/state/actions.hpp"
#include "gui/state/file_list_state.hpp"
#include "gui/state/folder_tree.hpp"
#include "gui/state/listing.hpp"
#include "gui/state/shell.hpp"
#include "gui/state/tree_rows.hpp"
#include "gui/state/list_selection.hpp"
#include "gui/state/visible_rows.hpp"
#include "startup/launch_options.hpp"
#include "store/config.hpp"

namespace plim::app {

using UiClock = std::chrono::steady_clock;

// A rename lives only while its field is drawn and holds the keyboard: the
// pane that draws the field marks it drawn in each frame, and one that no
// pane drew ends as Escape ends it (see main_body).
struct RenameState {
    RowKey key;
    std::string buffer;
    bool focus_request = true;
    bool drawn = false;  // the field was drawn in this frame
    // How many leading bytes are selected when the field takes the keyboard
    // (a file's name without its extension); npos selects the whole name.
    std::size_t select_end = std::string::npos;
};

// A row to scroll into view after a rename, once the refreshed tree and
// listing have both arrived.
struct PendingReveal {
    RowKey key;
    bool armed = false;
    std::uint32_t waiting = 0;
};

// The modal dialogs.
struct SignInForm {
    std::string server;
    std::string user;
    std::string password;
    std::string key;
    std::optional<std::string> error;
    bool use_key = false;  // false: user name and password
    bool busy = false;
    bool again = false;          // asked for after the session expired
    bool focus_pending = true;   // the first empty field takes the focus when shown
};
struct PreferencesForm {
    Prefs prefs;  // the working copy
    int tab = 0;  // 0 General, 1 Uploads, 2 Network
};
struct AboutDialog {
    bool checked = false;
    std::optional<UiClock::time_point> check_started;
};
struct RemoveConfirmation {
    std::string title;
    std::string body;
    std::vector<RowKey> rows;
    // What the dialog names: the first rows' names in list order, and how
    // many more there are ("and {} more").
    std::vector<std::string> names;
    std::size_t more = 0;
    // Lines the dialog adds under its body for them: the question that
    // names them takes at most two.
    std::size_t name_lines() const { return names.empty() ? 0 : 2; }
};
// Rows the removal confirmation names before "and {} more".
inline constexpr std::size_t kRemovalNamesShown = 3;
// Ending the program with uploads that are not finished (quit_guard.hpp).
struct QuitConfirmation {
    std::size_t unfinished = 0;
};
// Signing out of an account with uploads that are not finished (quit_guard.hpp).
struct SignOutConfirmation {
    std::size_t unfinished = 0;
    std::string account;  // "user@host"
};
// Files handed to the program, waiting for the user to pick their folder
// (handed_files.hpp).
struct UploadTargetChoice {
    std::vector<std::filesystem::path> files;
    std::uint64_t folder = 0;  // the highlighted folder
    bool scroll_to_folder = true;
};
using Dialog = std::variant<std::monostate, SignInForm, PreferencesForm, AboutDialog,
                            RemoveConfirmation, QuitConfirmation, UploadTargetChoice,
                            SignOutConfirmation>;

// What a toast reports: its icon and colour follow.
enum class ToastKind { success, error, info };

struct Toast {
    std::string text;
    UiClock::time_point expires;
    ToastKind kind = ToastKind::success;
    int count = 1;  // how many times the same message came while it showed
};

// The text a toast shows: its message, with the number of repeats when the
// same message came more than once.
std::string toast_label(const Toast& toast);

// An option chosen in a select box's pop-up, waiting for the box with that id
// to hand it to its caller.
struct SelectChoice {
    std::string select_id;
    std::size_t index = 0;
};

// Pop-up menus: entries carry the action they dispatch.
struct MenuEntry {
    std::string label;
    Action action;
    std::string icon;
    std::string shortcut;
    bool danger = false;
    bool highlighted = false;
};
struct MenuSeparator {};
struct MenuHeading {
    std::string label;
};
using MenuItem = std::variant<MenuEntry, MenuSeparator, MenuHeading>;

struct OpenMenu {
    std::vector<MenuItem> items;
    UiClock::time_point opened_at;
    float x = 0;
    float y = 0;
    float width = 0;
};

struct ScreenshotRequest {
    std::filesystem::path output;
    std::string screen = "main";
    std::uint32_t frame = 0;
    bool capture_requested = false;
    // Frame at which the screen's late step ran (0: not yet); it waits for the
    // demo session to settle.
    std::uint32_t late_step_frame = 0;
};

// Paths chosen in the file dialog, sent from its thread.
class PickChannel {
public:
    void send(std::vector<std::filesystem::path> paths);
    std::optional<std::vector<std::filesystem::path>> try_recv();

private:
    std::mutex mutex_;
    std::deque<std::vector<std::filesystem::path>> queue_;
};

// How the state reaches the backend, the settings file and the clock; the
// program wires the real ones, tests their recorders.
struct AppServices {
    std::function<void(BackendCommand)> submit;
    std::function<std::optional<BackendEvent>()> poll_event;  // never blocks
    // An upload settled for good: finished, or failed with no retry left.
    std::function<void(const Transfer&)> upload_settled;
    std::function<void(const Config&)> save_config;
    // Abandons the sign-ins submitted so far (the user closed the form).
    std::function<void()> cancel_sign_in;
    // The account shown from now on: the commands submitted after this go
    // to its session (Backend::activate).
    std::function<void(const Account&)> activate_account;
    std::function<UiClock::time_point()> now;  // defaults to the steady clock
    // Runs after new preferences are saved: the program puts them to work
    // outside the state (the proxy of clients made from then on).
    std::function<void(const Prefs&)> prefs_saved;
};

inline constexpr std::chrono::milliseconds kToastLife{2200};
// Frames while something animates (a toast fading in or out).
inline constexpr std::chrono::milliseconds kRepaintInterval{100};
// Frames while uploads move and nothing animates: only their figures and bars
// change, and five updates a second show them moving smoothly at a fraction
// of the cost of ten.
inline constexpr std::chrono::milliseconds kProgressRepaintInterval{200};

// Whether a text may go to the clipboard as a link: a web address by the same
// check that opening a link uses, or a forum code "[URL=address]name[/URL]"
// around one, with no control character anywhere.
bool copyable_link(std::string_view text);

class AppState {
public:
    AppState(Config config, AppServices services, Shell& shell);
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // ---- the listing and the tree: replaced only through their setters, so
    // that the rows and the tree's look-ups follow ----
    const ListingState& listing() const { return listing_; }
    // `index`: the listing's index prepared off this thread, if any.
    void set_listing(ListingState listing, std::shared_ptr<ListingIndex> index = nullptr);
    // None: not loaded.
    const std::optional<FolderTree>& tree() const { return tree_; }
    void set_tree(std::optional<std::vector<api::Folder>> folders);
    // The file list's rows, rebuilt only when the listing, the search text,
    // the sort order or `folders_hidden` changed since the last call.
    const RowList& rows() const;
    // The folder sidebar's tree rows, rebuilt only when the tree was replaced
    // or `expanded` changed since the last call.
    const std::vector<TreeRow>& tree_rows() const;

    // ---- state read and changed by the panes ----
    Config config;
    std::optional<api::Stat> stat;
    std::uint64_t current_folder = 0;
    std::set<std::uint64_t> expanded{0};
    RowSelection selection;
    std::optional<RowKey> anchor;
    std::string search;
    SortOrder sort;
    bool folders_hidden = false;
    std::optional<RenameState> rename;
    FileListView list_view;
    bool focus_search = false;  // the search field takes the keyboard when drawn next
    std::optional<PendingReveal> pending_reveal;
    // A row to select and bring into view when the current folder's listing
    // comes in (the folder left by going up).
    std::optional<RowKey> select_when_listed;
    // The folder tree brings the current folder into view when drawn next
    // (after a navigation).
    bool tree_scroll_pending = false;
    std::optional<std::string> pending_new_folder;
    TransferEngine engine;  // the transfers list and next_transfer_id
    bool transfers_open = true;
    // The newest transfer the panel has shown: one added later is scrolled to.
    std::uint64_t newest_transfer_seen = 0;
    bool files_hovering = false;
    bool online = true;
    Dialog dialog;
    std::optional<OpenMenu> menu;
    std::optional<SelectChoice> select_choice;
    std::vector<Toast> toasts;
    Chrome chrome = Chrome::Windows;
    bool demo = false;
    // The program's icon is in the desktop's tray: closing the window may
    // hide it instead of ending the program.
    bool tray_shown = false;
    std::optional<ScreenshotRequest> screenshot;
    bool window_fitted = false;
    // Keeps each signed-in account's unfinished uploads on disk; none in
    // demo and screenshot runs, nor in tests that do not ask for one.
    std::shared_ptr<TransferQueueKeeper> queue_keeper;
    // The program is ending because the user quit (not a crash, a kill or
    // the session's end): kept uploads come back paused.
    bool quit_by_user = false;
    // The theme preference changed: the frame puts it to work before it
    // draws next (the palette lives in the toolkit).
    bool theme_changed = false;
    // Sees every action dispatched, before it is carried out (for tests).
    std::function<void(const Action&)> on_dispatch;

    const TransferList& transfers() const { return engine.transfers(); }
    std::uint64_t next_transfer_id() const { return engine.next_transfer_id(); }
    Shell& shell() { return shell_; }
    UiClock::time_point now() const { return services_.now(); }

    // ---- the frame ----
    // The logic phase: backend events, picked files, transfers, toasts.
    void logic();
    // Files from the desktop: the hover shows the drop target; dropped files
    // with a local path are queued for the current folder (not in screenshot
    // mode, whose screens set the hover themselves).
    void take_desktop_files();
    void handle_event(BackendEvent event);
    // Puts a dialog taken out of the slot while it drew back in, unless it
    // closes or opened another one (which then stays).
    void settle_dialog(Dialog drawn, bool closes);
    // Shows `next` in place of the open dialog.
    void show_dialog(Dialog next);
    // Whether Escape and a click beside the dialog close it: not the sign-in
    // form while no account is saved (closing it would leave an empty window
    // with nothing to show; its own buttons still close it, and the program).
    bool dialog_dismissable(const Dialog& shown) const;

    // ---- operations ----
    // Closes the open pop-up menu, then carries the action out.
    void dispatch(const Action& action) { plim::app::dispatch(*this, action); }
    // Hands a command to the backend. Loads of the folder, the tree and the
    // statistics get a request number here; only the answer to the newest
    // request of each (for the folder: of that folder) is applied.
    void submit(BackendCommand command);
    // A toast of `kind`; the same message of the same kind while one still
    // shows is not stacked again: that toast counts it, moves to the newest
    // place and starts its time anew.
    void push_toast(const std::string& text, ToastKind kind = ToastKind::success);
    void push_error(const std::string& text) { push_toast(text, ToastKind::error); }
    void push_info(const std::string& text) { push_toast(text, ToastKind::info); }
    void copy_to_clipboard(const std::string& text);
    void request_repaint(std::chrono::milliseconds delay);
    void navigate(std::uint64_t folder_id);
    void reset_view();
    // The selection is what the file list shows: keys that a search, the
    // sidebar preference or a new listing hides leave it, and nothing is
    // selected while no listing is shown.
    void keep_selection_visible();
    // Selects every row shown (none while no listing is shown).
    void select_all_rows();
    // The header check box's state for the rows shown; worked out again only
    // when the rows or the selection change.
    CheckState header_check() const;
    // The sizes of the selected files added up (folders weigh nothing);
    // worked out again only when the rows or the selection change.
    std::uint64_t selected_file_bytes() const;
    // Saves the configuration, except in screenshot mode.
    void save_config();
    // New preferences: kept, saved and put to work; "Preferences saved", and a
    // warning when the proxy they name cannot be used. The theme follows
    // from the next frame (`theme_changed`).
    void save_prefs(const Prefs& prefs);
    // "Test connection": reaches the active account's server through the
    // proxy of `working` (the dialog's copy, saved or not) and answers with
    // the toast "Connection OK" or the error.
    void test_connection(const Prefs& working);
    std::vector<std::pair<std::uint64_t, std::string>> folder_path(std::uint64_t folder_id) const;
    std::string current_folder_name() const;
    std::vector<api::File> selected_files() const;
    std::vector<std::uint64_t> selected_folder_ids() const;
    void open_menu(std::vector<MenuItem> items, float x, float y, float width);
    // The option chosen for the select box `select_id`, once (see SelectChoice).
    std::optional<std::size_t> take_select_choice(std::string_view select_id);
    void copy_texts(const std::vector<std::string>& texts);
    // The transfers panel's "Copy links": the links of finished uploads,
    // only those that pass the check every copied link passes.
    void copy_finished_links();
    void add_files(const std::vector<std::filesystem::path>& paths);
    // The active account, when `active` designates one.
    const Account* active_account() const;
    std::shared_ptr<PickChannel> pick_channel() const { return picks_; }

    // What the transfer engine is given to reach the rest of the program.
    TransferHost& transfer_host() { return *host_; }

    // Asks for the tree, the current folder and the statistics again.
    void reload_all();
    // The sign-in form for `server`, every other field empty.
    void open_sign_in(std::string server, std::string user = {}, bool again = false);
    // Makes `account` the one whose session the commands submitted from now
    // on use. Called only when the screen starts showing that account.
    void bind_account(const Account& account);

private:
    void on_folder_loaded(ev::FolderLoaded& event);
    // Starts the rename of a folder just created once it can be seen: the
    // listing holds it and, with the sidebar on, so does the tree.
    void start_new_folder_rename();
    bool upload_running(std::uint64_t transfer_id) const;
    void settled(std::uint64_t transfer_id, TransferState state);
    void reveal_countdown();
    void on_resume_failed(ev::ResumeFailed& event);
    // Brings back the uploads kept from an earlier run for `account`, the
    // first time it is signed in during this run.
    void restore_kept_uploads(const AccountKey& account);
    // "Session expired. Sign in again." and the sign-in form for `host`,
    // once for a batch of failures.
    void ask_sign_in_again(const std::string& host, const std::string& user);
    // A dialog leaves the screen: a sign-in form still waiting for its
    // answer abandons that sign-in, so that a late answer never switches
    // the account.
    void dialog_gone(const Dialog& gone);

    ListingState listing_ = ListingIdle{};
    std::uint64_t listing_version_ = 0;
    std::shared_ptr<ListingIndex> listing_index_;
    // A selection against the rows it was looked at with: the rows' build
    // and the selection's version. What is worked out from the two holds
    // while neither changes.
    struct SelectionCheck {
        std::uint64_t rows_build = 0;
        std::uint64_t selection_version = 0;
        bool operator==(const SelectionCheck&) const = default;
    };
    // The selection last found all shown.
    std::optional<SelectionCheck> selection_checked_;
    SelectionCheck selection_check() const;
    mutable std::optional<std::pair<SelectionCheck, CheckState>> header_check_;
    mutable std::optional<std::pair<SelectionCheck, std::uint64_t>> selected_bytes_;
    std::optional<FolderTree> tree_;
    mutable RowsCache rows_;
    std::uint64_t tree_version_ = 0;  // changes whenever the tree is replaced
    mutable TreeRowsCache tree_rows_;
    // The newest request number handed out, and the newest per kind.
    std::uint64_t last_request_ = 0;
    std::map<std::uint64_t, std::uint64_t> newest_folder_request_;  // by folder id
    std::uint64_t newest_tree_request_ = 0;
    std::uint64_t newest_stat_request_ = 0;

    AppServices services_;
    Shell& shell_;
    std::shared_ptr<PickChannel> picks_ = std::make_shared<PickChannel>();
    std::unique_ptr<TransferHost> host_;
};

}  // namespace plim::app
