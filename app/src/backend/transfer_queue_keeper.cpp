#include "backend/transfer_queue_keeper.hpp"

#include <functional>
#include <memory>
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

TransferQueueKeeper::RecordSums TransferQueueKeeper::record_sums(const Transfer& t) {
    Sum shape;
    shape.add(t.id);
    shape.add(static_cast<std::uint64_t>(t.state) | std::uint64_t(t.held) << 8 | std::uint64_t(t.offline) << 9 |
              std::uint64_t(t.no_folder) << 10);
    shape.add(t.attempts);
    shape.add(t.error);
    // A session that begins, ends or has its import sent is written at
    // once: a later run must know of it to never store the file twice.
    if (const auto session = current_session(t)) {
        shape.add(session->sid);
        shape.add(std::uint64_t(session->import_sent));
    }
    // Accepted chunks move on without a change of state; where the session
    // is read from (the running upload's control, or the record between
    // attempts) is part of it.
    Sum sessions;
    sessions.add(reinterpret_cast<std::uintptr_t>(t.progress.get()));
    sessions.add(std::uint64_t(t.upload_in_progress));
    sessions.add(t.progress->session_changes.load());
    return {shape.h, sessions.h};
}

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
        const RecordSums r = record_sums(t);
        it->second.shape.add(r.shape);
        it->second.sessions.add(r.sessions);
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
        hand_over(account, f, transfers, false);
        wrote = true;
    }
    if (wrote) last_write_ = now;
    return held_back;
}

void TransferQueueKeeper::finish(const TransferList& transfers, bool ended_by_quit) {
    for (auto& [account, f] : followed_) hand_over(account, f, transfers, ended_by_quit);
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

std::vector<TransferQueueKeeper::Record> TransferQueueKeeper::take_spare() {
    std::lock_guard lock(mutex_);
    return std::exchange(spare_, {});
}

void TransferQueueKeeper::hand_over(const AccountKey& account, Followed& f, const TransferList& transfers,
                                    bool ended_by_quit) {
    Handed handed{ended_by_quit, take_spare()};
    handed.uploads.reserve(f.records.size());
    next_records_.clear();
    // The list keeps its order and adds at its end, ids growing, so the
    // records of the last queue are met in the same order: one that has not
    // changed is taken over as it is, and only new or changed ones are made.
    std::size_t last = 0;
    for (const auto& t : transfers) {
        if (t.account != account || !kept(t)) continue;
        const RecordSums r = record_sums(t);
        while (last < f.records.size() && f.records[last].id < t.id) ++last;
        Mirrored m{t.id, r, nullptr};
        if (last < f.records.size() && f.records[last].id == t.id && f.records[last].sums == r) {
            m.record = std::move(f.records[last].record);
            ++last;
        } else {
            m.record = std::make_shared<const KeptUpload>(*kept_upload(t));
        }
        handed.uploads.push_back(m.record);
        next_records_.push_back(std::move(m));
    }
    std::swap(f.records, next_records_);
    {
        std::lock_guard lock(mutex_);
        // A newer queue of the same account replaces one not yet written; the
        // writing thread lets go of the old one.
        if (auto it = pending_.find(account); it != pending_.end()) {
            stale_.push_back(std::exchange(it->second, std::move(handed)));
        } else {
            pending_.emplace(account, std::move(handed));
        }
    }
    wake_.notify_all();
}

void TransferQueueKeeper::run() {
    // The queue being written, made from the records handed over; its storage
    // stays with this thread from one write to the next.
    KeptQueue queue;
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
        for (const auto& [account, handed] : batch) {
            queue.account = account;
            queue.ended_by_quit = handed.ended_by_quit;
            queue.uploads.clear();
            queue.uploads.reserve(handed.uploads.size());
            for (const Record& r : handed.uploads) queue.uploads.push_back(*r);
            if (auto saved = save_queue(options_.dir, queue, options_.at_step); !saved) {
                named_logger("plim_desktop::store")->warn("cannot save the transfer queue: {}", saved.error());
            }
        }
        // The records no longer listed are let go of here rather than on the
        // frame's thread, and the largest storage goes back to be filled
        // again: a queue of thousands is then handed over without fresh
        // memory to fault in.
        std::vector<Record> storage;
        auto recycle = [&storage](Handed& handed) {
            handed.uploads.clear();
            if (handed.uploads.capacity() > storage.capacity()) storage = std::move(handed.uploads);
        };
        for (auto& [account, handed] : batch) recycle(handed);
        for (auto& handed : stale) recycle(handed);
        lock.lock();
        if (storage.capacity() > spare_.capacity()) spare_ = std::move(storage);
        writes_ += batch.size();
        writing_ = false;
        idle_.notify_all();
    }
}

}  // namespace plim::app
