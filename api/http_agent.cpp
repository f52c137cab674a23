#include "api/http_agent.hpp"
#include "api/ascii_text.hpp"
#include "api/file_put.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <curl/curl.h>
#include <simdjson.h>

namespace plim::api {

namespace {

std::mutex& test_ca_mutex() {
    static std::mutex m;
    return m;
}

std::string& test_ca_pem() {
    static std::string pem;
    return pem;
}

std::string current_test_ca() {
    std::lock_guard lock(test_ca_mutex());
    return test_ca_pem();
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A header line must not be able to start another header.
bool safe_header_text(const std::string& s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

struct CurlList {
    curl_slist* list = nullptr;
    ~CurlList() { curl_slist_free_all(list); }
    bool add(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (!next) return false;
        list = next;
        return true;
    }
};

// Per-transfer state seen by curl's callbacks.
struct Transfer {
    using Clock = std::chrono::steady_clock;

    const HttpAgent::Settings* settings = nullptr;
    const HttpRequest* request = nullptr;
    CURL* curl = nullptr;
    std::string body;
    bool too_large = false;

    const BodyReader* reader = nullptr;
    std::uint64_t body_length = 0;
    std::uint64_t body_given = 0;
    std::string reader_error;

    // Set at the blank line that ends the final (non-1xx) response head; a
    // status line alone does not stop the head clock.
    bool head_done = false;
    bool body_sent = false;
    bool timed_out = false;
    bool stalled = false;
    bool cancelled = false;
    bool past_deadline = false;
    Clock::time_point sent_at{};
    Clock::time_point answer_from{};  // when the whole request was first seen sent

    // When a byte last moved either way (or the request was last held on purpose).
    Clock::time_point last_move{};
    curl_off_t last_up = 0;
    curl_off_t last_down = 0;
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t->body.size() + n > t->settings->max_body) {
        t->too_large = true;
        return 0;  // makes curl stop with a write error
    }
    // Leave room for the JSON parser's padding so the body is parsed in place.
    if (t->body.capacity() < t->body.size() + n + simdjson::SIMDJSON_PADDING) {
        t->body.reserve(
            std::max(t->body.capacity() * 2, t->body.size() + n + simdjson::SIMDJSON_PADDING));
    }
    t->body.append(data, n);
    return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    std::string_view line(data, n);
    if (line == "\r\n" || line == "\n") {
        // The end of a head. After an interim answer (1xx), or the proxy's
        // answer to CONNECT (no response code yet), the real one is still to
        // come, so the response-head clock starts again. Redirects are
        // followed by send() with a fresh transfer, which has its own clock.
        long code = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
        if (code < 200) {
            t->sent_at = {};
        } else {
            t->head_done = true;
            t->last_move = Transfer::Clock::now();
        }
    }
    return n;
}

size_t on_read(char* buf, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::uint64_t left = t->body_length - t->body_given;
    size_t max = static_cast<size_t>(std::min<std::uint64_t>(size * count, left));
    if (max == 0) {
        t->body_sent = true;
        return 0;
    }
    auto got = (*t->reader)(buf, max);
    if (!got) {
        t->reader_error = std::move(got.error());
        return CURL_READFUNC_ABORT;
    }
    size_t n = std::min(*got, max);
    if (n == 0) {
        // The source ended early; curl reports the short upload.
        t->reader_error = "body ended before its announced length";
        return CURL_READFUNC_ABORT;
    }
    t->body_given += n;
    if (t->body_given == t->body_length) t->body_sent = true;
    // The reader may have waited (pause, speed cap); that is not the server's stall.
    t->last_move = Transfer::Clock::now();
    return n;
}

std::chrono::milliseconds head_timeout(const Transfer& t) {
    auto own = t.request->head_timeout;
    return own.count() > 0 ? own : t.settings->head_timeout;
}

std::chrono::milliseconds answer_deadline(const Transfer& t) {
    auto own = t.request->answer_deadline;
    return own.count() > 0 ? own : t.settings->answer_deadline;
}

// Called by curl at least once a second while a transfer is under way. Three
// clocks: the stall limit while the body goes out, the response-head limit
// from the end of the body to the end of the final head, and the stall limit
// again while the answer's body comes in. A body that is held on purpose
// (paused) never times out. Cancel is noticed here too, so a request stuck on
// a silent server still ends within about a second.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    const HttpRequest& request = *t->request;
    if (request.cancelled && request.cancelled()) {
        t->cancelled = true;
        return 1;
    }
    const auto now = Transfer::Clock::now();
    const bool held = request.paused && request.paused();
    if (held || ulnow != t->last_up || dlnow != t->last_down ||
        t->last_move == Transfer::Clock::time_point{}) {
        t->last_up = ulnow;
        t->last_down = dlnow;
        t->last_move = now;
    }
    const bool stalled = now - t->last_move > t->settings->stall_timeout;
    if ((t->body_sent || t->head_done) && t->answer_from == Transfer::Clock::time_point{}) {
        t->answer_from = now;
    }
    if (t->answer_from != Transfer::Clock::time_point{} &&
        now - t->answer_from > answer_deadline(*t)) {
        t->past_deadline = true;
        return 1;
    }

    if (t->head_done) {
        if (stalled) {
            t->stalled = true;
            return 1;
        }
        return 0;
    }
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(t->curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    // A body from a reader is marked sent by on_read, except an empty one,
    // which curl never asks for.
    if (!t->body_sent && (!t->reader || t->body_length == 0)) {
        if (pretransfer > 0 && static_cast<std::uint64_t>(ulnow) >= t->body_length)
            t->body_sent = true;
    }
    if (!t->body_sent) {
        // Connecting has its own limit; once connected, the body must move.
        if (pretransfer > 0 && stalled) {
            t->stalled = true;
            return 1;
        }
        return 0;
    }
    if (t->sent_at == Transfer::Clock::time_point{}) {
        t->sent_at = now;
        return 0;
    }
    if (now - t->sent_at > head_timeout(*t)) {
        t->timed_out = true;
        return 1;
    }
    return 0;
}

std::string lower(std::string s) {
    for (char& ch : s) {
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    }
    return s;
}

// Scheme, host and port of an address: where a request goes, and whom our
// headers are meant for.
struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
    bool operator==(const Origin&) const = default;
};

// The scheme of an absolute address (lower case), and its origin when the
// scheme is HTTP or HTTPS. Fails when the address cannot be read.
struct Address {
    std::string scheme;
    std::optional<Origin> origin;
};

tl::expected<Address, std::string> read_address(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
    if (!u) return tl::unexpected(std::string("out of memory"));
    if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return tl::unexpected(std::string("unreadable address"));
    auto part = [&](CURLUPart what, unsigned flags) -> std::optional<std::string> {
        char* text = nullptr;
        if (curl_url_get(u.get(), what, &text, flags) != CURLUE_OK || !text) return std::nullopt;
        std::string out(text);
        curl_free(text);
        return out;
    };
    auto scheme = part(CURLUPART_SCHEME, 0);
    if (!scheme) return tl::unexpected(std::string("unreadable address"));
    Address address{lower(*scheme), std::nullopt};
    if (address.scheme != "http" && address.scheme != "https") return address;
    auto host = part(CURLUPART_HOST, 0);
    auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!host || host->empty() || !port) return tl::unexpected(std::string("unreadable address"));
    address.origin = Origin{address.scheme, lower(*host), *port};
    return address;
}

// A Location's value made absolute against the address it answered, as the
// HTTP library does for its own redirects; nothing when it cannot be read.
std::optional<std::string> resolve_address(const std::string& base, const std::string& location) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
            CURLUE_OK) {
        return std::nullopt;
    }
    char* text = nullptr;
    if (curl_url_get(u.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
}

bool is_followed_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request of a redirect chain.
struct Hop {
    std::string url;
    std::string method;
    bool with_body = true;    // false once a redirect turned the request into a GET
    bool same_origin = true;  // false once the chain has left the first request's origin
};

// Headers that describe the body go only with a body; every other header the
// caller gave (the session token among them) goes only to the origin of the
// first request, except Accept, which carries nothing about the user.
bool header_goes_with(const HttpHeader& h, const Hop& hop) {
    if (iequals(h.name, "content-type") || iequals(h.name, "content-length")) return hop.with_body;
    return hop.same_origin || iequals(h.name, "accept");
}

}  // namespace

