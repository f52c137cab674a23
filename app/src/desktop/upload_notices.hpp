#pragma once
// Which desktop notifications the program shows about uploads, and when:
// only while the user wants them and is looking elsewhere, never more than one
// a second, and a burst of finished uploads becomes one notice that counts
// them. Pure bookkeeping over a clock the caller passes in; showing a notice
// is the platform layer's job.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace plim::app::desktop {

// An upload that settled for good: finished, or failed with no retry left.
struct UploadOutcome {
    std::string name;    // the file's name
    bool finished = true;
    std::string folder;  // destination folder label, "/" for the root
    std::string error;   // why it failed
};

struct Notice {
    std::string summary;
    std::string body;
    bool operator==(const Notice&) const = default;
};

// The notice for everything that settled since the last one. One outcome
// speaks for itself; several finished ones are counted ("{} uploads finished")
// with the failures, if any, counted in the body.
Notice compose_notice(const std::vector<UploadOutcome>& outcomes);

class NoticeGate {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kMinGap = std::chrono::seconds(1);

    // An upload settled. Kept only when notifications are on and the window
    // does not have the focus at that moment.
    void settled(UploadOutcome outcome, bool notify_on, bool window_focused);

    // The notice to show now, if one is waiting and the last one went out at
    // least a second ago. Outcomes waiting while the window has gained the
    // focus are dropped: the user is looking at the list already.
    std::optional<Notice> take(Clock::time_point now, bool window_focused);

    // How long until a waiting notice may go; none when nothing waits.
    std::optional<Clock::duration> due_in(Clock::time_point now) const;

private:
    std::vector<UploadOutcome> waiting_;
    std::optional<Clock::time_point> last_shown_;
};

}  // namespace plim::app::desktop
