#pragma once
// Chunked upload of one local file into a folder of the account.

#include <cstdint>
#include <filesystem>
#include <string>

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
    ApiError api;               // for Api
    std::string message;        // for CannotRead, ChunkFailed, Rejected
    std::uint64_t chunk = 0;    // for ChunkFailed
    std::uint64_t attempts = 0; // for ChunkFailed

    static UploadError cancelled() { return {Kind::Cancelled, {}, {}, 0, 0}; }
    static UploadError from_api(ApiError e) { return {Kind::Api, std::move(e), {}, 0, 0}; }
    static UploadError cannot_read(std::string m) { return {Kind::CannotRead, {}, std::move(m), 0, 0}; }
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
UploadOutcome upload(const ApiClient& client, const UploadRequest& request, TransferControl& control);

}  // namespace plim::api
