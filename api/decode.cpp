/*
 * Decodes JSON answers into records, or into the error that explains why there is none.
 * decode_answer first tries a single on-demand pass, which yields a complete record or nothing;
 * when it yields nothing, the same body is parsed again by the DOM path, which applies the
 * reference rules and words the error. Both paths store values through the same Record tables,
 * with overloads of read chosen by the JSON value type and the field type. Parsers and the padded
 * buffer are kept per thread, so a parsed DOM value must be used up before the next parse on that
 * thread.
 */
#include "api/decode.hpp"

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <simdjson.h>

namespace plim::api {
namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

// Decoder failures carry only their message; the caller wraps it in Unexpected.
using Status = tl::expected<void, std::string>;

// A short description of a JSON value for type errors ("string \"12\"").
std::string describe(element value) {
    // The unchecked getters below are valid because each case has just established the type.
    switch (value.type()) {
        case element_type::NULL_VALUE:
            return "null";
        case element_type::BOOL:
            return fmt::format("boolean `{}`", bool(value.get_bool().value_unsafe()));
        case element_type::INT64:
            return fmt::format("integer `{}`", value.get_int64().value_unsafe());
        case element_type::UINT64:
            return fmt::format("integer `{}`", value.get_uint64().value_unsafe());
        case element_type::DOUBLE:
            return fmt::format("floating point `{}`", value.get_double().value_unsafe());
        case element_type::STRING: {
            std::string_view s = value.get_string().value_unsafe();
            if (s.size() > 40) {
                // If bytes 39 to 41 hold one three-byte character, byte 40 is a continuation byte,
                // so the cut moves back to 39 and drops that character whole.
                std::size_t cut = 40;
                // Never cut a UTF-8 sequence in half: the message may be shown.
                while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
                return fmt::format("string \"{}...\"", s.substr(0, cut));
            }
            return fmt::format("string \"{}\"", s);
        }
        case element_type::ARRAY:
            return "sequence";
        case element_type::OBJECT:
            return "map";
    }
    return "value";
}

// For example, the string "12" in a numeric field gives: invalid type: string "12", expected u64
// (field `size`).
tl::unexpected<std::string> type_error(element value, std::string_view expected,
                                       std::string_view field) {
    return tl::unexpected(fmt::format("invalid type: {}, expected {} (field `{}`)", describe(value),
                                      expected, field));
}

// The DOM parser reports an integer as INT64 when it fits and as UINT64 above that range, so 42
// takes the second case and 9223372036854775808 the first. A number written as 5.0 is a double and
// is refused.
Status read(element value, std::uint64_t& out, std::string_view field) {
    switch (value.type()) {
        case element_type::UINT64:
            out = value.get_uint64().value_unsafe();
            return {};
        case element_type::INT64: {
            std::int64_t v = value.get_int64().value_unsafe();
            // Without this check the cast would turn -1 into 18446744073709551615.
            if (v < 0) {
                return tl::unexpected(fmt::format(
                    "invalid value: integer `{}`, expected u64 (field `{}`)", v, field));
            }
            out = static_cast<std::uint64_t>(v);
            return {};
        }
        default:
            return type_error(value, "u64", field);
    }
}

// Whole numbers are accepted too, so a balance sent as 5 reads as 5.0. Integers beyond 2^53 may be
// rounded to the nearest double.
Status read(element value, double& out, std::string_view field) {
    switch (value.type()) {
        case element_type::DOUBLE:
            out = value.get_double().value_unsafe();
            return {};
        case element_type::INT64:
            out = double(value.get_int64().value_unsafe());
            return {};
        case element_type::UINT64:
            out = double(value.get_uint64().value_unsafe());
            return {};
        default:
            return type_error(value, "f64", field);
    }
}

// No conversion is attempted: 1, 0 and "true" are type errors.
Status read(element value, bool& out, std::string_view field) {
    if (value.type() != element_type::BOOL) return type_error(value, "a boolean", field);
    out = value.get_bool().value_unsafe();
    return {};
}

Status read(element value, std::string& out, std::string_view field) {
    if (value.type() != element_type::STRING) return type_error(value, "a string", field);
    // The text lies in the parser's buffer, which the next parse on this thread reuses, so the
    // record takes its own copy.
    out.assign(value.get_string().value_unsafe());
    return {};
}

// Keys are short: a plain loop beats a call to memcmp.
inline bool same_key(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

// Index of key in names, or -1 when the record does not list it.
template <std::size_t N>
int field_index(std::string_view key, const std::string_view (&names)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        if (same_key(names[i], key)) return int(i);
    }
    return -1;
}

// Walks the object once: unknown keys are skipped, a repeated listed key is
// an error, and every listed key is handed to set(index, value). Afterwards
// the required keys (a bit mask over names) must all have been seen.
template <std::size_t N, class Set>
Status for_fields(object obj, const std::string_view (&names)[N], std::uint32_t required,
                  Set&& set) {
    // The seen and required masks have 32 bits, one for each name; a longer table would shift past
    // them.
    static_assert(N <= 32);
    std::uint32_t seen = 0;
    std::size_t next = 0;  // answers usually list keys in the record's order: try that one first
    for (simdjson::dom::key_value_pair field : obj) {
        // After "id" at index 0 the guess is index 1, so an answer in table order needs one
        // comparison per listed key. A wrong guess costs a full search, not a wrong result, and
        // unknown keys leave the guess as it was.
        int i = next < N && same_key(names[next], field.key) ? int(next)
                                                             : field_index(field.key, names);
        if (i < 0) continue;
        next = std::size_t(i) + 1;
        std::uint32_t bit = std::uint32_t(1) << i;
        if (seen & bit) return tl::unexpected(fmt::format("duplicate field `{}`", names[i]));
        seen |= bit;
        // The first failure ends the walk and leaves the record half filled, so callers must drop
        // it on error.
        if (Status s = set(i, field.value); !s) return s;
    }
    // With required 0b101 and seen 0b001 the difference is 0b100, and names[2] is reported. When
    // more are missing, the one with the lowest index is named.
    std::uint32_t missing = required & ~seen;
    if (missing) {
        for (std::size_t i = 0; i < N; ++i) {
            if (missing & (std::uint32_t(1) << i)) {
                return tl::unexpected(fmt::format("missing field `{}`", names[i]));
            }
        }
    }
    return {};
}

namespace od = simdjson::ondemand;
using Fast = bool;  // false: leave the answer to the DOM path

// The on-demand overloads of read report no reason for failing: false just means that the DOM path
// must decide. simdjson's get returns an error code that is zero on success, hence the negations.
Fast read(od::value v, std::uint64_t& out, std::string_view) {
    od::json_type t;
    od::number_type nt;
    if (v.type().get(t) || t != od::json_type::number || v.get_number_type().get(nt)) return false;
    // Small integers report as signed; get_uint64 refuses a minus sign, so
    // negative numbers and "-0" go to the reference path, as do fractions.
    if (nt != od::number_type::unsigned_integer && nt != od::number_type::signed_integer)
        return false;
    return !v.get_uint64().get(out);
}

// The on-demand reader of simdjson 3.0 gets decimals with more than 19
// significant digits wrong (-0.03842337203685477580833 came back as
// -5.4e-05); those go to the DOM path, which reads them right.
bool long_mantissa(std::string_view token) {
    // Leading zeros count as well, which at worst sends a harmless number to the slower path. The
    // number quoted above has 24 digits before any exponent, so it is diverted; exponent digits do
    // not count.
    std::size_t digits = 0;
    for (char c : token) {
        if (c == 'e' || c == 'E') break;
        digits += c >= '0' && c <= '9';
    }
    return digits > 19;
}

Fast read(od::value v, double& out, std::string_view) {
    od::json_type t;
    od::number_type nt;
    if (v.type().get(t) || t != od::json_type::number || v.get_number_type().get(nt)) return false;
    // A whole number such as 5 is left to the DOM path, which converts it to a double.
    if (nt != od::number_type::floating_point_number) return false;
    if (long_mantissa(v.raw_json_token())) return false;
    return !v.get_double().get(out);
}

Fast read(od::value v, bool& out, std::string_view) {
    od::json_type t;
    if (v.type().get(t) || t != od::json_type::boolean) return false;
    return !v.get_bool().get(out);
}

Fast read(od::value v, std::string& out, std::string_view) {
    od::json_type t;
    std::string_view text;
    if (v.type().get(t) || t != od::json_type::string || v.get_string().get(text)) return false;
    // The view points into the parser's string buffer, so the text is copied out at once.
    out.assign(text);
    return true;
}

// Declared ahead because the vector reader calls it for record items, while records hold vectors
// in turn. Overload resolution prefers the plain scalar readers, then the vector template, and
// comes here for the rest.
template <class T>
Fast read(od::value v, T& out, std::string_view field);

template <class T>
Fast read(od::value v, std::vector<T>& out, std::string_view field) {
    od::json_type t;
    od::array items;
    if (v.type().get(t) || t != od::json_type::array || v.get_array().get(items)) return false;
    // Items are read in place as they stream past. There is no reserve as in the DOM version,
    // because this reader does not know the count without scanning the array first.
    out.clear();
    for (auto item : items) {
        od::value element;
        if (std::move(item).get(element)) return false;
        // The item is added before it is read so that its fields are filled where they will stay.
        // After a failure the vector keeps a partial item, and the whole record is discarded.
        out.emplace_back();
        if (!read(element, out.back(), field)) return false;
    }
    return true;
}

// Each record: its JSON keys in field order, the required ones as a bit
// mask, and how a value is stored. `set` is generic over the JSON value type
// so that the DOM and the on-demand readers share one table.
template <class T>
struct Record;

// Declared here because decoding is mutually recursive: a record's fields may be vectors, whose
// items are records again.
template <class T>
Status decode(object obj, T& out);

template <class T>
Status read(element value, T& out, std::string_view field);

template <class T>
Status read(element value, std::vector<T>& out, std::string_view field) {
    // A null is not taken as an empty list; it is a type error like any other non-array.
    if (value.type() != element_type::ARRAY) return type_error(value, "a sequence", field);
    array items = value.get_array().value_unsafe();
    out.clear();
    // The size is just a hint here: simdjson caps the count it reports for very large arrays, and
    // the vector grows as needed beyond it.
    out.reserve(items.size());
    for (element item : items) {
        out.emplace_back();
        if (Status s = read(item, out.back(), field); !s) return s;
    }
    return {};
}

// `kind` names the record in type errors and is needed where a record is nested in another. Tables
// without it serve records decoded from the root object.
template <>
struct Record<Folder> {
    static constexpr std::string_view kind = "struct Folder";
    static constexpr std::string_view names[] = {"id",   "name",  "parent_id",
                                                 "link", "items", "size"};
    // Bit i stands for names[i], so 0b11 requires "id" and "name". Reordering the names means
    // changing this mask and the cases in set as well.
    static constexpr std::uint32_t required = 0b11;
    template <class V>
    static auto set(Folder& out, int i, V v) {
        // The index comes from a lookup in names, so the default case can only be the last name. A
        // name added at the end needs the present default turned into a numbered case.
        switch (i) {
            case 0:
                return read(v, out.id, names[i]);
            case 1:
                return read(v, out.name, names[i]);
            case 2:
                return read(v, out.parent_id, names[i]);
            case 3:
                return read(v, out.link, names[i]);
            case 4:
                return read(v, out.items, names[i]);
            default:
                return read(v, out.size, names[i]);
        }
    }
};

template <>
struct Record<File> {
    static constexpr std::string_view kind = "struct File";
    static constexpr std::string_view names[] = {"id",        "folder_id", "name",   "size",
                                                 "downloads", "created",   "public", "link",
                                                 "length",    "ready"};
    // Bits 0 and 2 require "id" and "name"; "folder_id" at index 1 may be absent.
    static constexpr std::uint32_t required = 0b101;
    template <class V>
    static auto set(File& out, int i, V v) {
        switch (i) {
            case 0:
                return read(v, out.id, names[i]);
            case 1:
                return read(v, out.folder_id, names[i]);
            case 2:
                return read(v, out.name, names[i]);
            case 3:
                return read(v, out.size, names[i]);
            case 4:
                return read(v, out.downloads, names[i]);
            case 5:
                return read(v, out.created, names[i]);
            case 6:
                return read(v, out.is_public, names[i]);
            case 7:
                return read(v, out.link, names[i]);
            case 8:
                return read(v, out.length, names[i]);
            default:
                return read(v, out.ready, names[i]);
        }
    }
};

template <>
struct Record<Listing> {
    static constexpr std::string_view names[] = {"folders", "files"};
    // Nothing is required, so a successful answer with neither list still decodes, leaving both
    // fields as the record initialises them.
    static constexpr std::uint32_t required = 0;
    template <class V>
    static auto set(Listing& out, int i, V v) {
        if (i == 0) return read(v, out.folders, names[i]);
        return read(v, out.files, names[i]);
    }
};

template <>
struct Record<FolderTree> {
    static constexpr std::string_view names[] = {"folders"};
    static constexpr std::uint32_t required = 0;
    template <class V>
    static auto set(FolderTree& out, int i, V v) {
        // With one name in the table, the index can only be 0.
        return read(v, out.folders, names[i]);
    }
};

template <>
struct Record<Session> {
    static constexpr std::string_view names[] = {"session_id", "site_name", "max_upload_filesize"};
    // The session id must be present, since sign-in stores it as the token for later requests.
    static constexpr std::uint32_t required = 0b1;
    template <class V>
    static auto set(Session& out, int i, V v) {
        switch (i) {
            case 0:
                return read(v, out.session_id, names[i]);
            case 1:
                return read(v, out.site_name, names[i]);
            default:
                return read(v, out.max_upload_filesize, names[i]);
        }
    }
};

template <>
struct Record<Stat> {
    static constexpr std::string_view names[] = {"balance", "space_used", "space_total"};
    // Absent figures are not an error; those fields keep the values a new Stat starts with.
    static constexpr std::uint32_t required = 0;
    template <class V>
    static auto set(Stat& out, int i, V v) {
        switch (i) {
            case 0:
                return read(v, out.balance, names[i]);
            case 1:
                return read(v, out.space_used, names[i]);
            default:
                return read(v, out.space_total, names[i]);
        }
    }
};

template <>
struct Record<UploadTarget> {
    static constexpr std::string_view names[] = {"url", "sess_id", "disk_id"};
    // Only "url" is required; an answer without "sess_id" or "disk_id" is still accepted.
    static constexpr std::uint32_t required = 0b1;
    template <class V>
    static auto set(UploadTarget& out, int i, V v) {
        switch (i) {
            case 0:
                return read(v, out.url, names[i]);
            case 1:
                return read(v, out.sess_id, names[i]);
            default:
                return read(v, out.disk_id, names[i]);
        }
    }
};

template <>
struct Record<Links> {
    static constexpr std::string_view names[] = {"links"};
    static constexpr std::uint32_t required = 0;
    template <class V>
    static auto set(Links& out, int i, V v) {
        // The items are plain strings, so the vector reader picks the string overload and one
        // non-string item fails the answer.
        return read(v, out.links, names[i]);
    }
};

template <class T>
Status read(element value, T& out, std::string_view field) {
    if (value.type() != element_type::OBJECT) return type_error(value, Record<T>::kind, field);
    return decode(value.get_object().value_unsafe(), out);
}

template <class T>
Status decode(object obj, T& out) {
    // The lambda binds the record, so the walk over keys, duplicates and missing fields stays
    // independent of its type.
    return for_fields(obj, Record<T>::names, Record<T>::required,
                      [&](int i, element v) { return Record<T>::set(out, i, v); });
}

// ---------------------------------------------------------------------------
// Fast path. Large answers (folder listings) are read with simdjson's
// on-demand reader in a single pass that visits and checks every value. It
// only ever returns a record; any doubt (an error, a number it does not take
// as is, a non-success answer) sends the answer to the DOM path below, which
// is the reference for every rule and gives the exact error.

// Visits a value that no record field takes, so that it is checked as
// strictly as the DOM parser would.
Fast validate(od::value v, int depth) {
    // Bounds the recursion, and with it the stack. Deeper nesting is not judged here but handed to
    // the DOM path.
    if (depth > 256) return false;
    od::json_type t;
    if (v.type().get(t)) return false;
    switch (t) {
        case od::json_type::object: {
            od::object obj;
            if (v.get_object().get(obj)) return false;
            for (auto field : obj) {
                od::field f;
                std::string_view key;
                // Unescaping the key is also what checks its escapes, so it is done even though
                // the text is not used.
                if (std::move(field).get(f) || f.unescaped_key().get(key)) return false;
                if (!validate(f.value(), depth + 1)) return false;
            }
            return true;
        }
        case od::json_type::array: {
            od::array items;
            if (v.get_array().get(items)) return false;
            for (auto item : items) {
                od::value element;
                if (std::move(item).get(element) || !validate(element, depth + 1)) return false;
            }
            return true;
        }
        case od::json_type::number: {
            od::number_type nt;
            if (v.get_number_type().get(nt)) return false;
            // Each number is parsed as the type it reports, so that a malformed or out-of-range
            // one is noticed even though its value is dropped.
            if (nt == od::number_type::unsigned_integer) {
                std::uint64_t x;
                return !v.get_uint64().get(x);
            }
            if (nt == od::number_type::signed_integer) {
                std::int64_t x;
                return !v.get_int64().get(x);
            }
            double x;
            return !v.get_double().get(x);
        }
        case od::json_type::string: {
            std::string_view x;
            return !v.get_string().get(x);
        }
        case od::json_type::boolean: {
            bool x;
            return !v.get_bool().get(x);
        }
        case od::json_type::null: {
            bool is_null = false;
            // A token that merely begins like null must not pass, so both a clean read and a true
            // result are needed.
            return !v.is_null().get(is_null) && is_null;
        }
    }
    return false;
}

// One object's fields: listed keys are stored (once each), `extra` may claim
// other keys, everything else is validated and ignored.
template <class T, class Extra>
Fast fast_fields(od::object obj, T& out, Extra&& extra) {
    // The same rules as for_fields, but a duplicate, a missing field or a bad value just returns
    // false. The DOM path then finds the problem again and words it.
    constexpr auto& names = Record<T>::names;
    constexpr std::size_t N = std::size(names);
    std::uint32_t seen = 0;
    std::size_t next = 0;
    for (auto field : obj) {
        od::field f;
        if (std::move(field).get(f)) return false;
        // Compare the raw key first: it matches a name only when it is exactly
        // that name (names have no escapes). Anything else is unescaped, which
        // also checks it, and looked up again.
        od::raw_json_string raw = f.key();
        int i = -1;
        // Same guess as in for_fields: the name after the last match is tried first.
        if (next < N && raw.unsafe_is_equal(names[next])) {
            i = int(next);
        } else {
            for (std::size_t j = 0; j < N; ++j) {
                if (raw.unsafe_is_equal(names[j])) {
                    i = int(j);
                    break;
                }
            }
        }
        std::string_view key;
        if (i < 0) {
            if (f.unescaped_key().get(key)) return false;
            i = field_index(key, names);
        }
        if (i < 0) {
            // The contract of `extra`: negative gives up, 1 means that the value was read and
            // checked, and 0 means that it is unclaimed. With 0 the value must not have been
            // consumed, since validate reads it next; looking at its type is allowed.
            int claimed = extra(key, f.value());
            if (claimed < 0) return false;
            if (claimed == 0 && !validate(f.value(), 1)) return false;
            continue;
        }
        next = std::size_t(i) + 1;
        std::uint32_t bit = std::uint32_t(1) << i;
        if (seen & bit) return false;
        seen |= bit;
        if (!Record<T>::set(out, i, f.value())) return false;
    }
    return (Record<T>::required & ~seen) == 0;
}

template <class T>
Fast read(od::value v, T& out, std::string_view) {
    od::json_type t;
    od::object obj;
    if (v.type().get(t) || t != od::json_type::object || v.get_object().get(obj)) return false;
    // Nested records claim no extra keys, so an "ok" or "error" inside a folder is an ordinary
    // unknown field.
    return fast_fields(obj, out, [](std::string_view, od::value) { return 0; });
}

// A successful answer decoded in one pass, or nothing.
template <class T>
std::optional<T> fast_decode(long status, const char* data, std::size_t size,
                             std::size_t capacity) {
    // Outside 200 to 299 the result is an error in any case, and wording it is the DOM path's
    // work.
    if (status < 200 || status > 299) return std::nullopt;
    thread_local od::parser parser;
    od::document doc;
    // On-demand parsing reads past the end of the text, so capacity must cover size plus
    // simdjson's padding. Both callers make sure of that.
    if (parser.iterate(data, size, capacity).get(doc)) return std::nullopt;
    od::object root;
    if (doc.get_object().get(root)) return std::nullopt;
    // Only the first "ok" and "error" count, as in the DOM path's lookups.
    bool ok_seen = false, ok_true = false, error_seen = false;
    T out;
    // Handles the answer's envelope in the same pass as the record. A repeated "ok" or "error"
    // falls through to the final return and is merely validated.
    bool fine = fast_fields(root, out, [&](std::string_view key, od::value v) -> int {
        if (key == "ok" && !ok_seen) {
            ok_seen = true;
            od::json_type t;
            // An "ok" that is not a boolean gives up at once. A false one lets the pass go on, and
            // the check after the loop rejects it.
            if (v.type().get(t) || t != od::json_type::boolean || v.get_bool().get(ok_true))
                return -1;
            return 1;
        }
        if (key == "error" && !error_seen) {
            error_seen = true;
            od::json_type t;
            if (v.type().get(t)) return -1;
            // An "error" of another type, such as null, is no error text, so it is validated and
            // otherwise ignored.
            if (t != od::json_type::string) return 0;
            std::string_view text;
            // An expired session overrides even a true "ok", as in accept. Any other error text
            // beside a true "ok" does not stop the record from being returned.
            if (v.get_string().get(text) || text.starts_with("Session expired")) return -1;
            return 1;
        }
        return 0;
    });
    // Nothing may follow the object.
    if (!fine || !ok_true || doc.current_location().error() != simdjson::OUT_OF_BOUNDS)
        return std::nullopt;
    return out;
}

// The parser keeps its buffers between answers on the same thread; the result
// depends only on the input.
simdjson::dom::parser& thread_parser() {
    // Elements returned by a parse point into this parser and die with its next parse. Accepting
    // and decoding one answer must therefore finish before another is parsed on the same thread.
    thread_local simdjson::dom::parser parser;
    return parser;
}

// The order of checks decides the error: unreadable JSON comes first whatever the status, then
// 401, then the session text, then success, then the site's own message. On success the returned
// object still belongs to the thread's parser.
ApiResult<object> accept(long status, simdjson::simdjson_result<element> parsed) {
    element root;
    if (auto err = std::move(parsed).get(root)) {
        return tl::unexpected(ApiError::unexpected(simdjson::error_message(err)));
    }
    if (status == 401) return tl::unexpected(ApiError::session_expired());
    if (root.type() == element_type::OBJECT) {
        object obj = root.get_object().value_unsafe();
        element error;
        bool has_error_text =
            !obj.at_key("error").get(error) && error.type() == element_type::STRING;
        std::string_view error_text = has_error_text ? error.get_string().value_unsafe() : "";
        if (has_error_text && error_text.starts_with("Session expired")) {
            return tl::unexpected(ApiError::session_expired());
        }
        element ok;
        // Success needs both a literal true and a 2xx status. A 500 carrying {"ok":true} fails
        // and, having no error text, is reported as "HTTP 500".
        if (!obj.at_key("ok").get(ok) && ok.type() == element_type::BOOL &&
            ok.get_bool().value_unsafe() && status >= 200 && status <= 299) {
            return obj;
        }
        if (has_error_text) return tl::unexpected(ApiError::api(std::string(error_text)));
    }
    // Also reached for valid JSON whose root is not an object, and for an object with neither a
    // true "ok" nor an error text: {} with status 200 gives "HTTP 200".
    return tl::unexpected(ApiError::api(fmt::format("HTTP {}", status)));
}

simdjson::simdjson_result<element> parse(std::string_view body) {
    // A view says nothing about the bytes behind it, so the last argument tells simdjson to copy
    // the text into a padded buffer of its own.
    return thread_parser().parse(body.data(), body.size(), true);
}

simdjson::simdjson_result<element> parse(const std::string& body) {
    // Given a std::string, simdjson can see the spare capacity and copies only when the padding
    // does not fit.
    return thread_parser().parse(body);
}

// Body stays a template parameter so that a string and a view each reach their own parse overload.
template <class T, class Body>
ApiResult<T> decode_reference(long status, const Body& body) {
    auto accepted = accept(status, parse(body));
    if (!accepted) return tl::unexpected(std::move(accepted.error()));
    T out;
    // The decoder's plain message becomes an Unexpected error here: the site reported success, but
    // the record does not fit.
    if (Status s = decode(*accepted, out); !s) {
        return tl::unexpected(ApiError::unexpected(std::move(s.error())));
    }
    return out;
}

}  // namespace

