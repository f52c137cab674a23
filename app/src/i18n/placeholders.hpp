#pragma once
// The program formats its texts with fmt, so a translation must carry the
// same replacement fields as its English: as many "{}" in the same order, or
// "{0}", "{1}"… each once when a language needs the values in another order.
// A translation that drops, adds or mixes fields would show a wrong value or
// make the formatting fail.

#include <string_view>

namespace plim::i18n {

bool same_placeholders(std::string_view original, std::string_view translation);

}  // namespace plim::i18n
