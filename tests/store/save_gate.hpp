#pragma once
// Holds the saving thread at the start of its saves until the test lets it go,
// so that a test can make changes while a write is known to be under way.

#include <condition_variable>
#include <mutex>

#include "store/save_step.hpp"

namespace plim::test {

class SaveGate {
public:
    // For the save's `at_step`: waits at each save's first step while closed.
    void at_step(app::SaveStep step) {
        if (step != app::SaveStep::temp_created) return;
        std::unique_lock lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    // Returns once a save has reached the gate.
    void wait_entered() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return entered_ > 0; });
    }
    // Lets the waiting save and every later one through.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    bool open_ = false;
};

}  // namespace plim::test
