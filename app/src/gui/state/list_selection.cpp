/*
 * Changes the file list's selection in answer to clicks, the header's check box, movement keys and
 * typed letters, and prepares the text of a rename. Most changes end in one of two helpers:
 * select_one makes a row the whole selection and moves anchor and cursor to it, while select_range
 * replaces the selection with a run of rows and leaves the anchor alone. The anchor is thus the
 * fixed end of a Shift range and the cursor its moving end. Both are kept as row keys and looked
 * up again on each use, because rows can move or vanish between calls.
 */
#include "gui/state/list_selection.hpp"

#include <algorithm>
#include <vector>

namespace plim::app {

namespace {

void select_range(const RowList& rows, std::size_t from, std::size_t to,
                  RowSelection& selection) {
    // The range includes both ends and may be given backwards: 5 to 2 selects rows 2 to 5. Without
    // the swap the unsigned length would wrap.
    if (from > to) std::swap(from, to);
    std::vector<RowKey> keys;
    keys.reserve(to - from + 1);
    for (std::size_t i = from; i <= to; ++i) keys.push_back(rows[i].key);
    selection.assign(keys.begin(), keys.end());
}

// Where a Shift range starts: the anchor's row; an anchor the rows do not
// show counts as the first row; none: `fallback`.
std::size_t range_start(const RowList& rows, const std::optional<RowKey>& anchor,
                        std::size_t fallback) {
    if (!anchor) return fallback;
    return rows.find(*anchor).value_or(0);
}

void select_one(const RowList& rows, std::size_t index, ListSelection s) {
    s.selection.clear();
    s.selection.insert(rows[index].key);
    s.anchor = rows[index].key;
    s.cursor = rows[index].key;
}

std::optional<std::size_t> visible(const RowList& rows, const std::optional<RowKey>& key) {
    if (!key) return std::nullopt;
    return rows.find(*key);
}

// Decodes one UTF-8 code point at `i` and steps past it; a byte that does not
// start a whole sequence reads as U+FFFD.
char32_t decode(std::string_view s, std::size_t& i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        ++i;
        return c;
    }
    // The lead byte tells how many bytes follow. A stray continuation byte has none and a sequence
    // cut off by the end of the text is not read; both step one byte, so callers' loops always
    // advance.
    const std::size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra == 0 || i + extra >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    // The shift leaves only the lead byte's payload bits. E2 80 89 has two more bytes, so the mask
    // is 0x0F: 2, then 0x80, then 0x2009, a thin space.
    char32_t cp = c & (0x3Fu >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
    }
    i += 1 + extra;
    return cp;
}

// U+FFFD is not in the set, so a broken byte counts as text and trimming keeps it.
bool is_white_space(char32_t c) {
    return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

void click_row(const RowList& rows, std::size_t index, bool ctrl, bool shift, ListSelection s) {
    if (index >= rows.size()) return;
    const RowKey key = rows[index].key;
    // Shift is tested first and so wins over Ctrl. The anchor stays: with it on row 2, a Shift
    // click on 5 selects 2 to 5 and a following one on 1 selects 1 to 2.
    if (shift) {
        select_range(rows, range_start(rows, s.anchor, index), index, s.selection);
        s.cursor = key;
        return;
    }
    if (ctrl) {
        // erase tells whether the key was selected, which makes this a toggle. Anchor and cursor
        // move to the row even when it was just deselected.
        if (!s.selection.erase(key)) s.selection.insert(key);
        s.anchor = key;
        s.cursor = key;
        return;
    }
    select_one(rows, index, s);
}

void secondary_click_row(const RowList& rows, std::size_t index, ListSelection s) {
    if (index >= rows.size()) return;
    // A click inside the selection keeps all of it, so several rows can be acted on together.
    if (s.selection.contains(rows[index].key)) return;
    select_one(rows, index, s);
}

CheckState header_check_state(const RowList& rows, const RowSelection& selection) {
    if (rows.empty() || selection.empty()) return CheckState::none;
    // A few selected keys are looked up; a selection smaller than the rows
    // cannot hold them all.
    constexpr std::size_t kLookups = 256;
    if (selection.size() <= kLookups) {
        std::size_t shown = 0;
        for (const RowKey& key : selection) {
            if (rows.find(key)) ++shown;
        }
        if (shown == 0) return CheckState::none;
        // Selected keys that the rows do not show were not counted, so they neither make nor
        // prevent `all`.
        return shown == rows.distinct_keys() ? CheckState::all : CheckState::some;
    }
    // A large selection is walked side by side with the rows' sorted keys:
    // both are in key order, so this is one pass without look-ups.
    const std::vector<RowKey>& keys = rows.sorted_keys();
    std::size_t shown = 0;
    auto it = keys.begin();
    // With row keys 1, 3, 5 and 2, 3, 5 selected, two match and the result is `some`. `it` only
    // moves forward, which is why both sides must be sorted.
    for (const RowKey& key : selection) {
        while (it != keys.end() && *it < key) ++it;
        if (it == keys.end()) break;
        if (*it == key) {
            ++shown;
            ++it;
        }
    }
    if (shown == 0) return CheckState::none;
    return shown == keys.size() ? CheckState::all : CheckState::some;
}

void header_check_click(const RowList& rows, RowSelection& selection) {
    // Only a full check clears; from `some` as from `none` the click selects every row. Either
    // way, selected keys that the rows do not show are dropped.
    if (header_check_state(rows, selection) == CheckState::all) {
        selection.clear();
        return;
    }
    const std::vector<RowKey>& keys = rows.sorted_keys();
    selection.assign(keys.begin(), keys.end());
}

std::optional<std::size_t> move_selection(const RowList& rows, ListMove move, bool extend,
                                          std::size_t page, ListSelection s) {
    if (rows.empty()) return std::nullopt;
    const std::size_t last = rows.size() - 1;
    // A page of 0 would leave the page keys without effect.
    page = std::max<std::size_t>(page, 1);
    // The cursor's row if it is shown, else the anchor's. With neither, every move but `end` goes
    // to the first row.
    std::optional<std::size_t> from = visible(rows, s.cursor);
    if (!from) from = visible(rows, s.anchor);

    std::size_t to = 0;
    switch (move) {
        case ListMove::up:
            to = from ? (*from > 0 ? *from - 1 : 0) : 0;
            break;
        case ListMove::down:
            to = from ? std::min(*from + 1, last) : 0;
            break;
        case ListMove::page_up:
            // Compared before subtracting, as the index is unsigned: row 3 with a page of 10 stops
            // at 0.
            to = from ? (*from > page ? *from - page : 0) : 0;
            break;
        case ListMove::page_down:
            to = from ? std::min(*from + page, last) : 0;
            break;
        case ListMove::home:
            to = 0;
            break;
        case ListMove::end:
            to = last;
            break;
    }

    if (!extend) {
        select_one(rows, to, s);
        return to;
    }
    // Without an anchor the row the move started from becomes one: extending down from row 4
    // selects 4 and 5, and the next step down adds 6.
    if (!s.anchor) s.anchor = rows[from.value_or(to)].key;
    select_range(rows, range_start(rows, s.anchor, to), to, s.selection);
    s.cursor = rows[to].key;
    return to;
}

std::optional<std::size_t> type_ahead(const RowList& rows, TypeAhead& state,
                                      std::string_view typed,
                                      std::chrono::steady_clock::time_point now,
                                      ListSelection s) {
    if (typed.empty()) return std::nullopt;
    if (state.prefix.empty() || now - state.last >= kTypeAheadPause) state.prefix.clear();
    // Renewed with each input, so the pause runs from the last letter and not the first. This
    // comes before the test for rows, so letters typed into an empty list count too.
    state.last = now;
    state.prefix += fold_case(typed);
    if (rows.empty()) return std::nullopt;

    const std::optional<std::size_t> cursor = visible(rows, s.cursor);
    // A new prefix looks past the current row, so one letter pressed again
    // walks on; a longer prefix may still match the current row.
    std::size_t start = 0;
    // Equal lengths mean the prefix holds nothing but this input. With "Alpha", "Apple" and the
    // cursor on "Alpha", "a" starts at row 1 and finds "Apple"; "p" soon after makes "ap", which
    // starts at "Apple" and stays there.
    if (cursor) start = state.prefix.size() == fold_case(typed).size() ? *cursor + 1 : *cursor;
    const std::size_t n = rows.size();
    for (std::size_t k = 0; k < n; ++k) {
        // Wraps past the end, so the rows above are searched too, and a start one past the last
        // row becomes 0.
        const std::size_t i = (start + k) % n;
        if (rows.folded_name(rows[i]).starts_with(state.prefix)) {
            select_one(rows, i, s);
            return i;
        }
    }
    return std::nullopt;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!is_white_space(decode(text, next))) break;
        begin = next;
    }
    std::size_t end = begin;
    // Scans forward because UTF-8 is decoded from its lead bytes; `end` is left just behind the
    // last character that is not white space. "  a b " gives begin 2 and end 5, hence "a b". The
    // result is a view into `text` and must not outlive it.
    for (std::size_t i = begin; i < text.size();) {
        const bool space = is_white_space(decode(text, i));
        if (!space) end = i;
    }
    return text.substr(begin, end - begin);
}

std::optional<std::string> rename_target(std::string_view buffer, std::string_view current) {
    const std::string_view name = trim_white_space(buffer);
    // Compared after trimming, so added outer spaces are no rename, while a change of case alone
    // is one.
    if (name.empty() || name == current) return std::nullopt;
    return std::string(name);
}

}  // namespace plim::app
