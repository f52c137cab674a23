#pragma once
// The session's list of uploads and the engine that drives it: queues added
// files, starts as many as the parallel limit allows, samples their speed and
// settles them when the backend reports back. Everything here runs on the
// user-interface thread; only each transfer's control is shared with its
// upload thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/rate_budget.hpp"
#include "backend/backend_messages.hpp"
#include "backend/transfer.hpp"
#include "store/config.hpp"

namespace plim::app {

// What the engine needs from the rest of the program. The frame cycle
// implements it over the application state; tests implement it with plain
// recorders.
class TransferHost {
public:
    virtual ~TransferHost() = default;

    // Hands a command to the backend; returns at once.
    virtual void submit(BackendCommand command) = 0;
    virtual void copy_to_clipboard(const std::string& text) = 0;
    virtual void push_toast(const std::string& text) = 0;
    // A toast that reports a failure.
    virtual void push_error(const std::string& text) { push_toast(text); }
    // The preferences as they are at this moment.
    virtual const Prefs& prefs() const = 0;
    // The folder shown in the file list (0 = root).
    virtual std::uint64_t current_folder() const = 0;
    // Names of the folders from the root down to the current folder, the root
    // itself excluded; empty for the root.
    virtual std::vector<std::string> current_folder_path() const = 0;
    virtual void open_transfers_panel() = 0;
    // The account shown, which added files belong to (empty: none).
    virtual AccountKey active_account() const { return {}; }
    // The saved account with that key, with its session as it is now; none
    // once the account has been removed.
    virtual std::optional<Account> saved_account(const AccountKey&) const { return std::nullopt; }
    // Asks the toolkit for another frame after `delay`.
    virtual void request_repaint(std::chrono::milliseconds delay) = 0;
};

// Speed cap in bytes per second from the preferences: `speed_kbs` trimmed of
// white space, an unsigned decimal number with an optional leading "+", times
// 1024. Anything else, an empty text, a number that does not fit 64 bits (also
// after the multiplication) or `limit` off gives 0, meaning no cap.
std::uint64_t speed_cap(bool limit, std::string_view speed_kbs);

// "/" for the root, else "/" followed by the folder names joined by "/".
std::string folder_label(const std::vector<std::string>& names);

class TransferEngine {
public:
    static constexpr std::uint64_t kMaxParallel = 16;

    using Clock = std::function<TransferClock::time_point()>;

    // `clock` defaults to the steady clock; tests pass a hand-driven one.
    explicit TransferEngine(Clock clock = {});

    const TransferList& transfers() const { return transfers_; }
    // The upload rate every upload of the engine shares.
    const std::shared_ptr<api::RateBudget>& budget() const { return budget_; }
    // Id the next added file will get.
    std::uint64_t next_transfer_id() const { return next_id_; }
    // The transfer with that id, unless it is gone or leaving at the end of
    // the frame.
    const Transfer* find(std::uint64_t id) const;
    bool any_uploading() const;

    // Queues every regular file of `paths` (in order) for the current folder.
    // Opens the transfers panel and shows a toast when something was added;
    // anything unreadable or not a regular file is left out and named in one
    // toast "cannot read {}". Returns the number added.
    //
    // When some of the paths are folders, nothing is read here: the whole
    // list goes to the backend as one UploadFolders job, which makes the
    // folders on the site and sends the files back (on_folder_files); they are
    // queued a batch per frame and counted in one toast at the end. Returns 0
    // then.
    std::size_t add_files(TransferHost& host, const std::vector<std::filesystem::path>& paths);

    // Files a folder job found; `schedule` queues them a few hundred per
    // frame, so that a tree of thousands never holds a frame up.
    void on_folder_files(ev::FolderFilesFound event);
    // A folder job's walk is over. Once its last file is queued, the toast
    // "{} file{} added to transfers" (", {} skipped" added when entries were
    // skipped) and, when folders were made, a new tree and listing.
    void on_folder_walk_done(const ev::FolderWalkDone& event);
    // Files of folder jobs not queued yet.
    std::size_t folder_files_waiting() const { return folder_files_.size(); }

    // Appends a record exactly as given, for lists prepared without uploads
    // (the screenshot screens); later added files get ids above its id.
    void adopt(Transfer transfer);

    // Once per frame: starts queued transfers, first in list order, up to the
    // parallel limit (never more than kMaxParallel, whatever the setting says),
    // each on the session of the account it was added in. One whose account
    // is no longer saved fails instead. The speed cap of the preferences is
    // one budget for all uploads together; a changed cap applies at once to
    // those already running.
    void schedule(TransferHost& host);
    // Once per frame, after `schedule`: smooths the speed of every running
    // upload and keeps frames coming while one runs.
    void sample(TransferHost& host);

    void on_upload_finished(TransferHost& host, const ev::UploadFinished& event);
    void on_upload_failed(TransferHost& host, const ev::UploadFailed& event);

    // Per transfer; each returns whether it applied to the transfer's state.
    bool pause(std::uint64_t id);
    bool resume(std::uint64_t id);
    bool cancel(std::uint64_t id);
    bool remove(std::uint64_t id);
    bool retry(std::uint64_t id);

    // A request to the site at `host` has just succeeded: that site's
    // transfers waiting after a network failure start at once, and those
    // that failed for want of a network are queued again. Transfers of
    // accounts on other sites keep waiting.
    void on_site_reachable(const std::string& host);
    // Called with every event before it is handled: one that only a reachable
    // site gives calls `on_site_reachable` for the site that sent it (an
    // upload's answer comes from its account's site, a sign-in's from the
    // account signed in, anything else from the account shown).
    void on_event(TransferHost& host, const BackendEvent& event);
    // How long a queued transfer still waits after a network failure, by the
    // engine's clock; nullopt when it does not wait.
    std::optional<TransferClock::duration> retry_wait(const Transfer& t) const;

    void pause_all();
    void resume_all();
    // Queues again every transfer of `account` held when its session ended;
    // the frame cycle calls it once that account is signed in again.
    void release_held(const AccountKey& account);
    void clear_finished();
    // Non-empty download links of finished transfers, in list order.
    std::vector<std::string> finished_links() const;

    // Drops the transfers marked for removal during this frame, keeping the
    // order of the rest. Called once the frame has been drawn, so that panes
    // never see the list shrink under them.
    void end_frame();

private:
    // A folder job between its submission and its toast.
    struct FolderJob {
        AccountKey account;
        bool is_public = false;
        std::uint64_t added = 0;
        std::uint64_t waiting = 0;  // of its files in folder_files_
        std::optional<ev::FolderWalkDone> done;
    };
    static constexpr std::size_t kFolderFilesPerFrame = 200;

    void start_folder_job(TransferHost& host, const std::vector<std::filesystem::path>& paths);
    // Queues the next files of folder jobs and ends the jobs that are complete.
    void take_folder_files(TransferHost& host);

    Transfer* find_mut(std::uint64_t id);
    void pause_one(Transfer& t);
    void resume_one(Transfer& t);
    void requeue(Transfer& t, TransferState state);
    void hold(Transfer& t);

    Clock clock_;
    std::shared_ptr<api::RateBudget> budget_ = std::make_shared<api::RateBudget>();
    TransferList transfers_;
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, FolderJob> folder_jobs_;
    std::deque<std::pair<std::uint64_t, ev::FolderFile>> folder_files_;  // by job
    std::uint64_t next_folder_job_ = 1;
};

}  // namespace plim::app
