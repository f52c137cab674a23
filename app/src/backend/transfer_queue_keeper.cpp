#include "backend/transfer_queue_keeper.hpp"

#include <functional>
#include <string_view>
#include <utility>

#include "api/named_logger.hpp"

namespace plim::app {

namespace {

// A sum of what a queue holds, a word at a time: any change of a word changes
// it (short of a 64-bit collision), and it costs one multiplication a word,
// so that a list of ten thousand is looked at well within a frame.
struct Sum {
    std::uint64_t h = 0x243f6a8885a308d3ull;
    void add(std::uint64_t v) {
        h = (h ^ v) * 0x9e3779b97f4a7c15ull;
        h ^= h >> 29;
    }
    void add(std::string_view s) {
        add(s.size());
        if (!s.empty()) add(std::hash<std::string_view>{}(s));
    }
};

bool kept(const Transfer& t) {
    return !t.removing && t.state != TransferState::Finished && !t.account.empty();
}

// What the server holds of a running upload is in its control; between
// attempts it is in the record.
std::optional<api::UploadSession> current_session(const Transfer& t) {
    if (t.upload_in_progress) {
        if (auto live = t.progress->session()) return live;
    }
    return t.session;
}

}  // namespace

std::optional<KeptUpload> kept_upload(const Transfer& t) {
    if (!kept(t)) return std::nullopt;
    KeptUpload k;
    k.path = t.path;
    k.name = t.name;
    k.size = t.size;
    k.folder = t.folder;
    k.folder_label = t.folder_label;
    k.is_public = t.is_public;
    switch (t.state) {
        case TransferState::Queued: k.state = KeptState::Queued; break;
        case TransferState::Uploading: k.state = KeptState::Uploading; break;
        case TransferState::Paused: k.state = KeptState::Paused; break;
        case TransferState::Failed: k.state = KeptState::Failed; break;
        case TransferState::Finished: return std::nullopt;
    }
    k.held = t.held;
    k.attempts = t.attempts;
    if (t.state == TransferState::Failed) {
        k.error = t.error;
        k.offline = t.offline;
        k.no_folder = t.no_folder;
    }
    k.session = current_session(t);
    return k;
}

Transfer restored_transfer(const KeptUpload& k, const AccountKey& account, bool ended_by_quit) {
    Transfer t;
    t.name = k.name;
    t.path = k.path;
    t.folder_label = k.folder_label;
    t.folder = k.folder;
    t.size = k.size;
    t.is_public = k.is_public;
    t.attempts = k.attempts;
    t.account = account;
    t.session = k.session;
    // The queue may lag behind the upload by a moment: its import may have
    // been sent, even have stored the file, after the last write. So the
    // destination folder is looked at before anything of it is sent again.
    if (t.session) t.session->import_sent = true;
    const TransferState going = ended_by_quit ? TransferState::Paused : TransferState::Queued;
    switch (k.state) {
        case KeptState::Queued:
        case KeptState::Uploading: t.state = going; break;
        case KeptState::Paused: t.state = k.held ? going : TransferState::Paused; break;
        case KeptState::Failed:
            t.state = TransferState::Failed;
            t.error = k.error;
            t.offline = k.offline;
            t.no_folder = k.no_folder;
            break;
    }
    return t;
}

TransferQueueKeeper::TransferQueueKeeper(Options options) : options_(std::move(options)) {
    thread_ = std::thread([this] { run(); });
}

TransferQueueKeeper::~TransferQueueKeeper() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

std::vector<Transfer> TransferQueueKeeper::restore(const AccountKey& account) {
    if (account.empty() || followed_.count(account)) return {};
    followed_[account] = Followed{};
    const KeptQueue queue = load_queue(options_.dir, account);
    std::vector<Transfer> out;
    out.reserve(queue.uploads.size());
    for (const auto& k : queue.uploads) out.push_back(restored_transfer(k, account, queue.ended_by_quit));
    return out;
}

bool TransferQueueKeeper::tick(const TransferList& transfers, TransferClock::time_point now) {
    if (followed_.empty()) return false;
    struct Sums {
        Sum shape, sessions;
        std::size_t kept = 0;
    };
    std::map<AccountKey, Sums> sums;
    for (const auto& [account, f] : followed_) sums[account];
    // Neighbours in the list mostly share their account: the map is asked
    // only when the account changes.
    const AccountKey* last_account = nullptr;
    auto it = sums.end();
    for (const auto& t : transfers) {
        if (!kept(t)) continue;
        if (last_account == nullptr || !(t.account == *last_account)) {
            it = sums.find(t.account);
            last_account = &t.account;
        }
        if (it == sums.end()) continue;
        Sum& shape = it->second.shape;
        ++it->second.kept;
        shape.add(t.id);
        shape.add(static_cast<std::uint64_t>(t.state) | std::uint64_t(t.held) << 8 |
                  std::uint64_t(t.offline) << 9 | std::uint64_t(t.no_folder) << 10);
        shape.add(t.attempts);
        shape.add(t.error);
        // A session that begins, ends or has its import sent is written at
        // once: a later run must know of it to never store the file twice.
        if (const auto session = current_session(t)) {
            shape.add(session->sid);
            shape.add(std::uint64_t(session->import_sent));
        }
        // Accepted chunks move on without a change of state.
        it->second.sessions.add(t.progress->session_changes.load());
    }
    const bool gap_over = now - last_write_ >= options_.min_gap;
    bool wrote = false;
    bool held_back = false;
    for (auto& [account, f] : followed_) {
        const Sums& now_sums = sums[account];
        const bool state_changed = !f.written || now_sums.shape.h != f.shape;
        if (!state_changed && (now_sums.sessions.h == f.sessions || !gap_over)) continue;
        // The sums stay as they were, so the change is still seen next time.
        if (waiting_for_thread(account)) {
            held_back = true;
            continue;
        }
        f.shape = now_sums.shape.h;
        f.sessions = now_sums.sessions.h;
        f.written = true;
        KeptQueue queue{account, false, take_spare()};
        queue.uploads.reserve(now_sums.kept);
        for (const auto& t : transfers) {
            if (t.account != account) continue;
            if (auto k = kept_upload(t)) queue.uploads.push_back(std::move(*k));
        }
        hand_over(std::move(queue));
        wrote = true;
    }
    if (wrote) last_write_ = now;
    return held_back;
}

void TransferQueueKeeper::finish(const TransferList& transfers, bool ended_by_quit) {
    for (auto& [account, f] : followed_) {
        KeptQueue queue{account, ended_by_quit, {}};
        for (const auto& t : transfers) {
            if (t.account != account) continue;
            if (auto k = kept_upload(t)) queue.uploads.push_back(std::move(*k));
        }
        hand_over(std::move(queue));
    }
    wait_idle();
}

void TransferQueueKeeper::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return pending_.empty() && !writing_; });
}

