// The toolbar (breadcrumbs that drop what does not fit, Up one level) and
// the status line's texts.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "harness/chrome_test_support.hpp"
#include "gui/chrome/status_line.hpp"
#include "gui/chrome/toolbar.hpp"
#include "gui/widgets/widgets.hpp"

namespace plim::app {
namespace {

using chrome_test::click;
using testing::GuiHarness;
using testing::file_of;
using testing::listing_of;

// Root → 1 "Alpha" → 2 "Beta" → 3 "Gamma".
const std::vector<api::Folder> kChain = {
    {1, "Alpha", 0, "", 0, 0},
    {2, "Beta", 1, "", 0, 0},
    {3, "Gamma", 2, "", 0, 0},
};

// The measure is fixed at ten points a character, so the expected edges can be worked out by hand.
// "My files" is 80 wide, so its box runs from 100 to 196. "Alpha" then runs from 212 to 278,
// "Beta" from 294 to 350 and "Gamma" from 366 to 432.
TEST(Breadcrumbs, CrumbsThatDoNotFitAreDroppedWithAllAfterThem) {
    const std::vector<std::pair<std::uint64_t, std::string>> crumbs{
        {0, "My files"}, {1, "Alpha"}, {2, "Beta"}, {3, "Gamma"}};
    // Ten points per character; boxes are 16 wider than their text and the
    // next crumb starts 16 after a box.
    const auto measure = [](const std::string& s, bool) { return 10.0f * s.size(); };

    const auto all = layout_breadcrumbs(crumbs, 100, 1000, measure);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_FLOAT_EQ(all[0].x1, 196);
    EXPECT_FLOAT_EQ(all[1].x0, 212);
    EXPECT_FLOAT_EQ(all[3].x0, 366);
    // `last` marks the crumb of the current folder, which sits at the end of the path.
    EXPECT_TRUE(all[3].last);
    EXPECT_FALSE(all[2].last);

    // The third argument is a right edge, not a width. "Gamma" would end at 432, past 360, while a
    // width of 360 counted from 100 would have let it in.
    const auto cut = layout_breadcrumbs(crumbs, 100, 360, measure);
    ASSERT_EQ(cut.size(), 3u);  // the current folder's crumb is dropped
    EXPECT_EQ(cut.back().name, "Beta");
    // `last` stays with the current folder and does not move to whichever crumb ends up drawn
    // last, so a shortened trail has no marked crumb.
    EXPECT_FALSE(cut.back().last);

    // "Beta" would end at 350, past 300, and goes together with "Gamma"; "Alpha" ends at 278 and
    // stays.
    EXPECT_EQ(layout_breadcrumbs(crumbs, 100, 300, measure).size(), 2u);
    // The root gets no exception: its box ends at 196, past 150, so nothing is left.
    EXPECT_TRUE(layout_breadcrumbs(crumbs, 100, 150, measure).empty());

    const auto root = layout_breadcrumbs({{0, "My files"}}, 100, 1000, measure);
    ASSERT_EQ(root.size(), 1u);
    EXPECT_TRUE(root[0].last);
}

TEST(Toolbar, CrumbsAndUpNavigate) {
    GuiHarness h;
    h.app->set_tree(kChain);
    h.app->current_folder = 3;
    // The trail comes from following parent ids up from folder 3, through 2 and 1 to 0, and reads
    // from the root down.
    EXPECT_EQ(breadcrumbs_of(*h.app),
              (std::vector<std::pair<std::uint64_t, std::string>>{
                  {0, "My files"}, {1, "Alpha"}, {2, "Beta"}, {3, "Gamma"}}));
    EXPECT_EQ(parent_folder(*h.app), 2u);
    // The width depends on the window's: 120 at the narrow end, 240 at the wide end, and 200
    // between them at 1000.
    EXPECT_FLOAT_EQ(search_field_width(1000), 200);
    EXPECT_FLOAT_EQ(search_field_width(400), 120);
    EXPECT_FLOAT_EQ(search_field_width(2000), 240);
    h.frame();

    // The crumbs start 32 right of the Up button's left edge.
    const float up_x = 14 + button_width("Upload", "upload", ButtonSize::small) + 8 +
                       button_width("New folder", "folder-plus", ButtonSize::small) + 8 + 9;
    // The expected boxes use real text widths, and the current folder's bold name measures
    // differently from the semibold ones. A change to the toolbar's font size or weights has to be
    // repeated here.
    const auto boxes = layout_breadcrumbs(
        breadcrumbs_of(*h.app), up_x + 32, 1000, [](const std::string& s, bool last) {
            return text_width(s, 13, last ? Weight::bold : Weight::semibold);
        });
    ASSERT_EQ(boxes.size(), 4u);
    ASSERT_TRUE(h.item("crumb", 1, "box"));
    EXPECT_FLOAT_EQ(h.item("crumb", 1, "box")->Min.x, boxes[1].x0);
    h.click_item("crumb", 1, "box");
    EXPECT_EQ(h.app->current_folder, 1u);

    EXPECT_NEAR(h.item("up")->Min.x, up_x, 0.5f);  // snapped to the pixel
    h.click_item("up");  // Up one level
    EXPECT_EQ(h.app->current_folder, 0u);
    // Empties the queue of what the two navigations may have sent, so the check at the end sees
    // the last click alone.
    h.take_commands();
    h.frame();
    EXPECT_FALSE(h.item("up"));  // disabled at the root: senses no clicks
    // A disabled button has no item to look up, so the click goes to raw window coordinates, 15
    // right of where the button's left edge was.
    click(h, up_x + 15, 68);
    EXPECT_TRUE(h.take_commands().empty());
}

TEST(Toolbar, ClearSearchButtonEmptiesTheSearch) {
    GuiHarness h;
    h.app->search = "abc";
    h.frame();
    // 22-wide button, left edge 24 left of the field's right edge (950).
    EXPECT_FLOAT_EQ(h.item("clearsearch")->GetCenter().x, 950 - 24 + 11);
    h.click_item("clearsearch");
    EXPECT_EQ(h.app->search, "");
}

TEST(StatusLine, CountsFollowTheVisibleRowsAndSelection) {
    Config config;
    config.accounts = {{"a.example", "alice", "t"}};
    GuiHarness h(config);
    api::File file = file_of(10, "report.pdf");
    file.size = 1'200'000;
    api::File second = file_of(11, "notes.txt");
    second.size = 400;
    std::vector<api::File> many;
    for (std::uint64_t id = 100; id < 5100; ++id) {
        many.push_back(file_of(id, fmt::format("f{}", id)));
        many.back().size = 1000;
    }

    // The cases share one app, so each gives the listing, selection and search in full and nothing
    // carries over from the case before.
    struct Case {
        const char* name;
        api::Listing listing;
        std::set<RowKey> selection;
        std::string search;
        std::string expected;
    };
    // Sizes use decimal units: 1,200,000 bytes read as 1.2 MB, and 5000 files of 1000 bytes as 5.0
    // MB. The 400 bytes of the selected file show as 1 KB, not 0; the selected folder counts as an
    // item but adds no size.
    const Case cases[] = {
        {"one of each", listing_of({{1, "Folder1"}}, {file}), {}, "",
         "1 file \u00B7 1 folder \u00B7 1.2 MB"},
        {"selection weighs only its files",
         listing_of({{1, "Folder1"}, {2, "Folder2"}}, {file, second}),
         {RowKey::file(11), RowKey::folder(1)}, "", "2 selected \u00B7 1 KB"},
        {"an empty result has no size", listing_of({{1, "Folder1"}}, {file}), {}, "zzz",
         "0 files \u00B7 0 folders"},
        {"thousands are grouped", listing_of({}, many), {}, "", "5,000 files \u00B7 0 folders \u00B7 5.0 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h.app->set_listing(c.listing);
        h.app->selection = c.selection;
        h.app->search = c.search;
        EXPECT_EQ(status_summary(*h.app), c.expected);
    }

    EXPECT_EQ(connection_text(*h.app), "Connected \u00B7 a.example");
    // A folder load that carries an error text is enough to turn the status to offline.
    h.deliver(ev::FolderLoaded{0, std::string("network error: down")});
    EXPECT_EQ(connection_text(*h.app), "Offline");
}

TEST(StatusLine, BeforeAnyAccountNoConnectionIsClaimed) {
    GuiHarness h;
    EXPECT_EQ(connection_text(*h.app), "Not signed in");
}

}  // namespace
}  // namespace plim::app
