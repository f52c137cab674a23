#pragma once
// The proxy the user chose in the preferences, turned into what the HTTP agent
// is given. Every client made after the choice is saved sends its API calls and
// its upload chunks that way.

#include <cstdint>
#include <memory>
#include <string>

namespace plim::api {

class HttpAgent;  // api/http_agent.hpp

// The stored `proxy` values. A stored value past the list counts as the last
// kind, as the preferences dialog shows it.
enum class ProxyKind : std::uint64_t { None = 0, System = 1, Http = 2, Socks5 = 3 };

ProxyKind proxy_kind(std::uint64_t stored);

struct ProxyChoice {
    std::uint64_t kind = 1;  // as stored, see ProxyKind
    std::string host;        // used by HTTP and SOCKS5 only, as typed
    std::string port;        // used by HTTP and SOCKS5 only, as typed
    bool operator==(const ProxyChoice&) const = default;
};

struct ProxyPlan {
    // The agent's proxy address; empty for a direct connection, which also
    // ignores the environment's proxy variables. SOCKS5 is "socks5h://" so
    // that the proxy resolves host names.
    std::string address;
    // Why an HTTP or SOCKS5 choice cannot be used (then nothing is sent at
    // all: a user who chose a proxy to hide their address never gets a direct
    // connection instead); empty when the choice is used as given.
    std::string problem;
};

// The plan for a choice; the system proxy is read from the environment now.
ProxyPlan plan_proxy(const ProxyChoice& choice);

// The agent for requests under a choice: the process-wide agent for the system
// proxy (which honours no_proxy/NO_PROXY), otherwise one agent per proxy
// address with the same settings as the process-wide one and no exceptions.
// A choice that cannot be used gets an agent that sends nothing and fails
// every request with "Proxy not used: {}" and the plan's problem. Agents live
// as long as the process, like the shared one.
std::shared_ptr<HttpAgent> agent_for(const ProxyChoice& choice);

}  // namespace plim::api
