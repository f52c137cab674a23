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
        case Kind::Changed:
            return "the file changed while it was uploading";
    }
    return message;
}

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kMinChunk = kMiB;
constexpr std::uint64_t kMaxChunk = 100 * kMiB;
constexpr std::uint64_t kSmallFile = 64 * kMiB;
constexpr std::uint64_t kResumableChunk = 16 * kMiB;
// How much earlier than the upload's start a stored file's time may read and
// still count as ours: the site's clock and ours need not agree to the second.
constexpr std::int64_t kClockSlack = 2 * 60;
constexpr std::uint64_t kAttempts = 6;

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

struct Shared {
    Shared(const ApiClient& c, const UploadRequest& r, TransferControl& ctl, const UploadTiming& t,
           const LocalFile& f)
        : client(c), request(r), control(ctl), timing(t), file(f) {}

    const ApiClient& client;
    const UploadRequest& request;
    TransferControl& control;
    const UploadTiming& timing;
    const LocalFile& file;
    ChunkPlan plan;
    std::vector<UploadChunk> todo;  // the chunks of the plan the server has not accepted
    std::string url;                // the upload server, without trailing "/"
    std::string disk_id;
    std::string sid;
    bool resumed = false;           // the session was started by an earlier attempt
    RateBudget* budget = nullptr;  // none: no cap
    std::atomic<std::uint64_t> next{0};
    std::atomic<bool> session_lost{false};  // a resumed session's chunk was refused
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

struct AttemptFailure {
    std::string message;
    bool refused = false;     // the server answered and turned the chunk down for good
    bool unanswered = false;  // no answer came at all
};

// A definite "no" from the upload server, as opposed to a passing trouble
// (time-outs, rate limits and server errors are worth another attempt).
bool refusal(long status) {
    return status >= 400 && status <= 499 && status != 408 && status != 429;
}

// One attempt at one chunk: the PUT with a body read from the file. Returns
// nothing on success, else the attempt's failure. `added` receives what the
// attempt put into the control's `sent` counter; with `count` false it puts nothing.
std::optional<AttemptFailure> send_chunk_once(Shared& s, const UploadChunk& chunk,
                                              std::uint64_t& added, bool count) {
    added = 0;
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
    // Before each piece of the body: held while paused, stopped by cancel,
    // paced by the shared rate, and never past the end of this chunk.
    auto admit = [&](std::size_t max) -> tl::expected<std::size_t, std::string> {
        s.control.wait_while_paused();
        if (s.control.is_cancelled()) return tl::unexpected(std::string("cancelled"));
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(max, length - done));
        if (s.budget != nullptr && want > 0) {
            // The shared cap hands out small pieces; cancel cuts the wait short.
            want = s.budget->take(want, [&s] { return s.control.is_cancelled(); });
            if (want == 0) return tl::unexpected(std::string("cancelled"));
        }
        return want;
    };
    auto on_sent = [&](std::size_t n) {
        done += n;
        if (count) {
            added += n;
            s.control.sent.fetch_add(n);
        }
    };
    request.file_body = FileBody{&s.file, chunk.start, admit, on_sent};
    request.body_reader = [&](char* buf,
                              std::size_t max) -> tl::expected<std::size_t, std::string> {
        auto want = admit(max);
        if (!want) return tl::unexpected(std::move(want.error()));
        auto got = s.file.read_at(buf, *want, chunk.start + done);
        if (!got) return tl::unexpected(got.error());
        if (*got == 0) return tl::unexpected(std::string("the file ended before the chunk"));
        on_sent(*got);
        return *got;
    };
    auto response = s.client.agent()->send(request);
    if (!response) {
        return AttemptFailure{response.error().message, false,
                              response.error().kind == HttpFailure::Kind::Transport};
    }
    if (!detail::chunk_accepted(response->status, response->body)) {
        return AttemptFailure{fmt::format("HTTP {}: {}", response->status, trim(response->body)),
                              refusal(response->status), false};
    }
    return std::nullopt;
}

