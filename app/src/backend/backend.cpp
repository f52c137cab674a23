#include "backend/backend.hpp"
#include "api/named_logger.hpp"
#include "backend/folder_walk.hpp"
#include "i18n/tr.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <optional>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <type_traits>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace plim::app {

namespace detail {

// Unbounded, many senders and one receiver.
struct EventQueue {
    struct Entry {
        BackendEvent event;
        std::uint64_t sign_in = 0;  // the sign-in that sent it (0 for other commands)
    };

    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<Entry> events;
    bool open = true;

    void push(Entry entry) {
        {
            std::lock_guard lock(mutex);
            push_locked(std::move(entry));
        }
        arrived.notify_one();
    }
    void push_locked(Entry entry) {
        if (!open) return;  // nobody listens any more
        events.push_back(std::move(entry));
    }
};

struct BackendShared {
    Backend::Wake wake;
    ServiceFactory factory;
    ProxyServiceFactory with_proxy;
    Backend::Spawn spawn;
    std::shared_ptr<EventQueue> queue;

    // One client per account that has signed in, been resumed, been shown or
    // has uploads, with the session it was given; `current` is the shown
    // account's (at first the empty host's). All guarded by slot_mutex.
    struct AccountClient {
        std::shared_ptr<SiteService> service;
        std::string session;
    };
    std::shared_mutex slot_mutex;
    std::shared_ptr<SiteService> current;
    std::optional<AccountKey> current_key;
    std::map<AccountKey, AccountClient> clients;

    // Sign-ins are numbered from 1 as they are submitted; every one numbered
    // below `sign_ins_valid_from` was abandoned. Both guarded by slot_mutex.
    std::uint64_t sign_ins_submitted = 0;
    std::uint64_t sign_ins_valid_from = 1;

    // Coalesced loads: one running per key, plus the newest one waiting.
    struct LoadSlot {
        bool running = false;
        std::optional<std::pair<std::shared_ptr<SiteService>, BackendCommand>> pending;
    };
    std::mutex loads_mutex;
    std::map<std::pair<std::size_t, std::uint64_t>, LoadSlot> loads;

    void send(BackendEvent event) {
        queue->push({std::move(event), 0});
        if (wake) wake();
    }

    std::shared_ptr<SiteService> current_service() {
        std::shared_lock lock(slot_mutex);
        return current;
    }

    // The account's client, made from its host and saved session when it has
    // none yet. Called with slot_mutex held exclusively.
    std::shared_ptr<SiteService> client_locked(const Account& account) {
        auto [it, added] = clients.try_emplace(key_of(account));
        if (added) {
            it->second.service = factory(account.host);
            it->second.service->set_session(account.session);
            it->second.session = account.session;
        }
        return it->second.service;
    }

    std::shared_ptr<SiteService> client_for(const Account& account) {
        std::unique_lock lock(slot_mutex);
        return client_locked(account);
    }

    // A client that has just proved its session: the account's from now on.
    void keep_client(const Account& account, std::shared_ptr<SiteService> service) {
        std::unique_lock lock(slot_mutex);
        clients[key_of(account)] = AccountClient{std::move(service), account.session};
    }

    void activate(const Account& account) {
        std::unique_lock lock(slot_mutex);
        current = client_locked(account);
        current_key = key_of(account);
    }

    // Every client made again by the factory, which may now build it
    // differently (another proxy); each keeps its session. Commands already
    // running hold the old client and finish on it.
    void renew_clients() {
        std::unique_lock lock(slot_mutex);
        for (auto& [key, client] : clients) {
            client.service = factory(key.host);
            client.service->set_session(client.session);
        }
        current = current_key ? clients[*current_key].service : factory(std::string());
    }

    // A sign-in's answer, queued unless the sign-in was abandoned meanwhile.
    // A success also makes the signed-in client that account's, in the same
    // step, so that an abandoned sign-in leaves no trace.
    void answer_sign_in(std::uint64_t number, BackendEvent event,
                        std::shared_ptr<SiteService> service = nullptr) {
        {
            std::unique_lock slot(slot_mutex);
            if (number < sign_ins_valid_from) return;
            if (auto* signed_in = std::get_if<ev::SignedIn>(&event); signed_in && service) {
                clients[key_of(signed_in->account)] =
                    AccountClient{std::move(service), signed_in->account.session};
            }
            std::lock_guard lock(queue->mutex);
            queue->push_locked({std::move(event), number});
        }
        queue->arrived.notify_one();
        if (wake) wake();
    }

