#pragma once
// The transfer queue kept between runs: one JSON file per account under the
// per-user state directory, holding every upload that is not finished and
// what going on with it needs (the local file, where it goes, and what the
// upload server already holds of it). Written with the settings store's
// kill-safe replace, so a crash leaves the old or the new queue, never half.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "api/upload_session.hpp"
#include "store/config.hpp"
#include "store/save_step.hpp"

namespace plim::app {

// How an upload stood when the queue was written.
enum class KeptState : std::uint8_t { Queued, Uploading, Paused, Failed };

struct KeptUpload {
    std::filesystem::path path;  // the local file
    std::string name;            // as the row shows it
    std::uint64_t size = 0;      // file length when it was added
    std::uint64_t folder = 0;    // destination folder id, 0 = root
    std::string folder_label;    // "/" or "/a/b", as the row shows it
    bool is_public = false;
    KeptState state = KeptState::Queued;
    bool held = false;            // paused until the account signs in again
    std::uint64_t attempts = 0;
    std::string error;            // of a failed one
    bool offline = false;         // failed only for want of a network
    bool no_folder = false;       // failed because its folder could not be made
    // The upload server session, once the upload reached the server.
    std::optional<api::UploadSession> session;
    bool operator==(const KeptUpload&) const = default;
};

struct KeptQueue {
    AccountKey account;
    // The last write was made when the user quit: uploads come back paused
    // instead of going on by themselves.
    bool ended_by_quit = false;
    std::vector<KeptUpload> uploads;
    bool operator==(const KeptQueue&) const = default;
};

inline constexpr int kQueueFormatVersion = 1;

// The directory of the queue files: <state dir>/plim-desktop; nothing when the
// platform names no per-user state directory.
std::optional<std::filesystem::path> queue_dir();

// "queue-<16 hex digits>.json": a hash of the account's host and user, so that
// nothing of either (slashes, dots, any byte) reaches the file name.
std::string queue_file_name(const AccountKey& account);

std::string encode_queue(const KeptQueue& queue);
// The error says what is wrong with the text.
tl::expected<KeptQueue, std::string> decode_queue(std::string_view text);

// The kept queue of `account` in `dir`: empty when there is none. A file that
// cannot be read (or belongs to another account) is renamed aside with
// ".broken" appended and a warning logged under plim_desktop::store; it
// never fails.
KeptQueue load_queue(const std::filesystem::path& dir, const AccountKey& account);

// Replaces the queue file of `queue.account` in `dir` (made when missing) the
// kill-safe way; the error is the operating system's text.
tl::expected<void, std::string> save_queue(const std::filesystem::path& dir, const KeptQueue& queue,
                                           const SaveStepHook& at_step = {});

}  // namespace plim::app
