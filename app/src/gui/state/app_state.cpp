#include "gui/state/app_state.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "gui/state/prefs_rules.hpp"
#include "i18n/tr.hpp"
#include "gui/state/visible_rows.hpp"
#include "platform/platform.hpp"
#include "i18n/language.hpp"
#include "i18n/tr.hpp"

namespace plim::app {

void PickChannel::send(std::vector<std::filesystem::path> paths) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(paths));
}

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
    explicit EngineHost(AppState& app) : app_(app) {}
    void submit(BackendCommand command) override { app_.submit(std::move(command)); }
    // The link a finished upload copies by itself comes from the server.
    void copy_to_clipboard(const std::string& text) override {
        if (copyable_link(text)) app_.copy_to_clipboard(text);
    }
    void push_toast(const std::string& text) override { app_.push_toast(text); }
    void push_error(const std::string& text) override { app_.push_error(text); }
    const Prefs& prefs() const override { return app_.config.prefs; }
    std::uint64_t current_folder() const override { return app_.current_folder; }
    std::vector<std::string> current_folder_path() const override {
        std::vector<std::string> names;
        for (auto& [id, name] : app_.folder_path(app_.current_folder)) names.push_back(name);
        return names;
    }
    void open_transfers_panel() override { app_.transfers_open = true; }
    AccountKey active_account() const override {
        const Account* account = app_.active_account();
        return account ? key_of(*account) : AccountKey{};
    }
    std::optional<Account> saved_account(const AccountKey& key) const override {
        for (const auto& account : app_.config.accounts) {
            if (key_of(account) == key) return account;
        }
        return std::nullopt;
    }
    void request_repaint(std::chrono::milliseconds delay) override {
        app_.request_repaint(delay);
    }

private:
    AppState& app_;
};

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

AppState::AppState(Config initial, AppServices services, Shell& shell)
    : config(std::move(initial)),
      engine([this] { return services_.now(); }),
      services_(std::move(services)),
      shell_(shell),
      host_(std::make_unique<EngineHost>(*this)) {
    if (!services_.now) services_.now = [] { return UiClock::now(); };
    i18n::use_language(config.prefs.lang);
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
    // An empty answer is one the platform layer refused.
    while (auto paths = picks_->try_recv()) {
        if (paths->empty()) {
            push_error(tr("Nothing added: the file dialog's answer is not a list of existing files"));
        } else {
            add_files(*paths);
        }
    }
    // 3. Transfers (their screenshot states stay as prepared).
    if (!screenshot) {
        engine.schedule(*host_);
        engine.sample(*host_);
        // A change the keeper held back goes out on a later frame, which
        // must come even when nothing else moves.
        if (queue_keeper && queue_keeper->tick(engine.transfers(), services_.now())) {
            request_repaint(kRepaintInterval);
        }
    }
    // 4. Toasts whose time is up.
    const auto now = services_.now();
    std::erase_if(toasts, [&](const Toast& toast) { return toast.expires <= now; });
    // A new listing may no longer show what was selected.
    keep_selection_visible();
    // 5. Keep frames coming while something moves.
    if (!toasts.empty()) {
        request_repaint(kRepaintInterval);
    } else if (engine.any_uploading()) {
        request_repaint(kProgressRepaintInterval);
    }
}

void AppState::take_desktop_files() {
    if (screenshot) return;
    files_hovering = shell_.files_hovering();
    auto dropped = shell_.take_dropped_files();
    std::erase_if(dropped, [](const std::filesystem::path& p) { return p.empty(); });
    if (!dropped.empty()) add_files(dropped);
}

void AppState::settle_dialog(Dialog drawn, bool closes) {
    if (!std::holds_alternative<std::monostate>(dialog)) {  // the new dialog stays
        dialog_gone(drawn);
        return;
    }
    if (closes) {
        select_choice.reset();  // a choice for a box of the closed dialog
        dialog_gone(drawn);
        return;
    }
    dialog = std::move(drawn);
}

void AppState::show_dialog(Dialog next) {
    dialog_gone(dialog);
    dialog = std::move(next);
}

void AppState::dialog_gone(const Dialog& gone) {
    const auto* form = std::get_if<SignInForm>(&gone);
    if (form && form->busy && services_.cancel_sign_in) services_.cancel_sign_in();
}

bool AppState::dialog_dismissable(const Dialog& shown) const {
    return !(std::holds_alternative<SignInForm>(shown) && config.accounts.empty());
}

void AppState::reveal_countdown() {
    if (pending_reveal && pending_reveal->armed && pending_reveal->waiting > 0) {
        --pending_reveal->waiting;
    }
}

