/*
 * Sends a range of a local file as the body of one HTTP/1.1 request over a bare socket, and parses
 * the answer as it arrives. plain_target decides whether an address qualifies and yields the two
 * strings that go into the request head. put_file lets libcurl only open the connection, then
 * writes the head and the file pieces itself. Between sends it polls the socket and feeds what
 * came in to an AnswerReader, which judges when the answer is complete or broken. The clocks in
 * put_file are shared by the send loop, the read loop and the lambda that takes in bytes, so a
 * change to one affects the time limits in both loops.
 */
#include "api/file_put.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string_view>

#include <curl/curl.h>
#include <simdjson.h>

#include "api/ascii_text.hpp"
#include "api/local_file.hpp"
#include "api/socket_io.hpp"

namespace plim::api::detail {

namespace {

using Clock = std::chrono::steady_clock;
using socket_io::Socket;

// One admitted piece of the body at most; the rate budget hands out less.
constexpr std::size_t kPiece = 256 * 1024;
// The answer's head (status line and headers, interim heads each on their
// own) and a chunk-size or trailer line are refused beyond this.
constexpr std::size_t kMaxHead = 300 * 1024;
// Bounds the size line of a chunk, extensions included, and the line end after its data. Trailer
// lines are measured against kMaxHead instead.
constexpr std::size_t kMaxChunkLine = 1024;
// The longest single wait on the socket: cancel and the clocks are looked at in between.
constexpr std::chrono::milliseconds kSlice{250};

// True for an empty string too, so plain_target tests the path for emptiness separately. Bytes
// from 0x80 up fail whether char is signed or not: they are either negative or above 126.
bool plain_text(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c > ' ' && c < 127; });
}

// Lower-case letters, digits, dots, hyphens and the brackets and colons of an IPv6 literal pass.
// Anything else, an upper-case letter or an underscore included, makes plain_target return
// nothing.
bool host_text(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '[' || c == ']' || c == ':';
    });
}

// Reads an answer from the bytes as they come: the heads, then the body by
// its length, in chunks, or up to the end of the stream.
class AnswerReader {
public:
    // The limit is inclusive: a body of exactly max_body bytes is accepted.
    explicit AnswerReader(std::size_t max_body) : max_body_(max_body) {}

    // What a single feed call brought about, not the state of the answer. interim stays true even
    // when the final head followed in the same bytes.
    struct Fed {
        std::optional<HttpFailure> failure;
        bool interim = false;  // an interim head (1xx) ended
    };

