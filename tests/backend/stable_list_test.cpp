// The list whose elements never move: growth across blocks, removal that keeps
// the order, and every element made and let go of exactly once.

#include "backend/stable_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace plim::app {
namespace {

// Counts the elements alive; the text is long enough to live on the heap, so
// a lost or doubled element also shows under the address sanitizer.
struct Tracked {
    static inline int alive = 0;
    int value = 0;
    std::string text;
    explicit Tracked(int v) : value(v), text("element number " + std::to_string(v) + " on the heap") { ++alive; }
    Tracked(const Tracked& o) : value(o.value), text(o.text) { ++alive; }
    Tracked(Tracked&& o) noexcept : value(o.value), text(std::move(o.text)) { ++alive; }
    Tracked& operator=(const Tracked&) = default;
    Tracked& operator=(Tracked&&) noexcept = default;
    ~Tracked() { --alive; }
};

// Four to a block, so that a few elements cross several block edges.
using List = StableList<Tracked, 4>;

std::vector<int> values(const List& list) {
    std::vector<int> out;
    for (const Tracked& t : list) out.push_back(t.value);
    return out;
}

std::vector<int> range(int from, int to) {
    std::vector<int> out;
    for (int i = from; i < to; ++i) out.push_back(i);
    return out;
}

TEST(StableList, GrowsAcrossBlocksWithoutMovingAnElement) {
    {
        List list;
        std::vector<const Tracked*> where;
        for (int i = 0; i < 11; ++i) where.push_back(&list.emplace_back(i));
        ASSERT_EQ(list.size(), 11u);
        EXPECT_EQ(Tracked::alive, 11);
        for (int i = 0; i < 11; ++i) {
            EXPECT_EQ(&list[static_cast<std::size_t>(i)], where[static_cast<std::size_t>(i)]) << i;
            EXPECT_EQ(list[static_cast<std::size_t>(i)].value, i);
        }
        EXPECT_EQ(values(list), range(0, 11));
        EXPECT_EQ(list.front().value, 0);
        EXPECT_EQ(list.back().value, 10);
        EXPECT_THROW((void)list.at(11), std::out_of_range);

        // Random access as the standard algorithms use it, across block edges.
        static_assert(std::random_access_iterator<List::iterator>);
        static_assert(std::random_access_iterator<List::const_iterator>);
        const List& view = list;
        auto it = std::find_if(view.begin(), view.end(), [](const Tracked& t) { return t.value == 9; });
        EXPECT_EQ(it - view.begin(), 9);
        EXPECT_EQ((it - 5)->value, 4);
        EXPECT_EQ(std::prev(view.end())->value, 10);
        EXPECT_EQ(view.begin()[6].value, 6);
        List::const_iterator from_mutable = list.begin() + 3;
        EXPECT_EQ(from_mutable->value, 3);
        std::vector<int> backwards;
        for (auto r = view.end(); r != view.begin();) backwards.push_back((--r)->value);
        EXPECT_EQ(backwards.front(), 10);
        EXPECT_EQ(backwards.back(), 0);
    }
    EXPECT_EQ(Tracked::alive, 0);
}

TEST(StableList, EraseIfKeepsTheOrderOfTheRest) {
    struct Case {
        const char* what;
        int size;
        bool (*gone)(int);
        std::vector<int> left;
    };
    const Case cases[] = {
        {"nothing", 9, [](int) { return false; }, range(0, 9)},
        {"everything", 9, [](int) { return true; }, {}},
        {"every other, across blocks", 10, [](int v) { return v % 2 == 1; }, {0, 2, 4, 6, 8}},
        {"the first block", 10, [](int v) { return v < 4; }, range(4, 10)},
        {"the last, alone in its block", 9, [](int v) { return v == 8; }, range(0, 8)},
        {"the first only", 6, [](int v) { return v == 0; }, range(1, 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            List list;
            for (int i = 0; i < c.size; ++i) list.emplace_back(i);
            EXPECT_EQ(erase_if(list, [&](const Tracked& t) { return c.gone(t.value); }),
                      static_cast<std::size_t>(c.size) - c.left.size());
            EXPECT_EQ(values(list), c.left);
            EXPECT_EQ(Tracked::alive, static_cast<int>(c.left.size()));
            // It grows again from where it stands, through its freed blocks.
            for (int i = 100; i < 106; ++i) list.emplace_back(i);
            auto want = c.left;
            for (int i = 100; i < 106; ++i) want.push_back(i);
            EXPECT_EQ(values(list), want);
        }
        EXPECT_EQ(Tracked::alive, 0);
    }
}

TEST(StableList, CopiesMovesAndClearsEveryElementOnce) {
    {
        List list;
        for (int i = 0; i < 6; ++i) list.emplace_back(i);
        List copy = list;
        EXPECT_EQ(values(copy), range(0, 6));
        EXPECT_EQ(Tracked::alive, 12);
        const Tracked* second = &copy[1];
        List moved = std::move(copy);
        EXPECT_EQ(&moved[1], second);  // a move takes the blocks as they are
        EXPECT_TRUE(copy.empty());     // NOLINT(bugprone-use-after-move): a moved-from list is empty
        copy = moved;
        moved = List{Tracked(7)};
        EXPECT_EQ(values(moved), (std::vector<int>{7}));
        EXPECT_EQ(Tracked::alive, 13);  // list, copy and moved
        list.clear();
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(Tracked::alive, 7);
        EXPECT_EQ(values(copy), range(0, 6));
    }
    EXPECT_EQ(Tracked::alive, 0);
}

}  // namespace
}  // namespace plim::app