std::uint64_t TransferQueueKeeper::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

bool TransferQueueKeeper::waiting_for_thread(const AccountKey& account) const {
    std::lock_guard lock(mutex_);
    return pending_.count(account) > 0;
}

std::vector<KeptUpload> TransferQueueKeeper::take_spare() {
    std::lock_guard lock(mutex_);
    return std::exchange(spare_, {});
}

void TransferQueueKeeper::hand_over(KeptQueue queue) {
    {
        std::lock_guard lock(mutex_);
        // A newer queue of the same account replaces one not yet written; the
        // writing thread lets go of the old one.
        if (auto it = pending_.find(queue.account); it != pending_.end()) {
            stale_.push_back(std::exchange(it->second, std::move(queue)));
        } else {
            AccountKey key = queue.account;
            pending_.emplace(std::move(key), std::move(queue));
        }
    }
    wake_.notify_all();
}

void TransferQueueKeeper::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !pending_.empty() || !stale_.empty(); });
        if (pending_.empty() && stale_.empty()) return;  // stopping, with nothing left to write
        auto batch = std::move(pending_);
        pending_.clear();
        auto stale = std::move(stale_);
        stale_.clear();
        writing_ = true;
        lock.unlock();
        for (const auto& [account, queue] : batch) {
            if (auto saved = save_queue(options_.dir, queue, options_.at_step); !saved) {
                named_logger("plim_desktop::store")->warn("cannot save the transfer queue: {}", saved.error());
            }
        }
        // The records are let go of here rather than on the frame's thread,
        // and the largest storage goes back to be filled again: a queue of
        // thousands is then made without fresh memory to fault in.
        std::vector<KeptUpload> storage;
        auto recycle = [&storage](KeptQueue& queue) {
            queue.uploads.clear();
            if (queue.uploads.capacity() > storage.capacity()) storage = std::move(queue.uploads);
        };
        for (auto& [account, queue] : batch) recycle(queue);
        for (auto& queue : stale) recycle(queue);
        lock.lock();
        if (storage.capacity() > spare_.capacity()) spare_ = std::move(storage);
        writes_ += batch.size();
        writing_ = false;
        idle_.notify_all();
    }
}

}  // namespace plim::app
