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
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "api/records.hpp"
#include "backend/backend_messages.hpp"
#include "backend/transfer_engine.hpp"
#include "gui/shell.hpp"
#include "startup/launch_options.hpp"
#include "store/config.hpp"

namespace plim::app {

using UiClock = std::chrono::steady_clock;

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
};

struct RenameState {
    RowKey key;
    std::string buffer;
    bool focus_request = true;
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
};
using Overlay =
    std::variant<std::monostate, SignInForm, PreferencesForm, AboutDialog, RemoveConfirmation>;

struct Toast {
    std::string text;
    UiClock::time_point expires;
};

// A user intent; the number is the kind's code.
enum class ActionKind : std::uint8_t {
    Open = 0,
    CopyLinks = 1,
    CopyBbCodes = 2,
    CopyAllLinks = 3,
    CopyAllBbCodes = 4,
    Rename = 5,
    TogglePublic = 6,
    Remove = 7,
    NewFolder = 8,
    UploadFiles = 9,
    Refresh = 10,
    SwitchAccount = 11,
    AddAccount = 12,
    OpenPreferences = 13,
    OpenInBrowser = 14,
    About = 15,
    SignOut = 16,
    CopyTransferLink = 17,
    CopyTransferDeleteLink = 18,
    OpenTransferLink = 19,
    PickOption = 20,
};

struct Action {
    ActionKind kind = ActionKind::Open;
    std::uint32_t sub = 0;  // PickOption only: which choice
    std::uint64_t arg = 0;  // account index, transfer id or option index
    bool operator==(const Action&) const = default;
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
    std::function<void(const Config&)> save_config;
    std::function<UiClock::time_point()> now;  // defaults to the steady clock
    // Runs after new preferences are saved: the program puts them to work
    // outside the state (the proxy of clients made from then on).
    std::function<void(const Prefs&)> prefs_saved;
};

inline constexpr std::chrono::milliseconds kToastLife{2200};
inline constexpr std::chrono::milliseconds kRepaintInterval{100};
inline constexpr std::size_t kFolderPathLimit = 65;

class AppState {
public:
    AppState(Config config, AppServices services, Shell& shell);
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // ---- state read and changed by the panes ----
    Config config;
    std::optional<api::Stat> stat;
    std::uint64_t current_folder = 0;
    std::optional<std::vector<api::Folder>> tree;  // none: not loaded
    std::set<std::uint64_t> expanded{0};
    ListingState listing = ListingIdle{};
    std::set<RowKey> selection;
    std::optional<RowKey> anchor;
    std::string search;
    SortOrder sort;
    bool folders_hidden = false;
    std::optional<RenameState> rename;
    std::optional<PendingReveal> pending_reveal;
    std::optional<std::string> pending_new_folder;
    TransferEngine engine;  // the transfers list and next_transfer_id
    bool transfers_open = true;
    bool files_hovering = false;
    bool online = true;
    Overlay overlay;
    std::optional<OpenMenu> menu;
    std::vector<Toast> toasts;
    Chrome chrome = Chrome::Windows;
    bool demo = false;
    std::optional<ScreenshotRequest> screenshot;
    bool window_fitted = false;

    const std::vector<Transfer>& transfers() const { return engine.transfers(); }
    std::uint64_t next_transfer_id() const { return engine.next_transfer_id(); }
    Shell& shell() { return shell_; }
    UiClock::time_point now() const { return services_.now(); }

    // ---- the frame ----
    void logic();
    void ui();
    void handle_event(BackendEvent event);

    // ---- operations ----
    void dispatch(Action action);
    void submit(BackendCommand command);
    void push_toast(const std::string& text);
    void copy_to_clipboard(const std::string& text);
    void request_repaint(std::chrono::milliseconds delay);
    void navigate(std::uint64_t folder_id);
    void reset_view();
    // Saves the configuration, except in screenshot mode.
    void save_config();
    // New preferences: kept, saved and put to work; "Preferences saved", and a
    // warning when the proxy they name cannot be used. The theme is the
    // caller's to re-apply (it lives in the toolkit).
    void save_prefs(const Prefs& prefs);
    std::vector<std::pair<std::uint64_t, std::string>> folder_path(std::uint64_t folder_id) const;
    std::string current_folder_name() const;
    std::vector<api::File> selected_files() const;
    std::vector<std::uint64_t> selected_folder_ids() const;
    void open_menu(std::vector<MenuItem> items, float x, float y, float width);
    void copy_texts(const std::vector<std::string>& texts);
    void add_files(const std::vector<std::filesystem::path>& paths);
    // The active account, when `active` designates one.
    const Account* active_account() const;
    std::shared_ptr<PickChannel> pick_channel() const { return picks_; }

    // What the transfer engine is given to reach the rest of the program.
    TransferHost& transfer_host() { return *host_; }

private:
    void on_folder_loaded(ev::FolderLoaded& event);
    void reveal_countdown();
    void reload_all();
    void open_sign_in(std::string server);

    AppServices services_;
    Shell& shell_;
    std::shared_ptr<PickChannel> picks_ = std::make_shared<PickChannel>();
    std::unique_ptr<TransferHost> host_;
};

}  // namespace plim::app
