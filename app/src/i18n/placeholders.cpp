/*
 * Decides whether a translation uses the same fmt arguments in the same formats as its original.
 * Each text is cut into replacement fields, automatic fields get their position as index, and the
 * two lists are compared after sorting by index, so explicitly numbered fields may stand in any
 * order. A text that the cutting or the numbering refuses makes the answer false, even when both
 * texts are identical.
 */
#include "i18n/placeholders.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace plim::i18n {

namespace {

struct Field {
    int index = -1;  // -1: automatic numbering
    std::string format;  // what follows the ':' (width, precision…)
};

// The replacement fields of a text; nullopt when its braces do not pair up.
std::optional<std::vector<Field>> fields_of(std::string_view text) {
    std::vector<Field> fields;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '}') {
            // A doubled brace is a literal one and makes no field, so "{{}}" yields an empty list.
            if (i + 1 < text.size() && text[i + 1] == '}') {
                ++i;
                continue;
            }
            return std::nullopt;
        }
        if (text[i] != '{') continue;
        if (i + 1 < text.size() && text[i + 1] == '{') {
            ++i;
            continue;
        }
        const auto close = text.find('}', i);
        if (close == std::string_view::npos) return std::nullopt;
        std::string_view inside = text.substr(i + 1, close - i - 1);
        Field f;
        const auto colon = inside.find(':');
        std::string_view arg = inside.substr(0, colon);
        if (colon != std::string_view::npos) f.format = std::string(inside.substr(colon + 1));
        if (!arg.empty()) {
            // Only one or two digits pass, so a named argument such as "{name}" is refused and
            // stoi cannot overflow.
            if (!std::all_of(arg.begin(), arg.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
                arg.size() > 2)
                return std::nullopt;
            f.index = std::stoi(std::string(arg));
        }
        fields.push_back(std::move(f));
        i = close;
    }
    return fields;
}

// Automatic fields numbered in order; nullopt when a text mixes both kinds,
// which fmt refuses.
std::optional<std::vector<Field>> numbered(std::vector<Field> fields) {
    const bool any_auto = std::any_of(fields.begin(), fields.end(), [](const Field& f) { return f.index < 0; });
    const bool any_manual = std::any_of(fields.begin(), fields.end(), [](const Field& f) { return f.index >= 0; });
    if (any_auto && any_manual) return std::nullopt;
    // Here every field is automatic, so its position is the argument it takes.
    if (any_auto)
        for (std::size_t i = 0; i < fields.size(); ++i) fields[i].index = static_cast<int>(i);
    return fields;
}

}  // namespace

bool same_placeholders(std::string_view original, std::string_view translation) {
    auto a = fields_of(original), b = fields_of(translation);
    if (!a || !b) return false;
    auto na = numbered(std::move(*a)), nb = numbered(std::move(*b));
    if (!na || !nb || na->size() != nb->size()) return false;
    auto by_index = [](const Field& x, const Field& y) { return x.index < y.index; };
    // "{} of {:>5}" is numbered 0 and 1, and "{1:>5} / {0}" sorts to the same two fields, so that
    // pair matches. "{0} {0}" against "{} {}" fails, with indices 0, 0 against 0, 1.
    std::sort(na->begin(), na->end(), by_index);
    std::sort(nb->begin(), nb->end(), by_index);
    for (std::size_t i = 0; i < na->size(); ++i)
        if ((*na)[i].index != (*nb)[i].index || (*na)[i].format != (*nb)[i].format) return false;
    return true;
}

}  // namespace plim::i18n
