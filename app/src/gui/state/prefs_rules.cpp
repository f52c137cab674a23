/*
 * Holds the option lists of the preferences' select boxes and the rules for what the dialog shows
 * and enables. A choice is stored as its position in the list, except the number of parallel
 * uploads, which is stored as the number itself. Reordering a list would thus change the meaning
 * of preferences already saved. Only `apply_pref_choice` writes to a Prefs; the other rules read
 * one and can be asked at any time.
 */
#include "gui/state/prefs_rules.hpp"
#include "i18n/tr.hpp"

#include <array>

#include <fmt/format.h>

namespace plim::app {

namespace {

constexpr std::array<const char*, 3> kThemes{tr_noop("System"), tr_noop("Light"),
                                                tr_noop("Dark")};
// Two names are split into adjacent literals because a hex escape takes in every hex digit after
// it: the "a" of "ais" and the last "e" would otherwise become part of the escape.
constexpr std::array<const char*, 6> kLanguages{
    "English",
    "Deutsch",
    "Espa\xC3\xB1ol",
    "Fran\xC3\xA7"
    "ais",
    "\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9",
    "T\xC3\xBCrk\xC3\xA7"
    "e"};
constexpr std::array<const char*, 3> kUploadTo{tr_noop("Current folder"), tr_noop("My files (root)"),
                                               tr_noop("Ask every time")};
constexpr std::array<const char*, 5> kParallel{"1", "2", "3", "4", "5"};
constexpr std::array<const char*, 4> kProxies{tr_noop("No proxy"), tr_noop("System proxy"), "HTTP", "SOCKS5"};

}  // namespace

std::span<const char* const> theme_options() {
    return kThemes;
}
std::span<const char* const> language_options() {
    return kLanguages;
}
std::span<const char* const> upload_to_options() {
    return kUploadTo;
}
std::span<const char* const> parallel_options() {
    return kParallel;
}
std::span<const char* const> proxy_options() {
    return kProxies;
}

std::string option_caption(std::span<const char* const> options, std::uint64_t stored) {
    // back() on an empty span is undefined, so this comes first. With the three themes, a stored 7
    // gives "Dark".
    if (options.empty()) return {};
    return stored < options.size() ? options[stored] : options.back();
}

std::string parallel_caption(std::uint64_t stored) {
    return std::to_string(stored);
}

// "050" passes, while "000" fails because no digit is above zero. Nine digits reach 999,999,999 at
// most, which fits in 32 bits.
bool speed_text_valid(std::string_view speed_kbs) {
    // Up to nine digits: a cap of about a terabyte a second is no cap.
    if (speed_kbs.empty() || speed_kbs.size() > 9) return false;
    bool above_zero = false;
    for (char c : speed_kbs) {
        if (c < '0' || c > '9') return false;
        above_zero |= c != '0';
    }
    return above_zero;
}

bool speed_field_in_error(const Prefs& prefs) {
    return prefs.limit && !speed_text_valid(prefs.speed_kbs);
}

bool apply_pref_choice(Prefs& prefs, std::string_view select_id, std::size_t index) {
    const auto i = static_cast<std::uint64_t>(index);
    if (select_id == "sel_theme") {
        prefs.theme = i;
    } else if (select_id == "sel_lang") {
        prefs.lang = i;
    } else if (select_id == "sel_to") {
        prefs.upload_to = i;
    } else if (select_id == "sel_par") {
        // The first option is "1", so position 0 stores 1 and position 2 stores 3;
        // `parallel_caption` can then print the stored number unchanged.
        prefs.parallel = i + 1;
    } else if (select_id == "sel_proxy") {
        prefs.proxy = i;
    } else {
        return false;
    }
    return true;
}

bool can_save(const Prefs& copy, const Prefs& in_force) {
    // A changed copy with the text "abc" cannot be saved while the limit is on; with the limit off
    // the same text does not stand in the way.
    if (speed_field_in_error(copy)) return false;
    return copy != in_force;
}

bool can_restore_defaults(const Prefs& copy) {
    // The defaults are the member initialisers of Prefs, so changing one there also changes what
    // counts as restored.
    return copy != Prefs{};
}

bool shows_proxy_fields(const Prefs& prefs) {
    const api::ProxyKind kind = api::proxy_kind(prefs.proxy);
    return kind == api::ProxyKind::Http || kind == api::ProxyKind::Socks5;
}

bool shows_speed_field(const Prefs& prefs) {
    return prefs.limit;
}

api::ProxyChoice proxy_choice(const Prefs& prefs) {
    return {prefs.proxy, prefs.proxy_host, prefs.proxy_port};
}

std::optional<std::string> proxy_warning(const Prefs& prefs) {
    const api::ProxyKind kind = api::proxy_kind(prefs.proxy);
    // Other kinds return before a plan is made, so leftover host or port text never warns while
    // those fields are hidden.
    if (kind != api::ProxyKind::Http && kind != api::ProxyKind::Socks5) return std::nullopt;
    std::string problem = api::plan_proxy(proxy_choice(prefs)).problem;
    if (problem.empty()) return std::nullopt;
    return fmt::format(fmt::runtime(tr("Proxy not used: {}")), problem);
}

}  // namespace plim::app