    void cancel_sign_ins() {
        std::unique_lock slot(slot_mutex);
        sign_ins_valid_from = sign_ins_submitted + 1;
        std::lock_guard lock(queue->mutex);
        // Answers not drained yet are taken back. A success among them has
        // made its client that account's, with a session that works; it
        // stays, as the shown account is only ever changed by the interface.
        std::erase_if(queue->events, [](const EventQueue::Entry& e) { return e.sign_in != 0; });
    }
};

}  // namespace detail

namespace {

using detail::BackendShared;
using Kind = api::ApiError::Kind;

std::shared_ptr<spdlog::logger> logger() { return named_logger("plim_desktop::backend"); }

// Every message an event carries may hold a server's text, which may be of
// any length: it is cut before it reaches a toast, a form or a transfer row.
std::string event_text(std::string text) {
    return api::cut_server_text(std::move(text));
}

// Shared by the commands whose failure has no event of its own.
void report(BackendShared& b, const api::ApiError& error) {
    if (error.kind == Kind::SessionExpired) {
        b.send(ev::SessionEnded{});
    } else {
        b.send(ev::OperationFailed{event_text(error.display()), error.kind == Kind::Network});
    }
}

void finish(BackendShared& b, const api::ApiResult<void>& result, std::string message) {
    if (result) {
        b.send(ev::OperationDone{std::move(message)});
    } else {
        report(b, result.error());
    }
}

std::string sign_in_message(const api::ApiError& error, bool use_key) {
    switch (error.kind) {
        case Kind::Network:
            return fmt::format(fmt::runtime(tr("Can't reach the server: {}")), error.message);
        case Kind::SessionExpired:
            return use_key ? tr("This API key isn't valid for this server.")
                           : tr("Username or password is wrong.");
        case Kind::Api:
        case Kind::Unexpected:
            break;
    }
    return error.display();
}

// Longest session token, user or host kept from a sign-in.
constexpr std::size_t kMaxAccountField = 4096;

bool storable(const Account& a) {
    return a.session.size() <= kMaxAccountField && a.user.size() <= kMaxAccountField &&
           a.host.size() <= kMaxAccountField;
}

void run_sign_in(BackendShared& b, SiteService& fresh, std::shared_ptr<SiteService> keep,
                 const cmd::SignIn& c, std::uint64_t number) {
    auto session = fresh.sign_in(c.login, c.password, c.use_key);
    if (!session) {
        // The account keeps whatever client it had.
        b.answer_sign_in(number, ev::SignInFailed{event_text(sign_in_message(session.error(),
                                                                             c.use_key))});
        return;
    }
    Account account{c.host, c.use_key ? key_user_name(c.password) : c.login,
                    std::move(session->session_id)};
    // Whatever is kept of a sign-in goes into the settings file; a site that
    // answers with a huge token must not make that file unreadable.
    if (!storable(account)) {
        b.answer_sign_in(number, ev::SignInFailed{tr("the server sent an invalid session")});
        return;
    }
    b.answer_sign_in(number, ev::SignedIn{std::move(account)}, std::move(keep));
}

void run_resume(BackendShared& b, SiteService& fresh, std::shared_ptr<SiteService> keep,
                const cmd::ResumeSession& c) {
    auto stat = fresh.stat();
    if (stat) {
        b.keep_client(c.account, std::move(keep));
        b.send(ev::SignedIn{c.account});
    } else {
        b.send(ev::ResumeFailed{c.account, event_text(stat.error().display()),
                                stat.error().kind == Kind::SessionExpired});
    }
}

void run_upload(BackendShared& b, SiteService& service, const cmd::StartUpload& c) {
    auto outcome = service.upload(c.request, c.control);
    if (outcome) {
        b.send(ev::UploadFinished{c.transfer_id, std::move(*outcome)});
        return;
    }
    const auto& error = outcome.error();
    using UKind = api::UploadError::Kind;
    if (error.kind == UKind::Cancelled) {
        b.send(ev::UploadFailed{c.transfer_id, tr("Cancelled"), true});
    } else if (error.kind == UKind::Api && error.api.kind == Kind::SessionExpired) {
        // Only this upload's account is concerned, which may not be the one
        // shown: the interface asks for a new sign-in from the transfer.
        b.send(ev::UploadFailed{c.transfer_id, tr("session expired"), false, true});
    } else {
        b.send(ev::UploadFailed{c.transfer_id, event_text(error.display()), false, false,
                                error.network()});
    }
}

// Commands that run against the current service (tags 2-11).
void run_on_service(BackendShared& b, SiteService& service, BackendCommand& command) {
    std::visit(
        [&](auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, cmd::LoadTree>) {
                auto tree = service.folder_tree();
                if (tree) {
                    b.send(ev::TreeLoaded{std::move(*tree), c.request});
                } else {
                    report(b, tree.error());
                }
            } else if constexpr (std::is_same_v<C, cmd::LoadFolder>) {
                auto listing = service.list_folder(c.folder_id);
                if (listing) {
                    // Moving the listing into the event keeps its records where
                    // the index saw them; the state attaches it to the moved one.
                    auto index = std::make_shared<ListingIndex>(*listing);
                    index->sort_all();
                    b.send(ev::FolderLoaded{c.folder_id, std::move(*listing), c.request,
                                            std::move(index)});
                } else if (listing.error().kind == Kind::SessionExpired) {
                    b.send(ev::SessionEnded{});
                } else {
                    // Shown in place of the listing, so it stays tied to the folder.
                    b.send(ev::FolderLoaded{c.folder_id, event_text(listing.error().display()),
                                            c.request});
                }
            } else if constexpr (std::is_same_v<C, cmd::LoadStat>) {
                auto stat = service.stat();
                if (stat) {
                    b.send(ev::StatLoaded{*stat, c.request});
                } else {
                    report(b, stat.error());
                }
            } else if constexpr (std::is_same_v<C, cmd::CreateFolder>) {
                auto created = service.create_folder(c.parent_id, c.name);
                finish(b, created ? api::ApiResult<void>{} : tl::make_unexpected(created.error()),
                       "");
            } else if constexpr (std::is_same_v<C, cmd::RenameFolder>) {
                finish(b, service.rename_folder(c.folder_id, c.name), "");
            } else if constexpr (std::is_same_v<C, cmd::RenameFile>) {
                finish(b, service.rename_file(c.file_id, c.name), "");
            } else if constexpr (std::is_same_v<C, cmd::DeleteItems>) {
                // Stops at the first failure; what is gone stays gone.
                api::ApiResult<void> result;
                for (auto id : c.file_ids) {
                    if (!(result = service.delete_file(id))) break;
                }
                if (result) {
                    for (auto id : c.folder_ids) {
                        if (!(result = service.delete_folder(id))) break;
                    }
                }
                const auto count = c.file_ids.size() + c.folder_ids.size();
                finish(b, result,
                       count == 1 ? std::string(tr("1 item removed"))
                                  : fmt::format(fmt::runtime(tr_n("{} item removed", "{} items removed", count)), count));
            } else if constexpr (std::is_same_v<C, cmd::SetPublic>) {
                api::ApiResult<void> result;
                for (auto id : c.file_ids) {
                    if (!(result = service.set_public(id, c.is_public))) break;
                }
                finish(b, result, c.is_public ? tr("Made public") : tr("Made private"));
            } else if constexpr (std::is_same_v<C, cmd::CopyFolderLinks>) {
                std::vector<std::string> links;
                for (auto id : c.folder_ids) {
                    auto some = service.folder_links(id, c.bb_code);
                    if (!some) return report(b, some.error());
                    links.insert(links.end(), std::make_move_iterator(some->begin()),
                                 std::make_move_iterator(some->end()));
                }
                std::string text = fmt::format("{}", fmt::join(links, "\n"));
                const auto count = links.size();
                b.send(ev::LinksReady{std::move(text), count, std::move(links)});
            } else if constexpr (std::is_same_v<C, cmd::StartUpload>) {
                run_upload(b, service, c);
            } else if constexpr (std::is_same_v<C, cmd::UploadFolders>) {
                // Files go out in batches while the walk goes on, so that the
                // first uploads start before a large tree is walked.
                auto done = walk_folders(service, c, [&](std::vector<ev::FolderFile> files) {
                    b.send(ev::FolderFilesFound{c.job, std::move(files)});
                });
                b.send(std::move(done));
            } else {
                // These never get here: they bring their own service.
                static_assert(std::is_same_v<C, cmd::SignIn> ||
                              std::is_same_v<C, cmd::ResumeSession> ||
                              std::is_same_v<C, cmd::TestConnection>);
            }
        },
        command);
}

