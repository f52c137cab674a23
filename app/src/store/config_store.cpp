// Reading and writing config.toml.

#include <chrono>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/spdlog.h>
#include <toml++/toml.h>

#include "store/store.hpp"
#include "api/named_logger.hpp"
#include "store/store_os.hpp"

namespace plim::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileName = "config.toml";
constexpr const char* kLogTarget = "plim_desktop::store";

std::shared_ptr<spdlog::logger> store_logger() { return named_logger(kLogTarget); }

// ---- reading --------------------------------------------------------------
// Each reader leaves `out` alone when the key is absent and returns false when
// the key is present with a value the file may not hold.

bool read_bool(const toml::table& t, std::string_view key, bool& out) {
    const toml::node* n = t.get(key);
    if (!n) return true;
    const auto* v = n->as_boolean();
    if (!v) return false;
    out = v->get();
    return true;
}

bool read_uint(const toml::table& t, std::string_view key, std::uint64_t& out) {
    const toml::node* n = t.get(key);
    if (!n) return true;
    const auto* v = n->as_integer();
    if (!v || v->get() < 0) return false;
    out = static_cast<std::uint64_t>(v->get());
    return true;
}

bool read_string(const toml::table& t, std::string_view key, std::string& out) {
    const toml::node* n = t.get(key);
    if (!n) return true;
    const auto* v = n->as_string();
    if (!v) return false;
    out = v->get();
    return true;
}

bool number_of(const toml::node& n, double& out) {
    if (const auto* f = n.as_floating_point()) {
        out = f->get();
        return true;
    }
    if (const auto* i = n.as_integer()) {
        out = static_cast<double>(i->get());
        return true;
    }
    return false;
}

bool read_float(const toml::table& t, std::string_view key, std::optional<double>& out) {
    const toml::node* n = t.get(key);
    if (!n) return true;
    double v = 0;
    if (!number_of(*n, v)) return false;
    out = v;
    return true;
}

bool read_window(const toml::table& t, std::optional<std::array<double, 2>>& out) {
    const toml::node* n = t.get("window");
    if (!n) return true;
    const auto* arr = n->as_array();
    if (!arr || arr->size() != 2) return false;
    std::array<double, 2> size{};
    for (std::size_t i = 0; i < 2; ++i) {
        if (!number_of(*arr->get(i), size[i])) return false;
    }
    out = size;
    return true;
}

// The window's place is a convenience: a damaged value is dropped, not a
// reason to distrust the whole file.
template <std::size_t N>
std::optional<std::array<double, N>> numbers_of(const toml::node* n) {
    const auto* arr = n ? n->as_array() : nullptr;
    if (!arr || arr->size() != N) return std::nullopt;
    std::array<double, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        if (!number_of(*arr->get(i), out[i])) return std::nullopt;
    }
    return out;
}

void read_window_place(const toml::table& t, Config& c) {
    c.window_pos = numbers_of<2>(t.get("window_pos"));
    if (const auto* max = t.get("window_max"); max && max->is_boolean()) {
        c.window_max = max->as_boolean()->get();
    }
    if (const auto* screens = t.get("window_screens"); screens && screens->is_array()) {
        for (const toml::node& item : *screens->as_array()) {
            auto rect = numbers_of<4>(&item);
            if (!rect) {
                c.window_screens.clear();
                break;
            }
            c.window_screens.push_back(*rect);
        }
    }
}

bool read_value(const toml::table& t, std::string_view key, bool& out) {
    return read_bool(t, key, out);
}
bool read_value(const toml::table& t, std::string_view key, std::uint64_t& out) {
    return read_uint(t, key, out);
}
bool read_value(const toml::table& t, std::string_view key, std::string& out) {
    return read_string(t, key, out);
}

bool read_prefs(const toml::table& t, Prefs& p) {
    for (const PrefKey& k : kPrefKeys) {
        if (!std::visit([&](auto member) { return read_value(t, k.key, p.*member); }, k.member)) {
            return false;
        }
    }
    return true;
}

bool read_account(const toml::node& n, Account& a) {
    const auto* t = n.as_table();
    if (!t || !t->get("host") || !t->get("user")) return false;
    return read_string(*t, "host", a.host) && read_string(*t, "user", a.user) &&
           read_string(*t, "session", a.session);
}

// The file's contents with every session exactly as written (sealed or plain).
std::optional<Config> parse(std::string_view text) {
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
    Config c;
    if (const toml::node* n = root.get("accounts")) {
        const auto* arr = n->as_array();
        if (!arr) return std::nullopt;
        for (const toml::node& item : *arr) {
            Account a;
            if (!read_account(item, a)) return std::nullopt;
            c.accounts.push_back(std::move(a));
        }
    }
    if (!read_uint(root, "active", c.active)) return std::nullopt;
    if (const toml::node* n = root.get("prefs")) {
        const auto* t = n->as_table();
        if (!t || !read_prefs(*t, c.prefs)) return std::nullopt;
    }
    if (!read_window(root, c.window) || !read_float(root, "transfers_h", c.transfers_h) ||
        !read_float(root, "tree_w", c.tree_w)) {
        return std::nullopt;
    }
    read_window_place(root, c);
    return c;
}

