#pragma once
// One upload in the session's transfers list. Every field but the control
// belongs to the user-interface thread; the control is shared with the one
// upload thread started with it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "api/transfer_control.hpp"
#include "api/upload_session.hpp"
#include "backend/stable_list.hpp"
#include "store/config.hpp"

namespace plim::app {

enum class TransferState : std::uint8_t {
    Queued = 0,
    Uploading = 1,
    Paused = 2,
    Finished = 3,
    Failed = 4,
};

using TransferClock = std::chrono::steady_clock;

struct Transfer {
    std::uint64_t id = 0;
    std::string name;            // last path component, or "file" when it is not valid UTF-8
    std::filesystem::path path;  // the local file
    std::string folder_label;    // "/" for the root, else "/a/b/c"
    std::uint64_t folder = 0;    // destination folder id, 0 = root
    std::uint64_t size = 0;      // file length when it was added
    bool is_public = false;
    TransferState state = TransferState::Queued;
    std::uint64_t attempts = 0;  // how many times the upload was started; never reset
    std::shared_ptr<api::TransferControl> progress = std::make_shared<api::TransferControl>();
    double speed = 0;  // smoothed bytes per second
    TransferClock::time_point sample_at{};
    std::uint64_t sample_bytes = 0;
    std::string code;
    std::string link;
    std::string delete_link;
    std::string error;  // last failure; emptied when queued again
    // The account the file was added in; it is uploaded there whatever
    // account is shown when it starts (empty: none was signed in).
    AccountKey account;

    // An upload thread is working on `progress`: set when the scheduler submits
    // it, cleared when its UploadFinished or UploadFailed arrives. Counters
    // cannot tell this: a transfer re-queued after a failure has attempts and
    // maybe sent bytes but nothing behind it.
    bool upload_in_progress = false;
    // Paused by the engine because the account's session ended; queued again
    // once the account is signed in anew.
    bool held = false;
    // Leaves the list at the end of the current frame; ignored by everything
    // until then.
    bool removing = false;

    // The upload server session of the last attempt, handed to the next one
    // so that only the chunks the server has not got are sent again.
    std::optional<api::UploadSession> session;
    // Queued, but not started before this moment (a wait after the network
    // failed); the epoch when there is no wait.
    TransferClock::time_point retry_at{};
    // Network failures in a row; each makes the next wait longer.
    std::uint64_t network_failures = 0;
    // Failed only because the network was gone: queued again as soon as a
    // request to the site succeeds.
    bool offline = false;
    // Its folder could not be made on the site, so there is nowhere to
    // upload it: it stays failed, and Retry does not apply.
    bool no_folder = false;
};

// The session's transfers in the order they were added. Records stay where
// they are as the list grows, so adding to a list of thousands never copies it.
using TransferList = StableList<Transfer>;

}  // namespace plim::app
