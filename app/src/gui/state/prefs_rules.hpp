#pragma once
// The preferences dialog's rules that need no drawing: the option lists and
// what their boxes show, when "Save" and "Restore defaults" can do something,
// when the proxy fields show, and what a saved proxy choice means.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api/proxy.hpp"
#include "store/config.hpp"

namespace plim::app {

// The options of each select box, in stored order.
std::span<const char* const> theme_options();
std::span<const char* const> language_options();
std::span<const char* const> upload_to_options();
std::span<const char* const> parallel_options();
std::span<const char* const> proxy_options();

// The caption of a stored index: its option, or the last one when the index
// is past the list.
std::string option_caption(std::span<const char* const> options, std::uint64_t stored);
// "Simultaneous uploads" stores the number itself and shows it as it is.
std::string parallel_caption(std::uint64_t stored);

// The speed limit as the field holds it: digits only, above 0, and small
// enough to mean something. Anything else ("abc", "1.5", "") is an error the
// field shows, never a quiet "no cap".
bool speed_text_valid(std::string_view speed_kbs);
// The field shows its error while the limit is on and its text is not valid.
bool speed_field_in_error(const Prefs& prefs);

// An option chosen in one of the dialog's select boxes ("sel_theme",
// "sel_lang", "sel_to", "sel_par", "sel_proxy") written into the copy; false
// for any other box.
bool apply_pref_choice(Prefs& prefs, std::string_view select_id, std::size_t index);

// "Save" is enabled while the copy differs from the preferences in force
// (and its speed limit is not in error);
// "Restore defaults" while it differs from the defaults.
bool can_save(const Prefs& copy, const Prefs& in_force);
bool can_restore_defaults(const Prefs& copy);

// Host and Port show for the HTTP and SOCKS5 kinds (a stored kind past the
// list shows as SOCKS5, and so with them).
bool shows_proxy_fields(const Prefs& prefs);
// The speed field shows while the limit is on.
bool shows_speed_field(const Prefs& prefs);

api::ProxyChoice proxy_choice(const Prefs& prefs);
// "Proxy not used: {}" when an HTTP or SOCKS5 choice cannot be used.
std::optional<std::string> proxy_warning(const Prefs& prefs);

}  // namespace plim::app
