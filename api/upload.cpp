#include "api/upload.hpp"
#include "api/named_logger.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <simdjson.h>
#include <spdlog/spdlog.h>

#include "api/client.hpp"
#include "api/form.hpp"
#include "api/http_agent.hpp"
#include "api/os_random.hpp"
#include "api/ascii_text.hpp"

namespace plim::api {

std::string UploadError::display() const {
    switch (kind) {
        case Kind::Cancelled:
            return "cancelled";
        case Kind::Api:
            return api.display();
        case Kind::CannotRead:
            return "cannot read file: " + message;
        case Kind::ChunkFailed:
            return fmt::format("chunk {} failed after {} attempts: {}", chunk, attempts, message);
        case Kind::Rejected:
            return "server rejected the file: " + message;
    }
    return message;
}

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kMinChunk = kMiB;
constexpr std::uint64_t kMaxChunk = 100 * kMiB;
constexpr std::uint64_t kAttempts = 6;
constexpr std::uint64_t kRateFloor = 1024;

std::shared_ptr<spdlog::logger> logger() { return named_logger("plim_api::upload"); }


// The upload server's answers are small; one parser per thread keeps its buffers.
simdjson::dom::parser& json_parser() {
    thread_local simdjson::dom::parser parser;
    return parser;
}

}  // namespace

namespace detail {

bool chunk_accepted(long status, const std::string& body) {
    if (status < 200 || status > 299) return false;
    simdjson::dom::element root;
    if (json_parser().parse(body).get(root)) return false;
    simdjson::dom::object obj;
    if (root.get_object().get(obj)) return false;
    std::string_view text;
    if (obj.at_key("status").get_string().get(text)) return false;
    return text == "OK";
}

}  // namespace detail

namespace {

bool is_https(std::string_view url) {
    constexpr std::string_view kScheme = "https://";
    if (url.size() < kScheme.size()) return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != kScheme[i]) return false;
    }
    return true;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

std::string system_message(int err) {
    return std::error_code(err, std::generic_category()).message();
}

// Opens the file and positions it at offset; one handle per attempt, so the
// streams never share a file position.
tl::expected<FileHandle, std::string> open_at(const std::filesystem::path& path,
                                              std::uint64_t offset) {
#ifdef _WIN32
    FileHandle file(_wfopen(path.c_str(), L"rb"));
#else
    FileHandle file(std::fopen(path.c_str(), "rb"));
#endif
    if (!file) return tl::unexpected(system_message(errno));
    // Reads go straight into the HTTP client's buffer.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
#ifdef _WIN32
    int rc = _fseeki64(file.get(), static_cast<__int64>(offset), SEEK_SET);
#else
    int rc = fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET);
#endif
    if (rc != 0) return tl::unexpected(system_message(errno));
    return file;
}

struct Shared {
    Shared(const ApiClient& c, const UploadRequest& r, TransferControl& ctl, const UploadTiming& t)
        : client(c), request(r), control(ctl), timing(t) {}

    const ApiClient& client;
    const UploadRequest& request;
    TransferControl& control;
    const UploadTiming& timing;
    ChunkPlan plan;
    std::string url;  // the upload server, without trailing "/"
    std::string disk_id;
    std::string sid;
    std::uint64_t rate = 0;  // bytes per second per stream; 0 = no cap
    std::atomic<std::uint64_t> next{0};
    std::mutex slot_mutex;
    std::optional<UploadError> slot;  // the first error wins; later ones are dropped

    bool failed() {
        std::lock_guard lock(slot_mutex);
        return slot.has_value();
    }
    void fail(UploadError error) {
        std::lock_guard lock(slot_mutex);
        if (!slot) slot = std::move(error);
    }
};

