#include "api/decode.hpp"

#include <cstdint>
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
    switch (value.type()) {
        case element_type::NULL_VALUE: return "null";
        case element_type::BOOL: return fmt::format("boolean `{}`", bool(value.get_bool().value_unsafe()));
        case element_type::INT64: return fmt::format("integer `{}`", value.get_int64().value_unsafe());
        case element_type::UINT64: return fmt::format("integer `{}`", value.get_uint64().value_unsafe());
        case element_type::DOUBLE: return fmt::format("floating point `{}`", value.get_double().value_unsafe());
        case element_type::STRING: {
            std::string_view s = value.get_string().value_unsafe();
            if (s.size() > 40) {
                std::size_t cut = 40;
                // Never cut a UTF-8 sequence in half: the message may be shown.
                while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
                return fmt::format("string \"{}...\"", s.substr(0, cut));
            }
            return fmt::format("string \"{}\"", s);
        }
        case element_type::ARRAY: return "sequence";
        case element_type::OBJECT: return "map";
    }
    return "value";
}

tl::unexpected<std::string> type_error(element value, std::string_view expected, std::string_view field) {
    return tl::unexpected(
        fmt::format("invalid type: {}, expected {} (field `{}`)", describe(value), expected, field));
}

Status read(element value, std::uint64_t& out, std::string_view field) {
    switch (value.type()) {
        case element_type::UINT64: out = value.get_uint64().value_unsafe(); return {};
        case element_type::INT64: {
            std::int64_t v = value.get_int64().value_unsafe();
            if (v < 0) {
                return tl::unexpected(
                    fmt::format("invalid value: integer `{}`, expected u64 (field `{}`)", v, field));
            }
            out = static_cast<std::uint64_t>(v);
            return {};
        }
        default: return type_error(value, "u64", field);
    }
}

Status read(element value, double& out, std::string_view field) {
    switch (value.type()) {
        case element_type::DOUBLE: out = value.get_double().value_unsafe(); return {};
        case element_type::INT64: out = double(value.get_int64().value_unsafe()); return {};
        case element_type::UINT64: out = double(value.get_uint64().value_unsafe()); return {};
        default: return type_error(value, "f64", field);
    }
}

Status read(element value, bool& out, std::string_view field) {
    if (value.type() != element_type::BOOL) return type_error(value, "a boolean", field);
    out = value.get_bool().value_unsafe();
    return {};
}

Status read(element value, std::string& out, std::string_view field) {
    if (value.type() != element_type::STRING) return type_error(value, "a string", field);
    out.assign(value.get_string().value_unsafe());
    return {};
}

// Index of key in names, or -1 when the record does not list it.
template <std::size_t N>
int field_index(std::string_view key, const std::string_view (&names)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == key) return int(i);
    }
    return -1;
}

