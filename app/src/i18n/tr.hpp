#pragma once
// Marks a text the program shows so it is taken into the translation
// catalogs, and looks it up in the language in use (English until another is
// chosen: then a text is its own translation).
//   tr("Upload")                          one text
//   tr_n("{} file", "{} files", count)    a text with plural forms
//   trc("month", "May")                   a text whose English is ambiguous
//   tr_noop("Rename")                     marked where it is written (a table),
//                                         translated with tr() where it is shown
// The result points into the program's own catalogs or at the argument, so
// it lives as long as the argument does. Placeholders are fmt's "{}".

namespace plim::i18n {

const char* tr(const char* text);
const char* tr_n(const char* singular, const char* plural, unsigned long count);
const char* trc(const char* context, const char* text);
constexpr const char* tr_noop(const char* text) {
    return text;
}

}  // namespace plim::i18n

// The program's own code marks its texts with the bare names.
namespace plim::app {
using i18n::tr;
using i18n::tr_n;
using i18n::tr_noop;
using i18n::trc;
}  // namespace plim::app
