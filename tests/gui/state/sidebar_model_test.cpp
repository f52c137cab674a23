// The folder sidebar's pure parts: the split, the tree rows and the storage
// block.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <chrono>

#include "gui/state/sidebar_model.hpp"
#include "gui/state/tree_rows.hpp"

namespace plim::app {
namespace {

// Checks the sidebar's pure functions against hand-computed values, with no window or server
// involved. The tree tests build a flat list of folders linked by parent id, with 0 as the root's
// id, and hand it to tree_rows together with the set of expanded ids. The resulting rows are
// compared either field by field or, through names(), as strings that carry the nesting.
// TreeRowsCache takes the same list and set plus a version number, and its build counter shows
// when it did the work again.
api::Folder folder(std::uint64_t id, std::string name, std::uint64_t parent,
                   std::uint64_t items = 0) {
    api::Folder f;
    f.id = id;
    f.name = std::move(name);
    f.parent_id = parent;
    f.items = items;
    return f;
}

// Puts one dot per level of depth before the name, so Middle at depth 2 reads "..Middle" and a
// single vector comparison covers names, nesting and order.
std::vector<std::string> names(const std::vector<TreeRow>& rows) {
    std::vector<std::string> out;
    for (const TreeRow& r : rows)
        out.push_back(fmt::format("{}{}", std::string(r.depth, '.'), r.name));
    return out;
}

TEST(SidebarWidth, FollowsTheBodyAndTheSavedWidth) {
    struct Case {
        float body;
        // Unset means no width was saved. NaN has to end up the same way, which a plain min/max
        // clamp does not promise, because ordered comparisons with NaN are false.
        std::optional<double> saved;
        float width;
    };
    // The upper bound is the body less 520. A body of 1200 leaves 680, so a saved 900 is cut to
    // 680; a body of 600 leaves 80, which is below the 120 minimum, and the minimum wins even over
    // a saved 500.
    const Case cases[] = {
        {600, std::nullopt, 120},   // too narrow for the default: the minimum
        {600, 500.0, 120},          // whatever the saved width
        {1200, std::nullopt, 200},  // the default
        {1200, 500.0, 500},         // min(680, 500)
        {1200, 900.0, 680},         // the file list keeps 520
        {1200, 80.0, 120},          // a saved width below 120 acts as 120
        {1200, -40.0, 120},        {1200, std::nan(""), 200},  // not a number: as if none was saved
    };
    for (const Case& c : cases) {
        // The -1 is just a label for a case with no saved width; the call below receives the
        // optional itself.
        SCOPED_TRACE(fmt::format("body {} saved {}", c.body, c.saved ? *c.saved : -1.0));
        EXPECT_FLOAT_EQ(sidebar_width(c.body, c.saved), c.width);
    }
}

TEST(StorageBlock, TextsTonesAndFill) {
    struct Case {
        // A total of 0 stands for no limit, so the ratio must cope with a zero divisor and still
        // give the accent tone and an empty bar.
        std::uint64_t used, total;
        std::string text;
        BarTone tone;
        // Ratio times track width: 1.5 of 2 GB is 0.75, and 0.75 * 176 = 132. Usage above zero is
        // raised to at least 6, since 1 KB of 10 GB would otherwise be far below one unit.
        float fill;  // of a 176-wide track
    };
    // The tone changes strictly above 80 % and 90 %, so one byte more than 1.6 GB of 2 GB turns
    // accent into warning while the rounded text stays the same.
    const Case cases[] = {
        {1'500'000'000, 2'000'000'000, "1.50 GB of 2 GB", BarTone::accent, 132},
        {1'700'000'000, 2'000'000'000, "1.70 GB of 2 GB", BarTone::warning, 149.6f},
        {1'900'000'001, 2'000'000'000, "1.90 GB of 2 GB", BarTone::danger, 167.2f},
        {1'600'000'000, 2'000'000'000, "1.60 GB of 2 GB", BarTone::accent,
         140.8f},  // 80 % is not above
        {1'600'000'001, 2'000'000'000, "1.60 GB of 2 GB", BarTone::warning, 140.8f},
        {1'800'000'000, 2'000'000'000, "1.80 GB of 2 GB", BarTone::warning, 158.4f},  // nor 90 %
        {1'800'000'001, 2'000'000'000, "1.80 GB of 2 GB", BarTone::danger, 158.4f},
        {1'000'000'000, 2'000'000'000, "1 GB of 2 GB", BarTone::accent, 88},
        {3'000'000'000, 2'000'000'000, "3 GB of 2 GB", BarTone::danger,
         176},                                                     // over the limit: full track
        {12'345'678, 0, "12.3 MB of \u221E", BarTone::accent, 0},  // no limit: empty track
        {0, 0, "1 KB of \u221E", BarTone::accent, 0},
        {1'000, 10'000'000'000, "1 KB of 10 GB", BarTone::accent, 6},  // tiny usage: 6 wide
        {0, 10'000'000'000, "1 KB of 10 GB", BarTone::accent, 0},      // nothing used: no fill
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} of {}", c.used, c.total));
        api::Stat stat;
        stat.space_used = c.used;
        stat.space_total = c.total;
        EXPECT_EQ(storage_text(stat), c.text);
        const double r = storage_ratio(stat);
        EXPECT_EQ(storage_tone(r), c.tone);
        // Compared with a tolerance because widths such as 149.6 have no exact binary form.
        EXPECT_NEAR(bar_fill_width(r, 176), c.fill, 1e-3);
    }
}

TEST(TreeRowChevron, BoxAgainstRowBody) {
    const float indent = tree_indent(100, 2);  // 100 + 8 + 32
    // The x values below are measured from an indent of 140, so the test stops here if that number
    // moves.
    ASSERT_FLOAT_EQ(indent, 140);
    struct Case {
        float x, y;
        bool chevron;
    };
    // The box runs from 2 left of the indent (138) to 16 right of it (156), and 12 up and down
    // from the given middle of 50. Points on those limits still count, while 137, 157 and 63
    // already belong to the row body.
    const Case cases[] = {
        {147, 50, true},  {138, 50, true},  {156, 62, true},  {156, 38, true},
        {137, 50, false}, {157, 50, false}, {147, 63, false}, {170, 50, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("({}, {})", c.x, c.y));
        EXPECT_EQ(in_chevron_box(c.x, c.y, indent, 50), c.chevron);
    }
}

TEST(TreeRows, RootAloneBeforeTheTreeLoads) {
    const auto rows = tree_rows(nullptr, {0});
    ASSERT_EQ(rows.size(), 1u);
    // The fields are name, id, depth, count, has_children and expanded. A null list still gives
    // the root, open but with no children to show.
    EXPECT_EQ(rows[0], (TreeRow{"My files", 0, 0, 0, false, true}));
}

TEST(TreeRows, ExpandedFoldersShowTheirChildrenDepthFirstByLowerCaseName) {
    const std::vector<api::Folder> folders = {
        folder(1, "beta", 0, 3), folder(2, "Alpha", 0),     folder(3, "al", 0),
        folder(4, "zed", 1),     folder(5, "Middle", 1, 7), folder(6, "deep", 5),
        folder(7, "hidden", 2),  folder(8, "alpha", 0),
    };
    // Folder 2 is left out of the expanded set, so its child "hidden" must not appear. Middle's
    // child comes before its sibling zed because a subtree is finished before the walk moves on.
    // Alpha and alpha fold to the same name and keep their list order.
    const auto rows = tree_rows(&folders, {0, 1, 5});
    EXPECT_EQ(names(rows), (std::vector<std::string>{"My files", ".al", ".Alpha", ".alpha", ".beta",
                                                     "..Middle", "...deep", "..zed"}));
    // Ids 1, 2, 3 and 8 have parent 0, which makes 4.
    EXPECT_EQ(rows[0].count, 4u);  // the root counts its direct subfolders
    EXPECT_TRUE(rows[0].has_children);
    // Alpha has a child but is collapsed; beta is expanded with 3 items.
    EXPECT_EQ(rows[2], (TreeRow{"Alpha", 2, 1, 0, true, false}));
    // Below the root the count is the folder's own items value: beta has two subfolders but shows
    // 3.
    EXPECT_EQ(rows[4], (TreeRow{"beta", 1, 1, 3, true, true}));
    EXPECT_EQ(rows[5], (TreeRow{"Middle", 5, 2, 7, true, true}));
    EXPECT_FALSE(rows[6].has_children);

    // A collapsed root shows itself only.
    EXPECT_EQ(names(tree_rows(&folders, {1, 5})), std::vector<std::string>{"My files"});
}

TEST(TreeRows, OrphansAndParentLoopsNeverShow) {
    struct Case {
        const char* what;
        std::vector<api::Folder> folders;
        std::vector<std::string> rows;
    };
    // Rows come from following children down from the root. Folders 10 and 11 point at each other
    // and are not reachable from 0, which hides 12 as well. An id repeated below itself, or a
    // folder numbered 0, would be reachable and make the walk go round, so those entries have to
    // be dropped.
    const Case cases[] = {
        {"missing parent", {folder(1, "a", 0), folder(2, "orphan", 99)}, {"My files", ".a"}},
        {"two folders each other's parent",
         {folder(1, "a", 0), folder(10, "loop-a", 11), folder(11, "loop-b", 10),
          folder(12, "under-loop", 10)},
         {"My files", ".a"}},
        {"a folder its own parent", {folder(1, "a", 0), folder(5, "self", 5)}, {"My files", ".a"}},
        {"an id repeated below itself",
         {folder(1, "a", 0), folder(1, "again", 1)},
         {"My files", ".a"}},
        {"a folder numbered like the root",
         {folder(0, "zero", 0), folder(1, "a", 0)},
         {"My files", ".a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Expanding each id in the case means a missing row cannot be explained by a collapsed
        // parent, and a loop would really be entered if the walk followed it.
        std::set<std::uint64_t> everything{0};
        for (const auto& f : c.folders) everything.insert(f.id);
        EXPECT_EQ(names(tree_rows(&c.folders, everything)), c.rows);
    }
}

TEST(TreeRowsCache, RebuildsOnlyWhenTheListOrExpandedChanges) {
    std::vector<api::Folder> folders = {folder(1, "a", 0), folder(2, "b", 1)};
    std::set<std::uint64_t> expanded{0};
    TreeRowsCache cache;
    EXPECT_EQ(cache.rows(nullptr, 0, expanded).size(), 1u);
    EXPECT_EQ(cache.rows(&folders, 1, expanded).size(), 2u);
    cache.rows(&folders, 1, expanded);
    EXPECT_EQ(cache.builds(), 2u);
    // The same set object is changed in place, so the cache has to notice its contents rather than
    // its address.
    expanded.insert(1);
    EXPECT_EQ(names(cache.rows(&folders, 1, expanded)),
              (std::vector<std::string>{"My files", ".a", "..b"}));
    // The list also grows in place; the call below passes version 2 to announce it.
    folders.push_back(folder(3, "c", 0));
    EXPECT_EQ(cache.rows(&folders, 2, expanded).size(), 4u);
    EXPECT_EQ(cache.builds(), 4u);
}

TEST(TreeRows, ChainOfTenThousandExpandedFolders) {
    // Each folder the only child of the previous one, all expanded: the walk
    // must not recurse once per level.
    std::vector<api::Folder> folders;
    std::set<std::uint64_t> expanded{0};
    for (std::uint64_t id = 1; id <= 10'000; ++id) {
        // The parent is id - 1, so folder 1 hangs below the root and folder n sits at depth n.
        folders.push_back(folder(id, fmt::format("f{}", id), id - 1));
        expanded.insert(id);
    }
    const auto rows = tree_rows(&folders, expanded);
    ASSERT_EQ(rows.size(), 10'001u);
    EXPECT_EQ(rows.back().depth, 10'000u);
    // In this chain the root is row 0 and folder n is row n, so id and index agree.
    EXPECT_EQ(tree_row_index(rows, 5'000), 5'000u);
}

}  // namespace
}  // namespace plim::app
