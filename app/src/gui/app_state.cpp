/*
 * Carries the program's state through each frame and turns events and user actions into changes of
 * it. The logic phase drains backend events and picked files, advances the transfers and expires
 * toasts; the drawing phase then feeds dropped files and shortcuts back in. An action either
 * changes fields at once or submits a backend command, whose outcome comes back later as an event.
 * A successful operation therefore reloads tree, folder and statistics instead of patching them
 * here. The state itself has no locks and belongs to the main thread; only the pick channel has a
 * mutex, because the file dialog sends from its own thread.
 */
#include "gui/app_state.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "gui/chrome.hpp"
#include "gui/dialogs/prefs_rules.hpp"
#include "gui/screenshot.hpp"
#include "gui/shortcuts.hpp"
#include "gui/visible_rows.hpp"
#include "platform/platform.hpp"

namespace plim::app {

// Each call stays one batch in the queue, and the lock covers just the push, so the sender holds
// up a frame only briefly.
void PickChannel::send(std::vector<std::filesystem::path> paths) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(paths));
}

// Hands out the oldest batch, or nothing when the queue is empty, so the frame can drain the
// channel without waiting for the dialog.
std::optional<std::vector<std::filesystem::path>> PickChannel::try_recv() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    auto paths = std::move(queue_.front());
    queue_.pop_front();
    return paths;
}