// For operations without a record: the envelope is judged by the same rules, and the other fields
// are not looked at.
ApiResult<void> accept_answer(long status, std::string_view body) {
    auto accepted = accept(status, parse(body));
    if (!accepted) return tl::unexpected(std::move(accepted.error()));
    return {};
}

ApiResult<void> accept_answer(long status, const std::string& body) {
    auto accepted = accept(status, parse(body));
    if (!accepted) return tl::unexpected(std::move(accepted.error()));
    return {};
}

template <class T>
ApiResult<T> decode_answer(long status, std::string_view body) {
    // The on-demand reader needs padding after the bytes: copy into a padded buffer.
    thread_local std::string padded;
    // Reserving before the assignment guarantees room for the padding, and assign does not give
    // the capacity back. The buffer stays with the thread, so later answers of similar size need
    // no new allocation.
    padded.reserve(body.size() + simdjson::SIMDJSON_PADDING);
    padded.assign(body);
    if (auto fast = fast_decode<T>(status, padded.data(), padded.size(), padded.capacity())) {
        return std::move(*fast);
    }
    // The fallback parses the caller's body from the start, so nothing of the abandoned fast
    // attempt carries over.
    return decode_reference<T>(status, body);
}

template <class T>
ApiResult<T> decode_answer(long status, const std::string& body) {
    // A string with enough spare capacity is read where it lies, which spares copying a large
    // listing.
    if (body.capacity() >= body.size() + simdjson::SIMDJSON_PADDING) {
        if (auto fast = fast_decode<T>(status, body.data(), body.size(), body.capacity())) {
            return std::move(*fast);
        }
        return decode_reference<T>(status, body);
    }
    // The explicit view selects the copying overload; passing the string itself would call this
    // function again without end.
    return decode_answer<T>(status, std::string_view(body));
}