void AppState::reload_all() {
    submit(cmd::LoadTree{});
    submit(cmd::LoadFolder{current_folder});
    submit(cmd::LoadStat{});
}

namespace {

// Whether an answer is to the newest request of its kind. Answers without a
// number (0) answer no particular request and are taken.
bool newest(std::uint64_t answer, std::uint64_t newest_request) {
    return answer == 0 || answer >= newest_request;
}

// Of the listing's folders with exactly this name, the one created last.
const api::Folder* newest_folder_named(const api::Listing& listing, const std::string& name) {
    const api::Folder* found = nullptr;
    for (const auto& folder : listing.folders) {
        if (folder.name == name && (!found || folder.id > found->id)) found = &folder;
    }
    return found;
}

}  // namespace

void AppState::on_folder_loaded(ev::FolderLoaded& event) {
    // An answer for a folder left meanwhile is dropped, and so is one that
    // a newer request for the same folder overtakes (a refresh during a
    // rename, say): an older listing never replaces a newer one.
    if (event.folder_id != current_folder) return;
    auto asked = newest_folder_request_.find(event.folder_id);
    if (!newest(event.request, asked == newest_folder_request_.end() ? 0 : asked->second)) return;
    reveal_countdown();
    if (auto* message = std::get_if<std::string>(&event.result)) {
        online = false;
        set_listing(ListingError{std::move(*message)});
        return;  // a pending new folder waits for the next good listing
    }
    online = true;
    set_listing(std::move(std::get<api::Listing>(event.result)), std::move(event.index));
    if (auto key = std::exchange(select_when_listed, std::nullopt); key && rows().find(*key)) {
        selection = {*key};
        anchor = *key;
        list_view.cursor = *key;
        list_view.scroll_to = *key;
    }
    start_new_folder_rename();
    // A new listing without the folder ends the wait: nothing to rename.
    const auto* loaded = std::get_if<api::Listing>(&listing_);
    if (pending_new_folder && !newest_folder_named(*loaded, *pending_new_folder)) {
        pending_new_folder.reset();
    }
}

void AppState::start_new_folder_rename() {
    if (!pending_new_folder) return;
    const auto* loaded = std::get_if<api::Listing>(&listing_);
    if (!loaded) return;
    // A tree may come back before the listing that holds the folder.
    const api::Folder* newest = newest_folder_named(*loaded, *pending_new_folder);
    if (!newest) return;
    // With the sidebar on, the field goes on the folder's tree row: wait for
    // a tree that holds it (the tree and the listing come back in any order).
    if (folders_hidden && !(tree_ && tree_->find(newest->id))) return;
    pending_new_folder.reset();
    const RowKey key = RowKey::folder(newest->id);
    // Nothing may hide the row the field is drawn on: no search, and every
    // folder above it expanded in the tree.
    search.clear();
    expanded.insert(0);
    for (const auto& [id, name] : folder_path(current_folder)) expanded.insert(id);
    expanded.insert(current_folder);
    selection = {key};
    rename = RenameState{key, newest->name, true};
}

bool AppState::upload_running(std::uint64_t transfer_id) const {
    const Transfer* t = engine.find(transfer_id);
    return t && t->upload_in_progress;
}

// Reports a transfer that the engine has just left in `state` for good (a
// failure it retries goes back to the queue instead).
void AppState::settled(std::uint64_t transfer_id, TransferState state) {
    const Transfer* t = engine.find(transfer_id);
    if (t && t->state == state && services_.upload_settled) services_.upload_settled(*t);
}