// Up to six attempts with a growing pause between them. A resumed session
// whose chunk the server refuses is not tried further: the upload starts over.
std::optional<UploadError> send_chunk(Shared& s, const UploadChunk& chunk) {
    std::string last;
    bool unanswered = false;
    // Marks the chunk as being retried from its first failure until it ends.
    struct RetryMark {
        TransferControl& control;
        bool on = false;
        void set() {
            if (!on) control.retrying.fetch_add(1);
            on = true;
        }
        ~RetryMark() {
            if (on) control.retrying.fetch_sub(1);
        }
    } mark{s.control};
    for (std::uint64_t attempt = 1; attempt <= kAttempts; ++attempt) {
        if (s.control.is_cancelled()) return UploadError::cancelled();
        if (attempt >= 2) {
            mark.set();
            logger()->warn("retrying chunk {} (attempt {}/{})", chunk.index, attempt, kAttempts);
            std::this_thread::sleep_for(s.timing.retry_pause * static_cast<long>(attempt - 1));
        }
        std::uint64_t added = 0;
        // A retry's bytes join the progress only once the server took them.
        const bool count = attempt == 1;
        auto failure = send_chunk_once(s, chunk, added, count);
        if (!failure) {
            if (!count) s.control.sent.fetch_add(chunk.end - chunk.start);
            return std::nullopt;
        }
        last = std::move(failure->message);
        unanswered = failure->unanswered;
        // Take back only what this attempt counted; other streams' bytes stay.
        s.control.sent.fetch_sub(added);
        if (failure->refused && s.resumed) {
            s.session_lost.store(true);
            return UploadError::chunk_failed(last, chunk.index, attempt);
        }
    }
    return UploadError::chunk_failed(last, chunk.index, kAttempts, unanswered);
}

void chunk_thread(Shared& s) {
    s.control.wait_while_paused();
    if (s.control.is_cancelled()) return;
    for (;;) {
        if (s.failed()) return;
        std::uint64_t index = s.next.fetch_add(1);
        if (index >= s.todo.size()) return;
        const UploadChunk& chunk = s.todo[index];
        if (auto error = send_chunk(s, chunk)) {
            s.fail(std::move(*error));
            return;
        }
        s.control.done.fetch_add(chunk.end - chunk.start);
        s.control.add_accepted(chunk.start);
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
    // Assembling a large file may take the server a while, but never longer
    // than the deadline, and a cancel ends the wait at any moment.
    request.cancelled = [&s] { return s.control.is_cancelled(); };
    request.head_timeout = s.timing.import_deadline;
    request.answer_deadline = s.timing.import_deadline;
    // An import replayed after its connection died might store the file twice.
    request.fresh_connection = true;
    auto response = s.client.agent()->send(request);
    if (s.control.is_cancelled()) return tl::unexpected(UploadError::cancelled());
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

std::optional<std::int64_t> site_time(std::string_view text) {
    // "YYYY-MM-DD HH:MM:SS"
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' ||
        text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    auto number = [&](std::size_t at, std::size_t n) -> std::optional<std::int64_t> {
        std::int64_t v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            v = v * 10 + (text[i] - '0');
        }
        return v;
    };
    auto y = number(0, 4), mo = number(5, 2), d = number(8, 2);
    auto h = number(11, 2), mi = number(14, 2), se = number(17, 2);
    if (!y || !mo || !d || !h || !mi || !se || *mo < 1 || *mo > 12 || *d < 1 || *d > 31 ||
        *h > 23 || *mi > 59 || *se > 60) {
        return std::nullopt;
    }
    // Days from the civil date (proleptic Gregorian calendar).
    std::int64_t yy = *y - (*mo <= 2);
    std::int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
    std::int64_t yoe = yy - era * 400;
    std::int64_t doy = (153 * (*mo + (*mo > 2 ? -3 : 9)) + 2) / 5 + *d - 1;
    std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    std::int64_t days = era * 146097 + doe - 719468;
    return days * 86400 + *h * 3600 + *mi * 60 + *se;
}

std::optional<UploadResult> find_stored(const std::vector<File>& files, std::string_view name,
                                        std::uint64_t size, std::int64_t since) {
    const File* best = nullptr;
    for (const File& f : files) {
        if (f.name != name || f.size != size) continue;
        auto created = site_time(f.created);
        if (!created || *created < since - kClockSlack) continue;
        if (!best || f.id > best->id) best = &f;
    }
    if (!best) return std::nullopt;
    UploadResult result;
    result.download_link = best->link;
    // The listing has no code of its own; the link ends with it.
    auto slash = best->link.find_last_of('/');
    if (slash != std::string::npos) result.file_code = best->link.substr(slash + 1);
    return result;
}

}  // namespace detail