// The settings are a few kilobytes; anything far larger is not ours.
constexpr std::size_t kMaxFileSize = 1024 * 1024;

// Only a regular file of sane size is read: a FIFO put in its place would
// block start-up for ever, a link to a device could eat all memory. Anything
// of the kind is reported once and treated like a damaged file.
std::optional<std::string> read_text(const fs::path& path) {
    auto text = store_os::read_small_file(path, kMaxFileSize);
    if (!text) {
        store_logger()->warn("cannot read config: {}", text.error());
        return std::nullopt;
    }
    return std::move(*text);
}

std::optional<Config> parse_file(const fs::path& dir) {
    auto text = read_text(dir / kFileName);
    if (!text) return std::nullopt;
    return parse(*text);
}

fs::path dir_of(const StoreOptions& options) {
    return options.dir.empty() ? config_dir() : options.dir;
}

SecretStoreOptions secrets_of(const StoreOptions& options) {
    SecretStoreOptions secrets = options.secrets;
    if (!secrets.tell_user) secrets.tell_user = options.tell_user;
    return secrets;
}

// The file a save is about to replace, as far as it matters there: nothing
// when there is none, a Config when it reads, and an error text when load
// would refuse it.
tl::expected<std::optional<Config>, std::string> previous_file(const fs::path& dir) {
    auto text = store_os::read_small_file(dir / kFileName, kMaxFileSize);
    if (!text) return tl::make_unexpected(text.error());
    if (!*text) return std::optional<Config>();
    auto parsed = parse(**text);
    if (!parsed) return tl::make_unexpected(std::string("it is not a valid settings file"));
    return std::optional<Config>(std::move(*parsed));
}

// Killed saves leave their temporary file; one that has sat for this long is
// not a save under way.
constexpr std::chrono::seconds kStaleTemporaryAge{60};

// ---- writing --------------------------------------------------------------

std::string toml_string(const std::string& s) {
    std::ostringstream out;
    out << toml::value<std::string>(s);
    return std::move(out).str();
}

std::string toml_bool(bool b) {
    return b ? "true" : "false";
}

// A preference's value as the file writes it.
std::string toml_value(bool b) {
    return toml_bool(b);
}
std::string toml_value(std::uint64_t n) {
    return std::to_string(n);
}
std::string toml_value(const std::string& s) {
    return toml_string(s);
}

// The shortest text that reads back as the same double, and still reads as a
// float ("800.0" rather than "800").
std::string toml_float(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    std::string s = fmt::format("{}", d);
    if (s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
}

// Plain keys first, then the tables, as TOML requires; the keys of each table
// in the documented order.
std::string to_toml(const Config& c, const std::vector<std::string>& sessions) {
    std::string out;
    auto line = [&out](std::string_view key, const std::string& value) {
        out += fmt::format("{} = {}\n", key, value);
    };
    if (c.accounts.empty()) line("accounts", "[]");
    line("active", std::to_string(c.active));
    if (c.window) {
        line("window",
             fmt::format("[{}, {}]", toml_float((*c.window)[0]), toml_float((*c.window)[1])));
    }
    if (c.window_pos) {
        line("window_pos", fmt::format("[{}, {}]", toml_float((*c.window_pos)[0]),
                                       toml_float((*c.window_pos)[1])));
    }
    if (c.window_max) line("window_max", "true");
    if (!c.window_screens.empty()) {
        std::string list;
        for (const auto& r : c.window_screens) {
            if (!list.empty()) list += ", ";
            list += fmt::format("[{}, {}, {}, {}]", toml_float(r[0]), toml_float(r[1]),
                                toml_float(r[2]), toml_float(r[3]));
        }
        line("window_screens", "[" + list + "]");
    }
    if (c.transfers_h) line("transfers_h", toml_float(*c.transfers_h));
    if (c.tree_w) line("tree_w", toml_float(*c.tree_w));

    for (std::size_t i = 0; i < c.accounts.size(); ++i) {
        out += "\n[[accounts]]\n";
        line("host", toml_string(c.accounts[i].host));
        line("user", toml_string(c.accounts[i].user));
        line("session", toml_string(sessions[i]));
    }

    const Prefs& p = c.prefs;
    out += "\n[prefs]\n";
    for (const PrefKey& k : kPrefKeys) {
        std::visit([&](auto member) { line(k.key, toml_value(p.*member)); }, k.member);
    }
    return out;
}

// TOML integers are signed 64-bit; anything larger cannot be written so that
// it reads back, so it is clamped to the largest value the file can hold.
Config clamp_integers(Config c) {
    constexpr std::uint64_t top = static_cast<std::uint64_t>(INT64_MAX);
    if (c.active > top) c.active = top;
    for (const PrefKey& k : kPrefKeys) {
        if (const auto* member = std::get_if<std::uint64_t Prefs::*>(&k.member)) {
            std::uint64_t& v = c.prefs.*(*member);
            if (v > top) v = top;
        }
    }
    return c;
}

}  // namespace

