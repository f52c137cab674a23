// The settings loader: whatever config.toml holds, load gives either exactly
// the values the file holds (every key that is absent at its default) or the
// complete defaults, never a mix. The file's values are read here a second
// way, key by key, straight from the TOML tree.
//
// Input: the bytes of config.toml.

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <toml++/toml.h>

#include "fuzz_input.hpp"
#include "store/store.hpp"

using namespace plim::app;
using plim::fuzz::check;
namespace fs = std::filesystem;

namespace {

const fs::path& scratch() {
    static const fs::path dir = [] {
        std::string tmpl = (fs::exists("/dev/shm") ? std::string("/dev/shm")
                                                   : fs::temp_directory_path().string()) +
                           "/plim-fuzz-settings-XXXXXX";
        if (!mkdtemp(tmpl.data())) plim::fuzz::fail("mkdtemp");
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(scratch(), ec);
        });
        return fs::path(tmpl);
    }();
    return dir;
}

// Each reader: true when the key is absent or holds a value of its type.
bool get(const toml::table& t, std::string_view key, bool& out) {
    const toml::node* n = t.get(key);
    if (!n) return true;
    if (!n->is_boolean()) return false;
    out = n->as_boolean()->get();
    return true;
}
bool get(const toml::table& t, std::string_view key, std::uint64_t& out) {
    const toml::node* n = t.get(key);
    if (!n) return true;
    if (!n->is_integer() || n->as_integer()->get() < 0) return false;
    out = std::uint64_t(n->as_integer()->get());
    return true;
}
bool get(const toml::table& t, std::string_view key, std::string& out) {
    const toml::node* n = t.get(key);
    if (!n) return true;
    if (!n->is_string()) return false;
    out = n->as_string()->get();
    return true;
}
bool number(const toml::node* n, double& out) {
    if (n && n->is_floating_point()) return out = n->as_floating_point()->get(), true;
    if (n && n->is_integer()) return out = double(n->as_integer()->get()), true;
    return false;
}

// The file's values read directly, or nothing when the file may not hold them.
std::optional<Config> file_values(std::string_view text) {
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
    Config c;
    if (const toml::node* n = root.get("accounts")) {
        if (!n->is_array()) return std::nullopt;
        for (const toml::node& item : *n->as_array()) {
            const toml::table* t = item.as_table();
            if (!t || !t->get("host") || !t->get("user")) return std::nullopt;
            Account a;
            if (!get(*t, "host", a.host) || !get(*t, "user", a.user) ||
                !get(*t, "session", a.session))
                return std::nullopt;
            // No key file and no Secret Service here: a sealed token cannot open.
            if (is_sealed_token(a.session)) a.session.clear();
            c.accounts.push_back(a);
        }
    }
    if (!get(root, "active", c.active)) return std::nullopt;
    if (const toml::node* n = root.get("prefs")) {
        const toml::table* t = n->as_table();
        if (!t) return std::nullopt;
        // The keys come from the loader's list; the reading stays this file's own.
        for (const PrefKey& k : kPrefKeys) {
            if (!std::visit([&](auto member) { return get(*t, k.key, c.prefs.*member); },
                            k.member)) {
                return std::nullopt;
            }
        }
    }
    if (const toml::node* n = root.get("window")) {
        const toml::array* a = n->as_array();
        std::array<double, 2> size{};
        if (!a || a->size() != 2 || !number(a->get(0), size[0]) || !number(a->get(1), size[1]))
            return std::nullopt;
        c.window = size;
    }
    for (auto [key, field] : {std::pair{"transfers_h", &c.transfers_h}, {"tree_w", &c.tree_w}}) {
        if (const toml::node* n = root.get(key)) {
            double v;
            if (!number(n, v)) return std::nullopt;
            *field = v;
        }
    }
    return c;
}

bool same_number(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}
bool same_number(const std::optional<double>& a, const std::optional<double>& b) {
    return a.has_value() == b.has_value() && (!a || same_number(*a, *b));
}

// Config's own == would call two NaN sizes different.
bool same(const Config& a, const Config& b) {
    if (a.window.has_value() != b.window.has_value()) return false;
    if (a.window && !(same_number((*a.window)[0], (*b.window)[0]) &&
                      same_number((*a.window)[1], (*b.window)[1])))
        return false;
    return a.accounts == b.accounts && a.active == b.active && a.prefs == b.prefs &&
           same_number(a.transfers_h, b.transfers_h) && same_number(a.tree_w, b.tree_w);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const fs::path dir = scratch() / "config";
    fs::create_directories(dir);
    {
        std::ofstream out(dir / "config.toml", std::ios::binary | std::ios::trunc);
        out.write(text.data(), std::streamsize(text.size()));
    }
    StoreOptions options;
    options.dir = dir;
    options.secrets.use_os_store = false;
    options.secrets.data_dir = scratch() / "keys";

    const Config loaded = load(options);
    const std::optional<Config> expected = file_values(text);
    if (expected) {
        check(same(loaded, *expected), "load did not give the file's values");
    } else {
        check(same(loaded, Config{}), "load of an invalid file did not give the complete defaults");
    }
    return 0;
}