namespace {

// The transfer engine's view of the program.
class EngineHost final : public TransferHost {
public:
    // Keeps a plain reference, so it must not outlive the AppState that owns it through host_. It
    // can be built in that object's initialiser list because nothing is read through the reference
    // at that point.
    explicit EngineHost(AppState& app) : app_(app) {}
    void submit(BackendCommand command) override { app_.submit(std::move(command)); }
    void copy_to_clipboard(const std::string& text) override { app_.copy_to_clipboard(text); }
    void push_toast(const std::string& text) override { app_.push_toast(text); }
    const Prefs& prefs() const override { return app_.config.prefs; }
    std::uint64_t current_folder() const override { return app_.current_folder; }
    std::vector<std::string> current_folder_path() const override {
        std::vector<std::string> names;
        // Names come topmost folder first. The result is empty at the top level and while no tree
        // is loaded.
        for (auto& [id, name] : app_.folder_path(app_.current_folder)) names.push_back(name);
        return names;
    }
    void open_transfers_panel() override { app_.transfers_open = true; }
    void request_repaint(std::chrono::milliseconds delay) override {
        app_.request_repaint(delay);
    }

private:
    AppState& app_;
};

// Merges several lambdas into one visitor by inheriting their call operators. std::visit needs a
// handler for each alternative, so an event type added without a matching lambda stops the build.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

// The engine's clock captures `this` and looks up services_.now on each call. That matters because
// engine is declared before services_ and so is constructed first; copying the function there
// would read a member that does not exist yet. The default clock set in the body is picked up the
// same way.
AppState::AppState(Config initial, AppServices services, Shell& shell)
    : config(std::move(initial)),
      engine([this] { return services_.now(); }),
      services_(std::move(services)),
      shell_(shell),
      host_(std::make_unique<EngineHost>(*this)) {
    if (!services_.now) services_.now = [] { return UiClock::now(); };
}

AppState::~AppState() = default;

// ---------------------------------------------------------------------------
// The frame

void AppState::logic() {
    // 1. Backend events, without waiting.
    if (services_.poll_event) {
        while (auto event = services_.poll_event()) handle_event(std::move(*event));
    }
    // 2. Files picked in the dialog go to the current folder.
    while (auto paths = picks_->try_recv()) add_files(*paths);
    // 3. Transfers (their screenshot states stay as prepared).
    if (!screenshot) {
        // Runs after the events and picked files above, so uploads that just ended and files just
        // added are already known to the engine.
        engine.schedule(*host_);
        engine.sample(*host_);
    }
    // 4. Toasts whose time is up.
    const auto now = services_.now();
    // A toast pushed at 10.0 s expires at 12.2 s and goes in the first frame at or after that.
    // Expiry is checked only here, which is why the repaint requested below matters: without it a
    // toast could stay up until something else caused a frame.
    std::erase_if(toasts, [&](const Toast& toast) { return toast.expires <= now; });
    // 5. Keep frames coming while something moves.
    if (!toasts.empty() || engine.any_uploading()) request_repaint(kRepaintInterval);
}

void AppState::ui() {
    // 1. The sidebar preference decides whether the list shows folders.
    folders_hidden = config.prefs.sidebar;
    // 2-3 and 6-10: the window's chrome around the panes.
    ChromeHooks hooks;
    // Called from within draw_chrome, which is why the step numbers here are out of sequence.
    hooks.input = [this] {
        // 4. Files from the desktop: the hover shows the drop target; dropped
        //    files with a local path are queued for the current folder.
        if (!screenshot) {
            files_hovering = shell_.files_hovering();
            auto dropped = shell_.take_dropped_files();
            // Entries without a local path arrive as empty paths; a drop made up only of those
            // queues nothing.
            std::erase_if(dropped, [](const std::filesystem::path& p) { return p.empty(); });
            if (!dropped.empty()) add_files(dropped);
        }
        // 5. Keyboard shortcuts (they check for dialogs, renames and typing).
        shortcuts(*this);
    };
    // 7. The sidebar and file list go into frame.body, the transfers panel
    //    into frame.transfers.
    draw_chrome(*this, hooks);
    // 11. Screenshot mode.
    if (screenshot) screenshot_frame(*this, standard_screenshot_io());
    // Transfers cancelled or removed during this frame leave the list now.
    engine.end_frame();
}

// Counts one answer of the reload that follows an operation. Answers that arrive before the reveal
// is armed belong to earlier requests and are not counted, and the test against 0 keeps the
// unsigned counter from wrapping.
void AppState::reveal_countdown() {
    if (pending_reveal && pending_reveal->armed && pending_reveal->waiting > 0) {
        --pending_reveal->waiting;
    }
}

// Reads current_folder at the moment of the call, so a caller that changes folder or account must
// reset the view first.
void AppState::reload_all() {
    submit(cmd::LoadTree{});
    submit(cmd::LoadFolder{current_folder});
    submit(cmd::LoadStat{});
}

void AppState::on_folder_loaded(ev::FolderLoaded& event) {
    // An answer for a folder left meanwhile is dropped.
    if (event.folder_id != current_folder) return;
    // Counted before the result is examined, so a failed listing also uses up its share and the
    // reveal is not left waiting for it. Stale answers have already returned above and do not
    // count.
    reveal_countdown();
    if (auto* message = std::get_if<std::string>(&event.result)) {
        online = false;
        listing = ListingError{std::move(*message)};
        return;  // a pending new folder waits for the next good listing
    }
    online = true;
    auto& loaded = std::get<api::Listing>(event.result);
    // The exchange clears the request whether or not the folder is found, so only one good listing
    // is searched for it.
    if (auto name = std::exchange(pending_new_folder, std::nullopt)) {
        const api::Folder* newest = nullptr;
        for (const auto& folder : loaded.folders) {
            // Several folders may share the name, and the highest id is taken as the one just
            // created: with "New folder" under ids 7 and 12, row 12 is selected and put into
            // rename.
            if (folder.name == *name && (!newest || folder.id > newest->id)) newest = &folder;
        }
        if (newest) {
            selection = {RowKey::folder(newest->id)};
            expanded.insert(current_folder);
            rename = RenameState{RowKey::folder(newest->id), newest->name, true};
        }
    }
    // Must come last: `newest` points into `loaded`, and the block above still reads through it.
    listing = std::move(loaded);
}

// The handlers take the event's alternatives by non-const reference, which lets them move large
// payloads such as the folder tree out of the event instead of copying them.
void AppState::handle_event(BackendEvent event) {
    std::visit(
        Overloaded{
            [&](ev::SignedIn& e) {
                auto& accounts = config.accounts;
                // Host and user together identify an account. Signing in again replaces the stored
                // entry and keeps its position, so the list gets no duplicate and the other
                // indexes stay valid.
                auto same = std::find_if(accounts.begin(), accounts.end(), [&](const Account& a) {
                    return a.host == e.account.host && a.user == e.account.user;
                });
                if (same != accounts.end()) {
                    *same = e.account;
                } else {
                    accounts.push_back(e.account);
                    same = accounts.end() - 1;
                }
                // The active account is stored as an index: a new account added to a list of two
                // becomes number 2.
                config.active = static_cast<std::uint64_t>(same - accounts.begin());
                save_config();
                // Closes only the sign-in form; another dialog opened in the meantime stays.
                if (std::holds_alternative<SignInForm>(overlay)) overlay = std::monostate{};
                online = true;
                // Has to precede reload_all, which would otherwise ask the new account for a
                // folder id of the previous one. It leaves the listing idle, hence the loading
                // state set after it.
                reset_view();
                listing = ListingLoading{};
                reload_all();
            },
            [&](ev::SignInFailed& e) {
                // The form may have been closed while the request was under way; the failure is
                // then dropped.
                if (auto* form = std::get_if<SignInForm>(&overlay)) {
                    form->busy = false;
                    form->error = std::move(e.message);
                }
            },
            [&](ev::TreeLoaded& e) {
                reveal_countdown();
                online = true;
                tree = std::move(e.folders);
            },
            [&](ev::FolderLoaded& e) { on_folder_loaded(e); },
            [&](ev::StatLoaded& e) { stat = e.stat; },
            [&](ev::OperationDone& e) {
                // Arms the reveal for the reload below: waiting goes from 2 to 1 to 0 as the tree
                // and the listing arrive, in either order. The statistics answer is not counted.
                if (pending_reveal) {
                    pending_reveal->armed = true;
                    pending_reveal->waiting = 2;
                }
                if (!e.message.empty()) push_toast(e.message);
                // The operation may have removed the selected rows, so their keys are not kept
                // across the reload.
                selection.clear();
                // The listing stays on screen until the new one arrives.
                reload_all();
            },
            [&](ev::OperationFailed& e) {
                // Drops what was waiting on the operation; otherwise a later listing could start a
                // rename for a folder that was never created.
                pending_new_folder.reset();
                pending_reveal.reset();
                push_toast(e.message);
            },
            [&](ev::SessionEnded&) {
                push_toast("Session expired. Sign in again.");
                const Account* account = active_account();
                open_sign_in(account ? account->host : std::string());
            },
            [&](ev::LinksReady& e) {
                copy_to_clipboard(e.text);
                push_toast(e.count == 1 ? std::string("Link copied")
                                        : fmt::format("{} links copied", e.count));
            },
            [&](ev::UploadFinished& e) { engine.on_upload_finished(*host_, e); },
            [&](ev::UploadFailed& e) { engine.on_upload_failed(*host_, e); },
        },
        event);
}

// ---------------------------------------------------------------------------
// Actions

void AppState::open_sign_in(std::string server) {
    SignInForm form;
    form.server = std::move(server);
    overlay = std::move(form);
}

// The action is taken by value because menu.reset() destroys the menu entries, and one of them may
// be where the action came from.
void AppState::dispatch(Action action) {
    menu.reset();
    switch (action.kind) {
        case ActionKind::Open: {
            if (selection.size() == 1 && selection.begin()->kind == RowKey::Kind::Folder) {
                navigate(selection.begin()->id);
                break;
            }
            // With several rows selected, or a single file, only the first selected file in
            // listing order is opened.
            auto files = selected_files();
            if (!files.empty() && !files.front().link.empty()) {
                // A link comes from the server: only web addresses are handed to
                // the browser, and the toast must not claim otherwise.
                if (platform::is_web_address(files.front().link)) {
                    shell_.open_url(files.front().link);
                    push_toast(fmt::format("Opening {} in browser", files.front().name));
                } else {
                    push_toast(fmt::format("Can't open {}: its link is not a web address",
                                           files.front().name));
                }
            }
            break;
        }
        case ActionKind::CopyLinks: {
            std::vector<std::string> texts;
            // Folders in the selection are skipped, so a selection of folders alone ends in
            // "Nothing to copy".
            for (const auto& file : selected_files()) texts.push_back(file.link);
            copy_texts(texts);
            break;
        }
        case ActionKind::CopyBbCodes: {
            std::vector<std::string> texts;
            for (const auto& file : selected_files()) {
                texts.push_back(fmt::format("[URL={}]{}[/URL]", file.link, file.name));
            }
            copy_texts(texts);
            break;
        }
        case ActionKind::CopyAllLinks:
        case ActionKind::CopyAllBbCodes:
            // Only the chosen format and the folder ids go out; no text is put together here.
            submit(cmd::CopyFolderLinks{action.kind == ActionKind::CopyAllBbCodes,
                                        selected_folder_ids()});
            break;
        case ActionKind::Rename: {
            if (selection.size() != 1) break;
            const RowKey key = *selection.begin();
            std::string name;
            // The selection holds keys without names, so the current name is looked up among the
            // visible rows. If the row is not there, the rename starts with an empty buffer.
            for (const auto& row : visible_rows(*this)) {
                if (row.key == key) {
                    name = row.name();
                    break;
                }
            }
            rename = RenameState{key, std::move(name), true};
            break;
        }
        case ActionKind::TogglePublic: {
            auto files = selected_files();
            // Nothing to change: no request, and no "Made private" for nothing.
            if (files.empty()) break;
            cmd::SetPublic command;
            // A mixed selection becomes public as a whole: with two public files and one private,
            // the command says public. Only when all of them are already public does it make them
            // private.
            command.is_public = std::any_of(files.begin(), files.end(),
                                            [](const api::File& f) { return !f.is_public; });
            for (const auto& file : files) command.file_ids.push_back(file.id);
            submit(std::move(command));
            break;
        }
        case ActionKind::Remove: {
            if (selection.empty()) break;
            RemoveConfirmation confirm;
            if (selection.size() == 1) {
                confirm.title = "Remove 1 item?";
                confirm.body =
                    "This permanently deletes the item from your account. It can't be undone.";
            } else {
                confirm.title = fmt::format("Remove {} items?", selection.size());
                confirm.body =
                    "This permanently deletes them from your account. It can't be undone.";
            }
            // The dialog gets its own copy of the keys, so a later change of selection does not
            // alter what is being confirmed.
            confirm.rows.assign(selection.begin(), selection.end());
            overlay = std::move(confirm);
            break;
        }
        case ActionKind::NewFolder:
            // Remembered so that the next good listing can find the folder by this name; it has to
            // equal the name sent in the command.
            pending_new_folder = "New folder";
            submit(cmd::CreateFolder{current_folder, "New folder"});
            break;
        case ActionKind::UploadFiles: {
            // The callback owns a share of the channel and a copy of the waker instead of
            // capturing `this`, so it can still run after the AppState is gone. The paths are sent
            // before the wake, so the frame it causes finds them.
            auto channel = picks_;
            auto wake = shell_.waker();
            shell_.pick_files("Upload files",
                              [channel, wake](std::vector<std::filesystem::path> paths) {
                                  channel->send(std::move(paths));
                                  if (wake) wake();
                              });
            break;
        }
        case ActionKind::Refresh:
            listing = ListingLoading{};
            reload_all();
            break;
        case ActionKind::SwitchAccount: {
            // An index past the end of the account list is ignored, leaving the current account
            // active.
            if (action.arg >= config.accounts.size()) break;
            config.active = action.arg;
            save_config();
            reset_view();
            submit(cmd::ResumeSession{config.accounts[action.arg]});
            break;
        }
        case ActionKind::AddAccount:
            open_sign_in({});
            break;
        case ActionKind::OpenPreferences:
            // The form edits a copy, so closing it without saving leaves config.prefs untouched.
            overlay = PreferencesForm{config.prefs, 0};
            break;
        case ActionKind::OpenInBrowser:
            if (const Account* account = active_account()) {
                shell_.open_url(fmt::format("https://{}", account->host));
            }
            break;
        case ActionKind::About:
            overlay = AboutDialog{};
            break;
        case ActionKind::SignOut: {
            if (active_account()) {
                config.accounts.erase(config.accounts.begin() +
                                      static_cast<std::ptrdiff_t>(config.active));
            }
            // Erasing shifts the later indexes, so the first remaining account becomes active and
            // its session is resumed. With none left, the sign-in form opens instead.
            config.active = 0;
            save_config();
            reset_view();
            if (!config.accounts.empty()) {
                submit(cmd::ResumeSession{config.accounts.front()});
            } else {
                open_sign_in({});
            }
            break;
        }
        case ActionKind::CopyTransferLink:
        case ActionKind::CopyTransferDeleteLink: {
            // Transfers are looked up by id, and one that has left the list meanwhile makes the
            // action do nothing.
            const Transfer* transfer = engine.find(action.arg);
            if (!transfer) break;
            const bool delete_link = action.kind == ActionKind::CopyTransferDeleteLink;
            const std::string& text = delete_link ? transfer->delete_link : transfer->link;
            if (text.empty()) {
                push_toast("No link returned by server");
                break;
            }
            copy_to_clipboard(text);
            push_toast(delete_link ? "Delete link copied" : "Link copied");
            break;
        }
        case ActionKind::OpenTransferLink: {
            const Transfer* transfer = engine.find(action.arg);
            if (!transfer) break;
            if (transfer->link.empty()) {
                push_toast("No link returned by server");
            } else {
                shell_.open_url(transfer->link);
            }
            break;
        }
        case ActionKind::PickOption: {
            auto* form = std::get_if<PreferencesForm>(&overlay);
            if (!form) break;
            switch (action.sub) {
                case 1: form->prefs.lang = action.arg; break;
                case 2: form->prefs.upload_to = action.arg; break;
                // Option indexes start at 0 while the stored value starts at 1, so picking index 2
                // stores 3.
                case 3: form->prefs.parallel = action.arg + 1; break;
                case 4: form->prefs.proxy = action.arg; break;
                default: form->prefs.theme = action.arg; break;
            }
            break;
        }
    }
}

// ---------------------------------------------------------------------------
// Operations

void AppState::submit(BackendCommand command) {
    if (services_.submit) services_.submit(std::move(command));
}

// The preferences are in place and saved before the prefs_saved hook runs. The proxy warning comes
// after the confirmation, as a toast of its own.
void AppState::save_prefs(const Prefs& prefs) {
    config.prefs = prefs;
    save_config();
    if (services_.prefs_saved) services_.prefs_saved(config.prefs);
    push_toast("Preferences saved");
    if (auto warning = proxy_warning(config.prefs)) push_toast(*warning);
}

void AppState::push_toast(const std::string& text) {
    toasts.push_back(Toast{text, services_.now() + kToastLife});
}

void AppState::copy_to_clipboard(const std::string& text) { shell_.set_clipboard(text); }

void AppState::request_repaint(std::chrono::milliseconds delay) { shell_.request_repaint(delay); }

void AppState::save_config() {
    if (screenshot) return;  // screenshots start from the defaults and never save
    if (services_.save_config) services_.save_config(config);
}

// Drops what belonged to the folder being left, including a pending reveal. Setting current_folder
// before the request is what lets on_folder_loaded accept this answer and discard later ones for
// the old folder.
void AppState::navigate(std::uint64_t folder_id) {
    pending_reveal.reset();
    current_folder = folder_id;
    selection.clear();
    anchor.reset();
    search.clear();
    rename.reset();
    listing = ListingLoading{};
    // Expands the folder and its ancestors in the tree. While no tree is loaded the path is empty
    // and nothing is expanded.
    for (const auto& [id, name] : folder_path(folder_id)) expanded.insert(id);
    submit(cmd::LoadFolder{folder_id});
}

void AppState::reset_view() {
    current_folder = 0;
    tree.reset();
    listing = ListingIdle{};
    stat.reset();
    selection.clear();
    rename.reset();
}

// Walks up from the folder by parent id, then reverses the result so the topmost folder comes
// first. Parent id 0 marks the top level, which is not itself part of the path. If a parent is
// missing from the tree, the path starts at the last folder found.
std::vector<std::pair<std::uint64_t, std::string>> AppState::folder_path(
    std::uint64_t folder_id) const {
    std::vector<std::pair<std::uint64_t, std::string>> path;
    if (folder_id == 0 || !tree) return path;
    std::uint64_t id = folder_id;
    // The limit of 65 entries ends the walk even if parent ids form a loop.
    while (path.size() < kFolderPathLimit) {
        auto it = std::find_if(tree->begin(), tree->end(),
                               [&](const api::Folder& f) { return f.id == id; });
        if (it == tree->end()) break;
        path.emplace_back(it->id, it->name);
        if (it->parent_id == 0) break;
        id = it->parent_id;
    }
    std::reverse(path.begin(), path.end());
    return path;
}

std::string AppState::current_folder_name() const {
    auto path = folder_path(current_folder);
    // The top level, a folder missing from the tree and a tree not loaded yet all read as "My
    // files".
    return path.empty() ? std::string("My files") : path.back().second;
}

// Returns copies in listing order, not selection order. The result is empty while the listing is
// idle, loading or failed, even if keys are still selected.
std::vector<api::File> AppState::selected_files() const {
    std::vector<api::File> files;
    const auto* loaded = std::get_if<api::Listing>(&listing);
    if (!loaded) return files;
    for (const auto& file : loaded->files) {
        if (selection.contains(RowKey::file(file.id))) files.push_back(file);
    }
    return files;
}

std::vector<std::uint64_t> AppState::selected_folder_ids() const {
    std::vector<std::uint64_t> ids;
    for (const auto& key : selection) {
        if (key.kind == RowKey::Kind::Folder) ids.push_back(key.id);
    }
    return ids;
}

void AppState::open_menu(std::vector<MenuItem> items, float x, float y, float width) {
    menu = OpenMenu{std::move(items), services_.now(), x, y, width};
}

void AppState::copy_texts(const std::vector<std::string>& texts) {
    if (texts.empty()) {
        push_toast("Nothing to copy");
        return;
    }
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The line break goes between entries only, so a single link is copied without a trailing
        // one.
        if (i) joined += '\n';
        joined += texts[i];
    }
    copy_to_clipboard(joined);
    push_toast(texts.size() == 1 ? std::string("Link copied")
                                 : fmt::format("{} links copied", texts.size()));
}

void AppState::add_files(const std::vector<std::filesystem::path>& paths) {
    engine.add_files(*host_, paths);
}

// The pointer goes into config.accounts, so adding or erasing accounts may invalidate it. With no
// accounts, index 0 is already out of range and the result is null.
const Account* AppState::active_account() const {
    if (config.active >= config.accounts.size()) return nullptr;
    return &config.accounts[config.active];
}

}  // namespace plim::app
