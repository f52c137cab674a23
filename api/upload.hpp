#pragma once
// Chunked upload of one local file into a folder of the account.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "api/api_error.hpp"
#include "api/rate_budget.hpp"
#include "api/records.hpp"
#include "api/transfer_control.hpp"
#include "api/upload_session.hpp"

namespace plim::api {

class ApiClient;

struct UploadRequest {
    std::filesystem::path path;
    std::uint64_t folder = 0;     // 0 = root
    std::uint64_t streams = 4;    // 0 counts as 1
    std::uint64_t speed_cap = 0;  // bytes per second for the whole file; 0 = no cap
    bool is_public = false;
    // A session of an earlier attempt to go on with: only the chunks it has
    // not got are sent. Ignored (the upload starts over) when the local file
    // is no longer the one the session was started with.
    std::optional<UploadSession> resume{};
    // The rate this upload shares with others (every stream of every upload
    // that holds it). When set, it is the cap and `speed_cap` is not looked at.
    std::shared_ptr<RateBudget> budget{};
};

struct UploadResult {
    std::string file_code;
    std::string download_link;
    std::string delete_link;
    bool operator==(const UploadResult&) const = default;
};

struct UploadError {
    enum class Kind { Cancelled, Api, CannotRead, ChunkFailed, Rejected, Changed };

    Kind kind = Kind::Cancelled;
    ApiError api;                // for Api
    std::string message;         // for CannotRead, ChunkFailed, Rejected
    std::uint64_t chunk = 0;     // for ChunkFailed
    std::uint64_t attempts = 0;  // for ChunkFailed
    // For ChunkFailed: the last attempt got no answer at all (the network or
    // the server was gone), as opposed to an answer that said no.
    bool unanswered = false;

    static UploadError cancelled() { return {Kind::Cancelled, {}, {}, 0, 0, false}; }
    static UploadError from_api(ApiError e) { return {Kind::Api, std::move(e), {}, 0, 0, false}; }
    static UploadError cannot_read(std::string m) {
        return {Kind::CannotRead, {}, std::move(m), 0, 0, false};
    }
    static UploadError chunk_failed(std::string m, std::uint64_t chunk, std::uint64_t attempts,
                                    bool unanswered = false) {
        return {Kind::ChunkFailed, {}, std::move(m), chunk, attempts, unanswered};
    }
    static UploadError rejected(std::string m) {
        return {Kind::Rejected, {}, std::move(m), 0, 0, false};
    }
    static UploadError changed() { return {Kind::Changed, {}, {}, 0, 0, false}; }

    // The failure came from a network that was gone (no answer from the site
    // or the upload server), so the same upload may well work later.
    bool network() const {
        return (kind == Kind::Api && api.kind == ApiError::Kind::Network) ||
               (kind == Kind::ChunkFailed && unanswered);
    }

    // "cancelled", the ApiError's own text, "cannot read file: {}",
    // "chunk {} failed after {} attempts: {}", "server rejected the file: {}"
    // or "the file changed while it was uploading".
    std::string display() const;
};

using UploadOutcome = tl::expected<UploadResult, UploadError>;

// Blocks until the file is stored, the upload failed or it was cancelled.
UploadOutcome upload(const ApiClient& client, const UploadRequest& request,
                     TransferControl& control);

// The pause between attempts of a chunk grows by this unit: attempt n waits
// (n - 1) x retry_pause. The import may take its time to assemble a large
// file, but its whole answer must be in within import_deadline. Tests shorten
// both; the program keeps 500 ms and five minutes.
struct UploadTiming {
    std::chrono::milliseconds retry_pause{500};
    std::chrono::milliseconds import_deadline{300'000};
};
UploadOutcome upload(const ApiClient& client, const UploadRequest& request,
                     TransferControl& control, const UploadTiming& timing);

// One chunk of the file: bytes [start, end).
struct UploadChunk {
    std::uint64_t index = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool operator==(const UploadChunk&) const = default;
};

struct ChunkPlan {
    std::uint64_t chunk_size = 0;
    std::vector<UploadChunk> chunks;  // at least one, even for an empty file
    std::uint64_t threads = 0;        // chunk threads started: min(streams, chunks)
};

// Files up to 64 MiB: chunks of ceil(size / streams) bytes, kept between
// 1 MiB and 100 MiB. Larger files: chunks of 16 MiB, small enough that an
// interrupted upload keeps most of what it sent.
ChunkPlan plan_chunks(std::uint64_t size, std::uint64_t streams);
// The plan for a given chunk size (a resumed session keeps its own).
ChunkPlan plan_chunks_of(std::uint64_t size, std::uint64_t chunk_size, std::uint64_t streams);

// The last path component when it is valid UTF-8, otherwise "file".
std::string upload_name(const std::filesystem::path& path);

// 16 decimal digits from the operating system's random source.
std::string upload_session_number();

namespace detail {
// How the upload server's answers are judged (pure; the fuzz targets call them).
// A chunk is accepted on a 2xx status with a JSON object whose "status" is "OK".
bool chunk_accepted(long status, const std::string& body);
// The import answer, whatever its HTTP status: the stored file's code and links,
// Rejected, or Api carrying Unexpected when the body is not JSON.
UploadOutcome judge_import(const std::string& body);
// A file of the listing that an import whose answer was lost may have stored:
// same name and size, created (the site's "YYYY-MM-DD HH:MM:SS", read as UTC)
// no earlier than `since` less a few minutes for clocks that disagree. The
// newest such file, or nullopt.
std::optional<UploadResult> find_stored(const std::vector<File>& files, std::string_view name,
                                        std::uint64_t size, std::int64_t since);
// Seconds since 1970 of "YYYY-MM-DD HH:MM:SS" read as UTC, or nullopt.
std::optional<std::int64_t> site_time(std::string_view text);
}  // namespace detail

}  // namespace plim::api
