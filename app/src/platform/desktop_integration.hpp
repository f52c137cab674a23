#pragma once
// The program as a citizen of the desktop: starting it when the user signs in,
// desktop notifications, and keeping to one running copy. One implementation
// per platform (the `_linux` and `_windows` files beside this one).

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace plim::app::platform {

// Starts the program when the user signs in (on), or no longer (off). Linux
// and other freedesktop systems: the autostart entry in $XDG_CONFIG_HOME/
// autostart or ~/.config/autostart, starting the installed program or, when
// this one is not installed, the running executable. Windows: the per-user
// Run key. Turning it off when nothing is registered succeeds. The error is
// the system's message.
tl::expected<void, std::string> set_launch_at_sign_in(bool on);

// Shows desktop notifications without holding up the caller: `show` queues the
// notice and a thread of the notifier's own hands it to the desktop's
// notification service. A desktop with no service answering is not an error;
// the first such failure is logged at debug level under
// plim_desktop::platform, later ones are silent. The Windows build shows
// nothing.
class Notifier {
public:
    virtual ~Notifier() = default;
    // `summary` and `body` are plain text (escaped here for servers that read
    // markup).
    virtual void show(const std::string& summary, const std::string& body) = 0;
    // Blocks until every queued notice has been handed over or given up.
    virtual void flush() = 0;
};
std::unique_ptr<Notifier> make_notifier();

// One running copy per user and settings file. The first start holds a lock
// that the system releases when the process ends in any way, so a copy that
// crashed never blocks the next start.
class InstanceGuard {
public:
    virtual ~InstanceGuard() = default;
};

struct InstanceClaim {
    // Set when this process is the running copy; keep it alive while running.
    std::unique_ptr<InstanceGuard> guard;
    // Another copy runs and was asked to bring its window to the front: this
    // start should end (status 0) without touching anything.
    bool other_running = false;
    // With other_running: the other copy answered and raised its window.
    // Without, this start must say why it leaves.
    bool raised = false;
    // No private place for the lock was found: this copy runs without one
    // (and has logged why).
    bool unguarded = false;
};

// `key` names what one copy protects (the settings file's path), so copies
// with different settings folders do not meet. `on_raise` runs on a thread of
// the guard's own whenever a later start asks this copy to show its window.
// When the lock cannot be set up at all, neither field is set and the
// program runs as if alone: a start is never refused for that.
InstanceClaim claim_single_instance(std::string_view key, std::function<void()> on_raise);

// What a later start asks of the running copy, heard on a thread of the
// guard's own: show the window, or take files to upload (and show it).
struct InstanceRequests {
    std::function<void()> raise;
    // Paths as the later start sent them (absolute); the receiver checks them.
    std::function<void(std::vector<std::filesystem::path>)> upload;
    // Open the file chooser for uploads (and show the window).
    std::function<void()> choose;
};

// What this start hands to a copy that runs already.
struct HandOver {
    std::vector<std::filesystem::path> upload;  // files to upload, when any
    bool choose = false;                        // else: open the chooser
};

// As above; when another copy runs, the request is `hand_over`'s files, or
// the file chooser, or (neither) raising its window.
InstanceClaim claim_single_instance(std::string_view key, const HandOver& hand_over,
                                    InstanceRequests requests);

}  // namespace plim::app::platform
