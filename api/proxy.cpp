#include "api/proxy.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include "api/http_agent.hpp"
#include "api/ascii_text.hpp"

namespace plim::api {

namespace {


// The host as it goes into the proxy address, or empty when it cannot be used
// there. A name or an IPv4 address is taken as typed; an IPv6 address (two or
// more colons) is put in brackets unless it already is.
std::string address_host(std::string_view host) {
    for (char c : host) {
        const auto u = static_cast<unsigned char>(c);
        // Controls, blanks and the characters that would end the host part of
        // an address ("http://proxy/", "user@proxy") make it unusable.
        if (u <= 0x20 || u == 0x7f) return {};
        if (c == '/' || c == '?' || c == '#' || c == '@' || c == '\\') return {};
    }
    const auto colons = std::count(host.begin(), host.end(), ':');
    if (host.front() == '[') {
        return host.back() == ']' && host.size() > 2 ? std::string(host) : std::string();
    }
    if (colons == 1) return {};  // "proxy:3128": the port belongs in its own field
    if (colons >= 2) return "[" + std::string(host) + "]";
    return std::string(host);
}

bool valid_port(std::string_view port) {
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + unsigned(c - '0');
    }
    return value >= 1 && value <= 65535;
}

}  // namespace

ProxyKind proxy_kind(std::uint64_t stored) {
    return stored >= 3 ? ProxyKind::Socks5 : static_cast<ProxyKind>(stored);
}

ProxyPlan plan_proxy(const ProxyChoice& choice) {
    const ProxyKind kind = proxy_kind(choice.kind);
    if (kind == ProxyKind::None) return {};
    if (kind == ProxyKind::System) return {HttpAgent::proxy_from_environment(), {}};

    const std::string_view host = trim(choice.host);
    const std::string_view port = trim(choice.port);
    if (host.empty()) return {{}, "no proxy host given"};
    const std::string in_address = address_host(host);
    if (in_address.empty()) return {{}, "\"" + std::string(host) + "\" is not a host name"};
    if (port.empty()) return {{}, "no proxy port given"};
    if (!valid_port(port)) return {{}, "the port must be a number from 1 to 65535"};
    // Leading zeros are dropped so that "08080" and "8080" share one agent.
    const std::string port_text = std::to_string(std::stoul(std::string(port)));
    const char* scheme = kind == ProxyKind::Http ? "http://" : "socks5h://";
    return {scheme + in_address + ":" + port_text, {}};
}

std::shared_ptr<HttpAgent> agent_for(const ProxyChoice& choice) {
    if (proxy_kind(choice.kind) == ProxyKind::System) return HttpAgent::shared();
    const ProxyPlan plan = plan_proxy(choice);
    const std::string refusal = plan.problem.empty() ? "" : "Proxy not used: " + plan.problem;
    static std::mutex mutex;
    // Never destroyed, like the shared agent: detached threads may still hold
    // clients while the process exits.
    static auto* agents = new std::map<std::pair<std::string, std::string>, std::shared_ptr<HttpAgent>>();
    std::lock_guard lock(mutex);
    auto& agent = (*agents)[{plan.address, refusal}];
    if (!agent) {
        HttpAgent::Settings settings = HttpAgent::shared()->settings();
        settings.proxy = plan.address;
        settings.no_proxy.clear();  // a proxy chosen by hand carries everything
        settings.refusal = refusal;
        agent = std::make_shared<HttpAgent>(std::move(settings));
    }
    return agent;
}

}  // namespace plim::api