// Walks the object once: unknown keys are skipped, a repeated listed key is
// an error, and every listed key is handed to set(index, value). Afterwards
// the required keys (a bit mask over names) must all have been seen.
template <std::size_t N, class Set>
Status for_fields(object obj, const std::string_view (&names)[N], std::uint32_t required, Set&& set) {
    static_assert(N <= 32);
    std::uint32_t seen = 0;
    for (simdjson::dom::key_value_pair field : obj) {
        int i = field_index(field.key, names);
        if (i < 0) continue;
        std::uint32_t bit = std::uint32_t(1) << i;
        if (seen & bit) return tl::unexpected(fmt::format("duplicate field `{}`", names[i]));
        seen |= bit;
        if (Status s = set(i, field.value); !s) return s;
    }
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

template <class T>
Status decode(object obj, T& out);

template <class T>
constexpr std::string_view record_name();
template <> constexpr std::string_view record_name<Folder>() { return "struct Folder"; }
template <> constexpr std::string_view record_name<File>() { return "struct File"; }

template <class T>
Status read(element value, T& out, std::string_view field) {
    if (value.type() != element_type::OBJECT) return type_error(value, record_name<T>(), field);
    return decode(value.get_object().value_unsafe(), out);
}

template <class T>
Status read(element value, std::vector<T>& out, std::string_view field) {
    if (value.type() != element_type::ARRAY) return type_error(value, "a sequence", field);
    array items = value.get_array().value_unsafe();
    out.clear();
    out.reserve(items.size());
    for (element item : items) {
        out.emplace_back();
        if (Status s = read(item, out.back(), field); !s) return s;
    }
    return {};
}

template <>
Status decode(object obj, Folder& out) {
    static constexpr std::string_view names[] = {"id", "name", "parent_id", "link", "items", "size"};
    return for_fields(obj, names, 0b11, [&](int i, element v) -> Status {
        switch (i) {
            case 0: return read(v, out.id, names[i]);
            case 1: return read(v, out.name, names[i]);
            case 2: return read(v, out.parent_id, names[i]);
            case 3: return read(v, out.link, names[i]);
            case 4: return read(v, out.items, names[i]);
            default: return read(v, out.size, names[i]);
        }
    });
}

template <>
Status decode(object obj, File& out) {
    static constexpr std::string_view names[] = {"id",      "folder_id", "name", "size",   "downloads",
                                                  "created", "public",    "link", "length", "ready"};
    return for_fields(obj, names, 0b101, [&](int i, element v) -> Status {
        switch (i) {
            case 0: return read(v, out.id, names[i]);
            case 1: return read(v, out.folder_id, names[i]);
            case 2: return read(v, out.name, names[i]);
            case 3: return read(v, out.size, names[i]);
            case 4: return read(v, out.downloads, names[i]);
            case 5: return read(v, out.created, names[i]);
            case 6: return read(v, out.is_public, names[i]);
            case 7: return read(v, out.link, names[i]);
            case 8: return read(v, out.length, names[i]);
            default: return read(v, out.ready, names[i]);
        }
    });
}

template <>
Status decode(object obj, Listing& out) {
    static constexpr std::string_view names[] = {"folders", "files"};
    return for_fields(obj, names, 0, [&](int i, element v) -> Status {
        if (i == 0) return read(v, out.folders, names[i]);
        return read(v, out.files, names[i]);
    });
}

template <>
Status decode(object obj, FolderTree& out) {
    static constexpr std::string_view names[] = {"folders"};
    return for_fields(obj, names, 0,
                      [&](int i, element v) -> Status { return read(v, out.folders, names[i]); });
}

template <>
Status decode(object obj, Session& out) {
    static constexpr std::string_view names[] = {"session_id", "site_name", "max_upload_filesize"};
    return for_fields(obj, names, 0b1, [&](int i, element v) -> Status {
        switch (i) {
            case 0: return read(v, out.session_id, names[i]);
            case 1: return read(v, out.site_name, names[i]);
            default: return read(v, out.max_upload_filesize, names[i]);
        }
    });
}

template <>
Status decode(object obj, Stat& out) {
    static constexpr std::string_view names[] = {"balance", "space_used", "space_total"};
    return for_fields(obj, names, 0, [&](int i, element v) -> Status {
        switch (i) {
            case 0: return read(v, out.balance, names[i]);
            case 1: return read(v, out.space_used, names[i]);
            default: return read(v, out.space_total, names[i]);
        }
    });
}

template <>
Status decode(object obj, UploadTarget& out) {
    static constexpr std::string_view names[] = {"url", "sess_id", "disk_id"};
    return for_fields(obj, names, 0b1, [&](int i, element v) -> Status {
        switch (i) {
            case 0: return read(v, out.url, names[i]);
            case 1: return read(v, out.sess_id, names[i]);
            default: return read(v, out.disk_id, names[i]);
        }
    });
}

template <>
Status decode(object obj, Links& out) {
    static constexpr std::string_view names[] = {"links"};
    return for_fields(obj, names, 0,
                      [&](int i, element v) -> Status { return read(v, out.links, names[i]); });
}

// The parser keeps its buffers between answers on the same thread; the result
// depends only on the input.
simdjson::dom::parser& thread_parser() {
    thread_local simdjson::dom::parser parser;
    return parser;
}

ApiResult<object> accept(long status, simdjson::simdjson_result<element> parsed) {
    element root;
    if (auto err = std::move(parsed).get(root)) {
        return tl::unexpected(ApiError::unexpected(simdjson::error_message(err)));
    }
    if (status == 401) return tl::unexpected(ApiError::session_expired());
    if (root.type() == element_type::OBJECT) {
        object obj = root.get_object().value_unsafe();
        element error;
        bool has_error_text = !obj.at_key("error").get(error) && error.type() == element_type::STRING;
        std::string_view error_text = has_error_text ? error.get_string().value_unsafe() : "";
        if (has_error_text && error_text.starts_with("Session expired")) {
            return tl::unexpected(ApiError::session_expired());
        }
        element ok;
        if (!obj.at_key("ok").get(ok) && ok.type() == element_type::BOOL &&
            ok.get_bool().value_unsafe() && status >= 200 && status <= 299) {
            return obj;
        }
        if (has_error_text) return tl::unexpected(ApiError::api(std::string(error_text)));
    }
    return tl::unexpected(ApiError::api(fmt::format("HTTP {}", status)));
}

simdjson::simdjson_result<element> parse(std::string_view body) {
    return thread_parser().parse(body.data(), body.size(), true);
}

simdjson::simdjson_result<element> parse(const std::string& body) {
    return thread_parser().parse(body);
}

template <class T, class Body>
ApiResult<T> decode_impl(long status, const Body& body) {
    auto accepted = accept(status, parse(body));
    if (!accepted) return tl::unexpected(std::move(accepted.error()));
    T out;
    if (Status s = decode(*accepted, out); !s) {
        return tl::unexpected(ApiError::unexpected(std::move(s.error())));
    }
    return out;
}

}  // namespace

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
    return decode_impl<T>(status, body);
}

template <class T>
ApiResult<T> decode_answer(long status, const std::string& body) {
    return decode_impl<T>(status, body);
}

#define PLIM_DECODE_INSTANCE(T)                                                    \
    template ApiResult<T> decode_answer<T>(long, std::string_view);                \
    template ApiResult<T> decode_answer<T>(long, const std::string&);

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
