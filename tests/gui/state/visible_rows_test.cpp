// The file list's rows and selection rules as pure functions: filtering,
// sorting, the kept rows against a fresh build, clicks, the header check box,
// keyboard moves, type-ahead and the rename commit rule.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "gui/state/visible_rows.hpp"
#include "gui/state/file_list_state.hpp"
#include "gui/state/list_selection.hpp"

namespace plim::app {
namespace {

// Exercises the file list from listing to selection: small api::Listing records are turned into a
// RowList by build_rows or RowsCache, and the selection functions then work on row positions in
// that list. keys() writes a list as short strings, so a case can state the whole expected order
// at once. Sel holds a selection with its anchor and cursor, and the functions under test change
// it through refs(). Folders and files have separate ids, so folder 1 and file 1 are different
// keys throughout.
api::Folder folder(std::uint64_t id, std::string name, std::uint64_t size = 0) {
    api::Folder f;
    f.id = id;
    f.name = std::move(name);
    f.size = size;
    return f;
}

api::File file(std::uint64_t id, std::string name, std::uint64_t size = 0,
               std::uint64_t downloads = 0) {
    api::File f;
    f.id = id;
    f.name = std::move(name);
    f.size = size;
    f.downloads = downloads;
    return f;
}

// Rows as "d<id>" for folders and "f<id>" for files, in order.
std::string keys(const RowList& rows) {
    // The kind letter is needed because a folder and a file may share an id.
    std::vector<std::string> out;
    for (const Row& r : rows) out.push_back(fmt::format("{}{}", r.folder ? 'd' : 'f', r.key.id));
    return fmt::format("{}", fmt::join(out, " "));
}

// Leaves listing_version at its default. Tests that use the cache must raise it themselves when
// the listing changes.
RowInputs inputs(SortColumn column, bool ascending, std::string search = {},
                 bool folders_hidden = false) {
    RowInputs in;
    in.search = std::move(search);
    in.sort = SortOrder{column, ascending};
    in.folders_hidden = folders_hidden;
    return in;
}

TEST(FileRows, SortsEachGroupAndKeepsFoldersFirst) {
    api::Listing l;
    l.folders = {folder(7, "beta", 10), folder(3, "Alpha", 30), folder(9, "gamma", 20)};
    // Ids, names, sizes and downloads run in different orders, so sorting by the wrong column
    // shows up. Files 2 and 5 tie on name, size and downloads, which exposes how ties are handled.
    l.files = {file(4, "b.txt", 500, 9), file(2, "A.txt", 100, 1), file(8, "c.txt", 300, 5),
               file(5, "a.TXT", 100, 1)};
    struct Case {
        SortColumn column;
        bool ascending;
        std::string want;
    };
    // Descending is the exact reverse of ascending within each group, ties included: sizes give f2
    // f5 f8 f4 one way and f4 f8 f5 f2 the other. The folder group stays in front in both
    // directions.
    const Case cases[] = {
        // Names folded; the two files differing only in case keep their
        // listing order ascending and swap it descending.
        {SortColumn::Name, true, "d3 d7 d9 f2 f5 f4 f8"},
        {SortColumn::Name, false, "d9 d7 d3 f8 f4 f5 f2"},
        {SortColumn::Size, true, "d7 d9 d3 f2 f5 f8 f4"},
        {SortColumn::Size, false, "d3 d9 d7 f4 f8 f5 f2"},
        // Created is the record number: the highest id first when descending.
        {SortColumn::Created, true, "d3 d7 d9 f2 f4 f5 f8"},
        {SortColumn::Created, false, "d9 d7 d3 f8 f5 f4 f2"},
        // Folders have no downloads: they go by id.
        {SortColumn::Downloads, true, "d3 d7 d9 f2 f5 f8 f4"},
        {SortColumn::Downloads, false, "d9 d7 d3 f4 f8 f5 f2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("column {} ascending {}", static_cast<int>(c.column), c.ascending));
        EXPECT_EQ(keys(build_rows(&l, inputs(c.column, c.ascending))), c.want);
    }
}

TEST(FileRows, NamesCompareByteWiseWithAProperPrefixFirst) {
    api::Listing l;
    // Case is folded before the bytes are compared. Unfolded, "B" (0x42) and "Zed" (0x5A) would
    // come ahead of "a" (0x61).
    l.files = {file(1, "ab"), file(2, "a"), file(3, "a b"), file(4, "B"), file(5, "\xC3\xA9t\xC3\xA9"),
               file(6, "Zed")};
    // " " < "b"; "a" is a proper prefix of "ab"; "é" (0xC3..) after every ASCII letter.
    EXPECT_EQ(keys(build_rows(&l, inputs(SortColumn::Name, true))), "f2 f3 f1 f4 f6 f5");
}

TEST(FileRows, SearchIgnoresCaseAndTheSidebarHidesFolders) {
    api::Listing l;
    l.folders = {folder(1, "Reports"), folder(2, "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82\xD1\x8B")};
    l.files = {file(3, "report.PDF"), file(4, "\xC3\x89T\xC3\x89.txt"), file(5, "notes"),
               file(6, "\xCE\xA3\xCE\xA5\xCE\x9D.doc")};
    struct Case {
        std::string search;
        bool hidden;
        std::string want;
    };
    // The search matches anywhere in the name, so ".pdf" finds report.PDF by its end. Hiding
    // folders removes them even when they match: "report" then leaves f3 without d1. Folding ASCII
    // letters alone would fail the three cases with accented, Cyrillic and Greek text.
    const Case cases[] = {
        {"", false, "d1 d2 f5 f3 f4 f6"},
        {"", true, "f5 f3 f4 f6"},
        {"REPORT", false, "d1 f3"},
        {"report", true, "f3"},
        {".pdf", false, "f3"},
        {"\xC3\xA9t\xC3\xA9", false, "f4"},               // é matches É
        {"\xD0\xBE\xD1\x82\xD1\x87", false, "d2"},        // Cyrillic lower matches upper
        {"\xCF\x83\xCF\x85\xCE\xBD", false, "f6"},        // Greek lower matches upper
        {"zzz", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search);
        EXPECT_EQ(keys(build_rows(&l, inputs(SortColumn::Name, true, c.search, c.hidden))), c.want);
    }
    // A null listing, as before anything has loaded, gives an empty list.
    EXPECT_TRUE(build_rows(nullptr, inputs(SortColumn::Name, true)).empty());
}

TEST(FileRows, FindsRowsByKeyAndCountsTotals) {
    api::Listing l;
    l.folders = {folder(1, "x"), folder(2, "y")};
    l.files = {file(1, "a", 1000), file(2, "b", 234), file(3, "zz", 5)};
    const RowList rows = build_rows(&l, inputs(SortColumn::Name, false, "", false));
    ASSERT_EQ(keys(rows), "d2 d1 f3 f2 f1");
    // Folder 1 and file 1 share an id but sit at rows 1 and 4, so the lookup has to go by kind as
    // well.
    EXPECT_EQ(rows.find(RowKey::folder(1)), 1u);
    EXPECT_EQ(rows.find(RowKey::file(1)), 4u);
    EXPECT_EQ(rows.find(RowKey::file(99)), std::nullopt);
    EXPECT_EQ(rows.folder_rows(), 2u);
    EXPECT_EQ(rows.file_rows(), 3u);
    // 1000 + 234 + 5.
    EXPECT_EQ(rows.file_bytes(), 1239u);
    const RowList hidden = build_rows(&l, inputs(SortColumn::Name, true, "", true));
    EXPECT_EQ(hidden.find(RowKey::folder(1)), std::nullopt);  // listed but not shown
}

// The kept rows must always equal a fresh build, whatever changed in between:
// the listing replaced, the search typed, widened or cleared, the sort or the
// sidebar switched.
TEST(RowsCache, EqualsAFreshBuildOverRandomEdits) {
    // A fixed seed lets the same build replay the same edits on each run, so the step number in a
    // failure message is enough to find it again.
    std::mt19937 rng(1234);
    // Gives 0 to n - 1. n must be positive, as a remainder by zero is undefined.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // The words share prefixes and differ in case ("a", "ALP", "alpha"; "re", "Report"), so typing
    // a letter narrows the rows step by step instead of emptying them at once. The calls to
    // pick(9) depend on there being nine entries.
    const char* words[] = {"alpha", "Beta", "gamma", "ALP", "a", "Report", "re", "b.txt", "ét"};
    // Ids, sizes and download counts are drawn from small ranges on purpose: repeated ids and tied
    // sort values turn up often, and those are where kept rows could end up ordered differently
    // from fresh ones.
    auto random_listing = [&] {
        api::Listing l;
        const int folders = pick(6), files = pick(40);
        for (int i = 0; i < folders; ++i) {
            l.folders.push_back(folder(std::uint64_t(pick(30)), words[pick(9)], std::uint64_t(pick(4))));
        }
        for (int i = 0; i < files; ++i) {
            l.files.push_back(file(std::uint64_t(pick(100)), fmt::format("{}{}", words[pick(9)], pick(3)),
                                   std::uint64_t(pick(5)), std::uint64_t(pick(3))));
        }
        return l;
    };

    api::Listing listing = random_listing();
    RowInputs in;
    // One cache lives through the 3000 steps, so a mistake in one update can carry over and be
    // caught later.
    RowsCache cache;
    for (int step = 0; step < 3000; ++step) {
        switch (pick(6)) {
            case 0:
                listing = random_listing();
                // The listing is overwritten at the same address, so the version is what tells the
                // cache that its contents are new.
                ++in.listing_version;
                break;
            case 1:  // type one more letter
                // The string has six characters and the index runs from 0 to 5, so the terminating
                // zero is not picked.
                in.search += "aelrp."[pick(6)];
                break;
            case 2:  // delete one
                // pop_back on an empty string is undefined, hence the check.
                if (!in.search.empty()) in.search.pop_back();
                break;
            case 3:
                // Jumps to an unrelated word or clears the search, so the rows cannot be derived
                // by narrowing the ones already kept.
                in.search = pick(2) ? std::string(words[pick(9)]) : std::string();
                break;
            case 4:
                // The cast assumes the columns are numbered 0 to 3; the pick has to change along
                // with the enum.
                in.sort = SortOrder{static_cast<SortColumn>(pick(4)), pick(2) == 0};
                break;
            case 5:
                in.folders_hidden = !in.folders_hidden;
                break;
        }
        // A reference to the cache's own rows, compared before the next call to get can replace
        // them.
        const RowList& kept = cache.get(&listing, in);
        const RowList fresh = build_rows(&listing, in);
        ASSERT_EQ(kept.rows(), fresh.rows()) << "step " << step << " search '" << in.search << "'";
        for (std::size_t i = 0; i < fresh.size(); ++i) {
            // Asks just whether the key is found, not where: with repeated ids one key can belong
            // to several rows.
            ASSERT_EQ(kept.find(fresh[i].key).has_value(), true);
        }
    }
}

TEST(RowsCache, RebuildsOnlyWhenAnInputChanges) {
    api::Listing l;
    l.files = {file(1, "a"), file(2, "b")};
    RowsCache cache;
    RowInputs in = inputs(SortColumn::Name, true);
    cache.get(&l, in);
    cache.get(&l, in);
    cache.get(&l, in);
    // Three calls with the same inputs cost one build.
    EXPECT_EQ(cache.builds(), 1u);
    in.search = "a";
    EXPECT_EQ(keys(cache.get(&l, in)), "f1");
    // The contents stay the same, but a new version alone counts as a change. With the search edit
    // before it, that makes three builds.
    ++in.listing_version;
    cache.get(&l, in);
    EXPECT_EQ(cache.builds(), 3u);
}

// ---------------------------------------------------------------------------
// Selection rules

struct Sel {
    RowSelection selection;
    std::optional<RowKey> anchor;
    std::optional<RowKey> cursor;
    // The functions write through this view into the Sel, so the Sel must outlive it and no copy
    // back is needed.
    ListSelection refs() { return ListSelection{selection, anchor, cursor}; }
    // Goes through the selected keys in key order, not in the order of clicks or rows, so the
    // expected strings list ids ascending.
    std::string text() const {
        std::vector<std::string> out;
        for (const auto& k : selection) out.push_back(fmt::format("{}{}", k.kind == RowKey::Kind::Folder ? 'd' : 'f', k.id));
        return fmt::format("{}", fmt::join(out, " "));
    }
};

// Names and ids rise together, so after sorting by name row index i holds file i + 1.
api::Listing five_files() {
    api::Listing l;
    for (std::uint64_t i = 1; i <= 5; ++i) l.files.push_back(file(i, fmt::format("n{}", i)));
    return l;
}

TEST(ListSelection, ClicksFollowTheAnchorRules) {
    const api::Listing l = five_files();
    const RowList rows = build_rows(&l, inputs(SortColumn::Name, true));  // f1..f5
    struct Case {
        const char* what;
        std::set<RowKey> selection;
        std::optional<RowKey> anchor;
        std::size_t index;
        bool ctrl, shift;
        std::string want;
        std::optional<RowKey> want_anchor;
    };
    // Shift replaces the selection with the range from the anchor to the clicked row and leaves
    // the anchor alone, even when it is unset or hidden; this lets a second shift-click measure
    // from the same start. A plain click moves the anchor to the row, and so does ctrl, even when
    // it deselects that row.
    const Case cases[] = {
        {"plain click", {RowKey::file(1), RowKey::file(2)}, RowKey::file(1), 3, false, false, "f4", RowKey::file(4)},
        {"shift with no anchor: the row alone", {RowKey::file(1)}, std::nullopt, 2, false, true, "f3", std::nullopt},
        {"shift from the anchor, upwards", {}, RowKey::file(4), 1, false, true, "f2 f3 f4", RowKey::file(4)},
        {"shift with a hidden anchor starts at the first row", {}, RowKey::file(42), 2, false, true, "f1 f2 f3", RowKey::file(42)},
        {"ctrl on a selected row removes only it", {RowKey::file(1), RowKey::file(2), RowKey::file(3)}, RowKey::file(1), 1, true, false, "f1 f3", RowKey::file(2)},
        {"ctrl on an unselected row adds it", {RowKey::file(1)}, RowKey::file(1), 4, true, false, "f1 f5", RowKey::file(5)},
        {"ctrl and shift act as shift", {}, RowKey::file(2), 3, true, true, "f2 f3 f4", RowKey::file(2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sel s{c.selection, c.anchor, std::nullopt};
        click_row(rows, c.index, c.ctrl, c.shift, s.refs());
        EXPECT_EQ(s.text(), c.want);
        EXPECT_EQ(s.anchor, c.want_anchor);
        // The cursor ends on the clicked row in each case, including where shift leaves the anchor
        // elsewhere.
        EXPECT_EQ(s.cursor, rows[c.index].key);
    }
}

TEST(ListSelection, SecondaryClickKeepsASelectionThatHoldsTheRow) {
    const api::Listing l = five_files();
    const RowList rows = build_rows(&l, inputs(SortColumn::Name, true));
    Sel s{{RowKey::file(2), RowKey::file(3)}, RowKey::file(2), std::nullopt};
    // Index 2 is file 3, which is already selected, so a menu opened here can act on both files.
    secondary_click_row(rows, 2, s.refs());
    EXPECT_EQ(s.text(), "f2 f3");
    EXPECT_EQ(s.anchor, RowKey::file(2));
    // Index 4 is file 5, outside the selection, so it replaces the selection and becomes the
    // anchor.
    secondary_click_row(rows, 4, s.refs());
    EXPECT_EQ(s.text(), "f5");
    EXPECT_EQ(s.anchor, RowKey::file(5));
}

TEST(ListSelection, HeaderCheckBoxStatesAndClicks) {
    const api::Listing l = five_files();
    const RowList rows = build_rows(&l, inputs(SortColumn::Name, true, "", false));
    // The search "n1" leaves one row, which sets up selections larger than what is shown.
    const RowList some_rows = build_rows(&l, inputs(SortColumn::Name, true, "n1", false));
    RowSelection sel;
    EXPECT_EQ(header_check_state(rows, sel), CheckState::none);
    sel = {RowKey::file(9)};  // selected but not shown
    EXPECT_EQ(header_check_state(rows, sel), CheckState::none);
    sel = {RowKey::file(2)};
    EXPECT_EQ(header_check_state(rows, sel), CheckState::some);
    // From a partial state the click selects what is missing rather than clearing.
    header_check_click(rows, sel);
    EXPECT_EQ(sel.size(), 5u);
    EXPECT_EQ(header_check_state(rows, sel), CheckState::all);
    // Judged by shown rows alone: the one row is selected, and the four other keys do not matter.
    EXPECT_EQ(header_check_state(some_rows, sel), CheckState::all);
    // With all shown rows selected, the same click clears them.
    header_check_click(rows, sel);
    EXPECT_TRUE(sel.empty());
    // More keys selected than shown, yet not every shown row selected.
    sel = {RowKey::file(2), RowKey::file(3), RowKey::folder(1)};
    EXPECT_EQ(header_check_state(some_rows, sel), CheckState::none);
    sel.insert(RowKey::file(1));
    EXPECT_EQ(header_check_state(some_rows, sel), CheckState::all);
    // No row is left unselected in an empty list, which could be taken for all, so it needs its
    // own answer.
    EXPECT_EQ(header_check_state(RowList{}, sel), CheckState::none);
}

// Large selections are counted by walking the sorted keys; a listing that
// repeats an id shows two rows for one key.
TEST(ListSelection, HeaderCheckBoxWithManyRowsAndRepeatedIds) {
    api::Listing l;
    for (std::uint64_t i = 1; i <= 600; ++i) l.files.push_back(file(i, fmt::format("n{}", i)));
    // Gives 601 rows for 600 distinct keys. A full selection therefore has fewer keys than there
    // are rows, and a test of equal sizes would miss it.
    l.files.push_back(file(7, "again"));
    const RowList rows = build_rows(&l, inputs(SortColumn::Name, true));
    ASSERT_EQ(rows.size(), 601u);
    RowSelection sel;
    for (std::uint64_t i = 1; i <= 600; ++i) sel.insert(RowKey::file(i));
    EXPECT_EQ(header_check_state(rows, sel), CheckState::all);
    sel.erase(RowKey::file(300));
    // Brings the selection back to 600 keys with one shown file missing, so the number of keys
    // alone cannot tell this from the full selection above.
    sel.insert(RowKey::file(9999));  // not shown
    EXPECT_EQ(header_check_state(rows, sel), CheckState::some);
    sel.clear();
    // 400 keys with ids above those listed: a large selection with no overlap at all.
    for (std::uint64_t i = 1000; i < 1400; ++i) sel.insert(RowKey::file(i));
    EXPECT_EQ(header_check_state(rows, sel), CheckState::none);

    api::Listing twice;
    twice.files = {file(5, "a"), file(5, "b")};
    const RowList two = build_rows(&twice, inputs(SortColumn::Name, true));
    // One selected key covers both rows.
    EXPECT_EQ(header_check_state(two, {RowKey::file(5)}), CheckState::all);
}

TEST(ListSelection, KeyboardMovesAndExtends) {
    api::Listing l;
    // The zero padding keeps name order equal to number order; without it "n10" would sort between
    // "n1" and "n2".
    for (std::uint64_t i = 1; i <= 10; ++i) l.files.push_back(file(i, fmt::format("n{:02}", i)));
    const RowList rows = build_rows(&l, inputs(SortColumn::Name, true));  // f1..f10
    struct Case {
        const char* what;
        // Both are keys rather than positions, so they may name rows that are not shown; such a
        // key acts as if no row had it.
        std::optional<RowKey> anchor, cursor;
        ListMove move;
        bool extend;
        std::size_t want_index;
        std::string want;
        std::optional<RowKey> want_anchor;
    };
    const auto f = RowKey::file;
    // With a page of 4, page down from f2 (index 1) lands on index 5, and from f8 (index 7) it is
    // held at 9 instead of 11. Page up from index 2 stops at 0, where an unsigned subtraction
    // would wrap. Extending selects from the anchor to the new cursor, so paging up from f4 with
    // the anchor at f3 drops f4 and gives f1 to f3.
    const Case cases[] = {
        {"down from nothing: first row", {}, {}, ListMove::down, false, 0, "f1", f(1)},
        {"up from nothing: first row", {}, {}, ListMove::up, false, 0, "f1", f(1)},
        {"end from nothing: last row", {}, {}, ListMove::end, false, 9, "f10", f(10)},
        {"down from the cursor", f(1), f(3), ListMove::down, false, 3, "f4", f(4)},
        {"down from the anchor without a cursor", f(5), {}, ListMove::down, false, 5, "f6", f(6)},
        {"up stops at the first row", f(1), f(1), ListMove::up, false, 0, "f1", f(1)},
        {"down stops at the last row", f(10), f(10), ListMove::down, false, 9, "f10", f(10)},
        {"page down by a page", f(2), f(2), ListMove::page_down, false, 5, "f6", f(6)},
        {"page down stops at the end", f(8), f(8), ListMove::page_down, false, 9, "f10", f(10)},
        {"page up stops at the start", f(3), f(3), ListMove::page_up, false, 0, "f1", f(1)},
        {"home", f(7), f(7), ListMove::home, false, 0, "f1", f(1)},
        {"shift+down extends from the anchor", f(3), f(4), ListMove::down, true, 4, "f3 f4 f5", f(3)},
        {"shift+up across the anchor", f(3), f(4), ListMove::page_up, true, 0, "f1 f2 f3", f(3)},
        {"shift with no anchor starts at the cursor", {}, f(6), ListMove::up, true, 4, "f5 f6", f(6)},
        {"shift with a hidden anchor starts at the first row", f(77), f(2), ListMove::down, true, 2, "f1 f2 f3", f(77)},
        {"shift+end", f(8), f(8), ListMove::end, true, 9, "f8 f9 f10", f(8)},
        {"hidden cursor and anchor: first row", f(50), f(51), ListMove::down, false, 0, "f1", f(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sel s{{}, c.anchor, c.cursor};
        // Starts with the cursor's row selected, so a plain move also has to clear the old row to
        // match the expected text.
        if (c.cursor) s.selection.insert(*c.cursor);
        // The 4 is the number of rows in a page.
        const auto shown = move_selection(rows, c.move, c.extend, 4, s.refs());
        EXPECT_EQ(shown, c.want_index);
        EXPECT_EQ(s.text(), c.want);
        EXPECT_EQ(s.anchor, c.want_anchor);
        EXPECT_EQ(s.cursor, rows[c.want_index].key);
    }
    Sel s;
    // With no rows there is nowhere to go: no index is returned and the selection stays empty.
    EXPECT_EQ(move_selection(RowList{}, ListMove::down, false, 4, s.refs()), std::nullopt);
    EXPECT_TRUE(s.selection.empty());
}

TEST(ListSelection, TypeAheadFindsTheNextRowByPrefix) {
    api::Listing l;
    l.folders = {folder(1, "Music")};
    l.files = {file(2, "apple.txt"), file(3, "Banana.txt"), file(4, "berry.txt"),
               file(5, "Avocado.txt"), file(6, "bark")};
    const RowList rows = build_rows(&l, inputs(SortColumn::Name, true));
    ASSERT_EQ(keys(rows), "d1 f2 f5 f3 f6 f4");
    using namespace std::chrono_literals;
    // Times are built from a fixed start and passed in, so the test covers long pauses without
    // sleeping.
    const auto t0 = std::chrono::steady_clock::time_point{} + 10s;
    // The typed prefix is kept here from step to step, and s keeps the current row, so the steps
    // depend on their order.
    TypeAhead ta;
    Sel s;
    struct Step {
        const char* typed;
        std::chrono::milliseconds at;
        std::optional<std::size_t> want;
    };
    // Gaps of 200 and 300 ms extend the prefix; gaps of 1400 ms and more start a new one. While it
    // is being extended, the current row may match again, which keeps "ba" on Banana. A new prefix
    // looks from the row after the current one, so "B" typed on bark goes on to berry.
    const Step steps[] = {
        {"b", 0ms, 3},      // first "b…" row
        {"a", 300ms, 3},    // "ba" still matches Banana
        {"r", 600ms, 4},    // "bar": bark
        {"B", 2000ms, 5},   // after a pause, a new prefix: the next "b" row after bark
        {"b", 2200ms, std::nullopt},  // "bb" matches nothing; the selection stays
        {"m", 4000ms, 0},   // folders take part too
        {"A", 5500ms, 1},
        {"a", 7000ms, 2},   // one letter again after a pause walks on
        {"a", 9000ms, 1},   // and wraps round
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.typed);
        const auto found = type_ahead(rows, ta, st.typed, t0 + st.at, s.refs());
        EXPECT_EQ(found, st.want);
        if (found) {
            EXPECT_EQ(s.selection, std::set<RowKey>{rows[*found].key});
            EXPECT_EQ(s.cursor, rows[*found].key);
        }
    }
}

TEST(RenameCommit, SendsOnlyANewNonEmptyName) {
    struct Case {
        std::string buffer, current;
        // Unset means there is nothing to send and the rename ends without a request.
        std::optional<std::string> want;
    };
    // The name is trimmed before it is compared with the current one, so added spaces alone do not
    // count as a change. Trimming has to take whole UTF-8 sequences, two bytes and three bytes in
    // the fifth case, or stray bytes would stay in the name.
    const Case cases[] = {
        {"report.pdf", "old.pdf", "report.pdf"},
        {"  report.pdf \t", "report.pdf", std::nullopt},  // only surrounding spaces differ
        {"   ", "report.pdf", std::nullopt},
        {"", "x", std::nullopt},
        {"\xC2\xA0new\xE3\x80\x80", "old", "new"},          // no-break and ideographic spaces
        {" a b ", "", "a b"},                                // inner spaces stay
        {"x", "", "x"},                                      // an unknown current name is empty
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buffer);
        EXPECT_EQ(rename_target(c.buffer, c.current), c.want);
    }
}

TEST(RenameRules, TheFirstSelectionStopsBeforeAFilesExtension) {
    struct Case {
        const char* name;
        bool folder;
        // The offset where the selected part ends, counted from the start of the name.
        std::size_t end;
    };
    // The last dot decides, so archive.tar.gz stops at 11, before ".gz". A dot in first place does
    // not start an extension and .profile is selected whole, while the final dot of "trailing." is
    // left out. Folders have no extension, so My.Folder is taken to its end at 9.
    const Case cases[] = {
        {"report.pdf", false, 6}, {"archive.tar.gz", false, 11}, {"README", false, 6},
        {".profile", false, 8},   {"trailing.", false, 8},       {"My.Folder", true, 9},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rename_stem_end(c.name, c.folder), c.end);
    }
}

TEST(ListNameWidth, NamesTakeWhatTheColumnsLeaveAndNeverLessThanSixty) {
    struct Case {
        float name_x, right, width;
    };
    // The other columns take 432: 1600 - 60 - 432 = 1108 and 800 - 60 - 432 = 308. At 500 only 8
    // would remain, so the floor of 60 applies.
    const Case cases[] = {
        {60, 1600, 1108},  // a wide window: far beyond the old 320
        {60, 800, 308},
        {60, 500, 60},     // narrow: the floor
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.right);
        EXPECT_FLOAT_EQ(list_name_width(c.name_x, c.right), c.width);
    }
}

}  // namespace
}  // namespace plim::app