void AppState::handle_event(BackendEvent event) {
    engine.on_event(*host_, event);
    std::visit(
        Overloaded{
            [&](ev::SignedIn& e) {
                auto& accounts = config.accounts;
                auto same = std::find_if(accounts.begin(), accounts.end(), [&](const Account& a) {
                    return a.host == e.account.host && a.user == e.account.user;
                });
                if (same != accounts.end()) {
                    *same = e.account;
                } else {
                    accounts.push_back(e.account);
                    same = accounts.end() - 1;
                }
                config.active = static_cast<std::uint64_t>(same - accounts.begin());
                save_config();
                if (std::holds_alternative<SignInForm>(dialog)) dialog = std::monostate{};
                // From here on the screen shows this account, and so every
                // command goes to it.
                bind_account(e.account);
                // The uploads held when this account's session ended go on.
                engine.release_held(key_of(e.account));
                restore_kept_uploads(key_of(e.account));
                online = true;
                reset_view();
                set_listing(ListingLoading{});
                reload_all();
            },
            [&](ev::SignInFailed& e) {
                if (auto* form = std::get_if<SignInForm>(&dialog)) {
                    form->busy = false;
                    form->error = std::move(e.message);
                }
            },
            [&](ev::TreeLoaded& e) {
                if (!newest(e.request, newest_tree_request_)) return;
                reveal_countdown();
                online = true;
                set_tree(std::move(e.folders));
                start_new_folder_rename();
            },
            [&](ev::FolderLoaded& e) { on_folder_loaded(e); },
            [&](ev::StatLoaded& e) {
                if (!newest(e.request, newest_stat_request_)) return;
                online = true;
                stat = e.stat;
            },
            [&](ev::OperationDone& e) {
                online = true;
                if (pending_reveal) {
                    pending_reveal->armed = true;
                    pending_reveal->waiting = 2;
                }
                if (!e.message.empty()) push_toast(e.message);
                selection.clear();
                // The listing stays on screen until the new one arrives.
                reload_all();
            },
            [&](ev::OperationFailed& e) {
                if (e.network) online = false;
                pending_new_folder.reset();
                pending_reveal.reset();
                push_error(e.message);
            },
            [&](ev::SessionEnded&) {
                const Account* account = active_account();
                ask_sign_in_again(account ? account->host : std::string(),
                                  account ? account->user : std::string());
            },
            [&](ev::LinksReady& e) {
                online = true;
                // Links come from the server: only those that pass go to the clipboard.
                std::vector<std::string> links;
                for (auto& item : e.items) {
                    if (copyable_link(item)) links.push_back(std::move(item));
                }
                copy_texts(links);
            },
            [&](ev::UploadFinished& e) {
                const bool running = upload_running(e.transfer_id);
                engine.on_upload_finished(*host_, e);
                if (running) settled(e.transfer_id, TransferState::Finished);
            },
            [&](ev::UploadFailed& e) {
                const bool running = upload_running(e.transfer_id);
                if (running && e.session_expired) {
                    // The sign-in asked for is the upload's account's, which
                    // need not be the one shown.
                    const AccountKey key = engine.find(e.transfer_id)->account;
                    const Account* shown = active_account();
                    ask_sign_in_again(!key.empty() ? key.host
                                      : shown      ? shown->host
                                                   : std::string(),
                                      !key.empty() ? key.user
                                      : shown      ? shown->user
                                                   : std::string());
                }
                engine.on_upload_failed(*host_, e);
                if (running) settled(e.transfer_id, TransferState::Failed);
            },
            [&](ev::ResumeFailed& e) { on_resume_failed(e); },
            [&](ev::ConnectionTested& e) {
                if (e.error.empty())
                    push_toast(tr("Connection OK"));
                else
                    push_error(e.error);
            },
            [&](ev::FolderFilesFound& e) { engine.on_folder_files(std::move(e)); },
            [&](ev::FolderWalkDone& e) { engine.on_folder_walk_done(e); },
        },
        event);
}

void AppState::restore_kept_uploads(const AccountKey& account) {
    if (!queue_keeper) return;
    auto restored = queue_keeper->restore(account);
    if (restored.empty()) return;
    for (auto& t : restored) {
        t.id = engine.next_transfer_id();
        t.sample_at = services_.now();
        engine.adopt(std::move(t));
    }
    transfers_open = true;
}

void AppState::ask_sign_in_again(const std::string& host, const std::string& user) {
    // Every request of the ended session fails the same way: one message and
    // one form, and what the user is typing there stays.
    if (std::holds_alternative<SignInForm>(dialog)) return;
    push_error(tr("Session expired. Sign in again."));
    open_sign_in(host, user, true);
}

void AppState::on_resume_failed(ev::ResumeFailed& e) {
    const Account* shown = active_account();
    if (shown && key_of(*shown) == key_of(e.account)) {
        // The account on screen could not be resumed (at start-up, after a
        // sign-out, or chosen again): it stays shown, offline with the
        // reason, and its commands keep going to its own server.
        bind_account(*shown);
        if (e.session_expired) {
            ask_sign_in_again(e.account.host, e.account.user);
            return;
        }
        online = false;
        set_listing(ListingError{e.message});
        push_error(e.message);
        return;
    }
    // A switch that failed: the account shown before stays shown, active and
    // where every command goes.
    if (e.session_expired) {
        ask_sign_in_again(e.account.host, e.account.user);
    } else {
        push_error(fmt::format(fmt::runtime(tr("Couldn't switch to {}: {}")), e.account.user, e.message));
    }
}

