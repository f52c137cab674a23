/*
 * Turns transfers into what the panel shows, as values computed afresh on each call. The header
 * functions walk the whole list and pass over transfers marked as removing, while the row
 * functions take one transfer or its state together with the bytes sent, which the caller
 * supplies. Status text builds on time_left_text and whole_bytes, so header and rows round speeds
 * alike. The one value carried between calls is the newest id seen, which belongs to the caller
 * and is updated by first_new_transfer.
 */
#include "gui/state/transfers_model.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "gui/state/format.hpp"
#include "i18n/tr.hpp"

namespace plim::app {

namespace {

// Rounds to the nearest byte, 1536.6 to 1537. Zero, negative and NaN input all fail the comparison
// and give 0, which keeps a negative value out of the unsigned cast.
std::uint64_t whole_bytes(double bytes) {
    return bytes > 0 ? static_cast<std::uint64_t>(std::llround(bytes)) : 0;
}

}  // namespace

std::string transfers_header_text(const TransferList& transfers) {
    std::size_t uploading = 0, queued = 0;
    double speed = 0;
    for (const Transfer& t : transfers) {
        if (t.removing) continue;
        if (t.state == TransferState::Uploading) {
            ++uploading;
            speed += t.speed;
        } else if (t.state == TransferState::Queued) {
            ++queued;
        }
    }
    // Joining a list puts the separator only between parts that exist: two uploads without
    // measured speed and nothing queued give just the uploading part, and an idle list gives an
    // empty string.
    std::vector<std::string> parts;
    if (uploading > 0) parts.push_back(fmt::format(fmt::runtime(tr_n("{} uploading", "{} uploading", uploading)), uploading));
    if (queued > 0) parts.push_back(fmt::format(fmt::runtime(tr_n("{} queued", "{} queued", queued)), queued));
    if (speed > 0) parts.push_back(fmt::format(fmt::runtime(tr("{}/s")), format_size(whole_bytes(speed))));
    return fmt::format("{}", fmt::join(parts, " \u00B7 "));
}

std::size_t failed_count(const TransferList& transfers) {
    return static_cast<std::size_t>(std::count_if(
        transfers.begin(), transfers.end(),
        [](const Transfer& t) { return !t.removing && t.state == TransferState::Failed; }));
}

// One pass gathers the flags. A single queued or uploading transfer is enough for pause mode, even
// beside paused ones; with only paused transfers the button stays enabled but resumes. Failed
// transfers enable nothing here.
BulkButtons bulk_buttons(const TransferList& transfers) {
    BulkButtons b;
    bool any_paused = false;
    for (const Transfer& t : transfers) {
        if (t.removing) continue;
        switch (t.state) {
            case TransferState::Queued:
            case TransferState::Uploading:
                b.pause_mode = true;
                break;
            case TransferState::Paused:
                any_paused = true;
                break;
            case TransferState::Finished:
                b.clear_enabled = true;
                if (!t.link.empty()) b.links_enabled = true;
                break;
            case TransferState::Failed:
                break;
        }
    }
    b.all_enabled = b.pause_mode || any_paused;
    return b;
}

// Whole-number division drops the remainder: 3599 gives 59m 59s, and 3725 gives 1h 2m, its last 5
// seconds left out.
std::string time_left_text(std::uint64_t seconds) {
    if (seconds < 60) return fmt::format(fmt::runtime(trc("time left", "{}s")), seconds);
    if (seconds < 3600) return fmt::format(fmt::runtime(trc("time left", "{}m {}s")), seconds / 60, seconds % 60);
    return fmt::format(fmt::runtime(trc("time left", "{}h {}m")), seconds / 3600, seconds % 3600 / 60);
}

double transfer_ratio(const Transfer& transfer, std::uint64_t sent) {
    if (transfer.size == 0) return transfer.state == TransferState::Finished ? 1.0 : 0.0;
    // `sent` is capped at the size, so a count that runs past the file cannot push the ratio above
    // 1. The empty file was handled above because it would divide by zero.
    return static_cast<double>(std::min(sent, transfer.size)) / static_cast<double>(transfer.size);
}

std::string percent_text(double ratio) {
    const double clamped = std::clamp(ratio, 0.0, 1.0);
    // Rounding down keeps 100% for a complete transfer: 0.999 reads 99%.
    return fmt::format(fmt::runtime(tr("{}%")), static_cast<int>(std::floor(100.0 * clamped)));
}

// Each state but Uploading returns from the switch. An upload is then judged in order: past the
// sending stage first, then too slow to estimate, then speed and time left.
TransferStatus transfer_status(const Transfer& transfer, std::uint64_t sent,
                               std::optional<TransferClock::duration> retry_in) {
    switch (transfer.state) {
        case TransferState::Queued:
            if (retry_in && retry_in->count() > 0) {
                // Rounded up so that a wait still running does not read as 0 seconds: 1200 ms
                // shows 2s.
                const auto seconds = std::chrono::ceil<std::chrono::seconds>(*retry_in).count();
                return {StatusKind::queued_pill,
                        fmt::format(fmt::runtime(tr("Retrying in {}")),
                                    time_left_text(static_cast<std::uint64_t>(seconds)))};
            }
            return {StatusKind::queued_pill, tr("Queued")};
        case TransferState::Paused:
            return {StatusKind::paused_pill, tr("Paused")};
        case TransferState::Finished:
            return {StatusKind::done_pill, tr("Done")};
        case TransferState::Failed:
            return {StatusKind::error_text,
                    transfer.error.empty() ? std::string(tr("Connection lost")) : transfer.error};
        case TransferState::Uploading:
            break;
    }
    // The stage goes before the speed, since a speed and time left would mislead once the bytes
    // are no longer being sent. `progress` may be null, and the speed alone decides then.
    if (transfer.progress &&
        transfer.progress->stage.load() != api::TransferControl::Stage::Sending) {
        return {StatusKind::speed_text, tr("Storing\u2026")};
    }
    const double s = transfer.speed;
    // The negated test also catches NaN, and it keeps the division below away from zero.
    if (!(s > 1.0)) {
        if (transfer.progress && transfer.progress->retrying.load() > 0)
            return {StatusKind::speed_text, tr("Retrying\u2026")};
        return {StatusKind::speed_text, tr("Starting\u2026")};
    }
    // Unsigned subtraction would wrap if `sent` passed the size, so that case counts as nothing
    // left. With 6,000,000 bytes left at 1,500,000 a second the text says 4s.
    const std::uint64_t left = transfer.size > sent ? transfer.size - sent : 0;
    const auto seconds = static_cast<std::uint64_t>(std::floor(static_cast<double>(left) / s));
    return {StatusKind::speed_text, fmt::format(fmt::runtime(tr("{}/s \u00B7 {} left")), format_size(whole_bytes(s)),
                                                time_left_text(seconds))};
}

// The remove button starts as Cancel and becomes Remove once the transfer has finished or failed.
// The actions hold string views, so the translated tooltips must outlive the result.
RowActions row_actions(TransferState state, bool retryable) {
    RowActions a;
    a.remove = {"x", tr("Cancel")};
    switch (state) {
        case TransferState::Queued:
            break;
        case TransferState::Uploading:
            a.has_state_button = true;
            a.state = {"pause", tr("Pause")};
            break;
        case TransferState::Paused:
            a.has_state_button = true;
            a.state = {"play", tr("Resume")};
            break;
        case TransferState::Finished:
            a.has_state_button = true;
            a.state = {"link", tr("Copy link")};
            a.remove.tooltip = tr("Remove");
            break;
        case TransferState::Failed:
            // The icon and tooltip are filled in even when no retry is possible; callers must go
            // by `has_state_button`.
            a.has_state_button = retryable;
            a.state = {"rotate-ccw", tr("Retry")};
            a.remove.tooltip = tr("Remove");
            break;
    }
    return a;
}

TransferRowLayout transfer_row_layout(float left, float right) {
    TransferRowLayout l;
    // `o` is the width shared by the name, destination and bar columns, whose shares 0.4, 0.8 /
    // 3.5 and 1.3 / 3.5 add up to 1. A row from 0 to 1000 has o = 608, percent_right 768 and
    // status_x 780. Below a width of 692 the floor of 300 holds, and the columns run on past
    // `right` instead of shrinking.
    const float o = std::max(right - left - 392.0f, 300.0f);
    l.name_x = left + 44.0f;
    l.name_w = 0.4f * o;
    const float d = 0.8f * o / 3.5f;
    l.dest_x = l.name_x + l.name_w + 12.0f;
    l.dest_w = d;
    l.size_x = l.dest_x + d + 12.0f;
    l.bar_x = l.size_x + 92.0f;
    l.bar_w = std::max(1.3f * o / 3.5f - 44.0f, 60.0f);
    l.percent_right = l.bar_x + l.bar_w + 44.0f;
    l.status_x = l.percent_right + 12.0f;
    l.action1_x = l.status_x + 142.0f;
    l.action2_x = l.action1_x + 28.0f;
    return l;
}

std::string transfer_destination(const Transfer& transfer, const AccountKey& shown) {
    if (transfer.account.empty() || transfer.account == shown) return transfer.folder_label;
    // The scheme of a plain-HTTP account says nothing the row needs.
    std::string_view host = transfer.account.host;
    // Only the view is shortened; the account key keeps its scheme, which the comparison with
    // `shown` above relies on.
    for (std::string_view scheme : {"http://", "https://"}) {
        if (host.starts_with(scheme)) host.remove_prefix(scheme.size());
    }
    return fmt::format("{}@{} \u00B7 {}", transfer.account.user, host, transfer.folder_label);
}

std::optional<std::size_t> first_new_transfer(const std::vector<std::uint64_t>& shown_ids,
                                              std::uint64_t& newest_seen) {
    std::optional<std::size_t> first;
    std::uint64_t newest = newest_seen;
    for (std::size_t i = 0; i < shown_ids.size(); ++i) {
        // Compared with the old mark, not the running maximum, which is why `newest` is kept
        // apart. The rows need not be in id order: with 7 seen, ids 9, 7, 8 give index 0 and move
        // the mark to 9.
        if (shown_ids[i] > newest_seen && !first) first = i;
        newest = std::max(newest, shown_ids[i]);
    }
    newest_seen = newest;
    return first;
}

// Moves as little as needed: a row above the view goes to its top edge, one below to its bottom
// edge. Row 5 at height 40 spans 200 to 240, so a view of 200 at scroll 0 moves to 40.
std::optional<float> scroll_to_show(std::size_t index, float row_height, float scroll,
                                    float view_height) {
    const float top = static_cast<float>(index) * row_height;
    if (top < scroll) return top;
    if (top + row_height > scroll + view_height) return top + row_height - view_height;
    return std::nullopt;
}

}  // namespace plim::app