namespace detail {
// Skips the fast pass, so its results can be compared with those of decode_answer, which should
// agree for every body.
template <class T>
ApiResult<T> decode_answer_reference(long status, std::string_view body) {
    return decode_reference<T>(status, body);
}
}  // namespace detail

// The templates are defined in this source file, so other files can link only against the types
// instantiated here. A new record needs its Record table and a line in the list below.
#define PLIM_DECODE_INSTANCE(T)                                       \
    template ApiResult<T> decode_answer<T>(long, std::string_view);   \
    template ApiResult<T> decode_answer<T>(long, const std::string&); \
    template ApiResult<T> detail::decode_answer_reference<T>(long, std::string_view);

// Folder is listed for itself as well as inside listings, because creating a folder returns one as
// the root object.
PLIM_DECODE_INSTANCE(Folder)
PLIM_DECODE_INSTANCE(File)
PLIM_DECODE_INSTANCE(Listing)
PLIM_DECODE_INSTANCE(FolderTree)
PLIM_DECODE_INSTANCE(Session)
PLIM_DECODE_INSTANCE(Stat)
PLIM_DECODE_INSTANCE(UploadTarget)
PLIM_DECODE_INSTANCE(Links)

#undef PLIM_DECODE_INSTANCE

}  // namespace plim::api
