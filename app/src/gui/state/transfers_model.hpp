#pragma once
// What the transfers panel computes without drawing: the header's counts and
// button states, each row's progress, status text and actions, and the row's
// column geometry.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/transfer.hpp"
#include "gui/state/row_heights.hpp"

namespace plim::app {

// "{} uploading · {} queued · {}/s", with only the parts that apply (the speed
// only when the running uploads move). Transfers leaving the list this frame
// are not counted.
std::string transfers_header_text(const TransferList& transfers);
// How many transfers failed (the header's red pill reads "{} failed").
std::size_t failed_count(const TransferList& transfers);

// The header's three bulk buttons.
struct BulkButtons {
    bool clear_enabled = false;  // "Clear finished"
    bool pause_mode = false;     // "Pause all" (else "Resume all")
    bool all_enabled = false;    // the pause/resume button
    bool links_enabled = false;  // "Copy links"
};
BulkButtons bulk_buttons(const TransferList& transfers);

// "{}s" under a minute, "{}m {}s" under an hour, else "{}h {}m".
std::string time_left_text(std::uint64_t seconds);

// Share of the file sent, 0..1: min(sent, size) / size; an empty file counts
// as all sent once finished and nothing before.
double transfer_ratio(const Transfer& transfer, std::uint64_t sent);
// "{}%" of the ratio, rounded down.
std::string percent_text(double ratio);

// What the status column shows: a pill in a colour family, or a plain text.
enum class StatusKind { queued_pill, paused_pill, done_pill, speed_text, error_text };
struct TransferStatus {
    StatusKind kind = StatusKind::queued_pill;
    std::string text;
    bool operator==(const TransferStatus&) const = default;
};
// "Queued", or "Retrying in {}" while a queued transfer waits after a network
// failure (`retry_in`), "Paused", "Done"; while uploading "{}/s · {} left" or
// "Starting…" until the speed is above 1 byte/s, and "Storing…" while the
// server assembles the file; a failure's message, or "Connection lost" when
// it has none.
TransferStatus transfer_status(const Transfer& transfer, std::uint64_t sent,
                               std::optional<TransferClock::duration> retry_in = std::nullopt);

// Where a row says the file goes: its folder label, led by the account
// ("bob@b.example · /Docs") when the file belongs to another account than
// the one shown.
std::string transfer_destination(const Transfer& transfer, const AccountKey& shown);

// The two buttons at the end of a row: the state button (none while queued,
// and none for a failed upload that cannot be retried) and the remove button.
struct RowAction {
    std::string_view icon;
    std::string_view tooltip;
};
struct RowActions {
    bool has_state_button = false;
    RowAction state;
    RowAction remove;
};
RowActions row_actions(TransferState state, bool retryable = true);

// Columns of a row between `left` and `right` (edges of the row). The bar
// column is 1.3 × o / 3.5 wide: the bar takes all but its last 44, where the
// percentage sits, and the status follows 12 after that column, so the row's
// content ends 24 inside its right edge.
struct TransferRowLayout {
    float name_x = 0, name_w = 0;  // the file's name
    float dest_x = 0, dest_w = 0;  // x1: the destination's icon starts here
    float size_x = 0;              // x2
    float bar_x = 0, bar_w = 0;    // x3 and b
    float percent_right = 0;       // the percentage ends here
    float status_x = 0;            // the status's 142-wide slot
    float action1_x = 0, action2_x = 0;
};
TransferRowLayout transfer_row_layout(float left, float right);

// The place among `shown_ids` (the rows in order) of the first transfer
// added since the newest one seen (ids only grow), or none; `newest_seen`
// moves on to the newest id shown.
std::optional<std::size_t> first_new_transfer(const std::vector<std::uint64_t>& shown_ids,
                                              std::uint64_t& newest_seen);

// The scroll offset that brings row `index` (rows `row_height` high) wholly
// into a view `view_height` high now scrolled to `scroll`; none when it shows.
std::optional<float> scroll_to_show(std::size_t index, float row_height, float scroll,
                                    float view_height);

}  // namespace plim::app