ChunkPlan plan_chunks(std::uint64_t size, std::uint64_t streams) {
    if (size > kSmallFile) return plan_chunks_of(size, kResumableChunk, streams);
    std::uint64_t s = std::max<std::uint64_t>(streams, 1);
    std::uint64_t chunk = size / s + (size % s != 0);
    return plan_chunks_of(size, std::clamp(chunk, kMinChunk, kMaxChunk), streams);
}

ChunkPlan plan_chunks_of(std::uint64_t size, std::uint64_t chunk, std::uint64_t streams) {
    std::uint64_t s = std::max<std::uint64_t>(streams, 1);
    chunk = std::max<std::uint64_t>(chunk, 1);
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

namespace {

std::int64_t now_utc() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// What one pass of the upload came to: a result, an error, or the news that
// the server no longer knows the resumed session.
struct Pass {
    std::optional<UploadOutcome> outcome;
    bool session_lost = false;
};

Pass done(UploadOutcome o) { return {std::move(o), false}; }
Pass failed(UploadError e) { return {tl::unexpected(std::move(e)), false}; }

// Looks into the destination folder for a file an import may have stored.
// An empty optional inside: the listing worked and the file is not there.
tl::expected<std::optional<UploadResult>, ApiError> look_for_stored(
    const ApiClient& client, const UploadRequest& request, const std::string& name,
    const FileIdentity& file, std::int64_t started) {
    auto listing = client.api_get_files(request.folder);
    if (!listing) return tl::unexpected(std::move(listing.error()));
    return detail::find_stored(listing->files, name, file.size, started);
}

class Uploader {
public:
    Uploader(const ApiClient& client, const UploadRequest& request, TransferControl& control,
             const UploadTiming& timing, const LocalFile& file)
        : client_(client), request_(request), control_(control), timing_(timing), file_(file),
          name_(upload_name(request.path)), budget_(request.budget) {
        // A cap of this upload alone is still shared by all of its streams.
        if (!budget_ && request.speed_cap > 0)
            budget_ = std::make_shared<RateBudget>(request.speed_cap);
    }

    // One pass: a new session when `carried` is empty, else the carried one.
    Pass run(std::optional<UploadSession> carried) {
        const bool resumed = carried.has_value();
        UploadSession session;
        if (carried) {
            session = std::move(*carried);
            control_.set_session(session);
            if (session.import_sent) {
                // An earlier import may have stored the file; it is never sent blindly again.
                control_.stage.store(TransferControl::Stage::Checking);
                auto found = look_for_stored(client_, request_, name_, file_.identity(),
                                             session.started);
                if (!found) return failed(UploadError::from_api(std::move(found.error())));
                if (*found) {
                    control_.set_session(std::nullopt);
                    return done(std::move(**found));
                }
                session.import_sent = false;
                control_.set_session(session);
                control_.stage.store(TransferControl::Stage::Sending);
            }
        } else {
            auto started = start_session();
            if (!started) return failed(std::move(started.error()));
            session = std::move(*started);
            control_.set_session(session);
        }

        Shared s(client_, request_, control_, timing_, file_);
        s.plan = plan_chunks_of(file_.identity().size, session.chunk_size, request_.streams);
        s.url = session.url;
        s.disk_id = session.disk_id;
        s.sid = session.sid;
        s.resumed = resumed;
        s.budget = budget_.get();
        std::uint64_t kept = 0;
        for (const auto& chunk : s.plan.chunks) {
            if (std::binary_search(session.accepted.begin(), session.accepted.end(), chunk.start))
                kept += chunk.end - chunk.start;
            else
                s.todo.push_back(chunk);
        }
        control_.done.store(kept);
        control_.sent.store(kept);

        run_chunks(s);
        if (control_.is_cancelled()) return failed(UploadError::cancelled());
        if (s.session_lost.load()) return {std::nullopt, true};
        if (s.slot) return failed(std::move(*s.slot));

        // The bytes sent must be the file chosen, all from one version of it.
        if (!file_.unchanged(request_.path)) {
            control_.set_session(std::nullopt);
            return failed(UploadError::changed());
        }
        return import(s, resumed);
    }

private:
    tl::expected<UploadSession, UploadError> start_session() {
        const std::uint64_t size = file_.identity().size;
        // A cancel pressed at any moment before the import ends the upload as
        // cancelled, also when the start request fails meanwhile; otherwise a
        // failure would be retried and the file uploaded after all.
        if (control_.is_cancelled()) return tl::unexpected(UploadError::cancelled());
        auto target = client_.api_start_upload(name_, size,
                                               [this] { return control_.is_cancelled(); });
        if (control_.is_cancelled()) return tl::unexpected(UploadError::cancelled());
        if (!target) return tl::unexpected(UploadError::from_api(std::move(target.error())));
        // The import form carries the session token: an account reached over
        // HTTPS never sends it, nor the file, to an upload server in clear text.
        if (is_https(client_.base()) && !is_https(target->url)) {
            return tl::unexpected(
                UploadError::rejected("the upload server's address is not an HTTPS address"));
        }
        UploadSession session;
        session.url = target->url;
        while (!session.url.empty() && session.url.back() == '/') session.url.pop_back();
        session.disk_id = target->disk_id;
        session.sid = upload_session_number();
        session.chunk_size = plan_chunks(size, request_.streams).chunk_size;
        session.file = file_.identity();
        session.started = now_utc();
        return session;
    }

    void run_chunks(Shared& s) {
        std::uint64_t count = std::min<std::uint64_t>(s.plan.threads, s.todo.size());
        std::vector<std::thread> threads;
        threads.reserve(count);
        for (std::uint64_t t = 0; t < count; ++t) {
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
    }

    // Marks the session as having an import under way: from here on, until an
    // answer comes, nobody sends the file again without looking for it first.
    void mark_import_sent(bool sent) {
        auto session = control_.session();
        if (!session) return;
        session->import_sent = sent;
        control_.set_session(std::move(session));
    }

    Pass import(Shared& s, bool resumed) {
        // Turned down by the server: a resumed session it no longer knows
        // starts over; a new one is a plain refusal.
        auto refused = [&](UploadOutcome outcome) -> Pass {
            control_.set_session(std::nullopt);
            if (resumed) return {std::nullopt, true};
            return done(std::move(outcome));
        };
        for (int sent = 0;; ++sent) {
            mark_import_sent(true);
            control_.stage.store(TransferControl::Stage::Storing);
            UploadOutcome outcome = import_file(s, name_);
            if (outcome) {
                control_.set_session(std::nullopt);
                return done(std::move(outcome));
            }
            const UploadError& error = outcome.error();
            if (error.kind == UploadError::Kind::Cancelled) return done(std::move(outcome));
            if (error.kind == UploadError::Kind::Rejected && sent == 0) return refused(outcome);
            // The answer was lost (or a refusal came after a lost answer): the
            // file may be stored all the same.
            control_.stage.store(TransferControl::Stage::Checking);
            auto session = control_.session();
            auto found = look_for_stored(client_, request_, name_, file_.identity(),
                                         session ? session->started : now_utc());
            if (!found) return done(std::move(outcome));  // still unknown: kept for later
            if (*found) {
                control_.set_session(std::nullopt);
                return done(std::move(**found));
            }
            if (error.kind == UploadError::Kind::Rejected) return refused(outcome);
            // Not there: one more import of the same chunks, then it is left to
            // the next attempt, which looks again first.
            if (sent == 1) return done(std::move(outcome));
        }
    }

    const ApiClient& client_;
    const UploadRequest& request_;
    TransferControl& control_;
    const UploadTiming& timing_;
    const LocalFile& file_;
    std::string name_;
    std::shared_ptr<RateBudget> budget_;
};

}  // namespace

UploadOutcome upload(const ApiClient& client, const UploadRequest& request,
                     TransferControl& control, const UploadTiming& timing) {
    if (control.is_cancelled()) return tl::unexpected(UploadError::cancelled());
    // One handle for the whole upload; a link at the path is never followed.
    auto file = LocalFile::open(request.path);
    if (!file) return tl::unexpected(UploadError::cannot_read(file.error()));

    std::optional<UploadSession> carried = request.resume;
    // A session of another version of the file is of no use: start over.
    if (carried && (carried->file != file->identity() || carried->sid.empty() ||
                    carried->url.empty() || carried->chunk_size == 0)) {
        carried.reset();
    }
    Uploader uploader(client, request, control, timing, *file);
    Pass pass = uploader.run(std::move(carried));
    if (pass.session_lost) {
        // The server no longer knows the session: once, from zero.
        logger()->warn("the upload server no longer knows the session; starting over");
        control.restarted.store(true);
        control.stage.store(TransferControl::Stage::Sending);
        pass = uploader.run(std::nullopt);
        if (pass.session_lost) {
            return tl::unexpected(UploadError::rejected("the upload session was lost"));
        }
    }
    return std::move(*pass.outcome);
}

}  // namespace plim::api