    // Works through the bytes until they run out, the answer is complete or something fails. They
    // may be cut anywhere, because an unfinished line waits in pending_ for the next call. One
    // call can also cross several states: "HTTP/1.1 100 Continue", a blank line and a whole 200
    // answer are read in a single pass of this loop. Bytes left over once done_ is set are
    // ignored.
    Fed feed(std::string_view data) {
        Fed fed;
        received_ += data.size();
        while (!data.empty() && !done_ && !fed.failure) {
            switch (state_) {
                case State::Head: {
                    // A line at a time, so the bytes after the head stay in `data`.
                    std::size_t eol = data.find('\n');
                    std::size_t take = eol == std::string_view::npos ? data.size() : eol + 1;
                    pending_.append(data.substr(0, take));
                    data.remove_prefix(take);
                    // pending_ keeps all lines of the current head until its blank line, so this
                    // measures the head as a whole and not one line. It starts again from zero
                    // after an interim head.
                    if (pending_.size() > kMaxHead) {
                        fed.failure = head_too_large(pending_.size());
                        break;
                    }
                    if (eol == std::string_view::npos) break;
                    // Only the line begun at line_start_ is looked at. Trimming makes a bare "\n"
                    // count as blank just like "\r\n". A line with text moves line_start_ past
                    // itself, which is also how a non-zero line_start_ comes to mean that a head
                    // has begun.
                    if (!trim(std::string_view(pending_).substr(line_start_)).empty()) {
                        line_start_ = pending_.size();
                        break;
                    }
                    // A blank line: the end of a head, or nothing before one.
                    if (line_start_ != 0) {
                        if (auto failure = read_head(fed)) fed.failure = std::move(failure);
                    }
                    // Must come after read_head, which reads the head out of pending_. Clearing
                    // both here lets the next head, after an interim one, start afresh.
                    pending_.clear();
                    line_start_ = 0;
                    break;
                }
                case State::Length: {
                    std::size_t take =
                        static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), left_));
                    if (auto failure = keep(data.substr(0, take))) fed.failure = std::move(failure);
                    left_ -= take;
                    data = {};  // bytes past the announced length are not ours to read
                    if (left_ == 0) done_ = true;
                    break;
                }
                case State::ToClose:
                    if (auto failure = keep(data)) fed.failure = std::move(failure);
                    data = {};
                    break;
                case State::ChunkSize:
                case State::ChunkData:
                case State::ChunkEnd:
                case State::Trailer:
                    if (auto failure = chunked(data)) fed.failure = std::move(failure);
                    break;
            }
        }
        return fed;
    }

    // The stream ended: the answer is complete, or this is why not.
    std::optional<HttpFailure> closed() {
        // The end of the stream completes an answer only in ToClose, where it is the one mark of
        // the body's end. In the other states it cut something short: with 100 bytes announced and
        // 60 received, left_ is 40 and the message says so.
        if (done_) return std::nullopt;
        if (state_ == State::ToClose) {
            done_ = true;
            return std::nullopt;
        }
        if (received_ == 0) return transport("Empty reply from server");
        if (state_ == State::Head)
            return transport("the server closed the connection inside the answer's head");
        if (state_ == State::Length)
            return transport("transfer closed with " + std::to_string(left_) +
                             " bytes remaining to read");
        return transport("transfer closed with outstanding read data remaining");
    }

    bool head_done() const { return state_ != State::Head; }
    bool done() const { return done_; }
    long status() const { return status_; }
    // This and body() hand out mutable references so that put_file can move the strings out once
    // the answer is done.
    std::string& location() { return location_; }
    std::string& body() { return body_; }