void run(BackendShared& b, const std::shared_ptr<SiteService>& service, BackendCommand& command,
         std::uint64_t sign_in_number);

// The event that settles a command whose thread met an exception, so that
// nothing waits for an answer that never comes.
BackendEvent failure_event(const BackendCommand& command, std::string message) {
    message = event_text(std::move(message));
    if (auto* c = std::get_if<cmd::SignIn>(&command)) {
        (void)c;
        return ev::SignInFailed{std::move(message)};
    }
    if (auto* c = std::get_if<cmd::LoadFolder>(&command)) {
        return ev::FolderLoaded{c->folder_id, std::move(message), c->request};
    }
    if (auto* c = std::get_if<cmd::StartUpload>(&command)) {
        return ev::UploadFailed{c->transfer_id, std::move(message), false};
    }
    if (auto* c = std::get_if<cmd::ResumeSession>(&command)) {
        return ev::ResumeFailed{c->account, std::move(message)};
    }
    if (std::holds_alternative<cmd::TestConnection>(command)) {
        return ev::ConnectionTested{std::move(message)};
    }
    if (auto* c = std::get_if<cmd::UploadFolders>(&command)) {
        return ev::FolderWalkDone{c->job, 0, 0, std::move(message)};
    }
    return ev::OperationFailed{std::move(message)};
}

