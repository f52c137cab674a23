// The shared upload rate: what it grants over time, by a hand-driven clock.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "api/rate_budget.hpp"

namespace plim::api {
namespace {

using namespace std::chrono_literals;
using Clock = RateBudget::Clock;

struct FakeClock {
    Clock::time_point now = Clock::time_point{} + 1000s;
    RateBudget::Now fn() {
        return [this] { return now; };
    }
};

// Senders that each keep one reservation outstanding and book the next as
// soon as it is due, the way an upload's streams do.
struct Senders {
    RateBudget& budget;
    std::vector<RateBudget::Reservation> pending;
    std::vector<std::uint64_t> granted;

    Senders(RateBudget& b, std::size_t count) : budget(b), granted(count, 0) {
        for (std::size_t i = 0; i < count; ++i) pending.push_back(budget.reserve(64 * 1024));
    }
    // Hands out whatever is due at `now`; returns the bytes.
    std::uint64_t step(Clock::time_point now) {
        std::uint64_t bytes = 0;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            while (budget.ready_at(pending[i].position) <= now) {
                granted[i] += pending[i].bytes;
                bytes += pending[i].bytes;
                pending[i] = budget.reserve(64 * 1024);
            }
        }
        return bytes;
    }
    std::uint64_t total() const {
        std::uint64_t sum = 0;
        for (auto g : granted) sum += g;
        return sum;
    }
};

TEST(RateBudget, PiecesAreAHundredthOfASecondWithinBounds) {
    EXPECT_EQ(RateBudget::piece(0), 1024u);
    EXPECT_EQ(RateBudget::piece(100 * 1024), 1024u);
    EXPECT_EQ(RateBudget::piece(500 * 1024), 5120u);
    EXPECT_EQ(RateBudget::piece(2 * 1024 * 1024), 20971u);
    EXPECT_EQ(RateBudget::piece(1ull << 40), 64u * 1024u);
}

TEST(RateBudget, UploadsUnderOneCapShareItsRate) {
    struct Case {
        std::uint64_t rate;
        std::size_t senders;
    };
    for (const Case c : {Case{100 * 1024, 2}, Case{500 * 1024, 8}, Case{2 * 1024 * 1024, 16}}) {
        SCOPED_TRACE(::testing::Message() << c.rate << " B/s, " << c.senders << " senders");
        FakeClock clock;
        const auto start = clock.now;
        RateBudget budget(c.rate, clock.fn());
        Senders senders(budget, c.senders);
        const double burst = double(RateBudget::piece(c.rate));
        for (int ms = 0; ms <= 20'000; ++ms) {
            clock.now = start + std::chrono::milliseconds(ms);
            senders.step(clock.now);
            const double allowed = double(c.rate) * ms / 1000.0 + burst;
            ASSERT_LE(double(senders.total()), allowed) << "at " << ms << " ms";
        }
        // The cap is used, not only respected, and no sender is starved.
        EXPECT_GE(double(senders.total()), double(c.rate) * 20.0 - burst);
        for (auto g : senders.granted) EXPECT_GE(double(g), 0.9 * senders.total() / c.senders);
    }
}

TEST(RateBudget, APauseOrIdleSpellBuysNoBurst) {
    FakeClock clock;
    const std::uint64_t rate = 500 * 1024;
    RateBudget budget(rate, clock.fn());
    Senders senders(budget, 2);
    for (int ms = 1; ms <= 1000; ++ms) {
        clock.now += 1ms;
        senders.step(clock.now);
    }
    // Ten seconds in which nobody asks (the uploads are paused).
    const auto before = senders.total();
    clock.now += 10s;
    budget.set_rate(rate);  // the frame cycle sets the same rate again: no change
    Senders resumed(budget, 2);
    const auto at_once = resumed.step(clock.now);
    EXPECT_LE(at_once, RateBudget::piece(rate));
    for (int ms = 1; ms <= 1000; ++ms) {
        clock.now += 1ms;
        resumed.step(clock.now);
    }
    EXPECT_LE(double(resumed.total()), double(rate) + double(RateBudget::piece(rate)));
    EXPECT_GE(double(resumed.total()), double(rate) - double(RateBudget::piece(rate)));
    EXPECT_GT(before, 0u);
}

TEST(RateBudget, AChangedRateAppliesToSendersAlreadyWaiting) {
    FakeClock clock;
    RateBudget budget(1024, clock.fn());
    std::vector<RateBudget::Reservation> queue;
    for (int i = 0; i < 10; ++i) queue.push_back(budget.reserve(4096));
    // Ten pieces of 1 KiB queued at 1 KiB/s: the last is nine seconds away.
    EXPECT_EQ(budget.ready_at(queue.back().position), clock.now + 9s);

    budget.set_rate(1024 * 1024);
    EXPECT_LE(budget.ready_at(queue.back().position), clock.now + 10ms);

    budget.set_rate(1024);
    clock.now += 1s;
    budget.set_rate(0);  // no cap: everyone goes
    EXPECT_EQ(budget.ready_at(queue.back().position), Clock::time_point::min());
    EXPECT_EQ(budget.reserve(1 << 20).bytes, 1u << 20);
}

TEST(RateBudget, TakeGivesAPieceAndStopsWaitingWhenTold) {
    RateBudget budget(1024);
    // The first piece is credit; the next would be a second away.
    EXPECT_EQ(budget.take(1 << 20, [] { return false; }), 1024u);
    EXPECT_EQ(budget.take(1 << 20, [] { return true; }), 0u);
    EXPECT_EQ(budget.take(0, [] { return false; }), 0u);

    RateBudget open;  // no cap: whatever is asked for, at once
    EXPECT_EQ(open.take(1 << 20, {}), 1u << 20);
    EXPECT_EQ(open.take(1 << 20, [] { return true; }), 0u);  // a stop still stops

    // A cap set on an uncapped budget holds from the next piece, and lifting
    // it lets the whole ask through again.
    open.set_rate(1024);
    EXPECT_EQ(open.take(1 << 20, [] { return false; }), 1024u);
    EXPECT_EQ(open.take(1 << 20, [] { return true; }), 0u);
    open.set_rate(0);
    EXPECT_EQ(open.take(1 << 20, [] { return false; }), 1u << 20);
}

}  // namespace
}  // namespace plim::api