private:
    // A final head leads from Head to Length, ToClose or ChunkSize. Chunks then cycle through
    // ChunkSize, ChunkData and ChunkEnd until a size of zero leads to Trailer, whose blank line
    // ends the answer. An interim head leaves the state at Head.
    enum class State { Head, Length, ToClose, ChunkSize, ChunkData, ChunkEnd, Trailer };

    static HttpFailure transport(std::string message) {
        return HttpFailure{HttpFailure::Kind::Transport, std::move(message)};
    }

    static HttpFailure head_too_large(std::size_t size) {
        return transport("Too large response headers: " + std::to_string(size) + " > " +
                         std::to_string(kMaxHead));
    }

    // Line ends are stripped only at the back, so a whole line can be passed in with its "\r\n"
    // still attached.
    static std::string_view trim(std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        while (!s.empty() &&
               (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
            s.remove_suffix(1);
        return s;
    }

    // Digits only: a sign, an inner space or an empty string gives nothing. Eighteen digits stay
    // below 10^18, which fits 64 bits, so the loop needs no overflow check.
    static std::optional<std::uint64_t> decimal(std::string_view s) {
        if (s.empty() || s.size() > 18) return std::nullopt;
        std::uint64_t v = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + std::uint64_t(c - '0');
        }
        return v;
    }

    // Expects one complete head in pending_, starting with its status line. It either reports an
    // interim head and changes nothing else, or records the final status and chooses how the body
    // will be delimited.
    std::optional<HttpFailure> read_head(Fed& fed) {
        std::string_view head(pending_);
        std::size_t eol = head.find('\n');
        std::string_view status_line = trim(head.substr(0, eol));
        // "HTTP/1.x NNN reason"
        if (status_line.substr(0, 5) != "HTTP/")
            return transport("Received HTTP/0.9 when not allowed");
        // Fixed positions: in "HTTP/1.1 204 No Content" the minor version is at 7, a space at 8,
        // the code at 9 to 11 and a space at 12. The size test comes first so that the indexing
        // stays in range. A line of exactly 12 characters, with no reason phrase, is accepted.
        if (status_line.size() < 12 || status_line.substr(0, 7) != "HTTP/1." ||
            status_line[8] != ' ' || !decimal(status_line.substr(9, 3)) ||
            (status_line.size() > 12 && status_line[12] != ' ')) {
            return transport("the server's answer is not HTTP/1.x");
        }
        long status = static_cast<long>(*decimal(status_line.substr(9, 3)));
        if (status < 100) return transport("the server's answer is not HTTP/1.x");
        if (status < 200) {  // interim: the real answer is still to come
            fed.interim = true;
            return std::nullopt;
        }
        status_ = status;
        std::optional<std::uint64_t> length;
        bool chunked = false;
        bool encoded = false;
        for (std::size_t at = eol + 1; at < head.size();) {
            std::size_t end = head.find('\n', at);
            if (end == std::string_view::npos) end = head.size();
            std::string_view line = trim(head.substr(at, end - at));
            at = end + 1;
            std::size_t colon = line.find(':');
            // Lines without a colon are passed over, among them the blank line that closes the
            // head.
            if (colon == std::string_view::npos) continue;
            std::string_view name = trim(line.substr(0, colon));
            std::string_view value = trim(line.substr(colon + 1));
            if (iequals(name, "content-length")) {
                auto v = decimal(value);
                // Repeated lengths are tolerated when they agree: 5 and 5 pass, 5 and 6 fail,
                // because then the end of the body would be ambiguous.
                if (!v || (length && *length != *v))
                    return transport("the answer's Content-Length cannot be read");
                length = v;
            } else if (iequals(name, "transfer-encoding")) {
                encoded = true;
                // Only the last coding decides the framing: "gzip, chunked" gives "chunked".
                // Without a comma find_last_of returns npos, and npos + 1 wraps to 0, so the whole
                // value is taken.
                std::string_view last = value.substr(value.find_last_of(',') + 1);
                chunked = iequals(trim(last), "chunked");
            } else if (iequals(name, "location")) {
                location_ = std::string(value);
            }
        }
        // These two statuses have no body whatever their headers say, so the answer is complete at
        // the end of the head. Waiting for an announced length here would only run into a time
        // limit.
        if (status == 204 || status == 304) {
            done_ = true;
        } else if (chunked) {
            // Chunked framing is tested first, so it overrides a Content-Length in the same head.
            state_ = State::ChunkSize;
        } else if (length && !encoded) {
            // Checked before the reserve below, so an oversized announcement is refused without
            // allocating memory for it.
            if (*length > max_body_) return too_large();
            state_ = State::Length;
            left_ = *length;
            body_.reserve(static_cast<std::size_t>(*length) + simdjson::SIMDJSON_PADDING);
            // A length of zero has to finish here: no further bytes may come, and feed's Length
            // case runs only when there are some.
            if (left_ == 0) done_ = true;
        } else {
            // Reached with no length at all, and also when a transfer coding does not end in
            // chunked. In that second case a Content-Length is disregarded.
            state_ = State::ToClose;
        }
        return std::nullopt;
    }

    HttpFailure too_large() const {
        return HttpFailure{HttpFailure::Kind::BodyTooLarge,
                           "response body is larger than " + std::to_string(max_body_) + " bytes"};
    }

    std::optional<HttpFailure> keep(std::string_view data) {
        // Tests the total gathered so far, so chunks that are each small enough still cannot add
        // up to more than max_body_.
        if (body_.size() + data.size() > max_body_) return too_large();
        // Room for the JSON parser's padding, so the body is parsed in place.
        if (body_.capacity() < body_.size() + data.size() + simdjson::SIMDJSON_PADDING) {
            body_.reserve(std::max(body_.capacity() * 2,
                                   body_.size() + data.size() + simdjson::SIMDJSON_PADDING));
        }
        body_.append(data);
        return std::nullopt;
    }

    // Takes one line of the chunked framing into pending_; true once it is whole.
    bool line(std::string_view& data, std::size_t limit, std::optional<HttpFailure>& failure) {
        // The limit covers the line as gathered over several calls, not just this piece. A false
        // result with failure unset means the line is unfinished and more bytes are needed. The
        // caller clears pending_ once it has used the line.
        std::size_t eol = data.find('\n');
        std::size_t take = eol == std::string_view::npos ? data.size() : eol + 1;
        pending_.append(data.substr(0, take));
        data.remove_prefix(take);
        if (pending_.size() > limit) {
            failure = transport("the answer's chunked framing cannot be read");
            return false;
        }
        return eol != std::string_view::npos;
    }

    // Takes one step of the chunked framing and removes the bytes it used from data; feed calls it
    // again while bytes remain. An empty result therefore means either a finished step or a line
    // still waiting for its end.
    std::optional<HttpFailure> chunked(std::string_view& data) {
        std::optional<HttpFailure> failure;
        switch (state_) {
            case State::ChunkSize: {
                if (!line(data, kMaxChunkLine, failure)) return failure;
                // Cuts off extensions and the line end: "1A;x=1" leaves "1A", which the loop below
                // turns into 1 * 16 + 10 = 26. At most 15 hex digits are 60 bits, so size cannot
                // overflow.
                std::string_view text =
                    trim(std::string_view(pending_).substr(0, pending_.find_first_of(";\r\n")));
                std::uint64_t size = 0;
                if (text.empty() || text.size() > 15)
                    return transport("the answer's chunked framing cannot be read");
                for (char c : text) {
                    int d = (c >= '0' && c <= '9')   ? c - '0'
                            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                     : -1;
                    if (d < 0) return transport("the answer's chunked framing cannot be read");
                    size = size * 16 + std::uint64_t(d);
                }
                pending_.clear();
                // Refuses a single chunk above the limit before any of its data is read; keep
                // guards the sum of the chunks.
                if (size > max_body_) return too_large();
                left_ = size;
                state_ = size == 0 ? State::Trailer : State::ChunkData;
                return std::nullopt;
            }
            case State::ChunkData: {
                std::size_t take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), left_));
                // Each visit makes progress: feed calls only with bytes at hand, and left_ is
                // above zero because a size of zero went to Trailer instead.
                if (auto f = keep(data.substr(0, take))) return f;
                data.remove_prefix(take);
                left_ -= take;
                if (left_ == 0) state_ = State::ChunkEnd;
                return std::nullopt;
            }
            case State::ChunkEnd:
                if (!line(data, kMaxChunkLine, failure)) return failure;
                // Only a line end may follow a chunk's data. Any text here means the announced
                // size and the data disagree.
                if (trim(pending_) != "")
                    return transport("the answer's chunked framing cannot be read");
                pending_.clear();
                state_ = State::ChunkSize;
                return std::nullopt;
            case State::Trailer:
                if (!line(data, kMaxHead, failure)) return failure;
                if (trim(pending_).empty()) {
                    done_ = true;
                    pending_.clear();
                    return std::nullopt;
                }
                // A trailer field: read past it (kept within the head limit).
                trailer_ += pending_.size();
                pending_.clear();
                if (trailer_ > kMaxHead) return head_too_large(pending_.size() + trailer_);
                return std::nullopt;
            default:
                return std::nullopt;
        }
    }

    std::size_t max_body_;
    State state_ = State::Head;
    std::string pending_;
    // Counts everything fed, interim heads included. closed() uses it to tell a connection that
    // never answered from one that broke off inside the head.
    std::uint64_t received_ = 0;
    // Bytes still to come: of the whole body in Length, of the current chunk in ChunkData.
    std::uint64_t left_ = 0;
    // Sum of the trailer lines read past. It is needed because pending_ is emptied after each line
    // and so cannot show the total.
    std::size_t trailer_ = 0;
    std::size_t line_start_ = 0;  // where the head's unfinished line starts in pending_
    bool done_ = false;
    long status_ = 0;
    std::string location_;
    std::string body_;
};