// Sends the failure event of a command that could not finish.
void settle(BackendShared& b, const BackendCommand& command, std::uint64_t sign_in_number,
            std::string message) {
    BackendEvent event = failure_event(command, std::move(message));
    if (sign_in_number != 0) {
        b.answer_sign_in(sign_in_number, std::move(event));
    } else {
        b.send(std::move(event));
    }
}

void run(BackendShared& b, const std::shared_ptr<SiteService>& service, BackendCommand& command,
         std::uint64_t sign_in_number) {
    try {
        if (auto* c = std::get_if<cmd::SignIn>(&command)) {
            run_sign_in(b, *service, service, *c, sign_in_number);
        } else if (auto* r = std::get_if<cmd::ResumeSession>(&command)) {
            run_resume(b, *service, service, *r);
        } else if (std::holds_alternative<cmd::TestConnection>(command)) {
            // Any answer of the server's, an ended session's included, shows
            // the way there works.
            auto stat = service->stat();
            b.send(ev::ConnectionTested{stat || stat.error().kind == Kind::SessionExpired
                                            ? std::string()
                                            : event_text(stat.error().display())});
        } else {
            run_on_service(b, *service, command);
        }
    } catch (const std::exception& e) {
        logger()->warn("command {} ended by an exception: {}", command.index(), e.what());
        settle(b, command, sign_in_number, e.what());
    } catch (...) {
        logger()->warn("command {} ended by an unknown exception", command.index());
        settle(b, command, sign_in_number, tr("unknown error"));
    }
}

// The key under which a load is coalesced, or none for every other command.
std::optional<std::pair<std::size_t, std::uint64_t>> load_key(const BackendCommand& command) {
    if (std::holds_alternative<cmd::LoadTree>(command) ||
        std::holds_alternative<cmd::LoadStat>(command)) {
        return std::pair{command.index(), std::uint64_t(0)};
    }
    if (auto* c = std::get_if<cmd::LoadFolder>(&command)) {
        return std::pair{command.index(), c->folder_id};
    }
    return std::nullopt;
}

// Runs the loads that waited for this key, newest only, until none waits.
void run_pending_loads(BackendShared& b, std::pair<std::size_t, std::uint64_t> key) {
    for (;;) {
        std::optional<std::pair<std::shared_ptr<SiteService>, BackendCommand>> next;
        {
            std::lock_guard lock(b.loads_mutex);
            auto& slot = b.loads[key];
            if (!slot.pending) {
                b.loads.erase(key);  // nothing runs or waits under this key any more
                return;
            }
            next = std::move(slot.pending);
            slot.pending.reset();
        }
        run(b, next->first, next->second, 0);
    }
}

}  // namespace

std::string key_user_name(std::string_view key) {
    // Cut before the fifth character's lead byte; continuation bytes are
    // 10xxxxxx and never start a character.
    std::size_t chars = 0;
    std::size_t end = 0;
    for (; end < key.size(); ++end) {
        const auto byte = static_cast<unsigned char>(key[end]);
        if ((byte & 0xC0) != 0x80 && ++chars > 4) break;
    }
    return "api_" + std::string(key.substr(0, end));
}

EventReceiver::EventReceiver(std::shared_ptr<detail::EventQueue> queue)
    : queue_(std::move(queue)) {}

EventReceiver& EventReceiver::operator=(EventReceiver&& other) noexcept {
    if (this != &other) {
        close();
        queue_ = std::move(other.queue_);
    }
    return *this;
}

EventReceiver::~EventReceiver() {
    close();
}