void AppState::bind_account(const Account& account) {
    if (services_.activate_account) services_.activate_account(account);
}

void AppState::open_sign_in(std::string server, std::string user, bool again) {
    SignInForm form;
    form.server = std::move(server);
    form.user = std::move(user);
    form.again = again;
    show_dialog(std::move(form));
}

// ---------------------------------------------------------------------------
// Operations

void AppState::submit(BackendCommand command) {
    if (auto* c = std::get_if<cmd::LoadFolder>(&command)) {
        c->request = ++last_request_;
        newest_folder_request_[c->folder_id] = c->request;
    } else if (auto* c = std::get_if<cmd::LoadTree>(&command)) {
        c->request = newest_tree_request_ = ++last_request_;
    } else if (auto* c = std::get_if<cmd::LoadStat>(&command)) {
        c->request = newest_stat_request_ = ++last_request_;
    }
    if (services_.submit) services_.submit(std::move(command));
}

void AppState::save_prefs(const Prefs& prefs) {
    config.prefs = prefs;
    save_config();
    theme_changed = true;
    // Every text from the next frame on, this toast included, is in the
    // language just saved.
    i18n::use_language(config.prefs.lang);
    if (services_.prefs_saved) services_.prefs_saved(config.prefs);
    push_toast(tr("Preferences saved"));
    if (auto warning = proxy_warning(config.prefs)) push_error(*warning);
}

void AppState::test_connection(const Prefs& working) {
    // A choice that cannot be used would quietly test the direct way.
    if (auto warning = proxy_warning(working)) {
        push_error(*warning);
        return;
    }
    const Account* account = active_account();
    if (!account) {
        push_info(tr("Add an account first"));
        return;
    }
    submit(cmd::TestConnection{*account, proxy_choice(working)});
    push_info(tr("Testing connection\xE2\x80\xA6"));
}

void AppState::set_listing(ListingState listing, std::shared_ptr<ListingIndex> index) {
    listing_ = std::move(listing);
    listing_index_ = std::holds_alternative<api::Listing>(listing_) ? std::move(index) : nullptr;
    ++listing_version_;
}

void AppState::set_tree(std::optional<std::vector<api::Folder>> folders) {
    ++tree_version_;
    if (folders) {
        tree_.emplace(std::move(*folders));
    } else {
        tree_.reset();
    }
}

const std::vector<TreeRow>& AppState::tree_rows() const {
    return tree_rows_.rows(tree_ ? &tree_->folders() : nullptr, tree_version_, expanded);
}

const RowList& AppState::rows() const {
    return rows_.get(std::get_if<api::Listing>(&listing_),
                     RowInputs{listing_version_, search, sort, folders_hidden}, listing_index_);
}

void AppState::push_toast(const std::string& text, ToastKind kind) {
    const auto expires = services_.now() + kToastLife;
    auto same = std::find_if(toasts.begin(), toasts.end(), [&](const Toast& t) {
        return t.kind == kind && t.text == text;
    });
    if (same != toasts.end()) {
        Toast repeated = std::move(*same);
        toasts.erase(same);
        repeated.count += 1;
        repeated.expires = expires;
        toasts.push_back(std::move(repeated));
        return;
    }
    toasts.push_back(Toast{text, expires, kind});
}

std::string toast_label(const Toast& toast) {
    if (toast.count <= 1) return toast.text;
    return fmt::format(fmt::runtime(plim::i18n::tr("{} \u00D7{}")), toast.text, toast.count);
}

void AppState::copy_to_clipboard(const std::string& text) { shell_.set_clipboard(text); }

void AppState::request_repaint(std::chrono::milliseconds delay) { shell_.request_repaint(delay); }

void AppState::save_config() {
    if (screenshot) return;  // screenshots start from the defaults and never save
    if (services_.save_config) services_.save_config(config);
}

void AppState::navigate(std::uint64_t folder_id) {
    pending_reveal.reset();
    // A folder being created belongs to the folder it was asked for; one of
    // the same name here is somebody else's.
    pending_new_folder.reset();
    current_folder = folder_id;
    select_when_listed.reset();
    tree_scroll_pending = true;
    selection.clear();
    anchor.reset();
    list_view = FileListView{};
    search.clear();
    rename.reset();
    set_listing(ListingLoading{});
    for (const auto& [id, name] : folder_path(folder_id)) expanded.insert(id);
    submit(cmd::LoadFolder{folder_id});
}

