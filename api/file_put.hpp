#pragma once
// A request whose body is a range of a local file, sent over plain HTTP with
// the kernel's file-to-socket copy, so that the body never passes through
// this process. HttpAgent uses it for the first request of a chain when the
// address is plain HTTP, no proxy is set and the request carries a file
// body; the request line and headers are the ones the HTTP library sends.

#include <cstdint>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "api/http_agent.hpp"

namespace plim::api::detail {

// What one request of a chain came to.
struct HopAnswer {
    long status = 0;
    std::string location;  // the Location header's value; empty when none
    std::string body;
    std::uint64_t body_given = 0;  // bytes of the request body that went out
};

// The request target and Host header of a plain-HTTP address, or nothing for
// an address this sender leaves to the HTTP library (another scheme, a user
// name in it, characters that would need encoding, a non-ASCII host).
struct PlainTarget {
    std::string host_header;
    std::string target;
    bool operator==(const PlainTarget&) const = default;
};
std::optional<PlainTarget> plain_target(const std::string& url);

// Connects (name lookup, time-out and error texts of the HTTP library),
// writes the head, sends the file range in pieces paced by the body's admit,
// and reads the answer with the agent's limits: the stall limit while the
// body goes out (not while it is held on purpose), the head limit from the
// end of the body, the answer deadline, the body size limit, and cancel
// looked at several times a second. `share` is the agent's curl share handle.
tl::expected<HopAnswer, HttpFailure> put_file(const HttpAgent::Settings& settings,
                                              const HttpRequest& request, const std::string& url,
                                              const PlainTarget& target, void* share);

}  // namespace plim::api::detail
