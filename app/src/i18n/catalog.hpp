#pragma once
// One compiled message catalog (the .mo layout msgfmt writes), read straight
// from bytes that outlive it: the catalogs are embedded in the program, so a
// translation is a pointer into them and stays valid for the whole run.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "i18n/plural_rule.hpp"

namespace plim::i18n {

class Catalog {
public:
    // nullopt when the bytes are not a well-formed catalog (bad magic, a
    // table or string outside the bytes, a string without its NUL).
    static std::optional<Catalog> read(std::span<const unsigned char> bytes);

    // The translation of msgid (with "context\x04" in front when it has a
    // context), or nullptr when the catalog lacks it or left it empty.
    const char* find(std::string_view msgid) const;
    // The plural form for n of the message whose singular is msgid, or
    // nullptr when missing.
    const char* find_plural(std::string_view msgid, unsigned long n) const;

    const PluralRule& plural_rule() const { return rule_; }
    std::size_t size() const { return entries_.size(); }

    // Every message: its whole msgid (singular, NUL, plural for plural
    // messages) and its translation (the forms NUL-separated).
    template <class F>
    void each(F&& f) const {
        for (const auto& e : entries_) f(e.whole_id, e.text);
    }

private:
    struct Entry {
        std::string_view id;  // the singular only, for plural messages
        std::string_view whole_id;
        std::string_view text;  // every form, NUL-separated
    };
    const Entry* lookup(std::string_view msgid) const;

    std::vector<Entry> entries_;  // sorted by id
    PluralRule rule_ = PluralRule::germanic();
};

}  // namespace plim::i18n
