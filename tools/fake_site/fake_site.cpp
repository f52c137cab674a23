/*
 * Runs an in-process HTTP or HTTPS server that plays a file hosting site for tests: sign-in,
 * folder and file operations, chunked uploads and the import that turns chunks into a file.
 * Requests enter through one handler, which routes them to the API, chunk or import code; these
 * log the request, choose a fault if one applies, do the work and answer. An upload's chunks are
 * collected by upload id and offset until an import checks that they join up and adds the file to
 * the account. Connection handlers and the test share one state object, guarded by a mutex that is
 * not recursive, so code holding it must not call a method that locks it again.
 */
#include "tools/fake_site/fake_site.hpp"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <ctime>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <utility>

#include <fmt/format.h>

namespace plim::fake_site {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes form text: '+' is a space and %XX a byte. An escape that is cut short or has a bad digit
// is kept as it stands, so "a%2Fb+c%zz" becomes "a/b c%zz".
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
                   hex_value(s[i + 2]) >= 0) {
            out.push_back(char(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string json_string(std::string_view s) {
    std::string out = "\"";
    for (char ch : s) {
        // Where char is signed, a UTF-8 byte would be negative and fall under the 0x20 test below,
        // so the comparison is made on the unsigned value.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += fmt::format("\\u{:04x}", c);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
    return out;
}

// The doubled braces are fmt's escape for a literal brace. Text values go through json_string,
// which brings its own quotes, while numbers are written bare.
std::string folder_json(const api::Folder& f) {
    return fmt::format(R"({{"id":{},"name":{},"parent_id":{},"link":{},"items":{},"size":{}}})",
                       f.id, json_string(f.name), f.parent_id, json_string(f.link), f.items,
                       f.size);
}

std::string file_json(const api::File& f) {
    return fmt::format(
        R"({{"id":{},"folder_id":{},"name":{},"size":{},"downloads":{},"created":{},"public":{},"link":{},"length":{},"ready":{}}})",
        f.id, f.folder_id, json_string(f.name), f.size, f.downloads, json_string(f.created),
        f.is_public, json_string(f.link), f.length, f.ready);
}

// The whole text must be one decimal number that fits: "12" gives 12, while "", "-1", "12x" and an
// overflowing value give nullopt.
std::optional<std::uint64_t> to_u64(std::string_view s) {
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

// The failure is told in the body; the API code sends it with status 200.
std::string api_error(std::string_view text) {
    return fmt::format(R"({{"ok":false,"error":{}}})", json_string(text));
}

}  // namespace

// Splits before decoding, so an escaped '&' or '=' inside a value survives. Order and repeated
// keys are kept. "a=1&b&c=x=y" gives (a, 1), (b, empty) and (c, x=y), because only the first '='
// separates.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view body) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!body.empty()) {
        std::size_t amp = body.find('&');
        std::string_view pair = body.substr(0, amp);
        // On the last pair there is no '&', and the empty remainder ends the loop.
        body = amp == std::string_view::npos ? "" : body.substr(amp + 1);
        std::size_t eq = pair.find('=');
        if (eq == std::string_view::npos) {
            out.emplace_back(percent_decode(pair), "");
        } else {
            out.emplace_back(percent_decode(pair.substr(0, eq)),
                             percent_decode(pair.substr(eq + 1)));
        }
    }
    return out;
}

// Header names compare without regard to case, and the first match wins. The lengths are compared
// first because strncasecmp looks at name.size() characters only, so "X-Seek" would otherwise
// match "X-Seek-To".
std::optional<std::string> LoggedRequest::header(std::string_view name) const {
    for (const auto& h : headers) {
        if (h.name.size() == name.size() &&
            strncasecmp(h.name.data(), name.data(), name.size()) == 0) {
            return h.value;
        }
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> LoggedRequest::form() const {
    return parse_form(body);
}

// Returns the first value for the key, parsing the body anew on each call. A key sent without a
// value gives an empty string, a missing key gives nullopt.
std::optional<std::string> LoggedRequest::field(std::string_view key) const {
    for (auto& [k, v] : form()) {
        if (k == key) return v;
    }
    return std::nullopt;
}

// Chunk requests carry file bytes instead of a form, so they are recognised by path. Matching the
// end of the path also catches one logged during a redirect, such as "/hops/2/put_chunk_mt.cgi".
std::string LoggedRequest::op() const {
    if (path.ends_with("/put_chunk_mt.cgi")) return "put_chunk";
    return field("op").value_or("");
}

namespace {

// The moment a file is stored, as the site lists it ("YYYY-MM-DD HH:MM:SS", UTC).
std::string utc_now_text() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

}  // namespace

// The numbers fit together and should be kept so: folder 1 has 3 items, namely files 102 and 103
// and subfolder 3. Parent or folder id 0 is the root, which has no entry of its own.
Account sample_account() {
    Account a;
    // The cast makes the shift 64 bits wide; 50 << 30 does not fit in a 32-bit int.
    a.stat = {12.5, 734'003'200, std::uint64_t(50) << 30};
    a.folders = {
        {1, "Holidays 2024", 0, "https://fake.example/f/1", 3, 0},
        {2, "Work", 0, "https://fake.example/f/2", 1, 0},
        {3, "Lisbon", 1, "https://fake.example/f/3", 0, 0},
    };
    a.files = {
        {101, 0, "welcome.txt", 1'204, 3, "2024-03-02 09:15:00", true, "https://fake.example/aa101",
         0, true},
        {102, 1, "beach day.mp4", 734'000'000, 42, "2024-07-14 18:40:12", false,
         "https://fake.example/aa102", 372, true},
        {103, 1, "sunset (2).jpg", 2'048'000, 7, "2024-07-15 20:02:44", true,
         "https://fake.example/aa103", 0, true},
        {104, 2, "Quarterly report – Q3.pdf", 512'000, 0, "2024-10-01 08:00:00", false,
         "https://fake.example/aa104", 0, false},
    };
    return a;
}

// What the handlers and the test share. The mutex guards it, with a few exceptions:
// chunk_bytes_arrived is atomic, and keep_chunks, chunk_ttl and ca_pem are written before the
// server starts and not changed afterwards.
struct FakeSite::State {
    mutable std::mutex mutex;
    Account account;
    std::set<std::string> sessions;
    // Faults by operation name, used up in the order they were scripted.
    std::map<std::string, std::vector<Fault>> faults;
    // Faults for a chunk at one offset; they go before those scripted for "put_chunk" in general.
    std::map<std::uint64_t, std::vector<Fault>> chunk_faults;
    std::string base_url;
    std::string upload_url;
    std::string ca_pem;
    bool links_as_list = false;
    bool keep_chunks = true;
    // Upload id, then offset, then bytes. The inner map is sorted by offset, which lets the import
    // join the chunks by walking it. Stays empty when keep_chunks is off.
    std::map<std::string, std::map<std::uint64_t, std::string>> chunks;
    // Chunk lengths, filled whether or not the bytes are kept. This map decides if an upload
    // exists and if it is complete.
    std::map<std::string, std::map<std::uint64_t, std::uint64_t>> chunk_sizes;
    std::map<std::string, std::chrono::steady_clock::time_point> chunk_touched;
    // Zero means that uploads do not expire.
    std::chrono::seconds chunk_ttl{0};
    bool outage = false;
    std::uint64_t outage_drops = 0;

    // The caller holds the mutex. The three maps describe the same uploads, so an upload leaves
    // all of them together.
    void forget_locked(const std::string& sid) {
        chunks.erase(sid);
        chunk_sizes.erase(sid);
        chunk_touched.erase(sid);
    }
    // Sessions without news for longer than the time-to-live are gone.
    void expire_locked() {
        if (chunk_ttl.count() == 0) return;
        auto now = std::chrono::steady_clock::now();
        for (auto it = chunk_touched.begin(); it != chunk_touched.end();) {
            // The key is copied and the iterator moved on first, because forget_locked erases the
            // very entry it pointed to.
            auto sid = it->first;
            bool old = now - it->second > chunk_ttl;
            ++it;
            if (old) forget_locked(sid);
        }
    }
    std::vector<StoredFile> stored;
    // Bytes of accepted chunks. A chunk sent twice counts twice, and one refused by a fault does
    // not count.
    std::uint64_t chunk_bytes = 0;
    // Counts bytes as they are read, before it is known whether the chunk will be accepted, so it
    // can run ahead of chunk_bytes.
    std::atomic<std::uint64_t> chunk_bytes_arrived{0};
    std::vector<LoggedRequest> log;
    std::mt19937_64 rng{std::random_device{}()};
    // Not owned: FakeSite holds the server, and start() fills this in once the server is running.
    HttpServer* server = nullptr;

    // Here n is the number of digits, not bytes. The generator is shared, so the caller must hold
    // the mutex.
    std::string random_hex(int n) {
        static constexpr char hex[] = "0123456789abcdef";
        std::string out;
        for (int i = 0; i < n; ++i) out.push_back(hex[rng() & 15]);
        return out;
    }

    // A positive times counts down, zero means used up and a negative value never runs out. With a
    // first fault of times 2 and a second of -1, two requests get the first and all later ones the
    // second. Used-up entries stay in the list and are skipped. The caller holds the mutex.
    static std::optional<Fault> take(std::vector<Fault>& list) {
        for (auto& f : list) {
            if (f.times == 0) continue;
            if (f.times > 0) --f.times;
            return f;
        }
        return std::nullopt;
    }

    std::optional<Fault> take_fault(const std::string& op) {
        std::lock_guard lock(mutex);
        auto it = faults.find(op);
        if (it == faults.end()) return std::nullopt;
        return take(it->second);
    }

    FaultPicker picker;

    // The test's fault plan, for a request no scripted fault applies to.
    std::optional<Fault> pick_fault(const LoggedRequest& request) {
        // The picker is copied and then called without the lock, so it may itself use FakeSite
        // methods such as requests(), which would otherwise deadlock.
        FaultPicker pick;
        {
            std::lock_guard lock(mutex);
            pick = picker;
        }
        if (!pick) return std::nullopt;
        return pick(request);
    }
    // For chunks, whose fault is chosen before the body is read: the picker sees an empty body and
    // the announced length as its size. Without a picker the request copy is not built at all.
    std::optional<Fault> pick_fault(const RequestHead& head) {
        {
            std::lock_guard lock(mutex);
            if (!picker) return std::nullopt;
        }
        return pick_fault(LoggedRequest{head.method, head.target, head.path, head.query,
                                        head.headers, "", head.content_length});
    }

    // Tries the faults for this exact offset, then falls back to the general "put_chunk" list. A
    // chunk with a missing or malformed offset can get only the general ones.
    std::optional<Fault> take_chunk_fault(std::optional<std::uint64_t> offset) {
        std::lock_guard lock(mutex);
        if (offset) {
            auto it = chunk_faults.find(*offset);
            if (it != chunk_faults.end()) {
                if (auto f = take(it->second)) return f;
            }
        }
        auto it = faults.find("put_chunk");
        if (it == faults.end()) return std::nullopt;
        return take(it->second);
    }

    // The size is passed apart from the body because chunk bytes are not logged: such an entry has
    // an empty body and the number of bytes that were read.
    void record(const RequestHead& head, std::string body, std::uint64_t size) {
        LoggedRequest r{head.method,  head.target,     head.path, head.query,
                        head.headers, std::move(body), size};
        std::lock_guard lock(mutex);
        log.push_back(std::move(r));
    }

    void handle(const RequestHead& head, Connection& conn);
    void handle_api(const RequestHead& head, Connection& conn);
    void handle_chunk(const RequestHead& head, Connection& conn);
    void handle_import(const RequestHead& head, Connection& conn);
    std::pair<int, std::string> api_answer(const std::string& op, const LoggedRequest& req);
    // Applies the fault's stall and drop; false when the connection is gone.
    bool stall_or_drop(const std::optional<Fault>& fault, Connection& conn);
    // Goes silent for good when the fault says so (true), then drops the connection.
    bool go_silent(const std::optional<Fault>& fault, Connection& conn, Fault::Stall when);
    void answer(Connection& conn, const std::optional<Fault>& fault, int status, std::string body);
    // The answer after the work was done, unless the fault loses or trickles it.
    void answer_after_work(Connection& conn, const std::optional<Fault>& fault, int status,
                           std::string body);
};

// By now the change has been made, so with lose_answer the client sees a broken connection
// although the work took effect. That lets a test check how a client copes with repeating a
// request that had already succeeded.
void FakeSite::State::answer_after_work(Connection& conn, const std::optional<Fault>& fault,
                                        int status, std::string body) {
    if (fault && fault->lose_answer) {
        conn.drop();
        return;
    }
    if (!fault || fault->trickle.count() == 0) return answer(conn, fault, status, std::move(body));
    HttpServer* srv;
    {
        std::lock_guard lock(mutex);
        srv = server;
    }
    if (fault->body) body = *fault->body;
    // The head goes out at once with the full length, and only the body is slowed down. The
    // fault's content type and location are not used on this path.
    if (!conn.send_raw(fmt::format("HTTP/1.1 {} OK\r\nContent-Type: application/json\r\n"
                                   "Content-Length: {}\r\n\r\n",
                                   fault->status ? fault->status : status, body.size()))) {
        return;
    }
    // One pause per byte: a 15-byte body with a trickle of 100 ms takes about 1.5 seconds.
    for (char c : body) {
        if (!srv->sleep_for(fault->trickle) || !conn.send_raw(std::string_view(&c, 1))) {
            conn.drop();
            return;
        }
    }
}

// Each caller names the point it has reached, and a fault meant for another point returns false at
// once. The server pointer is copied under the lock but the long sleep happens outside it, or all
// other requests would wait too.
bool FakeSite::State::go_silent(const std::optional<Fault>& fault, Connection& conn,
                                Fault::Stall when) {
    if (!fault || fault->stall != when) return false;
    HttpServer* srv;
    {
        std::lock_guard lock(mutex);
        srv = server;
    }
    if (when == Fault::Stall::AfterStatusLine) conn.send_raw("HTTP/1.1 200 OK\r\n");
    // Promises 100 bytes and sends 11, so the client keeps waiting for the rest.
    if (when == Fault::Stall::MidBody) {
        conn.send_raw(
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n"
            "{\"ok\":true,");
    }
    // The result is not needed: whether the sleep ends early or runs out, the connection is
    // dropped next.
    srv->sleep_for(std::chrono::hours(1));
    conn.drop();
    return true;
}

// The order matters: silence first, then the delay, then the drop, so a fault with both a delay
// and a drop waits before it cuts the connection. Stall::Unread is not acted on here but in
// handle_chunk, before the body is read.
bool FakeSite::State::stall_or_drop(const std::optional<Fault>& fault, Connection& conn) {
    if (!fault) return true;
    if (go_silent(fault, conn, Fault::Stall::AfterStatusLine) ||
        go_silent(fault, conn, Fault::Stall::MidBody)) {
        return false;
    }
    HttpServer* srv;
    {
        std::lock_guard lock(mutex);
        srv = server;
    }
    if (fault->delay.count() > 0 && !srv->sleep_for(fault->delay)) {
        conn.drop();
        return false;
    }
    if (fault->drop || fault->drop_mid_body) {
        conn.drop();
        return false;
    }
    return true;
}

// A fault overrides only what it sets: status 0 keeps the normal status, and an unset body keeps
// the normal body, while a set but empty one replaces it. Without a content type from the fault, a
// body starting with '{' or '[' goes out as JSON and anything else as HTML.
void FakeSite::State::answer(Connection& conn, const std::optional<Fault>& fault, int status,
                             std::string body) {
    std::string type;
    std::vector<Header> extra;
    if (fault) {
        if (fault->status) status = fault->status;
        if (fault->body) body = *fault->body;
        type = fault->content_type;
        if (!fault->location.empty()) extra.push_back({"Location", fault->location});
    }
    if (type.empty()) {
        type = (!body.empty() && (body[0] == '{' || body[0] == '[')) ? "application/json"
                                                                     : "text/html";
    }
    conn.respond(status, type, body, extra);
}

// Outage comes before everything else, so requests dropped by it are counted but not logged.
void FakeSite::State::handle(const RequestHead& original, Connection& conn) {
    {
        std::lock_guard lock(mutex);
        if (outage) {
            ++outage_drops;
            conn.drop();
            return;
        }
    }
    // A copy, because the redirect code below may replace the path.
    RequestHead head = original;
    // A redirect chain of chosen length: "/hops/2/api.cgi" leads to "/hops/1/api.cgi", then to
    // "/hops/0/api.cgi", which is handled as "/api.cgi". Each redirect is logged. Status 307 tells
    // the client to repeat the same method and body. If the count is not a number, the path stays
    // as it is and ends in the 404 below.
    if (head.path.starts_with("/hops/")) {
        std::string_view rest = std::string_view(head.path).substr(6);
        std::size_t slash = rest.find('/');
        auto hops = to_u64(rest.substr(0, slash));
        std::string tail = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
        if (hops && *hops > 0) {
            std::string location = fmt::format("/hops/{}{}", *hops - 1, tail);
            if (!head.query.empty()) location += "?" + head.query;
            record(head, "", head.content_length);
            conn.respond(307, "text/html", "moved", {{"Location", location}});
            return;
        }
        if (hops) head.path = tail;
    }
    if (head.method == "POST" && head.path == "/cgi-bin/uapi_desktop.cgi")
        return handle_api(head, conn);
    if (head.method == "PUT" && head.path == "/put_chunk_mt.cgi") return handle_chunk(head, conn);
    if (head.method == "POST" && head.path == "/api.cgi") return handle_import(head, conn);
    std::string body;
    // A body over 1 MiB is left unread, and its log entry has an empty body but the announced
    // length.
    if (head.content_length <= (1u << 20)) conn.read_body_all(body);
    record(head, body, head.content_length);
    conn.respond(404, "text/html", "<html><body><h1>404 Not Found</h1></body></html>");
}

// The request is logged before any fault acts, so the log also shows requests that were stalled or
// dropped. A drop or stall prevents the operation, whereas a fault's status or body replaces only
// the answer: the operation has already run.
void FakeSite::State::handle_api(const RequestHead& head, Connection& conn) {
    if (head.content_length > (64u << 20)) {
        record(head, "", head.content_length);
        conn.respond(413, "text/html", "<html><body>too large</body></html>");
        conn.drop();
        return;
    }
    std::string body;
    if (!conn.read_body_all(body)) {
        record(head, body, body.size());
        return;
    }
    // Has its own copy of the body, since the original is moved into the log and the fields are
    // still needed afterwards.
    LoggedRequest req{head.method,  head.target, head.path,  head.query,
                      head.headers, body,        body.size()};
    std::string op = req.op();
    record(head, std::move(body), req.body_size);
    auto fault = take_fault(op);
    if (!fault) fault = pick_fault(req);
    if (!stall_or_drop(fault, conn)) return;
    if (head.query != "format=json") {
        return answer(conn, fault, 404, "<html><body>unknown format</body></html>");
    }
    auto [status, json] = api_answer(op, req);
    answer_after_work(conn, fault, status, std::move(json));
}

// Holds the mutex throughout, so an operation sees and changes the account as one step. Failures
// also return status 200, with "ok":false in the body. Signing in is handled first because it is
// the one operation that needs no session.
std::pair<int, std::string> FakeSite::State::api_answer(const std::string& op,
                                                        const LoggedRequest& req) {
    auto field = [&](std::string_view key) { return req.field(key).value_or(""); };
    std::lock_guard lock(mutex);
    Account& a = account;
    if (op == "api_get_limits") {
        // Testing that the field was sent keeps a missing login or key from matching an account
        // whose own value is empty.
        bool by_password =
            req.field("login") && field("login") == a.login && field("password") == a.password;
        bool by_key = req.field("key") && field("key") == a.key;
        if (!by_password && !by_key) {
            return {200,
                    api_error(req.field("key") ? "Invalid API key" : "Wrong login or password")};
        }
        std::string token = "s" + random_hex(24);
        sessions.insert(token);
        return {200, fmt::format(
                         R"({{"ok":true,"session_id":{},"site_name":{},"max_upload_filesize":{}}})",
                         json_string(token), json_string(a.site_name), a.max_upload_filesize)};
    }
    // A missing header becomes the empty string, which is not in the set because tokens start with
    // "s".
    if (!sessions.contains(req.header("X-Session-Id").value_or(""))) {
        return {200, api_error("Session expired, please sign in again")};
    }
    auto id_of = [&](std::string_view key) { return to_u64(field(key)); };
    // The lookups accept an absent id and then find nothing, so a missing or malformed number ends
    // in the same "No such ..." answer as an unknown one.
    auto find_folder = [&](std::optional<std::uint64_t> id) {
        return std::find_if(a.folders.begin(), a.folders.end(),
                            [&](const api::Folder& f) { return id && f.id == *id; });
    };
    auto find_file = [&](std::optional<std::uint64_t> id) {
        return std::find_if(a.files.begin(), a.files.end(),
                            [&](const api::File& f) { return id && f.id == *id; });
    };
    if (op == "api_get_stat") {
        return {200, fmt::format(R"({{"ok":true,"balance":{},"space_used":{},"space_total":{}}})",
                                 a.stat.balance, a.stat.space_used, a.stat.space_total)};
    }
    if (op == "api_get_folders") {
        std::vector<std::string> items;
        for (const auto& f : a.folders) items.push_back(folder_json(f));
        return {200, fmt::format(R"({{"ok":true,"folders":[{}]}})", fmt::join(items, ","))};
    }
    // Lists direct children only. Folder id 0 lists the root, and an unknown id gives two empty
    // lists, not an error.
    if (op == "api_get_files") {
        auto id = id_of("folder_id");
        if (!id) return {200, api_error("Invalid folder_id")};
        std::vector<std::string> folders, files;
        for (const auto& f : a.folders) {
            if (f.parent_id == *id) folders.push_back(folder_json(f));
        }
        for (const auto& f : a.files) {
            if (f.folder_id == *id) files.push_back(file_json(f));
        }
        return {200, fmt::format(R"({{"ok":true,"folders":[{}],"files":[{}]}})",
                                 fmt::join(folders, ","), fmt::join(files, ","))};
    }
    if (op == "api_folder_create") {
        auto parent = id_of("fld_parent_id");
        std::string name = field("fld_name");
        // The root has no entry in the folder list, so parent 0 must be let through without a
        // lookup.
        if (!parent || (*parent != 0 && find_folder(parent) == a.folders.end())) {
            return {200, api_error("No such parent folder")};
        }
        if (name.empty()) return {200, api_error("Folder name is empty")};
        // Braced initialisers are evaluated left to right, so next_id - 1 is the id just handed
        // out: with next_id at 200 the folder gets id 200 and a link ending in "/f/200".
        api::Folder f{a.next_id++, name, *parent, fmt::format("{}/f/{}", base_url, a.next_id - 1),
                      0,           0};
        a.folders.push_back(f);
        // Dropping the folder's opening brace puts its fields into the same object as "ok".
        return {200, "{\"ok\":true," + folder_json(f).substr(1)};
    }
    if (op == "api_folder_rename" || op == "api_folder_delete") {
        auto it = find_folder(id_of("fld_id"));
        if (it == a.folders.end()) return {200, api_error("No such folder")};
        if (op == "api_folder_rename") {
            it->name = field("fld_name");
        } else {
            // The id is saved because erasing the folder invalidates the iterator, and the files
            // are matched by it next.
            std::uint64_t id = it->id;
            a.folders.erase(it);
            std::erase_if(a.files, [&](const api::File& f) { return f.folder_id == id; });
        }
        return {200, R"({"ok":true})"};
    }
    if (op == "api_file_rename" || op == "api_delete_file" || op == "api_change_public") {
        auto it = find_file(id_of("file_id"));
        if (it == a.files.end()) return {200, api_error("No such file")};
        if (op == "api_file_rename") {
            it->name = field("file_name");
        } else if (op == "api_change_public") {
            it->is_public = field("public") == "1";
        } else {
            a.files.erase(it);
        }
        return {200, R"({"ok":true})"};
    }
    if (op == "api_get_folder_links") {
        auto id = id_of("fld_id");
        if (!id) return {200, api_error("Invalid fld_id")};
        bool bb = field("bb") == "1";
        std::vector<std::string> links;
        for (const auto& f : a.files) {
            if (f.folder_id != *id) continue;
            links.push_back(
                json_string(bb ? fmt::format("[URL={}]{}[/URL]", f.link, f.name) : f.link));
        }
        return {200, fmt::format(R"({{"ok":true,"links":[{}]}})", fmt::join(links, ","))};
    }
    // Only hands out an address and a fresh upload id; nothing is remembered. The upload comes
    // into being with its first stored chunk. A size equal to the limit is still accepted.
    if (op == "api_start_upload") {
        auto size = id_of("file_size");
        if (!size || field("file_name").empty()) return {200, api_error("Invalid file")};
        if (*size > a.max_upload_filesize) return {200, api_error("File is too big")};
        return {200, fmt::format(R"({{"ok":true,"url":{},"sess_id":{},"disk_id":"disk1"}})",
                                 json_string(upload_url), json_string("u" + random_hex(12)))};
    }
    return {200, api_error("Unknown operation")};
}

// The fault is chosen before the body is read, since some faults act during the upload itself. The
// log entry is written once it is known how many bytes came in.
void FakeSite::State::handle_chunk(const RequestHead& head, Connection& conn) {
    const std::string* sid = head.find("X-Upload-SID");
    const std::string* seek = head.find("X-Seek-To");
    std::optional<std::uint64_t> offset = seek ? to_u64(*seek) : std::nullopt;
    auto fault = take_chunk_fault(offset);
    if (!fault) fault = pick_fault(head);
    if (fault && fault->stall == Fault::Stall::Unread) {
        record(head, "", 0);
        go_silent(fault, conn, Fault::Stall::Unread);
        return;
    }
    // Reads half of the announced body and then cuts the connection: for 1000 bytes, want starts
    // at 500. What is left in want if the client stops early is taken off the logged size.
    if (fault && fault->drop_mid_body) {
        std::string half;
        std::uint64_t want = head.content_length / 2;
        std::vector<char> scratch(64 * 1024);
        while (want > 0) {
            long n = conn.read_body(scratch.data(),
                                    std::size_t(std::min<std::uint64_t>(want, scratch.size())));
            if (n <= 0) break;
            want -= std::uint64_t(n);
        }
        record(head, "", head.content_length / 2 - want);
        conn.drop();
        return;
    }
    bool keep = keep_chunks;
    std::string data;
    std::uint64_t got = 0;
    if (keep) {
        if (!conn.read_body_all(data)) {
            record(head, "", data.size());
            return;
        }
        got = data.size();
        chunk_bytes_arrived.fetch_add(got, std::memory_order_relaxed);
    } else {
        // The bytes are read in pieces and thrown away, so memory use does not grow with the
        // chunk. Zero marks the end of the body and a negative count a failed read.
        std::vector<char> scratch(256 * 1024);
        long n;
        while ((n = conn.read_body(scratch.data(), scratch.size())) > 0) {
            got += std::uint64_t(n);
            chunk_bytes_arrived.fetch_add(std::uint64_t(n), std::memory_order_relaxed);
        }
        if (n < 0) {
            record(head, "", got);
            return;
        }
    }
    record(head, "", got);
    if (!sid || sid->empty() || !offset) {
        return answer(conn, fault, 400,
                      R"({"status":"ERROR","error":"missing X-Upload-SID or X-Seek-To"})");
    }
    // A fault the client should see as a failure leaves the chunk unstored, so it has to be sent
    // again. A delay, a trickle or a lost answer does not count as one: there the chunk is kept.
    bool failed = fault && (fault->status || fault->body || fault->drop ||
                            fault->stall != Fault::Stall::None);
    if (!failed) {
        std::lock_guard lock(mutex);
        // Expiry runs before this chunk refreshes the time, so a chunk arriving too late starts a
        // new upload that lacks the earlier ones.
        expire_locked();
        chunk_bytes += got;
        // A chunk sent again for the same offset replaces the earlier one, so repeats do not spoil
        // the import.
        chunk_sizes[*sid][*offset] = got;
        chunk_touched[*sid] = std::chrono::steady_clock::now();
        if (keep) chunks[*sid][*offset] = std::move(data);
    }
    if (!stall_or_drop(fault, conn)) return;
    answer_after_work(conn, fault, 200, R"({"status":"OK"})");
}

// Turns the chunks of one upload into a file. Two ids are involved: "sess_id" is the sign-in
// session and "sid" the upload id the chunks were sent under. Refusals go out with status 200 and
// an error in the body.
void FakeSite::State::handle_import(const RequestHead& head, Connection& conn) {
    std::string body;
    if (head.content_length > (1u << 20) || !conn.read_body_all(body)) {
        record(head, body, body.size());
        conn.drop();
        return;
    }
    LoggedRequest req{head.method,  head.target, head.path,  head.query,
                      head.headers, body,        body.size()};
    record(head, std::move(body), req.body_size);
    // Faults are looked up under this fixed name, whatever operation the form names.
    auto fault = take_fault("import_files");
    if (!fault) fault = pick_fault(req);
    if (!stall_or_drop(fault, conn)) return;
    auto reject = [&](std::string_view text) {
        answer(conn, fault, 200,
               fmt::format(R"({{"status":"ERROR","error":{}}})", json_string(text)));
    };
    if (req.field("op").value_or("") != "import_files") return reject("unknown op");
    std::string sid = req.field("sid").value_or("");
    std::string name = req.field("fname").value_or("");
    auto folder = to_u64(req.field("to_folder").value_or(""));
    // Both texts are filled in under the lock and sent after it is released, because answering may
    // sleep and takes the mutex itself.
    std::string error;
    std::string ok_json;
    {
        std::lock_guard lock(mutex);
        expire_locked();
        if (!sessions.contains(req.field("sess_id").value_or(""))) {
            error = "Session expired";
        } else if (!chunk_sizes.contains(sid)) {
            error = "no such upload";
        } else if (!folder || name.empty()) {
            error = "bad import request";
        } else {
            // Here size is also the offset expected next. Chunks of 100 bytes at 0 and 50 at 100
            // pass with a size of 150; if the second sits at 120 instead, 120 differs from 100 and
            // the import is refused. The chunks then stay, so the client can send the missing part
            // and try again.
            std::uint64_t size = 0;
            for (auto& [offset, n] : chunk_sizes[sid]) {
                if (offset != size) {
                    error = "chunks do not cover the file";
                    break;
                }
                size += n;
            }
            if (error.empty()) {
                StoredFile stored_file{
                    random_hex(12), name, *folder, req.field("file_public") == "1", size, {}};
                // Without kept chunks the stored file still has its right size, but no bytes.
                if (keep_chunks) {
                    stored_file.bytes.reserve(size);
                    for (auto& [offset, bytes] : chunks[sid]) stored_file.bytes += bytes;
                }
                // The upload is used up here, so a second import with the same id is told "no such
                // upload".
                forget_locked(sid);
                std::string download = fmt::format("{}/{}", base_url, stored_file.code);
                std::string del =
                    fmt::format("{}/del-{}-{}", base_url, stored_file.code, random_hex(8));
                account.files.push_back(api::File{account.next_id++, *folder, name, size, 0,
                                                  utc_now_text(), stored_file.is_public,
                                                  download, 0, true});
                account.stat.space_used += size;
                // Two answer shapes for clients to cope with: a list holding just the download
                // link, or an object with the download and delete links.
                std::string links = links_as_list
                                        ? fmt::format("[{}]", json_string(download))
                                        : fmt::format(R"({{"download_link":{},"delete_link":{}}})",
                                                      json_string(download), json_string(del));
                ok_json = fmt::format(R"({{"status":"OK","file_code":{},"links":{}}})",
                                      json_string(stored_file.code), links);
                // Moved last, because the code and the public flag are still read above.
                stored.push_back(std::move(stored_file));
            }
        }
    }
    if (!error.empty()) return reject(error);
    answer_after_work(conn, fault, 200, std::move(ok_json));
}

// The options are copied into the state before the server starts, as handlers read some of them
// without the lock. On failure the half-built site is destroyed and the error passed on.
tl::expected<std::unique_ptr<FakeSite>, std::string> FakeSite::start(Options options) {
    std::unique_ptr<FakeSite> site(new FakeSite());
    site->state_ = std::make_shared<State>();
    State& state = *site->state_;
    state.keep_chunks = options.keep_chunks;
    state.chunk_ttl = options.chunk_ttl;
    std::optional<TlsIdentity> tls;
    if (options.https) {
        // Certificates given by the caller are used as they are, so several sites can share one
        // authority.
        if (!options.certificates) {
            auto certs = make_test_certificates();
            if (!certs) return tl::unexpected(certs.error());
            options.certificates = std::move(*certs);
        }
        state.ca_pem = options.certificates->ca_pem;
        tls = TlsIdentity{options.certificates->cert_pem, options.certificates->key_pem};
    }
    // The handler holds only a weak reference, so it does not keep the state alive after the site
    // is gone. While a request runs, the locked pointer does.
    auto weak = std::weak_ptr<State>(site->state_);
    auto server =
        HttpServer::start(options.port, tls, [weak](const RequestHead& head, Connection& conn) {
            if (auto s = weak.lock()) s->handle(head, conn);
        });
    if (!server) return tl::unexpected(server.error());
    site->server_ = std::move(*server);
    {
        // The addresses need the port, which is read from the running server, so they are set only
        // now, under the lock because requests may already be coming in.
        std::lock_guard lock(state.mutex);
        state.server = site->server_.get();
        state.base_url = fmt::format("{}://127.0.0.1:{}", options.https ? "https" : "http",
                                     site->server_->port());
        state.upload_url = state.base_url + "/";
    }
    return site;
}

FakeSite::~FakeSite() {
    stop();
}

// The server is null when start() failed early, and the destructor still comes through here.
void FakeSite::stop() {
    if (server_) server_->stop();
}

std::uint16_t FakeSite::port() const {
    return server_->port();
}

std::uint64_t FakeSite::connections_accepted() const {
    return server_->connections_accepted();
}

std::string FakeSite::base_url() const {
    std::lock_guard lock(state_->mutex);
    return state_->base_url;
}

// Needs no lock, since the text is set before the server starts and then left alone. It is empty
// for a plain HTTP site.
const std::string& FakeSite::ca_pem() const {
    return state_->ca_pem;
}

Account FakeSite::account() const {
    std::lock_guard lock(state_->mutex);
    return state_->account;
}

void FakeSite::set_account(Account account) {
    std::lock_guard lock(state_->mutex);
    state_->account = std::move(account);
}

// The change runs under the lock, so no request can alter the account in between, as could happen
// with account() followed by set_account(). The callback must not call other FakeSite methods that
// take the lock.
void FakeSite::update_account(const std::function<void(Account&)>& change) {
    std::lock_guard lock(state_->mutex);
    change(state_->account);
}

// Gives a token like the one from signing in, but without a request, so nothing appears in the
// log.
std::string FakeSite::open_session() {
    std::lock_guard lock(state_->mutex);
    std::string token = "s" + state_->random_hex(24);
    state_->sessions.insert(token);
    return token;
}

// The next API call or import is told that the session expired. Uploaded chunks stay.
void FakeSite::expire_sessions() {
    std::lock_guard lock(state_->mutex);
    state_->sessions.clear();
}

void FakeSite::script(std::string op, Fault fault) {
    std::lock_guard lock(state_->mutex);
    state_->faults[std::move(op)].push_back(std::move(fault));
}

void FakeSite::script_chunk(std::uint64_t offset, Fault fault) {
    std::lock_guard lock(state_->mutex);
    state_->chunk_faults[offset].push_back(std::move(fault));
}

// Removes scripted faults only; a fault picker stays in force until it is replaced.
void FakeSite::clear_faults() {
    std::lock_guard lock(state_->mutex);
    state_->faults.clear();
    state_->chunk_faults.clear();
}

void FakeSite::set_upload_url(std::string url) {
    std::lock_guard lock(state_->mutex);
    state_->upload_url = std::move(url);
}

void FakeSite::set_import_links_as_list(bool as_list) {
    std::lock_guard lock(state_->mutex);
    state_->links_as_list = as_list;
}

// Finds nothing once the upload was imported, forgotten or expired, or if the site does not keep
// chunk bytes.
std::optional<std::string> FakeSite::chunk(std::string_view sid, std::uint64_t offset) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->chunks.find(std::string(sid));
    if (it == state_->chunks.end()) return std::nullopt;
    auto c = it->second.find(offset);
    if (c == it->second.end()) return std::nullopt;
    return c->second;
}

std::vector<StoredFile> FakeSite::stored_files() const {
    std::lock_guard lock(state_->mutex);
    return state_->stored;
}

// Hands over the stored files and leaves the list empty, which avoids copying their bytes. The
// files stay listed in the account.
std::vector<StoredFile> FakeSite::take_stored_files() {
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->stored, {});
}

// An empty picker turns picking off.
void FakeSite::set_fault_picker(FaultPicker picker) {
    std::lock_guard lock(state_->mutex);
    state_->picker = std::move(picker);
}

std::uint64_t FakeSite::chunk_bytes_received() const {
    std::lock_guard lock(state_->mutex);
    return state_->chunk_bytes;
}

// Reads the atomic without the mutex, so a test can poll it while an upload is running.
std::uint64_t FakeSite::chunk_bytes_arrived() const {
    return state_->chunk_bytes_arrived.load(std::memory_order_relaxed);
}

std::vector<LoggedRequest> FakeSite::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->log;
}

// Works on the copy that requests() returns, so entries can be moved out and the filtering needs
// no lock.
std::vector<LoggedRequest> FakeSite::requests_for(std::string_view op) const {
    std::vector<LoggedRequest> out;
    for (auto& r : requests()) {
        if (r.op() == op) out.push_back(std::move(r));
    }
    return out;
}

// Acts as if the site had lost the upload: an import without new chunks is then refused.
void FakeSite::forget_upload(std::string_view sid) {
    std::lock_guard lock(state_->mutex);
    state_->forget_locked(std::string(sid));
}

void FakeSite::forget_uploads() {
    std::lock_guard lock(state_->mutex);
    state_->chunks.clear();
    state_->chunk_sizes.clear();
    state_->chunk_touched.clear();
}

// Taken from the sizes, so it also works when the bytes are not kept. The offsets come in
// ascending order.
std::vector<std::uint64_t> FakeSite::chunk_offsets(std::string_view sid) const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::uint64_t> out;
    auto it = state_->chunk_sizes.find(std::string(sid));
    if (it == state_->chunk_sizes.end()) return out;
    for (auto& [offset, size] : it->second) out.push_back(offset);
    return out;
}

// Checked once at the start of each request, so those already past that point are still answered.
void FakeSite::set_outage(bool on) {
    std::lock_guard lock(state_->mutex);
    state_->outage = on;
}

std::uint64_t FakeSite::dropped_in_outage() const {
    std::lock_guard lock(state_->mutex);
    return state_->outage_drops;
}

// Empties the request log only; the byte and outage counters keep their values.
void FakeSite::clear_log() {
    std::lock_guard lock(state_->mutex);
    state_->log.clear();
}

}  // namespace plim::fake_site
