#pragma once
// The languages the interface speaks, and which one is in use. The index is
// the `lang` preference: 0 English, 1 German, 2 Spanish, 3 French,
// 4 Russian, 5 Turkish.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace plim::i18n {

inline constexpr std::uint64_t kLanguageCount = 6;

// "en", "de", "es", "fr", "ru", "tr" for 0 to 5; "en" beyond.
std::string_view language_code(std::uint64_t index);

// Makes a language the one every tr() answers in from now on; an index
// beyond the list means English. Cheap enough to call every frame.
void use_language(std::uint64_t index);
std::uint64_t language_in_use();

// How numbers are written in the language in use: "1.2 MB" and "1,234" in
// English, "1,2 MB" and "1.234" in German.
char decimal_separator();
std::string_view thousands_separator();

// Upper case of one character as the language in use writes it: Turkish
// makes "i" a dotted capital.
char32_t upper_case(char32_t c);

class Catalog;
// The embedded catalog of a language; nullptr for English and beyond the list.
const Catalog* catalog_of(std::uint64_t index);

// The pseudo-language: every text lengthened by 40 % and its letters
// accented, on top of the language in use, to find texts that do not fit.
void use_pseudo(bool on);
bool pseudo_in_use();

// The language a locale name or a language code names ("de", "de_AT.UTF-8",
// "ru_RU@latin", "pt-BR"), when it is one of the six.
std::optional<std::uint64_t> language_of_locale(std::string_view locale);

// The first of the system's preferred locales (most preferred first) that
// names one of the six; English when none does.
std::uint64_t pick_language(std::span<const std::string> preferred);

// A pseudo-language rendering of a text: placeholders such as "{}" stay.
std::string pseudo_text(std::string_view text);

}  // namespace plim::i18n