void EventReceiver::close() {
    if (!queue_) return;
    std::deque<detail::EventQueue::Entry> dropped;
    {
        std::lock_guard lock(queue_->mutex);
        queue_->open = false;
        dropped.swap(queue_->events);
    }
    queue_.reset();
}

std::optional<BackendEvent> EventReceiver::try_recv() {
    if (!queue_) return std::nullopt;
    std::lock_guard lock(queue_->mutex);
    if (queue_->events.empty()) return std::nullopt;
    BackendEvent event = std::move(queue_->events.front().event);
    queue_->events.pop_front();
    return event;
}

std::optional<BackendEvent> EventReceiver::recv_for(std::chrono::milliseconds timeout) {
    if (!queue_) return std::nullopt;
    std::unique_lock lock(queue_->mutex);
    if (!queue_->arrived.wait_for(lock, timeout, [&] { return !queue_->events.empty(); })) {
        return std::nullopt;
    }
    BackendEvent event = std::move(queue_->events.front().event);
    queue_->events.pop_front();
    return event;
}

Backend::Backend(std::shared_ptr<detail::BackendShared> shared) : shared_(std::move(shared)) {}

std::pair<Backend, EventReceiver> Backend::create(Wake wake, ServiceFactory factory,
                                                  Spawn spawn, ProxyServiceFactory with_proxy) {
    auto queue = std::make_shared<detail::EventQueue>();
    auto shared = std::make_shared<detail::BackendShared>();
    shared->wake = std::move(wake);
    shared->current = factory(std::string());
    shared->factory = std::move(factory);
    shared->with_proxy = std::move(with_proxy);
    shared->spawn = std::move(spawn);
    if (!shared->spawn) {
        shared->spawn = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
    }
    shared->queue = queue;
    return {Backend(std::move(shared)), EventReceiver(std::move(queue))};
}

void Backend::submit(BackendCommand command) const {
    // Pick the service here, on the caller's thread: a sign-in gets a fresh
    // one for its host, everything else the one signed in right now, kept to
    // the end even if a later sign-in replaces it.
    std::shared_ptr<SiteService> service;
    std::uint64_t sign_in_number = 0;
    if (auto* c = std::get_if<cmd::SignIn>(&command)) {
        service = shared_->factory(c->host);
        std::unique_lock lock(shared_->slot_mutex);
        sign_in_number = ++shared_->sign_ins_submitted;
    } else if (auto* r = std::get_if<cmd::ResumeSession>(&command)) {
        service = shared_->factory(r->account.host);
        service->set_session(r->account.session);
    } else if (auto* t = std::get_if<cmd::TestConnection>(&command)) {
        service = shared_->with_proxy ? shared_->with_proxy(t->account.host, t->proxy)
                                      : shared_->factory(t->account.host);
        service->set_session(t->account.session);
    } else if (auto* u = std::get_if<cmd::StartUpload>(&command); u && !u->account.host.empty()) {
        service = shared_->client_for(u->account);
    } else if (auto* f = std::get_if<cmd::UploadFolders>(&command);
               f && !f->account.host.empty()) {
        service = shared_->client_for(f->account);
    } else {
        service = shared_->current_service();
    }

    const auto key = load_key(command);
    if (key) {
        std::lock_guard lock(shared_->loads_mutex);
        auto& slot = shared_->loads[*key];
        if (slot.running) {
            slot.pending.emplace(std::move(service), std::move(command));
            return;
        }
        slot.running = true;
    }

    // The command is kept here until the thread has surely started, so that
    // a failure to start can still answer for it.
    auto work = std::make_shared<std::pair<std::shared_ptr<SiteService>, BackendCommand>>(
        std::move(service), std::move(command));
    try {
        shared_->spawn([shared = shared_, work, key, sign_in_number] {
            run(*shared, work->first, work->second, sign_in_number);
            if (key) run_pending_loads(*shared, *key);
        });
    } catch (const std::exception& e) {
        logger()->warn("cannot start a thread for command {}: {}", work->second.index(), e.what());
        if (key) {
            std::lock_guard lock(shared_->loads_mutex);
            shared_->loads.erase(*key);
        }
        settle(*shared_, work->second, sign_in_number,
               fmt::format("cannot start a thread: {}", e.what()));
    }
}

void Backend::cancel_sign_in() const {
    shared_->cancel_sign_ins();
}

void Backend::activate(const Account& account) const {
    shared_->activate(account);
}

void Backend::renew_clients() const {
    shared_->renew_clients();
}

}  // namespace plim::app
