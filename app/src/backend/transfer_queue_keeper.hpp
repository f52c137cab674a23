#pragma once
// Keeps the transfers list on disk so that uploads outlive the program: each
// account's unfinished uploads go to its queue file (store/transfer_queue.hpp)
// whenever one changes state, at most about once a second while only the
// chunks the server accepted move on, and once more at the end. The files are
// written on a thread of the keeper's own, so the frame never waits on a
// disk. At start-up an account's queue comes back once it is signed in.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "backend/transfer.hpp"
#include "store/transfer_queue.hpp"

namespace plim::app {

// The kept record of a transfer, and the transfer a kept record comes back
// as. Finished transfers and those without an account are not kept.
std::optional<KeptUpload> kept_upload(const Transfer& t);
// Uploads that were going when the program ended by itself (a crash, a kill,
// the session's end) go on; after the user's Quit they come back paused.
// Held ones come back paused or queued alike: their account is signed in by
// now. The id is left for the engine to give.
Transfer restored_transfer(const KeptUpload& kept, const AccountKey& account, bool ended_by_quit);

class TransferQueueKeeper {
public:
    struct Options {
        std::filesystem::path dir;  // where the queue files live
        SaveStepHook at_step;       // handed to every save (tests)
        std::chrono::milliseconds min_gap{1000};  // between writes for accepted chunks alone
    };

    explicit TransferQueueKeeper(Options options);
    // Finishes the writes handed over so far.
    ~TransferQueueKeeper();
    TransferQueueKeeper(const TransferQueueKeeper&) = delete;
    TransferQueueKeeper& operator=(const TransferQueueKeeper&) = delete;

    // The kept uploads of `account`, the first time it is asked for in this
    // run (empty afterwards): from then on that account's queue file follows
    // the transfers list. Until then its file is left as it is, so a file
    // added before the sign-in answered cannot replace the kept queue.
    std::vector<Transfer> restore(const AccountKey& account);

    // Once per frame: hands the queues that changed to the writing thread.
    // An account's change waits while its last queue is still waiting for the
    // thread, so that a burst of changes copies the list once per write
    // rather than once per frame. Returns true while such a change waits:
    // call again a little later, with or without further changes, and it
    // goes out once the thread is free.
    bool tick(const TransferList& transfers, TransferClock::time_point now);

    // At the end of the run: every followed account's queue is written with
    // `ended_by_quit`, and the call returns once the files are on disk.
    void finish(const TransferList& transfers, bool ended_by_quit);

    // Returns once every queue handed over so far is written (tests).
    void wait_idle();
    // Queue files written so far (tests).
    std::uint64_t writes() const;

private:
    using Record = std::shared_ptr<const KeptUpload>;
    // What a transfer's kept record is made from, summed: `shape` changes
    // only with a change of state, `sessions` with the chunks accepted.
    struct RecordSums {
        std::uint64_t shape = 0;
        std::uint64_t sessions = 0;
        bool operator==(const RecordSums&) const = default;
    };
    // A transfer's record as last handed over.
    struct Mirrored {
        std::uint64_t id = 0;
        RecordSums sums;
        Record record;
    };
    struct Followed {
        std::uint64_t shape = 0;     // what changes only with a change of state
        std::uint64_t sessions = 0;  // what the accepted chunks change
        bool written = false;        // a write was handed over in this run
        std::vector<Mirrored> records;  // of the last queue handed over, in list order
    };
    // A queue for the writing thread. The records are shared, never changed:
    // a record that did not change since the last queue is not copied again.
    struct Handed {
        bool ended_by_quit = false;
        std::vector<Record> uploads;
    };
    static RecordSums record_sums(const Transfer& t);
    void hand_over(const AccountKey& account, Followed& f, const TransferList& transfers, bool ended_by_quit);
    // A queue of `account` was handed over and the thread has not taken it yet.
    bool waiting_for_thread(const AccountKey& account) const;
    // Storage of a written queue, emptied, to make the next one in.
    std::vector<Record> take_spare();
    void run();

    Options options_;
    std::map<AccountKey, Followed> followed_;
    std::vector<Mirrored> next_records_;  // where the next queue's records are gathered
    TransferClock::time_point last_write_{};

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::map<AccountKey, Handed> pending_;
    std::vector<Handed> stale_;  // replaced before they were written
    std::vector<Record> spare_;
    bool writing_ = false;
    bool stopping_ = false;
    std::uint64_t writes_ = 0;
    std::thread thread_;
};

}  // namespace plim::app