// One attempt at one chunk: the PUT with a body read from the file. Returns
// nothing on success, else the attempt's failure description. `added`
// receives what the attempt put into the control's `sent` counter.
std::optional<std::string> send_chunk_once(Shared& s, const UploadChunk& chunk,
                                           std::uint64_t& added) {
    added = 0;
    auto clock_start = std::chrono::steady_clock::now();
    auto opened = open_at(s.request.path, chunk.start);
    if (!opened) return opened.error();
    std::FILE* file = opened->get();
    const std::uint64_t length = chunk.end - chunk.start;
    std::uint64_t done = 0;

    HttpRequest request;
    request.method = "PUT";
    request.url = s.url + "/put_chunk_mt.cgi";
    request.headers = {
        {"Content-Type", "application/octet-stream"},
        {"X-Upload-SID", s.sid},
        {"X-Seek-To", std::to_string(chunk.start)},
        {"Content-Length", std::to_string(length)},
    };
    request.body_length = length;
    request.cancelled = [&s] { return s.control.is_cancelled(); };
    request.paused = [&s] { return s.control.is_paused(); };
    request.body_reader = [&](char* buf,
                              std::size_t max) -> tl::expected<std::size_t, std::string> {
        s.control.wait_while_paused();
        if (s.control.is_cancelled()) return tl::unexpected(std::string("cancelled"));
        // Never past the end of this chunk.
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(max, length - done));
        std::size_t got = std::fread(buf, 1, want, file);
        if (got < want) {
            if (std::ferror(file)) return tl::unexpected(system_message(errno));
            if (got == 0) return tl::unexpected(std::string("the file ended before the chunk"));
        }
        done += got;
        added += got;
        s.control.sent.fetch_add(got);
        if (s.rate > 0) {
            // The stream may have sent `done` bytes by done / rate seconds after its start.
            auto due =
                clock_start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(double(done) / double(s.rate)));
            // Cancel cuts the wait short; the request then stops at once.
            if (due > std::chrono::steady_clock::now() && !s.control.sleep_until(due)) {
                return tl::unexpected(std::string("cancelled"));
            }
        }
        return got;
    };
    auto response = s.client.agent()->send(request);
    if (!response) return response.error().message;
    if (!detail::chunk_accepted(response->status, response->body)) {
        return fmt::format("HTTP {}: {}", response->status, trim(response->body));
    }
    return std::nullopt;
}

// Up to six attempts with a growing pause between them.
std::optional<UploadError> send_chunk(Shared& s, const UploadChunk& chunk) {
    std::string last;
    for (std::uint64_t attempt = 1; attempt <= kAttempts; ++attempt) {
        if (s.control.is_cancelled()) return UploadError::cancelled();
        if (attempt >= 2) {
            logger()->warn("retrying chunk {} (attempt {}/{})", chunk.index, attempt, kAttempts);
            std::this_thread::sleep_for(s.timing.retry_pause * static_cast<long>(attempt - 1));
        }
        std::uint64_t added = 0;
        auto failure = send_chunk_once(s, chunk, added);
        if (!failure) return std::nullopt;
        last = std::move(*failure);
        // Take back only what this attempt counted; other streams' bytes stay.
        s.control.sent.fetch_sub(added);
    }
    return UploadError::chunk_failed(last, chunk.index, kAttempts);
}

void chunk_thread(Shared& s) {
    s.control.wait_while_paused();
    if (s.control.is_cancelled()) return;
    for (;;) {
        if (s.failed()) return;
        std::uint64_t index = s.next.fetch_add(1);
        if (index >= s.plan.chunks.size()) return;
        const UploadChunk& chunk = s.plan.chunks[index];
        if (auto error = send_chunk(s, chunk)) {
            s.fail(std::move(*error));
            return;
        }
        s.control.done.fetch_add(chunk.end - chunk.start);
        s.control.wait_while_paused();
        if (s.control.is_cancelled()) return;
    }
}

UploadOutcome import_file(Shared& s, const std::string& name) {
    FormFields fields = {
        {"op", "import_files"},
        {"sid", s.sid},
        {"fname", name},
        {"sess_id", s.client.session()},
        {"to_folder", std::to_string(s.request.folder)},
        {"file_public", s.request.is_public ? "1" : "0"},
    };
    if (!s.disk_id.empty()) fields.emplace_back("disk_id", s.disk_id);
    HttpRequest request;
    request.method = "POST";
    request.url = s.url + "/api.cgi";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = encode_form(fields);
    auto response = s.client.agent()->send(request);
    if (!response) {
        if (response.error().kind == HttpFailure::Kind::BodyTooLarge) {
            return tl::unexpected(
                UploadError::from_api(ApiError::unexpected(response.error().message)));
        }
        return tl::unexpected(UploadError::from_api(ApiError::network(response.error().message)));
    }
    return detail::judge_import(response->body);
}

}  // namespace

namespace detail {

UploadOutcome judge_import(const std::string& body) {
    // The status code is not looked at: the body decides.
    simdjson::dom::element root;
    if (auto err = json_parser().parse(body).get(root)) {
        return tl::unexpected(
            UploadError::from_api(ApiError::unexpected(simdjson::error_message(err))));
    }
    simdjson::dom::object obj;
    // JSON that is not an object has no `error` to report; looking into an
    // unset object would read through a null document.
    if (root.get_object().get(obj)) return tl::unexpected(UploadError::rejected("unknown error"));
    std::string_view status;
    if (obj.at_key("status").get_string().get(status) || status != "OK") {
        std::string_view error;
        if (!obj.at_key("error").get_string().get(error)) {
            return tl::unexpected(UploadError::rejected(std::string(error)));
        }
        return tl::unexpected(UploadError::rejected("unknown error"));
    }
    UploadResult result;
    std::string_view text;
    if (!obj.at_key("file_code").get_string().get(text)) result.file_code = text;
    simdjson::dom::element links;
    if (!obj.at_key("links").get(links)) {
        simdjson::dom::object link_obj;
        simdjson::dom::array link_list;
        if (!links.get_object().get(link_obj)) {
            if (!link_obj.at_key("download_link").get_string().get(text))
                result.download_link = text;
            if (!link_obj.at_key("delete_link").get_string().get(text)) result.delete_link = text;
        } else if (!links.get_array().get(link_list) && link_list.size() > 0) {
            if (!link_list.at(0).get_string().get(text)) result.download_link = text;
        }
    }
    return result;
}

}  // namespace detail

