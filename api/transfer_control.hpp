#pragma once
// The control block one upload shares with its transfer record: progress
// counters read without a lock, and pause/cancel flags set from the UI thread.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "api/upload_session.hpp"

namespace plim::api {

class TransferControl {
public:
    std::atomic<std::uint64_t> done{0};  // bytes of chunks the server accepted
    // Bytes that count as progress: accepted chunks plus what first attempts
    // have handed to the network so far. A retry's bytes count only once the
    // server accepted them, so a chunk refused again and again never shows as sent.
    std::atomic<std::uint64_t> sent{0};
    // Chunks being tried again after a failed attempt (waiting or sending).
    std::atomic<std::uint32_t> retrying{0};

    // Where the upload is: sending chunks, waiting for the import ("Storing…"),
    // or looking into the destination folder after an import whose answer was lost.
    enum class Stage { Sending, Storing, Checking };
    std::atomic<Stage> stage{Stage::Sending};
    // Set when the server no longer knew a resumed session and the upload
    // started over from zero.
    std::atomic<bool> restarted{false};

    // The upload server session as it stands; empty before the start request
    // and after the session ended. Every change bumps `session_changes`, so a
    // writer of saved state knows when to look again.
    std::atomic<std::uint64_t> session_changes{0};
    std::optional<UploadSession> session() const {
        std::lock_guard lock(session_mutex_);
        return session_;
    }
    void set_session(std::optional<UploadSession> s) {
        {
            std::lock_guard lock(session_mutex_);
            session_ = std::move(s);
        }
        session_changes.fetch_add(1);
    }
    // Records a chunk the server accepted, keeping the offsets sorted.
    void add_accepted(std::uint64_t offset) {
        {
            std::lock_guard lock(session_mutex_);
            if (!session_) return;
            auto& a = session_->accepted;
            auto at = std::lower_bound(a.begin(), a.end(), offset);
            if (at != a.end() && *at == offset) return;
            a.insert(at, offset);
        }
        session_changes.fetch_add(1);
    }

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
        // Asked before every piece of a chunk: a running transfer passes
        // without taking the lock.
        if (!paused_.load(std::memory_order_acquire)) return;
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
    mutable std::mutex session_mutex_;
    std::optional<UploadSession> session_;
    std::atomic<bool> paused_{false};
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
};

}  // namespace plim::api
