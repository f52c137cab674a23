#include "api/rate_budget.hpp"

#include <algorithm>

namespace plim::api {

namespace {

constexpr std::size_t kMinPiece = 1024;
constexpr std::size_t kMaxPiece = 64 * 1024;
// A sender waiting for its turn looks at its stop condition at least this often.
constexpr auto kStopCheck = std::chrono::milliseconds(200);

}  // namespace

RateBudget::RateBudget(std::uint64_t rate, Now now) : now_(std::move(now)) {
    if (!now_) now_ = [] { return Clock::now(); };
    rate_ = rate;
    base_time_ = now_();
    base_paid_ = double(piece(rate));  // the first piece may go at once
}

std::size_t RateBudget::piece(std::uint64_t rate) {
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(rate / 100, kMinPiece, kMaxPiece));
}

double RateBudget::paid_at(Clock::time_point t) const {
    return base_paid_ + double(rate_) * std::chrono::duration<double>(t - base_time_).count();
}

void RateBudget::settle(Clock::time_point now) {
    // Credit nobody asked for is not kept beyond one piece.
    const double most = reserved_ + double(piece(rate_));
    const double paid = paid_at(now);
    base_paid_ = std::min(paid, most);
    base_time_ = now;
}

void RateBudget::set_rate(std::uint64_t rate) {
    {
        std::lock_guard lock(mutex_);
        if (rate == rate_) return;
        const auto now = now_();
        if (rate_ != 0) {
            settle(now);
        } else {
            // Nothing was counted while there was no cap: start afresh.
            base_time_ = now;
            base_paid_ = reserved_ + double(piece(rate));
        }
        rate_ = rate;
    }
    changed_.notify_all();
}

std::uint64_t RateBudget::rate() const {
    std::lock_guard lock(mutex_);
    return rate_.load();
}

RateBudget::Reservation RateBudget::reserve(std::size_t want) {
    std::lock_guard lock(mutex_);
    if (rate_ == 0) return {want, reserved_};
    settle(now_());
    const std::size_t bytes = std::min(want, piece(rate_));
    reserved_ += double(bytes);
    return {bytes, reserved_};
}

RateBudget::Clock::time_point RateBudget::ready_at(double position) const {
    std::lock_guard lock(mutex_);
    return ready_at_locked(position);
}

RateBudget::Clock::time_point RateBudget::ready_at_locked(double position) const {
    if (rate_ == 0) return Clock::time_point::min();
    const double seconds = (position - base_paid_) / double(rate_);
    if (seconds <= 0) return base_time_;
    return base_time_ +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

std::size_t RateBudget::take(std::size_t want, const std::function<bool()>& stop) {
    if (want == 0) return 0;
    // No cap: nothing to book and nobody to wait for, so no lock either.
    if (rate_.load(std::memory_order_acquire) == 0) return stop && stop() ? 0 : want;
    const Reservation booked = reserve(want);
    for (;;) {
        if (stop && stop()) return 0;
        std::unique_lock lock(mutex_);
        if (rate_ == 0) return booked.bytes;
        const auto due = ready_at_locked(booked.position);
        const auto now = now_();
        if (due <= now) return booked.bytes;
        // A change of rate wakes every waiter to work out its turn again.
        changed_.wait_until(lock, std::min(due, now + kStopCheck));
    }
}

}  // namespace plim::api
