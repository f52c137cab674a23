#pragma once
// Everything the program remembers between runs: accounts, preferences and a
// few layout sizes, kept in config.toml.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace plim::app {

struct Account {
    std::string host;
    std::string user;
    std::string session;  // plain token in memory; sealed in the file
    bool operator==(const Account&) const = default;
};

// Which account something belongs to: a saved account is known by its host
// and user, which a new sign-in keeps while its session changes. Empty: none.
struct AccountKey {
    std::string host;
    std::string user;
    bool empty() const { return host.empty() && user.empty(); }
    auto operator<=>(const AccountKey&) const = default;
};

inline AccountKey key_of(const Account& account) { return {account.host, account.user}; }

struct Prefs {
    bool startup = true;
    bool tray = true;
    bool notify = true;
    std::uint64_t theme = 0;  // 0 system, 1 light, 2 dark
    std::uint64_t lang = 0;
    bool sidebar = false;
    std::uint64_t upload_to = 0;
    std::uint64_t parallel = 2;
    bool limit = false;
    std::string speed_kbs = "500";
    bool make_public = false;
    bool copy_link = true;
    bool retry = true;
    std::uint64_t proxy = 1;
    std::string proxy_host;
    std::string proxy_port;
    bool operator==(const Prefs&) const = default;
};

// The keys of the settings file's [prefs] table, in the order it is written,
// each with the member it holds; loading and saving both walk this list.
using PrefMember = std::variant<bool Prefs::*, std::uint64_t Prefs::*, std::string Prefs::*>;
struct PrefKey {
    std::string_view key;
    PrefMember member;
};
inline constexpr PrefKey kPrefKeys[] = {
    {"startup", &Prefs::startup},         {"tray", &Prefs::tray},
    {"notify", &Prefs::notify},           {"theme", &Prefs::theme},
    {"lang", &Prefs::lang},               {"sidebar", &Prefs::sidebar},
    {"upload_to", &Prefs::upload_to},     {"parallel", &Prefs::parallel},
    {"limit", &Prefs::limit},             {"speed_kbs", &Prefs::speed_kbs},
    {"make_public", &Prefs::make_public}, {"copy_link", &Prefs::copy_link},
    {"retry", &Prefs::retry},             {"proxy", &Prefs::proxy},
    {"proxy_host", &Prefs::proxy_host},   {"proxy_port", &Prefs::proxy_port},
};

struct Config {
    std::vector<Account> accounts;
    std::uint64_t active = 0;
    Prefs prefs;
    std::optional<std::array<double, 2>> window;  // the normal size
    // Where the window was and whether it was maximized, and the monitors
    // ([x, y, w, h] each) it was on: together they place the next start.
    std::optional<std::array<double, 2>> window_pos;
    bool window_max = false;
    std::vector<std::array<double, 4>> window_screens;
    std::optional<double> transfers_h;
    std::optional<double> tree_w;
    bool operator==(const Config&) const = default;
};

}  // namespace plim::app
