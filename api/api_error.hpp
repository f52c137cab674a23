#pragma once
// The one error type of every operation that talks to the site's API.

#include <cstddef>
#include <string>

#include <tl/expected.hpp>

namespace plim::api {

struct ApiError {
    enum class Kind { Network, Api, SessionExpired, Unexpected };

    Kind kind = Kind::Unexpected;
    std::string message;  // empty for SessionExpired

    static ApiError network(std::string msg) { return {Kind::Network, std::move(msg)}; }
    static ApiError api(std::string msg) { return {Kind::Api, std::move(msg)}; }
    static ApiError session_expired() { return {Kind::SessionExpired, {}}; }
    static ApiError unexpected(std::string msg) { return {Kind::Unexpected, std::move(msg)}; }

    // "network error: {}", "{}", "session expired" or "unexpected response: {}".
    std::string display() const;

    bool operator==(const ApiError&) const = default;
};

// A text that came from a server, cut for showing: at most `limit` bytes, cut
// before a whole UTF-8 character and ended with "…" when anything was cut.
// Texts within the limit come back unchanged.
std::string cut_server_text(std::string text, std::size_t limit = 300);

template <class T>
using ApiResult = tl::expected<T, ApiError>;

}  // namespace plim::api