ChunkPlan plan_chunks(std::uint64_t size, std::uint64_t streams) {
    std::uint64_t s = std::max<std::uint64_t>(streams, 1);
    std::uint64_t chunk = size / s + (size % s != 0);
    chunk = std::clamp(chunk, kMinChunk, kMaxChunk);
    std::uint64_t count = std::max<std::uint64_t>(size / chunk + (size % chunk != 0), 1);
    ChunkPlan plan;
    plan.chunk_size = chunk;
    plan.chunks.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        plan.chunks.push_back({i, i * chunk, std::min((i + 1) * chunk, size)});
    }
    plan.threads = std::min(s, count);
    return plan;
}

std::uint64_t stream_rate_cap(std::uint64_t speed_cap, std::uint64_t streams) {
    if (speed_cap == 0) return 0;
    return std::max(speed_cap / std::max<std::uint64_t>(streams, 1), kRateFloor);
}

std::string upload_name(const std::filesystem::path& path) {
#ifdef _WIN32
    std::string name;
    try {
        auto u8 = path.filename().u8string();
        name.assign(u8.begin(), u8.end());
    } catch (...) {
        return "file";
    }
#else
    std::string name = path.filename().string();
#endif
    if (name.empty() || !simdjson::validate_utf8(name.data(), name.size())) return "file";
    return name;
}

std::string upload_session_number() {
    // Rejection sampling keeps every 16-digit number equally likely.
    constexpr std::uint64_t kRange = 10'000'000'000'000'000ull;
    constexpr std::uint64_t kLimit = (~std::uint64_t(0) / kRange) * kRange;
    std::uint64_t value = 0;
    for (;;) {
        if (!os_random_bytes(&value, sizeof value)) {
            // The system source does not fail in practice; a seeded generator of the
            // standard library is the last resort rather than no upload at all.
            std::random_device device;
            value = (std::uint64_t(device()) << 32) ^ device();
        }
        if (value < kLimit) break;
    }
    return fmt::format("{:016}", value % kRange);
}

UploadOutcome upload(const ApiClient& client, const UploadRequest& request,
                     TransferControl& control) {
    return upload(client, request, control, UploadTiming{});
}

UploadOutcome upload(const ApiClient& client, const UploadRequest& request,
                     TransferControl& control, const UploadTiming& timing) {
    std::error_code ec;
    std::uint64_t size = std::filesystem::file_size(request.path, ec);
    if (ec) return tl::unexpected(UploadError::cannot_read(ec.message()));

    std::string name = upload_name(request.path);
    // A cancel pressed at any moment before the import ends the upload as
    // cancelled, also when the start request fails meanwhile; otherwise a
    // failure would be retried and the file uploaded after all.
    if (control.is_cancelled()) return tl::unexpected(UploadError::cancelled());
    auto target =
        client.api_start_upload(name, size, [&control] { return control.is_cancelled(); });
    if (control.is_cancelled()) return tl::unexpected(UploadError::cancelled());
    if (!target) return tl::unexpected(UploadError::from_api(std::move(target.error())));
    // The import form carries the session token: an account reached over
    // HTTPS never sends it, nor the file, to an upload server in clear text.
    if (is_https(client.base()) && !is_https(target->url)) {
        return tl::unexpected(
            UploadError::rejected("the upload server's address is not an HTTPS address"));
    }

    Shared s(client, request, control, timing);
    s.plan = plan_chunks(size, request.streams);
    s.url = target->url;
    while (!s.url.empty() && s.url.back() == '/') s.url.pop_back();
    s.disk_id = target->disk_id;
    s.sid = upload_session_number();
    s.rate = stream_rate_cap(request.speed_cap, request.streams);

    std::vector<std::thread> threads;
    threads.reserve(s.plan.threads);
    for (std::uint64_t t = 0; t < s.plan.threads; ++t) {
        try {
            threads.emplace_back([&s] { chunk_thread(s); });
        } catch (const std::system_error& e) {
            // Without a thread for every stream, stop the others and report it.
            s.fail(UploadError::chunk_failed(
                std::string("cannot start a chunk thread: ") + e.what(), 0, 0));
            break;
        }
    }
    for (auto& t : threads) t.join();

    if (control.is_cancelled()) return tl::unexpected(UploadError::cancelled());
    if (s.slot) return tl::unexpected(std::move(*s.slot));
    return import_file(s, name);
}

}  // namespace plim::api
