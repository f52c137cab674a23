#pragma once
// The control block one upload shares with its transfer record: progress
// counters read without a lock, and pause/cancel flags set from the UI thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace plim::api {

class TransferControl {
public:
    std::atomic<std::uint64_t> done{0};  // bytes of chunks the server accepted
    std::atomic<std::uint64_t> sent{0};  // bytes handed to the network, current attempts included

    void pause() { paused_.store(true); }
    void resume() {
        {
            std::lock_guard lock(mutex_);
            paused_.store(false);
        }
        wake_.notify_all();
    }
    void cancel() {
        {
            std::lock_guard lock(mutex_);
            cancelled_.store(true);
        }
        wake_.notify_all();
    }
    bool is_paused() const { return paused_.load(); }
    bool is_cancelled() const { return cancelled_.load(); }

    // Blocks while paused and not cancelled. Resume and cancel wake it at once;
    // the 250 ms bound is only a safety net.
    void wait_while_paused() {
        std::unique_lock lock(mutex_);
        while (paused_.load() && !cancelled_.load()) {
            wake_.wait_for(lock, std::chrono::milliseconds(250));
        }
    }

    // Sleeps until `until`, but cancel ends the sleep at once. Returns false
    // when cancelled.
    bool sleep_until(std::chrono::steady_clock::time_point until) {
        std::unique_lock lock(mutex_);
        return !wake_.wait_until(lock, until, [&] { return cancelled_.load(); });
    }

private:
    std::atomic<bool> paused_{false};
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
};

}  // namespace plim::api
