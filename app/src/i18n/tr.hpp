#pragma once
// Marks a text the program shows so it is taken into the translation
// catalogs, and looks it up in the chosen language. Until a language other
// than English is chosen, a text is its own translation.
//   tr("Upload")                         one text
//   tr_n("{} file", "{} files", count)   a text with plural forms

namespace plim::i18n {

inline const char* tr(const char* text) { return text; }

inline const char* tr_n(const char* singular, const char* plural, unsigned long count) {
    return count == 1 ? singular : plural;
}

}  // namespace plim::i18n
