#pragma once
// One upload rate shared by every running upload and each of its streams: a
// token bucket that hands out small pieces, so that the bytes leave at an even
// pace instead of in bursts, and that keeps no more than one piece of credit
// while nothing asks for it (a pause or an idle spell buys no burst later).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace plim::api {

class RateBudget {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    // `rate` in bytes per second, 0 = no cap. `now` defaults to the steady
    // clock; tests pass a hand-driven one and use reserve/ready_at.
    explicit RateBudget(std::uint64_t rate = 0, Now now = {});

    // Takes effect at once, also for senders already waiting: they wait for
    // the rest of their turn at the new rate (0 lets them all go).
    void set_rate(std::uint64_t rate);
    std::uint64_t rate() const;

    // The most one grant hands out at `rate`: about a hundredth of a second's
    // worth, at least 1 KiB and at most 64 KiB. The bucket holds one piece.
    static std::size_t piece(std::uint64_t rate);

    // Blocks until up to `want` bytes may be sent and returns how many (at
    // least 1 when `want` > 0, at most one piece). Waiting ends early with 0
    // once `stop` says so; it is asked at least five times a second.
    std::size_t take(std::size_t want, const std::function<bool()>& stop);

    // The two halves of take, for tests with their own clock. A reservation
    // books up to one piece at the end of the queue; its bytes may go at
    // ready_at(position), which a later change of rate moves.
    struct Reservation {
        std::size_t bytes = 0;
        double position = 0;  // the budget's running total once these bytes are paid for
    };
    Reservation reserve(std::size_t want);
    // Clock::time_point::min() when the rate is 0.
    Clock::time_point ready_at(double position) const;

private:
    double paid_at(Clock::time_point t) const;
    Clock::time_point ready_at_locked(double position) const;
    void settle(Clock::time_point now);

    Now now_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Written under the mutex; read without it only to let an uncapped sender pass.
    std::atomic<std::uint64_t> rate_{0};
    // Credit earned: paid_at(t) = base_paid_ + rate_ * (t - base_time_).
    Clock::time_point base_time_{};
    double base_paid_ = 0;
    double reserved_ = 0;  // bytes handed out or booked so far
};

}  // namespace plim::api
