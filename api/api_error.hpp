#pragma once
// The one error type of every operation that talks to the site's API.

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

template <class T>
using ApiResult = tl::expected<T, ApiError>;

}  // namespace plim::api