fs::path config_dir() {
    if (auto base = store_os::user_config_base()) return *base / "MorvaneDesktop";
    return ".";
}

Config load() {
    return load(StoreOptions{});
}

Config load(const StoreOptions& options) {
    auto parsed = parse_file(dir_of(options));
    if (!parsed) return Config{};
    Config c = std::move(*parsed);
    const SecretStoreOptions secrets = secrets_of(options);
    for (Account& a : c.accounts) {
        if (!options.open_sessions) {
            a.session.clear();
        } else if (is_sealed_token(a.session)) {
            auto opened = open_token(a.host, a.user, a.session, secrets);
            // A token that no longer opens means signing in again; the account stays.
            a.session = opened ? std::move(*opened) : std::string();
        }
        // Anything else is empty or a plain token from an older file, kept as it is.
    }
    return c;
}

void save(const Config& config) {
    save(config, StoreOptions{});
}

void save(const Config& input, const StoreOptions& options) {
    const Config config = clamp_integers(input);
    const fs::path dir = dir_of(options);
    std::vector<std::string> problems;
    auto warn = [&problems] {
        std::string text;
        for (const auto& p : problems) text += (text.empty() ? "" : "; ") + p;
        store_logger()->warn("cannot save config: {}", text);
    };

    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        problems.push_back(
            fmt::format("cannot create {}: {}", store_os::path_text(dir), ec.message()));
        warn();
        return;
    }

    store_os::remove_stale_temporaries(dir, kFileName, kStaleTemporaryAge);

    // Accounts whose token the previous file left in the operating system's
    // store; those not carried over are removed once the new file is in place.
    std::set<AccountKey> stored_before;
    auto old = previous_file(dir);
    if (!old) {
        // Load gave the defaults for it; before it is replaced, it is kept
        // where the user can still get at what it held.
        store_logger()->warn("cannot read config: {}", old.error());
        if (auto moved = store_os::move_aside(dir, kFileName, kUnreadableConfigName); !moved) {
            problems.push_back(moved.error());
            warn();
            return;
        }
        if (options.tell_user) {
            options.tell_user(fmt::format(
                "The settings file could not be read; it was kept as {} and the defaults are in use",
                kUnreadableConfigName));
        }
    } else if (*old) {
        for (const Account& a : (*old)->accounts) {
            if (a.session.starts_with(kKeyringPrefix)) stored_before.insert({a.host, a.user});
        }
    }

    const SecretStoreOptions secrets = secrets_of(options);
    std::vector<std::string> sessions;
    std::set<AccountKey> stored_now;
    for (const Account& a : config.accounts) {
        auto sealed = seal_token(a.host, a.user, a.session, secrets);
        if (!sealed) {
            // Never written in the clear: the account is kept without its session.
            problems.push_back(fmt::format("cannot seal the session of {} on {}: {}", a.user,
                                           a.host, sealed.error()));
            sessions.emplace_back();
            continue;
        }
        if (sealed->starts_with(kKeyringPrefix)) stored_now.insert({a.host, a.user});
        sessions.push_back(std::move(*sealed));
    }

    // What is written must read back: a file load refuses would give the
    // defaults at the next start and be overwritten by them.
    const std::string text = to_toml(config, sessions);
    if (text.size() > kMaxFileSize || !parse(text)) {
        problems.insert(problems.begin(),
                        text.size() > kMaxFileSize
                            ? fmt::format("the settings would be larger than {} bytes", kMaxFileSize)
                            : std::string("the settings would not read back"));
        warn();
        return;
    }
    auto written = store_os::replace_file(dir, kFileName, text, options.at_step);
    if (!written) {
        problems.insert(problems.begin(), written.error());
    } else {
        for (const AccountKey& key : stored_before) {
            if (stored_now.count(key)) continue;
            if (auto removed = remove_token(key.host, key.user, secrets); !removed) {
                problems.push_back(fmt::format("cannot remove the stored session of {} on {}: {}",
                                               key.user, key.host, removed.error()));
            }
        }
    }
    if (!problems.empty()) warn();
}

}  // namespace plim::app
