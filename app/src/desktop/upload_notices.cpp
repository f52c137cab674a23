/*
 * Collects settled uploads and turns them into one translated notice at a time. Outcomes enter
 * through settled, wait in a list, and leave together through take, which hands them to
 * compose_notice and starts the gap before the next one. due_in reads the same state without
 * changing it, so a caller can sleep until take has something to give.
 */
#include "desktop/upload_notices.hpp"
#include "i18n/tr.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace plim::app::desktop {

using i18n::tr;
using i18n::tr_n;

namespace {

std::string single_body(const UploadOutcome& o) {
    if (o.finished) return fmt::format(fmt::runtime(tr("{} uploaded to {}")), o.name, o.folder);
    return fmt::format("{}: {}", o.name, o.error);
}

// "a, b, c and 2 more"
std::string name_list(const std::vector<const UploadOutcome*>& outcomes) {
    constexpr std::size_t kShown = 3;
    std::string out;
    const std::size_t shown = std::min(outcomes.size(), kShown);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) out += ", ";
        out += outcomes[i]->name;
    }
    // The plural form is picked by the hidden count, not the total: five names show three and "2
    // more".
    if (outcomes.size() > shown) out += fmt::format(fmt::runtime(tr_n(" and {} more", " and {} more", outcomes.size() - shown)), outcomes.size() - shown);
    return out;
}

}  // namespace

// Expects at least one outcome, which take ensures by returning early on an empty list.
Notice compose_notice(const std::vector<UploadOutcome>& outcomes) {
    if (outcomes.size() == 1) {
        const auto& o = outcomes.front();
        return {o.finished ? tr("Upload finished") : tr("Upload failed"), single_body(o)};
    }
    std::vector<const UploadOutcome*> finished;
    std::vector<const UploadOutcome*> failed;
    // These hold pointers into outcomes, so the list must stay unchanged until the notice is
    // built.
    for (const auto& o : outcomes) (o.finished ? finished : failed).push_back(&o);
    if (finished.empty()) {
        return {fmt::format(fmt::runtime(tr_n("{} upload failed", "{} uploads failed", failed.size())), failed.size()),
                name_list(failed)};
    }
    Notice notice;
    notice.summary = finished.size() == 1
                         ? std::string(tr("Upload finished"))
                         : fmt::format(fmt::runtime(tr_n("{} upload finished", "{} uploads finished", finished.size())),
                                       finished.size());
    notice.body = finished.size() == 1 ? single_body(*finished.front()) : name_list(finished);
    // With a.txt and b.txt finished and c.txt failed, the body is "a.txt, b.txt", a line break,
    // then "1 failed: c.txt"; the reason for the failure is shown only when a single outcome is
    // reported.
    if (!failed.empty())
        notice.body += "\n" + fmt::format(fmt::runtime(tr_n("{} failed: {}", "{} failed: {}", failed.size())),
                                           failed.size(), name_list(failed));
    return notice;
}

void NoticeGate::settled(UploadOutcome outcome, bool notify_on, bool window_focused) {
    if (!notify_on || window_focused) return;
    waiting_.push_back(std::move(outcome));
}

std::optional<Notice> NoticeGate::take(Clock::time_point now, bool window_focused) {
    if (waiting_.empty()) return std::nullopt;
    if (window_focused) {
        waiting_.clear();
        return std::nullopt;
    }
    // Too early: the outcomes stay waiting, and later ones join them in the same notice. The first
    // notice has no predecessor and goes out at once.
    if (last_shown_ && now - *last_shown_ < kMinGap) return std::nullopt;
    Notice notice = compose_notice(waiting_);
    waiting_.clear();
    last_shown_ = now;
    return notice;
}

std::optional<NoticeGate::Clock::duration> NoticeGate::due_in(Clock::time_point now) const {
    if (waiting_.empty()) return std::nullopt;
    if (!last_shown_) return Clock::duration::zero();
    const auto since = now - *last_shown_;
    // 300 ms after the last notice this gives 700 ms; past the gap it gives zero, never a negative
    // wait.
    return since >= kMinGap ? Clock::duration::zero() : kMinGap - since;
}

}  // namespace plim::app::desktop
