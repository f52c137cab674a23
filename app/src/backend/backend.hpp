#pragma once
// The worker between the user interface and the site. Each submitted command
// runs on a thread of its own against a SiteService and answers with events on
// one unbounded channel; after every event the GUI is asked to repaint, so the
// next frame drains it promptly.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "backend/backend_messages.hpp"
#include "backend/site_service.hpp"

namespace plim::app {

namespace detail {
struct EventQueue;
struct BackendShared;
}  // namespace detail

// The receiving end of the backend's events, owned by the application state.
// When it is destroyed, events sent later are dropped without notice.
class EventReceiver {
public:
    explicit EventReceiver(std::shared_ptr<detail::EventQueue> queue);
    EventReceiver(EventReceiver&&) noexcept = default;
    EventReceiver& operator=(EventReceiver&& other) noexcept;
    EventReceiver(const EventReceiver&) = delete;
    EventReceiver& operator=(const EventReceiver&) = delete;
    ~EventReceiver();

    // The oldest waiting event, without blocking.
    std::optional<BackendEvent> try_recv();
    // The oldest event, waiting at most `timeout` for one to arrive.
    std::optional<BackendEvent> recv_for(std::chrono::milliseconds timeout);

private:
    void close();
    std::shared_ptr<detail::EventQueue> queue_;
};

class Backend {
public:
    // Asks the GUI for a repaint; called from any thread.
    using Wake = std::function<void()>;

    // Runs a command's work on a new detached thread, or throws (for example
    // std::system_error) when no thread can be started.
    using Spawn = std::function<void(std::function<void()> work)>;

    // The backend and the receiver of its events. Until an account is
    // activated, commands run on the factory's service for the empty host. `spawn` defaults to a new
    // detached std::thread per command; tests replace it.
    // `with_proxy` makes the clients that TestConnection tries; without it
    // the test uses `factory` (the demo, whose server needs no network).
    static std::pair<Backend, EventReceiver> create(Wake wake, ServiceFactory factory,
                                                    Spawn spawn = {},
                                                    ProxyServiceFactory with_proxy = {});

    // Starts one detached thread for the command and returns at once; never
    // waits for the network. When no thread can be started the command fails
    // with its failure event and the program goes on.
    //
    // Loads of the folder tree, of one folder and of the statistics are
    // coalesced: at most one of each (per folder) runs at a time, and of those
    // submitted meanwhile only the newest is kept, to run when it ends. The
    // answers are the same as if every one had run.
    void submit(BackendCommand command) const;

    // Abandons every sign-in submitted so far: their answers are never
    // delivered, also when they are already waiting to be drained.
    void cancel_sign_in() const;

    // The account shown from now on: every command submitted after this call
    // (but sign-ins, resumes and uploads, which name their own) runs on its
    // client. A successful sign-in or resume keeps its client for the
    // account; an account without one gets a client for its host and saved
    // session. Only the interface calls it, when it shows the account, so a
    // command can never reach another account than the one on screen.
    void activate(const Account& account) const;

    // Makes every account's client again from the factory, keeping its
    // session: the proxy saved in the preferences reaches the account in use
    // at once. Commands already running finish on the old clients.
    void renew_clients() const;

private:
    explicit Backend(std::shared_ptr<detail::BackendShared> shared);
    std::shared_ptr<detail::BackendShared> shared_;
};

// "api_" and the first four characters (not bytes) of an API key, or the whole
// key when it is shorter: the user name an account signed in by key gets.
std::string key_user_name(std::string_view key);

}  // namespace plim::app
