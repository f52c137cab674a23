/*
 * Reads a compiled gettext catalogue (.mo) from memory and answers lookups by message id.
 * Catalog::read checks the bytes through Reader, takes the plural rule from the header entry and
 * sorts the rest by id; find and find_plural then share one binary search. A malformed table or
 * string rejects the whole catalogue, while a missing or empty translation gives null.
 */
#include "i18n/catalog.hpp"

#include <algorithm>
#include <cstdint>

namespace plim::i18n {

namespace {

constexpr std::uint32_t kMagic = 0x950412de;
constexpr std::uint32_t kMagicSwapped = 0xde120495;

struct Reader {
    std::span<const unsigned char> bytes;
    bool swapped = false;

    std::optional<std::uint32_t> word(std::size_t at) const {
        // Subtracting after the first test keeps a huge offset from wrapping round, as at + 4
        // could.
        if (at > bytes.size() || bytes.size() - at < 4) return std::nullopt;
        const auto* p = bytes.data() + at;
        if (swapped)
            return std::uint32_t(p[3]) | std::uint32_t(p[2]) << 8 | std::uint32_t(p[1]) << 16 |
                   std::uint32_t(p[0]) << 24;
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
               std::uint32_t(p[3]) << 24;
    }

    // The string that table entry i describes; msgfmt ends each with a NUL
    // that the length leaves out, and the translations rely on it.
    std::optional<std::string_view> string(std::size_t table, std::uint32_t i) const {
        const auto length = word(table + std::size_t(i) * 8);
        const auto offset = word(table + std::size_t(i) * 8 + 4);
        if (!length || !offset) return std::nullopt;
        // The <= leaves room for the NUL: in 100 bytes, offset 90 allows length 9, with the NUL at
        // 99, but not 10.
        if (*offset >= bytes.size() || bytes.size() - *offset <= *length) return std::nullopt;
        if (bytes[*offset + *length] != 0) return std::nullopt;
        return std::string_view(reinterpret_cast<const char*>(bytes.data()) + *offset, *length);
    }
};

}  // namespace

std::optional<Catalog> Catalog::read(std::span<const unsigned char> bytes) {
    Reader r{bytes};
    const auto magic = r.word(0);
    if (!magic) return std::nullopt;
    // Must be set before any further word is read, since word() picks the byte order from it.
    if (*magic == kMagicSwapped) r.swapped = true;
    else if (*magic != kMagic) return std::nullopt;
    const auto count = r.word(8), originals = r.word(12), translations = r.word(16);
    if (!count || !originals || !translations) return std::nullopt;
    // Each entry needs 8 bytes in both tables, so 160 bytes hold at most 10; this also bounds the
    // reserve below.
    if (*count > bytes.size() / 16) return std::nullopt;

    Catalog catalog;
    catalog.entries_.reserve(*count);
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto id = r.string(*originals, i);
        auto text = r.string(*translations, i);
        if (!id || !text) return std::nullopt;
        if (id->empty()) {
            if (auto rule = PluralRule::from_header(*text)) catalog.rule_ = *rule;
            continue;
        }
        // A plural id is "one\0many"; only the part before the NUL becomes the lookup key.
        catalog.entries_.push_back({id->substr(0, id->find('\0')), *id, *text});
    }
    // lookup's binary search depends on this order.
    std::sort(catalog.entries_.begin(), catalog.entries_.end(),
              [](const Entry& a, const Entry& b) { return a.id < b.id; });
    return catalog;
}

const Catalog::Entry* Catalog::lookup(std::string_view msgid) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), msgid,
                               [](const Entry& e, std::string_view id) { return e.id < id; });
    if (it == entries_.end() || it->id != msgid || it->text.empty()) return nullptr;
    return &*it;
}

const char* Catalog::find(std::string_view msgid) const {
    const Entry* e = lookup(msgid);
    return e ? e->text.data() : nullptr;
}

const char* Catalog::find_plural(std::string_view msgid, unsigned long n) const {
    const Entry* e = lookup(msgid);
    if (!e) return nullptr;
    std::string_view forms = e->text;
    // Each pass drops one form: for form 2 of "a\0b\0c", two passes leave "c".
    for (unsigned k = rule_.form(n); k > 0; --k) {
        const auto end = forms.find('\0');
        if (end == std::string_view::npos) return nullptr;  // fewer forms than the rule names
        forms.remove_prefix(end + 1);
    }
    const auto end = forms.find('\0');
    return forms.substr(0, end).empty() ? nullptr : forms.data();
}

}  // namespace plim::i18n