// A connection made by the HTTP library alone (lookup, connect time-out,
// the library's own failure texts); the socket is used here and closed with
// the handle.
struct Connection {
    // Owned by this struct. connect stores it here before anything can fail, so every early return
    // still releases the handle, and with it the socket. The struct must outlive all use of the
    // socket.
    CURL* curl = nullptr;
    Socket socket = 0;
    ~Connection() {
        if (curl) curl_easy_cleanup(curl);
    }
};

// A non-zero return makes libcurl abort the connect with CURLE_ABORTED_BY_CALLBACK, which connect
// reports as "cancelled". An unset cancelled function counts as not cancelled.
int on_connect_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* request = static_cast<const HttpRequest*>(user);
    return request->cancelled && request->cancelled() ? 1 : 0;
}

tl::expected<void, std::string> connect(const HttpAgent::Settings& settings,
                                        const HttpRequest& request, const std::string& url,
                                        void* share, Connection& c) {
    c.curl = curl_easy_init();
    if (!c.curl) return tl::unexpected(std::string("cannot create an HTTP transfer"));
    std::array<char, CURL_ERROR_SIZE> errbuf{};
    curl_easy_setopt(c.curl, CURLOPT_SHARE, static_cast<CURLSH*>(share));
    curl_easy_setopt(c.curl, CURLOPT_URL, url.c_str());
    // With this option curl_easy_perform does the lookup and the connect and then returns without
    // sending a request. That leaves the open socket for CURLINFO_ACTIVESOCKET below.
    curl_easy_setopt(c.curl, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(c.curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c.curl, CURLOPT_ERRORBUFFER, errbuf.data());
    curl_easy_setopt(c.curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c.curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(settings.connect_timeout.count()));
    curl_easy_setopt(c.curl, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(c.curl, CURLOPT_TCP_KEEPIDLE, 30L);
    curl_easy_setopt(c.curl, CURLOPT_TCP_KEEPINTVL, 15L);
    // Never a proxy from the environment: this path is only taken without one.
    curl_easy_setopt(c.curl, CURLOPT_PROXY, "");
    // Progress calls are off by default in libcurl. Without this line the callback would not run
    // and a slow connect could not be cancelled.
    curl_easy_setopt(c.curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c.curl, CURLOPT_XFERINFOFUNCTION, &on_connect_progress);
    curl_easy_setopt(c.curl, CURLOPT_XFERINFODATA, &request);
    CURLcode code = curl_easy_perform(c.curl);
    if (code != CURLE_OK) {
        if (code == CURLE_ABORTED_BY_CALLBACK) return tl::unexpected(std::string("cancelled"));
        return tl::unexpected(errbuf[0] ? std::string(errbuf.data())
                                        : std::string(curl_easy_strerror(code)));
    }
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(c.curl, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK ||
        socket == CURL_SOCKET_BAD) {
        return tl::unexpected(std::string("the connection is gone"));
    }
    c.socket = static_cast<Socket>(socket);
    return {};
}

// Whole seconds, rounded down: 1500 ms reads "1".
std::string seconds(std::chrono::milliseconds ms) {
    return std::to_string(ms.count() / 1000);
}

}  // namespace

std::optional<PlainTarget> plain_target(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    // Copies the text and frees libcurl's own string at once. A missing part and a failed lookup
    // both come back as nothing, which is why the user, password, options and zone tests can
    // simply ask whether a value is there.
    auto part = [&](CURLUPart what) -> std::optional<std::string> {
        char* text = nullptr;
        if (curl_url_get(u.get(), what, &text, 0) != CURLUE_OK || !text) return std::nullopt;
        std::string out(text);
        curl_free(text);
        return out;
    };
    auto scheme = part(CURLUPART_SCHEME);
    if (!scheme || *scheme != "http") return std::nullopt;
    if (part(CURLUPART_USER) || part(CURLUPART_PASSWORD) || part(CURLUPART_OPTIONS) ||
        part(CURLUPART_ZONEID)) {
        return std::nullopt;
    }
    auto host = part(CURLUPART_HOST);
    auto path = part(CURLUPART_PATH);
    auto query = part(CURLUPART_QUERY);
    if (!host || !host_text(*host) || !path || path->empty() || path->front() != '/' ||
        !plain_text(*path) || (query && !plain_text(*query))) {
        return std::nullopt;
    }
    PlainTarget t;
    t.host_header = *host;
    // The port shows in the Host header only when it is not HTTP's own.
    if (auto port = part(CURLUPART_PORT); port && *port != "80") t.host_header += ":" + *port;
    t.target = *path;
    if (query) t.target += "?" + *query;
    return t;
}

// The request must carry a file body, since file_body is dereferenced unchecked, and target must
// come from the same url: the url decides where to connect, target what the head says. Failures
// made here are of kind Transport; the reader may also report BodyTooLarge.
tl::expected<HopAnswer, HttpFailure> put_file(const HttpAgent::Settings& settings,
                                              const HttpRequest& request, const std::string& url,
                                              const PlainTarget& target, void* share) {
    auto fail = [](std::string message) {
        return tl::unexpected(HttpFailure{HttpFailure::Kind::Transport, std::move(message)});
    };
    const FileBody& file_body = *request.file_body;
    const std::uint64_t length = request.body_length;
    auto cancelled = [&] { return request.cancelled && request.cancelled(); };
    // A limit in the request replaces the agent's only when it is above zero. The same holds for
    // the answer deadline.
    const auto head_timeout =
        request.head_timeout.count() > 0 ? request.head_timeout : settings.head_timeout;
    const auto answer_deadline =
        request.answer_deadline.count() > 0 ? request.answer_deadline : settings.answer_deadline;

    std::string head =
        request.method + " " + target.target + " HTTP/1.1\r\nHost: " + target.host_header + "\r\n";
    // Host and User-Agent are the only headers written here. The others, a length header included,
    // have to be in request.headers already.
    if (!settings.user_agent.empty()) head += "User-Agent: " + settings.user_agent + "\r\n";
    for (const auto& h : request.headers) {
        // An empty value is sent as "Name:" with no space after the colon.
        head += h.name + ":" + (h.value.empty() ? "" : " " + h.value) + "\r\n";
    }
    head += "\r\n";

    Connection connection;
    if (auto made = connect(settings, request, url, share, connection); !made)
        return fail(made.error());
    const Socket socket = connection.socket;

    AnswerReader answer(settings.max_body);
    std::array<char, 16 * 1024> buffer{};
    bool stream_ended = false;
    auto now = Clock::now();
    // Three clocks with separate tasks: last_move for the stall limit, answer_from for the
    // deadline of the whole answer, sent_at for the wait for the head. The epoch value in the
    // latter two means not started.
    Clock::time_point last_move = now;  // when the body last moved, or was last held on purpose
    Clock::time_point answer_from{};    // when the whole body went out or the final head came
    Clock::time_point sent_at{};        // when the whole body went out (the head clock)

    // Reads what the server has sent; a failure ends the request.
    auto take_answer = [&]() -> std::optional<HttpFailure> {
        // Reads until the socket has nothing more, the stream ends, or the answer is complete or
        // fails. An empty result thus does not mean the answer is done; callers ask answer.done().
        for (;;) {
            auto got = socket_io::receive_some(socket, buffer.data(), buffer.size());
            if (!got) return HttpFailure{HttpFailure::Kind::Transport, got.error()};
            if (got->would_block) return std::nullopt;
            if (got->closed) {
                stream_ended = true;
                return answer.closed();
            }
            const bool had_head = answer.head_done();
            auto fed = answer.feed(std::string_view(buffer.data(), got->size));
            if (fed.failure) return fed.failure;
            now = Clock::now();
            // An interim head shows that the server is still at work, so the wait for the final
            // head starts over. This applies only once the whole body is out.
            if (fed.interim && sent_at != Clock::time_point{}) sent_at = now;
            if (answer.head_done()) {
                last_move = now;
                // Starts the deadline at a final head that comes before the body is finished. The
                // later assignment after the send loop fills it in only if it is still unset.
                if (!had_head && answer_from == Clock::time_point{}) answer_from = now;
            }
            if (answer.done()) return std::nullopt;
        }
    };

    // The request: the head, then the file in admitted pieces. A final answer
    // that comes early and says no (300 and up) ends the sending; the answer
    // decides.
    std::size_t head_sent = 0;
    std::uint64_t given = 0;
    std::size_t admitted = 0;
    // An early answer below 300 does not stop the upload; the rest of the body is still sent.
    auto early_no = [&] { return answer.head_done() && answer.status() >= 300; };
    while ((head_sent < head.size() || given < length) && !early_no()) {
        if (cancelled()) return fail("cancelled");
        // A new piece is requested only after the head is out and the last piece is used up. For a
        // body of 600 KiB the requests are for 256, 256 and 88 KiB. An allowance of zero while
        // bytes are still due ends the request with an error.
        if (head_sent == head.size() && admitted == 0) {
            auto allowed = file_body.admit(
                static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, length - given)));
            if (!allowed) return fail(allowed.error());
            if (*allowed == 0) return fail("body ended before its announced length");
            admitted = std::min<std::size_t>(*allowed, static_cast<std::size_t>(length - given));
            // A wait for a pause or the rate is not the server's stall.
            last_move = Clock::now();
        }
        tl::expected<std::size_t, std::string> sent =
            head_sent < head.size()
                ? socket_io::send_some(socket, head.data() + head_sent, head.size() - head_sent)
                : socket_io::send_file_some(socket, *file_body.file, file_body.offset + given,
                                            admitted);
        if (!sent) return fail(sent.error());
        if (*sent > 0) {
            // head_sent still has its value from before this send, so the bytes are credited to
            // the part they came from. Only file bytes count against the allowance and are
            // reported through sent().
            if (head_sent < head.size()) {
                head_sent += *sent;
            } else {
                given += *sent;
                admitted -= *sent;
                file_body.sent(*sent);
                last_move = Clock::now();
            }
        }
        // An answer while the body goes out is read at once.
        const bool full = *sent == 0;
        // While the socket takes data this is a mere look for an answer, with no waiting. When
        // nothing could be sent it waits up to one slice for room or for an answer, so cancel is
        // seen again within about 250 ms.
        auto ready = socket_io::wait(socket, !stream_ended && !answer.done(), full,
                                     full ? kSlice : std::chrono::milliseconds(0));
        if (!ready) return fail("Send failure: " + ready.error());
        if (ready->readable) {
            if (auto failure = take_answer()) return tl::unexpected(std::move(*failure));
        }
        now = Clock::now();
        // A pause can begin while a piece is already admitted. Moving the clock along keeps that
        // time from counting as a stall.
        if (request.paused && request.paused()) last_move = now;
        if (full && !ready->writable && now - last_move > settings.stall_timeout)
            return fail("the server stopped answering");
    }
    now = Clock::now();
    // Stays unset when an early refusal ended the sending. The head limit is then not applied,
    // since the head is already here.
    if (given == length) sent_at = now;
    if (answer_from == Clock::time_point{}) answer_from = now;

    // The answer: its head within the head limit from the end of the body,
    // its body without a stall, all of it within the answer deadline.
    while (!answer.done()) {
        if (cancelled()) return fail("cancelled");
        if (stream_ended) {
            if (auto failure = answer.closed()) return tl::unexpected(std::move(*failure));
            break;
        }
        now = Clock::now();
        // Runs from answer_from without being reset by arriving bytes, so a server that trickles
        // its answer passes the stall test but still ends here.
        if (now - answer_from > answer_deadline)
            return fail("no complete answer within " + seconds(answer_deadline) +
                        " s after the request was sent");
        if (!answer.head_done() && sent_at != Clock::time_point{} && now - sent_at > head_timeout) {
            return fail("no response within " + seconds(head_timeout) +
                        " s after the request was sent");
        }
        if (answer.head_done() && now - last_move > settings.stall_timeout)
            return fail("the server stopped answering");
        // Waits a slice at a time, not until a limit is due, so that cancel and the three limits
        // above are tested again even when nothing arrives.
        auto ready = socket_io::wait(socket, true, false, kSlice);
        if (!ready) return fail("Recv failure: " + ready.error());
        if (ready->readable) {
            if (auto failure = take_answer()) return tl::unexpected(std::move(*failure));
        }
    }
    HopAnswer out;
    out.status = answer.status();
    out.location = std::move(answer.location());
    out.body = std::move(answer.body());
    // Can be less than the announced length when an early refusal stopped the sending.
    out.body_given = given;
    return out;
}

}  // namespace plim::api::detail
