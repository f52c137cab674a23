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

    // The backend and the receiver of its events. The first current service is
    // the factory's service for the empty host.
    static std::pair<Backend, EventReceiver> create(Wake wake, ServiceFactory factory);

    // Starts one detached thread for the command and returns at once; never
    // waits for the network. Failing to start a thread ends the program.
    void submit(BackendCommand command) const;

private:
    explicit Backend(std::shared_ptr<detail::BackendShared> shared);
    std::shared_ptr<detail::BackendShared> shared_;
};

// "api_" and the first four characters (not bytes) of an API key, or the whole
// key when it is shorter: the user name an account signed in by key gets.
std::string key_user_name(std::string_view key);

}  // namespace plim::app