void AppState::reset_view() {
    current_folder = 0;
    set_tree(std::nullopt);
    set_listing(ListingIdle{});
    stat.reset();
    // Nothing the user had open, searched or picked carries over: ids and
    // names mean other things in another account.
    selection.clear();
    anchor.reset();
    search.clear();
    expanded = {0};
    list_view = FileListView{};
    rename.reset();
    pending_reveal.reset();
    pending_new_folder.reset();
    select_when_listed.reset();
}

void AppState::keep_selection_visible() {
    if (selection.empty()) return;
    const RowList& shown = rows();
    if (selection_checked_ && *selection_checked_ == selection_check()) return;
    // A few keys are looked up; a large selection is walked side by side
    // with the rows' sorted keys, both being in key order.
    constexpr std::size_t kLookups = 256;
    if (selection.size() <= kLookups) {
        selection.erase_if([&](const RowKey& key) { return !shown.find(key); });
    } else {
        selection.keep_only(shown.sorted_keys());
    }
    selection_checked_ = selection_check();
}

AppState::SelectionCheck AppState::selection_check() const {
    return SelectionCheck{rows_.builds(), selection.version()};
}

CheckState AppState::header_check() const {
    const RowList& shown = rows();
    const SelectionCheck now = selection_check();
    if (!header_check_ || header_check_->first != now)
        header_check_.emplace(now, header_check_state(shown, selection));
    return header_check_->second;
}

std::uint64_t AppState::selected_file_bytes() const {
    const RowList& shown = rows();
    const SelectionCheck now = selection_check();
    if (!selected_bytes_ || selected_bytes_->first != now) {
        std::uint64_t bytes = 0;
        for (const RowKey& key : selection) {
            if (key.kind != RowKey::Kind::File) continue;
            if (auto at = shown.find(key); at && shown[*at].file) bytes += shown[*at].file->size;
        }
        selected_bytes_.emplace(now, bytes);
    }
    return selected_bytes_->second;
}

void AppState::select_all_rows() {
    if (!std::holds_alternative<api::Listing>(listing_)) {
        selection.clear();
        return;
    }
    const RowList& shown = rows();
    const std::vector<RowKey>& keys = shown.sorted_keys();
    selection.assign(keys.begin(), keys.end());
    // Every row selected: what the frame works out from that is known now.
    const SelectionCheck now = selection_check();
    selection_checked_ = now;
    header_check_.emplace(now, shown.empty() ? CheckState::none : CheckState::all);
    // With no key on two rows, every file row counts once.
    if (shown.distinct_keys() == shown.size()) selected_bytes_.emplace(now, shown.file_bytes());
}

std::vector<std::pair<std::uint64_t, std::string>> AppState::folder_path(
    std::uint64_t folder_id) const {
    if (!tree_) return {};
    return tree_->path(folder_id);
}

std::string AppState::current_folder_name() const {
    auto path = folder_path(current_folder);
    return path.empty() ? std::string(tr("My files")) : path.back().second;
}

std::vector<api::File> AppState::selected_files() const {
    std::vector<api::File> files;
    const auto* loaded = std::get_if<api::Listing>(&listing_);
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

std::optional<std::size_t> AppState::take_select_choice(std::string_view select_id) {
    if (!select_choice || select_choice->select_id != select_id) return std::nullopt;
    const std::size_t index = select_choice->index;
    select_choice.reset();
    return index;
}

bool copyable_link(std::string_view text) {
    constexpr std::string_view kOpen = "[URL=";
    constexpr std::string_view kClose = "[/URL]";
    if (!text.starts_with(kOpen)) return platform::is_web_address(text);
    if (!text.ends_with(kClose)) return false;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    const std::size_t end = text.find(']');
    return platform::is_web_address(text.substr(kOpen.size(), end - kOpen.size()));
}

void AppState::copy_texts(const std::vector<std::string>& texts) {
    if (texts.empty()) {
        push_info(tr("Nothing to copy"));
        return;
    }
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) joined += '\n';
        joined += texts[i];
    }
    copy_to_clipboard(joined);
    push_toast(texts.size() == 1 ? std::string(tr("Link copied"))
                                 : fmt::format(fmt::runtime(tr_n("{} link copied", "{} links copied", texts.size())),
                                               texts.size()));
}

void AppState::copy_finished_links() {
    std::vector<std::string> links = engine.finished_links();
    std::erase_if(links, [](const std::string& link) { return !platform::is_web_address(link); });
    copy_texts(links);
}

void AppState::add_files(const std::vector<std::filesystem::path>& paths) {
    engine.add_files(*host_, paths);
}

const Account* AppState::active_account() const {
    if (config.active >= config.accounts.size()) return nullptr;
    return &config.accounts[config.active];
}

}  // namespace plim::app