// The connection pool. libcurl does not support one connection cache used by
// concurrent threads, so the pool holds idle easy handles instead: each keeps
// its own live connections, is used by one thread at a time, and goes back to
// the pool after its transfer for the next request of any thread. Name
// lookups and TLS sessions are shared between all handles (under locks).
struct HttpAgent::Pool {
    static constexpr std::size_t kMaxIdle = 16;

    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    std::mutex idle_mutex;
    std::vector<CURL*> idle;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Pool*>(user)->locks[static_cast<size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Pool*>(user)->locks[static_cast<size_t>(data)].unlock();
    }

    Pool() {
        share = curl_share_init();
        if (!share) return;
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Pool::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Pool::unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Pool() {
        for (CURL* c : idle) curl_easy_cleanup(c);
        if (share) curl_share_cleanup(share);
    }

    // The most recently used idle handle (its connections are the warmest), or a new one.
    CURL* acquire() {
        {
            std::lock_guard guard(idle_mutex);
            if (!idle.empty()) {
                CURL* c = idle.back();
                idle.pop_back();
                return c;
            }
        }
        return curl_easy_init();
    }

    // Options go back to their defaults; live connections stay with the handle.
    void release(CURL* c) {
        curl_easy_reset(c);
        {
            std::lock_guard guard(idle_mutex);
            if (idle.size() < kMaxIdle) {
                idle.push_back(c);
                return;
            }
        }
        curl_easy_cleanup(c);
    }
};

std::string HttpAgent::proxy_from_environment() {
    for (const char* name :
         {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return {};
}

std::string HttpAgent::no_proxy_from_environment() {
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return {};
}

HttpAgent::HttpAgent()
    : HttpAgent([] {
          Settings s;
          s.proxy = proxy_from_environment();
          if (!s.proxy.empty()) s.no_proxy = no_proxy_from_environment();
          return s;
      }()) {}

HttpAgent::HttpAgent(Settings settings) : settings_(std::move(settings)) {
    global_init();
    pool_ = std::make_unique<Pool>();
}

HttpAgent::~HttpAgent() = default;

const std::shared_ptr<HttpAgent>& HttpAgent::shared() {
    static auto* agent = new std::shared_ptr<HttpAgent>(std::make_shared<HttpAgent>());
    return *agent;
}

tl::expected<HttpResponse, HttpFailure> HttpAgent::send(const HttpRequest& request) const {
    auto fail = [](std::string message) {
        return tl::unexpected(HttpFailure{HttpFailure::Kind::Transport, std::move(message)});
    };
    if (!settings_.refusal.empty()) return fail(settings_.refusal);
    if (!pool_->share) return fail("cannot create an HTTP transfer");
    for (const auto& h : request.headers) {
        if (!safe_header_text(h.name) || !safe_header_text(h.value) || h.name.empty()) {
            return fail("invalid header " +
                        (safe_header_text(h.name) ? h.name : std::string("name")));
        }
    }
    CURL* c = pool_->acquire();
    if (!c) return fail("cannot create an HTTP transfer");
    // Back to the pool whatever happens below.
    std::unique_ptr<CURL, std::function<void(CURL*)>> handle(
        c, [this](CURL* h) { pool_->release(h); });

    // An address that cannot be read is left to curl to report.
    std::optional<Origin> first_origin;
    if (auto first = read_address(request.url)) first_origin = first->origin;
    const bool has_body = request.body_reader || !request.body.empty();
    std::string test_ca = current_test_ca();

    // Redirects are followed here rather than by curl, because curl would send
    // our headers (the session token) to whatever host a redirect names.
    Hop hop{request.url, request.method};
    // A file body over plain HTTP without a proxy goes straight from the file
    // to the socket; redirects after it are handled as below.
    std::optional<detail::PlainTarget> direct;
    if (request.file_body && request.file_body->file && request.body_length > 0 &&
        request.method == "PUT" && settings_.direct_file_bodies && settings_.proxy.empty()) {
        direct = detail::plain_target(request.url);
    }
    for (long redirects = 0;; ++redirects) {
        std::string next;  // the redirect's absolute address
        std::uint64_t body_given = 0;
        long status = 0;
        if (redirects == 0 && direct) {
            direct_sends_.fetch_add(1);
            auto answer = detail::put_file(settings_, request, hop.url, *direct, pool_->share);
            if (!answer) return tl::unexpected(std::move(answer.error()));
            std::optional<std::string> target;
            if (is_followed_redirect(answer->status) && !answer->location.empty())
                target = resolve_address(hop.url, answer->location);
            if (!target) return HttpResponse{answer->status, std::move(answer->body)};
            next = std::move(*target);
            body_given = answer->body_given;
            status = answer->status;
        } else {
            CurlList headers;
            for (const auto& h : request.headers) {
                if (!header_goes_with(h, hop)) continue;
                // "Name;" is curl's way to send a header with an empty value.
                if (!headers.add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) {
                    return fail("out of memory");
                }
            }
            // No "Accept: */*" unless the caller asks for one, and no 100-continue round trip.
            bool has_accept =
                std::any_of(request.headers.begin(), request.headers.end(),
                            [](const HttpHeader& h) { return iequals(h.name, "accept"); });
            if (!has_accept && !headers.add("Accept:")) return fail("out of memory");
            if (!headers.add("Expect:")) return fail("out of memory");

            Transfer t;
            t.settings = &settings_;
            t.request = &request;
            t.curl = c;
            char errbuf[CURL_ERROR_SIZE] = {0};

            // Options go back to their defaults between the requests of a chain.
            curl_easy_reset(c);
            curl_easy_setopt(c, CURLOPT_SHARE, pool_->share);
            curl_easy_setopt(c, CURLOPT_URL, hop.url.c_str());
            curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
            curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
            curl_easy_setopt(c, CURLOPT_USERAGENT, settings_.user_agent.c_str());
            curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                             static_cast<long>(settings_.connect_timeout.count()));
            curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
            if (request.fresh_connection) curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
            // A connection whose peer vanished without a word is found out.
            curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
            curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, 30L);
            curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL, 15L);
            // Only the proxy and exceptions of the settings; an empty proxy means
            // none, and curl never consults the environment's variables itself.
            curl_easy_setopt(c, CURLOPT_PROXY, settings_.proxy.c_str());
            curl_easy_setopt(c, CURLOPT_NOPROXY, settings_.no_proxy.c_str());
            curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
            curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
            if (!test_ca.empty()) {
                curl_blob blob{test_ca.data(), test_ca.size(), CURL_BLOB_COPY};
                curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
            }
            curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.list);
            curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_write);
            curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
            curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
            curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
            curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
            curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

