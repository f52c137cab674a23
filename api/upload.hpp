#pragma once
// Chunked upload of one local file into a folder of the account.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "api/api_error.hpp"
#include "api/transfer_control.hpp"

namespace plim::api {

class ApiClient;

struct UploadRequest {
    std::filesystem::path path;
    std::uint64_t folder = 0;     // 0 = root
    std::uint64_t streams = 4;    // 0 counts as 1
    std::uint64_t speed_cap = 0;  // bytes per second for the whole file; 0 = no cap
    bool is_public = false;
};

struct UploadResult {
    std::string file_code;
    std::string download_link;
    std::string delete_link;
    bool operator==(const UploadResult&) const = default;
};

struct UploadError {
    enum class Kind { Cancelled, Api, CannotRead, ChunkFailed, Rejected };

    Kind kind = Kind::Cancelled;
    ApiError api;                // for Api
    std::string message;         // for CannotRead, ChunkFailed, Rejected
    std::uint64_t chunk = 0;     // for ChunkFailed
    std::uint64_t attempts = 0;  // for ChunkFailed

    static UploadError cancelled() { return {Kind::Cancelled, {}, {}, 0, 0}; }
    static UploadError from_api(ApiError e) { return {Kind::Api, std::move(e), {}, 0, 0}; }
    static UploadError cannot_read(std::string m) {
        return {Kind::CannotRead, {}, std::move(m), 0, 0};
    }
    static UploadError chunk_failed(std::string m, std::uint64_t chunk, std::uint64_t attempts) {
        return {Kind::ChunkFailed, {}, std::move(m), chunk, attempts};
    }
    static UploadError rejected(std::string m) { return {Kind::Rejected, {}, std::move(m), 0, 0}; }

    // "cancelled", the ApiError's own text, "cannot read file: {}",
    // "chunk {} failed after {} attempts: {}" or "server rejected the file: {}".
    std::string display() const;
};

using UploadOutcome = tl::expected<UploadResult, UploadError>;

// Blocks until the file is stored, the upload failed or it was cancelled.
UploadOutcome upload(const ApiClient& client, const UploadRequest& request,
                     TransferControl& control);

// The pause between attempts of a chunk grows by this unit: attempt n waits
// (n - 1) x retry_pause. Tests shorten it; the program keeps 500 ms.
struct UploadTiming {
    std::chrono::milliseconds retry_pause{500};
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

// Chunks of ceil(size / streams) bytes, kept between 1 MiB and 100 MiB.
ChunkPlan plan_chunks(std::uint64_t size, std::uint64_t streams);

// Bytes per second one stream may send: max(cap / streams, 1024), or 0 (no cap) when cap is 0.
std::uint64_t stream_rate_cap(std::uint64_t speed_cap, std::uint64_t streams);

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
}  // namespace detail

}  // namespace plim::api
