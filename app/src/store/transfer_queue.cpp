/*
 * Keeps an account's unfinished uploads in a JSON file of its own, so that they can be picked up
 * in a later run. Saving turns the queue into text and hands it to store_os::replace_file, so the
 * old file stays until the new one is complete. Loading reads the file back, checks its format,
 * version and account, and moves a file it cannot use aside, starting with an empty queue. The
 * put_ and get_ helpers mirror each other, so a key changed on one side must change on the other.
 * The readers report bad input by throwing Bad, which decode_queue turns into an error text.
 */
#include "store/transfer_queue.hpp"

#include <system_error>

#include <fmt/format.h>
#include <simdjson.h>

#include "api/named_logger.hpp"
#include "store/store_os.hpp"

namespace plim::app {

namespace {

namespace fs = std::filesystem;

// decode_queue compares the "format" entry with this text, so changing it makes existing queue
// files unreadable.
constexpr const char* kFormatName = "plim-desktop transfer queue";
// Far above any real queue (ten thousand uploads take a few megabytes).
constexpr std::size_t kMaxQueueBytes = 256u << 20;

// ---- writing ----

void put_string(std::string& out, std::string_view text) {
    out += '"';
    // Unsigned, because with a signed char the bytes from 0x80 up would be negative and fall under
    // the control-character test below.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += fmt::format("\\u{:04x}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

bool valid_utf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

// Text is written only as valid UTF-8; anything else goes as hex digits.
std::string hex_of(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
    return out;
}

// Reads back what hex_of writes, so only lower-case digits count: "ff" gives 15 * 16 + 15 = 255.
// An odd length or any other character yields nothing; an empty text yields an empty string.
std::optional<std::string> from_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

std::string native_bytes(const fs::path& path) {
#ifdef _WIN32
    const auto u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
#else
    // A POSIX path is a plain run of bytes that need not be UTF-8, which is why paths are written
    // with put_text_field.
    return path.native();
#endif
}

fs::path path_of(const std::string& bytes) {
#ifdef _WIN32
    // Going through u8string makes the bytes count as UTF-8; a plain std::string would be read in
    // the system's code page.
    return fs::path(std::u8string(bytes.begin(), bytes.end()));
#else
    return fs::path(bytes);
#endif
}

// A key and a text that may not be UTF-8: `"key": "…"` or `"key_hex": "…"`.
void put_text_field(std::string& out, std::string_view key, std::string_view text) {
    if (valid_utf8(text)) {
        put_string(out, key);
        out += ':';
        put_string(out, text);
    } else {
        // The key itself tells the reader which form follows: a "path" holding the single byte
        // 0xff is written as "path_hex":"ff".
        put_string(out, std::string(key) + "_hex");
        out += ':';
        put_string(out, hex_of(text));
    }
}

const char* state_name(KeptState s) {
    // These words are part of the file format; renaming one makes files that contain the old word
    // fail to load.
    switch (s) {
        case KeptState::Queued: return "queued";
        case KeptState::Uploading: return "uploading";
        case KeptState::Paused: return "paused";
        case KeptState::Failed: return "failed";
    }
    return "queued";
}

std::optional<KeptState> state_of(std::string_view name) {
    // Searches through state_name, so the words are spelled in one place. A new state must be
    // added to this list too, or a queue holding it could be saved but not loaded.
    for (KeptState s : {KeptState::Queued, KeptState::Uploading, KeptState::Paused, KeptState::Failed}) {
        if (name == state_name(s)) return s;
    }
    return std::nullopt;
}

void put_session(std::string& out, const api::UploadSession& s) {
    out += "{";
    put_text_field(out, "url", s.url);
    out += ',';
    put_text_field(out, "disk_id", s.disk_id);
    out += ',';
    put_text_field(out, "sid", s.sid);
    out += fmt::format(",\"chunk_size\":{},\"accepted\":[", s.chunk_size);
    for (std::size_t i = 0; i < s.accepted.size(); ++i) {
        if (i) out += ',';
        out += fmt::format("{}", s.accepted[i]);
    }
    // Doubled braces are fmt's way to write a single one.
    out += fmt::format(
        "],\"file\":{{\"device\":{},\"inode\":{},\"size\":{},\"mtime_ns\":{}}},\"started\":{},"
        "\"import_sent\":{}}}",
        s.file.device, s.file.inode, s.file.size, s.file.mtime_ns, s.started,
        s.import_sent ? "true" : "false");
}

// ---- reading ----

using simdjson::dom::element;
using simdjson::dom::object;

// Carries the reason a file was refused from any depth of the readers up to decode_queue, the one
// place that catches it.
struct Bad {
    std::string what;
};

element field(const object& o, std::string_view key) {
    element e;
    // simdjson's get returns an error code, so a true condition means failure, here and in the
    // readers below.
    if (o.at_key(key).get(e)) throw Bad{fmt::format("\"{}\" is missing", key)};
    return e;
}

std::uint64_t get_u64(const object& o, std::string_view key) {
    std::uint64_t v = 0;
    // Negative numbers and fractions are refused as well, not converted.
    if (field(o, key).get_uint64().get(v)) throw Bad{fmt::format("\"{}\" is not a count", key)};
    return v;
}

std::int64_t get_i64(const object& o, std::string_view key) {
    std::int64_t v = 0;
    if (field(o, key).get_int64().get(v)) throw Bad{fmt::format("\"{}\" is not a number", key)};
    return v;
}

bool get_bool(const object& o, std::string_view key) {
    bool v = false;
    if (field(o, key).get_bool().get(v)) throw Bad{fmt::format("\"{}\" is not true or false", key)};
    return v;
}

object get_object(const object& o, std::string_view key) {
    object v;
    if (field(o, key).get_object().get(v)) throw Bad{fmt::format("\"{}\" is not an object", key)};
    return v;
}

std::string get_string(const object& o, std::string_view key) {
    std::string_view v;
    if (field(o, key).get_string().get(v)) throw Bad{fmt::format("\"{}\" is not a text", key)};
    // Copied, because the view points into memory of the parser, which is gone once decode_queue
    // returns.
    return std::string(v);
}

// The counterpart of put_text_field.
std::string get_text(const object& o, std::string_view key) {
    element e;
    // The plain key wins when present. Otherwise the _hex key must exist, and it is the one named
    // in the error when both are missing.
    if (!o.at_key(key).get(e)) return get_string(o, key);
    const std::string hex_key = std::string(key) + "_hex";
    auto bytes = from_hex(get_string(o, hex_key));
    if (!bytes) throw Bad{fmt::format("\"{}\" is not hex digits", hex_key)};
    return *bytes;
}

api::UploadSession get_session(const object& o) {
    api::UploadSession s;
    s.url = get_text(o, "url");
    s.disk_id = get_text(o, "disk_id");
    s.sid = get_text(o, "sid");
    s.chunk_size = get_u64(o, "chunk_size");
    simdjson::dom::array accepted;
    if (field(o, "accepted").get_array().get(accepted)) throw Bad{"\"accepted\" is not a list"};
    for (element e : accepted) {
        std::uint64_t offset = 0;
        if (e.get_uint64().get(offset)) throw Bad{"\"accepted\" holds something other than offsets"};
        // Offsets must strictly rise, so duplicates are refused too: in 0, 8, 8 the last one fails
        // because 8 <= 8.
        if (!s.accepted.empty() && offset <= s.accepted.back()) {
            throw Bad{"\"accepted\" is not in ascending order"};
        }
        s.accepted.push_back(offset);
    }
    const object file = get_object(o, "file");
    s.file.device = get_u64(file, "device");
    s.file.inode = get_u64(file, "inode");
    s.file.size = get_u64(file, "size");
    s.file.mtime_ns = get_i64(file, "mtime_ns");
    s.started = get_i64(o, "started");
    s.import_sent = get_bool(o, "import_sent");
    return s;
}

KeptUpload get_upload(const object& o) {
    KeptUpload u;
    u.path = path_of(get_text(o, "path"));
    if (u.path.empty()) throw Bad{"an upload has no path"};
    u.name = get_string(o, "name");
    u.size = get_u64(o, "size");
    u.folder = get_u64(o, "folder");
    u.folder_label = get_string(o, "folder_path");
    u.is_public = get_bool(o, "public");
    const auto state = state_of(get_string(o, "state"));
    if (!state) throw Bad{"an upload's \"state\" is unknown"};
    u.state = *state;
    u.held = get_bool(o, "held");
    u.attempts = get_u64(o, "attempts");
    u.error = get_string(o, "error");
    u.offline = get_bool(o, "offline");
    u.no_folder = get_bool(o, "no_folder");
    element session;
    // Unlike the other keys, "session" may be absent; that and null both leave the upload without
    // a session. Any other value must be a complete session, or the whole file is refused.
    if (!o.at_key("session").get(session) && !session.is_null()) {
        object so;
        if (session.get_object().get(so)) throw Bad{"\"session\" is not an object"};
        u.session = get_session(so);
    }
    return u;
}

}  // namespace

std::optional<fs::path> queue_dir() {
    // No directory at all when the platform names no per-user place for state.
    auto base = store_os::user_state_base();
    if (!base) return std::nullopt;
    return *base / "plim-desktop";
}

std::string queue_file_name(const AccountKey& account) {
    // FNV-1a: stable between runs and builds, unlike std::hash.
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&h](std::string_view text) {
        for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    };
    mix(account.host);
    // The zero byte keeps the two parts apart: without it host "ab" with user "c" and host "a"
    // with user "bc" would give the same name. Its length is passed because a bare "\0" would be
    // taken as an empty text.
    mix(std::string_view("\0", 1));
    mix(account.user);
    return fmt::format("queue-{:016x}.json", h);
}

std::string encode_queue(const KeptQueue& queue) {
    std::string out;
    out += "{\"format\":";
    put_string(out, kFormatName);
    out += fmt::format(",\"version\":{},\"account\":{{", kQueueFormatVersion);
    put_text_field(out, "host", queue.account.host);
    out += ',';
    put_text_field(out, "user", queue.account.user);
    out += fmt::format("}},\"ended_by_quit\":{},\"uploads\":[", queue.ended_by_quit ? "true" : "false");
    for (std::size_t i = 0; i < queue.uploads.size(); ++i) {
        const KeptUpload& u = queue.uploads[i];
        out += i ? ",\n{" : "\n{";
        put_text_field(out, "path", native_bytes(u.path));
        out += ",\"name\":";
        put_string(out, valid_utf8(u.name) ? u.name : std::string("file"));
        out += fmt::format(",\"size\":{},\"folder\":{},\"folder_path\":", u.size, u.folder);
        put_string(out, valid_utf8(u.folder_label) ? u.folder_label : std::string("/"));
        out += fmt::format(",\"public\":{},\"state\":\"{}\",\"held\":{},\"attempts\":{},\"error\":",
                           u.is_public ? "true" : "false", state_name(u.state), u.held ? "true" : "false",
                           u.attempts);
        put_string(out, valid_utf8(u.error) ? u.error : std::string());
        out += fmt::format(",\"offline\":{},\"no_folder\":{},\"session\":", u.offline ? "true" : "false",
                           u.no_folder ? "true" : "false");
        if (u.session) {
            put_session(out, *u.session);
        } else {
            out += "null";
        }
        out += '}';
    }
    out += "\n]}\n";
    return out;
}

tl::expected<KeptQueue, std::string> decode_queue(std::string_view text) {
    simdjson::dom::parser parser;
    // simdjson may read a little past the end of its input, so the text is copied into a buffer
    // with the padding it needs.
    simdjson::padded_string padded(text);
    element doc;
    if (auto err = parser.parse(padded).get(doc)) {
        return tl::make_unexpected(fmt::format("not JSON: {}", simdjson::error_message(err)));
    }
    try {
        object root;
        if (doc.get_object().get(root)) throw Bad{"not a JSON object"};
        // Format and version are checked before anything else, so a file with another layout is
        // refused for that reason and not for some key it lacks.
        if (get_string(root, "format") != kFormatName) throw Bad{"not a transfer queue"};
        const std::uint64_t version = get_u64(root, "version");
        if (version != kQueueFormatVersion) throw Bad{fmt::format("version {} is not known", version)};
        KeptQueue q;
        const object account = get_object(root, "account");
        q.account.host = get_text(account, "host");
        q.account.user = get_text(account, "user");
        q.ended_by_quit = get_bool(root, "ended_by_quit");
        simdjson::dom::array uploads;
        if (field(root, "uploads").get_array().get(uploads)) throw Bad{"\"uploads\" is not a list"};
        for (element e : uploads) {
            object o;
            if (e.get_object().get(o)) throw Bad{"an upload is not an object"};
            // One bad upload throws and refuses the whole file; a partly read queue is never
            // returned.
            q.uploads.push_back(get_upload(o));
        }
        return q;
    } catch (const Bad& bad) {
        return tl::make_unexpected(bad.what);
    }
}

KeptQueue load_queue(const fs::path& dir, const AccountKey& account) {
    const std::string name = queue_file_name(account);
    auto text = store_os::read_small_file(dir / name, kMaxQueueBytes);
    // The read went well but there is no file: the normal state before the first save, so nothing
    // is logged. A file of zero bytes is different; it fails as JSON and is moved aside.
    if (text && !*text) return KeptQueue{account, false, {}};
    std::string problem;
    if (!text) {
        problem = text.error();
    } else if (auto queue = decode_queue(**text); !queue) {
        problem = queue.error();
    } else if (queue->account != account) {
        // The file name is only a hash of the account, so the account stored inside has the last
        // word on whose uploads these are.
        problem = "it belongs to another account";
    } else {
        return std::move(*queue);
    }
    auto log = named_logger("plim_desktop::store");
    const std::string aside = name + ".broken";
    // Moved out of the way so that the next save does not overwrite it; an earlier .broken file of
    // the same account is replaced. If the move fails, the log gets both reasons and loading still
    // goes on with an empty queue.
    if (auto moved = store_os::move_aside(dir, name, aside); !moved) {
        log->warn("cannot read the transfer queue {}: {}; {}", store_os::path_text(dir / name), problem,
                  moved.error());
    } else {
        log->warn("cannot read the transfer queue {}: {}; kept as {}", store_os::path_text(dir / name),
                  problem, aside);
    }
    return KeptQueue{account, false, {}};
}

tl::expected<void, std::string> save_queue(const fs::path& dir, const KeptQueue& queue,
                                           const SaveStepHook& at_step) {
    std::error_code ec;
    // An existing directory is not an error here.
    fs::create_directories(dir, ec);
    if (ec) {
        return tl::make_unexpected(
            fmt::format("cannot make {}: {}", store_os::path_text(dir), ec.message()));
    }
    const std::string name = queue_file_name(queue.account);
    // Temporaries of writes killed before their rename go once they are old.
    store_os::remove_stale_temporaries(dir, name, std::chrono::seconds(60));
    // A failure before the rename leaves the previous queue file as it was, and its error text
    // goes to the caller unchanged.
    return store_os::replace_file(dir, name, encode_queue(queue), at_step);
}

}  // namespace plim::app