            if (!hop.with_body) {
                curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
            } else if (request.body_reader) {
                t.reader = &request.body_reader;
                t.body_length = request.body_length;
                curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
                curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE,
                                 static_cast<curl_off_t>(request.body_length));
                curl_easy_setopt(c, CURLOPT_READFUNCTION, &on_read);
                curl_easy_setopt(c, CURLOPT_READDATA, &t);
                curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, 256L * 1024L);
                if (hop.method != "PUT")
                    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
            } else {
                t.body_length = request.body.size();
                if (hop.method == "POST") {
                    curl_easy_setopt(c, CURLOPT_POST, 1L);
                    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
                    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                                     static_cast<curl_off_t>(request.body.size()));
                } else {
                    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
                    if (!request.body.empty()) {
                        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
                        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                                         static_cast<curl_off_t>(request.body.size()));
                    }
                }
            }

            CURLcode code = curl_easy_perform(c);
            if (t.too_large) {
                return tl::unexpected(HttpFailure{HttpFailure::Kind::BodyTooLarge,
                                                  "response body is larger than " +
                                                      std::to_string(settings_.max_body) +
                                                      " bytes"});
            }
            if (code != CURLE_OK) {
                if (t.cancelled) return fail("cancelled");
                if (!t.reader_error.empty()) return fail(t.reader_error);
                if (t.stalled) return fail("the server stopped answering");
                if (t.past_deadline) {
                    return fail("no complete answer within " +
                                std::to_string(answer_deadline(t).count() / 1000) +
                                " s after the request was sent");
                }
                if (t.timed_out) {
                    return fail("no response within " +
                                std::to_string(head_timeout(t).count() / 1000) +
                                " s after the request was sent");
                }
                return fail(errbuf[0] ? std::string(errbuf)
                                      : std::string(curl_easy_strerror(code)));
            }
            HttpResponse response;
            curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
            char* location = nullptr;
            curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
            // Any other answer, a redirect without a Location included, is the response.
            if (!is_followed_redirect(response.status) || !location) {
                response.body = std::move(t.body);
                return response;
            }
            next = location;
            body_given = t.body_given;
            status = response.status;
        }

        if (redirects >= settings_.max_redirects) {
            return fail("more than " + std::to_string(settings_.max_redirects) + " redirects");
        }
        auto target = read_address(next);
        if (!target) return fail("refused a redirect to an address that cannot be read");
        if (!target->origin) {
            return fail("refused a redirect to a non-HTTP address (" + target->scheme + ")");
        }
        auto current = read_address(hop.url);
        if (current && current->scheme == "https" && target->scheme == "http") {
            return fail("refused a redirect from HTTPS to plain HTTP");
        }
        // 303 always, and 301 and 302 after a POST, turn the request into a GET
        // without a body; 307 and 308 repeat it as it was.
        if (status == 303 || ((status == 301 || status == 302) && hop.method == "POST")) {
            hop.method = "GET";
            hop.with_body = false;
        }
        // Once the chain has left the first origin, it never gets our headers back.
        if (!first_origin || *target->origin != *first_origin) hop.same_origin = false;
        if (hop.with_body && has_body) {
            // A form may hold a password or a session number: it is not sent to another site.
            if (!hop.same_origin) {
                return fail(
                    "refused a redirect to another site that would receive the request body");
            }
            if (request.body_reader && body_given > 0) {
                return fail("cannot send the request body again after a redirect");
            }
        }
        hop.url = std::move(next);
    }
}

namespace test_hooks {
void trust_test_ca_pem_for_tests_only(std::string pem) {
    std::lock_guard lock(test_ca_mutex());
    test_ca_pem() = std::move(pem);
}
}  // namespace test_hooks

}  // namespace plim::api
