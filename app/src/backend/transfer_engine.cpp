#include "backend/transfer_engine.hpp"
#include "i18n/tr.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <simdjson.h>

namespace plim::app {

namespace {

constexpr std::uint64_t kStreams = 4;
constexpr std::uint64_t kMaxStarts = 3;
constexpr double kMinSampleSeconds = 0.5;
// Progress and speed are shown five times a second while uploads move.
constexpr auto kRepaintDelay = std::chrono::milliseconds(200);
// Waits before the attempts after a network failure, growing as resilient
// uploaders' do; after the last the transfer fails until the site is heard from.
constexpr std::chrono::seconds kNetworkWaits[] = {std::chrono::seconds(5), std::chrono::seconds(30),
                                                   std::chrono::seconds(120)};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string display_name(const std::filesystem::path& path) {
#ifdef _WIN32
    // Wide names that are not valid UTF-16 cannot be converted.
    try {
        auto u8 = path.filename().u8string();
        std::string name(u8.begin(), u8.end());
        return name.empty() ? "file" : name;
    } catch (...) {
        return "file";
    }
#else
    std::string name = path.filename().native();
    if (name.empty() || !simdjson::validate_utf8(name.data(), name.size())) return "file";
    return name;
#endif
}

// A regular file (a link to one counts) that opens for reading. The type is
// looked at first, so that opening never waits on a FIFO.
bool readable_regular_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::status(path, ec)) || ec) return false;
    std::ifstream in(path, std::ios::binary);
    return in.is_open();
}

}  // namespace

std::uint64_t speed_cap(bool limit, std::string_view speed_kbs) {
    if (!limit) return 0;
    while (!speed_kbs.empty() && is_space(speed_kbs.front())) speed_kbs.remove_prefix(1);
    while (!speed_kbs.empty() && is_space(speed_kbs.back())) speed_kbs.remove_suffix(1);
    if (!speed_kbs.empty() && speed_kbs.front() == '+') speed_kbs.remove_prefix(1);
    if (speed_kbs.empty()) return 0;

    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char c : speed_kbs) {
        if (c < '0' || c > '9') return 0;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (kMax - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    // A cap that no longer fits once in bytes is as good as none; wrapping
    // round would turn it into an arbitrary small one.
    if (value > kMax / 1024) return 0;
    return value * 1024;
}

std::string folder_label(const std::vector<std::string>& names) {
    if (names.empty()) return "/";
    std::string label;
    for (const auto& name : names) {
        label += '/';
        label += name;
    }
    return label;
}

TransferEngine::TransferEngine(Clock clock) : clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return TransferClock::now(); };
}

Transfer* TransferEngine::find_mut(std::uint64_t id) {
    for (auto& t : transfers_) {
        if (t.id == id && !t.removing) return &t;
    }
    return nullptr;
}

const Transfer* TransferEngine::find(std::uint64_t id) const {
    for (const auto& t : transfers_) {
        if (t.id == id && !t.removing) return &t;
    }
    return nullptr;
}

bool TransferEngine::any_uploading() const {
    return std::any_of(transfers_.begin(), transfers_.end(), [](const Transfer& t) {
        return !t.removing && t.state == TransferState::Uploading;
    });
}

std::size_t TransferEngine::add_files(TransferHost& host,
                                      const std::vector<std::filesystem::path>& paths) {
    const bool any_folder = std::any_of(paths.begin(), paths.end(), [](const auto& path) {
        std::error_code ec;
        return std::filesystem::is_directory(path, ec);
    });
    if (any_folder) {
        start_folder_job(host, paths);
        return 0;
    }
    const std::uint64_t folder = host.current_folder();
    const std::string label = folder_label(host.current_folder_path());
    const bool is_public = host.prefs().make_public;
    const AccountKey account = host.active_account();
    const auto now = clock_();

    std::size_t added = 0;
    std::vector<std::string> unreadable;
    for (const auto& path : paths) {
        // Told now rather than after every retry has failed: a folder, a FIFO,
        // a device or a file this user may not read.
        if (!readable_regular_file(path)) {
            unreadable.push_back(display_name(path));
            continue;
        }
        std::error_code ec;
        const std::uint64_t size = std::filesystem::file_size(path, ec);
        if (ec) {
            unreadable.push_back(display_name(path));
            continue;
        }

        Transfer t;
        t.id = next_id_++;
        t.name = display_name(path);
        t.path = path;
        t.folder_label = label;
        t.folder = folder;
        t.size = size;
        t.is_public = is_public;
        t.account = account;
        t.state = TransferState::Queued;
        t.sample_at = now;
        transfers_.push_back(std::move(t));
        ++added;
    }

    if (added > 0) {
        host.open_transfers_panel();
        host.push_toast(
            fmt::format(fmt::runtime(tr_n("{} file added to transfers", "{} files added to transfers", added)), added));
    }
    if (!unreadable.empty()) host.push_error(fmt::format(fmt::runtime(tr("cannot read {}")), fmt::join(unreadable, ", ")));
    return added;
}

void TransferEngine::adopt(Transfer transfer) {
    next_id_ = std::max(next_id_, transfer.id + 1);
    transfers_.push_back(std::move(transfer));
}

void TransferEngine::schedule(TransferHost& host) {
    take_folder_files(host);
    const Prefs& prefs = host.prefs();
    const std::uint64_t cap = speed_cap(prefs.limit, prefs.speed_kbs);
    budget_->set_rate(cap);
    // A hand-edited setting may say anything; each upload has up to four
    // streams and threads of its own.
    const std::uint64_t limit = std::clamp<std::uint64_t>(prefs.parallel, 1, kMaxParallel);

    std::uint64_t running = 0;
    for (const auto& t : transfers_) {
        if (!t.removing && t.state == TransferState::Uploading) ++running;
    }
    if (running >= limit) return;
    std::uint64_t free = limit - running;

    const auto now = clock_();
    std::optional<TransferClock::duration> next_wait;
    for (auto& t : transfers_) {
        if (t.removing || t.state != TransferState::Queued) continue;
        if (t.retry_at > now) {
            // Waiting after a network failure: wake the frame cycle when it ends.
            auto wait = t.retry_at - now;
            if (!next_wait || wait < *next_wait) next_wait = wait;
            continue;
        }
        if (free == 0) continue;
        // The folder ids and the session belong to that account: nowhere
        // else can take the file.
        std::optional<Account> account;
        if (!t.account.empty()) {
            account = host.saved_account(t.account);
            if (!account) {
                t.state = TransferState::Failed;
                t.error = tr("The account it was added in was removed");
                continue;
            }
        }
        --free;
        t.retry_at = {};
        t.state = TransferState::Uploading;
        t.attempts += 1;
        t.upload_in_progress = true;
        // Measure speed from the start of the upload, not from when the file
        // was queued, or a long wait in the queue drags the first figure down.
        t.sample_at = now;
        t.sample_bytes = 0;
        api::UploadRequest request;
        request.path = t.path;
        request.folder = t.folder;
        request.streams = kStreams;
        request.speed_cap = cap;
        request.budget = budget_;
        request.is_public = t.is_public;
        request.resume = t.session;
        host.submit(cmd::StartUpload{t.id, t.progress, std::move(request),
                                     account.value_or(Account{})});
    }
    if (next_wait) {
        host.request_repaint(
            std::chrono::ceil<std::chrono::milliseconds>(*next_wait));
    }
}

void TransferEngine::sample(TransferHost& host) {
    const auto now = clock_();
    bool uploading = false;
    for (auto& t : transfers_) {
        if (t.removing || t.state != TransferState::Uploading) continue;
        uploading = true;
        const double dt = std::chrono::duration<double>(now - t.sample_at).count();
        if (dt < kMinSampleSeconds) continue;
        const std::uint64_t bytes = std::min(t.progress->sent.load(), t.size);
        if (bytes < t.sample_bytes) {
            // An attempt failed and its bytes left the progress: nothing that
            // counts is moving, so the old figure would only promise too much.
            t.speed = 0;
        } else {
            const double rate = static_cast<double>(bytes - t.sample_bytes) / dt;
            t.speed = t.speed == 0 ? rate : 0.4 * rate + 0.6 * t.speed;
        }
        t.sample_at = now;
        t.sample_bytes = bytes;
    }
    if (uploading) host.request_repaint(kRepaintDelay);
}

void TransferEngine::on_upload_finished(TransferHost& host, const ev::UploadFinished& event) {
    Transfer* t = find_mut(event.transfer_id);
    // A file that went to another account changes nothing on screen.
    const bool shown = t == nullptr || t->account == host.active_account();
    // An event for a transfer with no upload behind it is stale; treat it as
    // one for a transfer that is gone.
    if (t != nullptr && t->upload_in_progress && t->progress->is_cancelled()) {
        // Cancelled while the server stored it: the file stays on the site (the
        // listing shows it), but nothing is copied and nothing announced.
        transfers_.erase_if([t](const Transfer& other) { return &other == t; });
        if (!shown) return;
        host.submit(cmd::LoadFolder{host.current_folder()});
        host.submit(cmd::LoadStat{});
        return;
    }
    if (t != nullptr && t->upload_in_progress) {
        t->upload_in_progress = false;
        t->state = TransferState::Finished;
        t->session.reset();
        t->code = event.result.file_code;
        t->link = event.result.download_link;
        t->delete_link = event.result.delete_link;
        if (host.prefs().copy_link && !t->link.empty()) host.copy_to_clipboard(t->link);
    }
    host.push_toast(tr("Upload finished"));
    if (!shown) return;
    host.submit(cmd::LoadFolder{host.current_folder()});
    host.submit(cmd::LoadStat{});
}

void TransferEngine::on_upload_failed(TransferHost& host, const ev::UploadFailed& event) {
    Transfer* t = find_mut(event.transfer_id);
    if (t == nullptr || !t->upload_in_progress) return;
    t->upload_in_progress = false;
    // What the server holds of this upload goes on with the next attempt.
    t->session = t->progress->session();
    // A cancel pressed while the upload was still running wins over whatever
    // failure raced with it: retrying would upload the file after all.
    if (event.cancelled || t->progress->is_cancelled()) {
        // Events are handled before anything is drawn, so the row can go now.
        transfers_.erase_if([t](const Transfer& other) { return &other == t; });
        return;
    }
    if (event.session_expired) {
        // Every start on that account would fail the same way until the user
        // signs in to it again: hold this one and everything of the account
        // still waiting, rather than retry them. Other accounts go on.
        hold(*t);
        for (auto& other : transfers_) {
            if (!other.removing && other.state == TransferState::Queued &&
                other.account == t->account) {
                hold(other);
            }
        }
        return;
    }
    if (event.network && host.prefs().retry) {
        const TransferState next =
            t->state == TransferState::Paused ? TransferState::Paused : TransferState::Queued;
        if (t->network_failures < std::size(kNetworkWaits)) {
            const auto wait = kNetworkWaits[t->network_failures++];
            requeue(*t, next);
            t->retry_at = clock_() + wait;
            host.request_repaint(std::chrono::duration_cast<std::chrono::milliseconds>(wait));
            return;
        }
        t->state = TransferState::Failed;
        t->error = event.message;
        t->speed = 0;
        t->offline = true;
        return;
    }
    if (!host.prefs().retry || t->attempts >= kMaxStarts) {
        t->state = TransferState::Failed;
        t->error = event.message;
        t->speed = 0;
        return;
    }
    // Retried silently with a fresh control, so that anything the old upload
    // thread still writes cannot touch the new attempt. A transfer the user
    // paused stays paused; resuming it queues it again.
    requeue(*t, t->state == TransferState::Paused ? TransferState::Paused : TransferState::Queued);
}

void TransferEngine::hold(Transfer& t) {
    requeue(t, TransferState::Paused);
    t.held = true;
}

void TransferEngine::release_held(const AccountKey& account) {
    for (auto& t : transfers_) {
        if (t.removing || !t.held || t.account != account) continue;
        t.held = false;
        if (t.state == TransferState::Paused) t.state = TransferState::Queued;
    }
}

void TransferEngine::requeue(Transfer& t, TransferState state) {
    t.progress = std::make_shared<api::TransferControl>();
    t.retry_at = {};
    t.state = state;
    t.error.clear();
    t.speed = 0;
    t.sample_at = clock_();
    t.sample_bytes = 0;
}

void TransferEngine::pause_one(Transfer& t) {
    t.progress->pause();
    t.state = TransferState::Paused;
    t.speed = 0;
}

void TransferEngine::resume_one(Transfer& t) {
    t.held = false;
    if (t.upload_in_progress) {
        t.progress->resume();
        t.state = TransferState::Uploading;
        // The pause is not part of the next speed sample.
        t.sample_at = clock_();
        t.sample_bytes = std::min(t.progress->sent.load(), t.size);
    } else {
        t.state = TransferState::Queued;
    }
}

bool TransferEngine::pause(std::uint64_t id) {
    Transfer* t = find_mut(id);
    if (t == nullptr || t->state != TransferState::Uploading) return false;
    pause_one(*t);
    return true;
}

bool TransferEngine::resume(std::uint64_t id) {
    Transfer* t = find_mut(id);
    if (t == nullptr || t->state != TransferState::Paused) return false;
    resume_one(*t);
    return true;
}

bool TransferEngine::cancel(std::uint64_t id) {
    Transfer* t = find_mut(id);
    if (t == nullptr) return false;
    switch (t->state) {
        case TransferState::Uploading:
            // Stays listed until the upload thread confirms with UploadFailed.
            t->progress->cancel();
            return true;
        case TransferState::Paused:
            if (t->upload_in_progress) t->progress->cancel();
            t->removing = true;
            return true;
        case TransferState::Queued:
            t->removing = true;
            return true;
        case TransferState::Finished:
        case TransferState::Failed:
            break;
    }
    return false;
}

bool TransferEngine::remove(std::uint64_t id) {
    Transfer* t = find_mut(id);
    if (t == nullptr ||
        (t->state != TransferState::Finished && t->state != TransferState::Failed)) {
        return false;
    }
    t->removing = true;
    return true;
}

bool TransferEngine::retry(std::uint64_t id) {
    Transfer* t = find_mut(id);
    if (t == nullptr || t->state != TransferState::Failed || t->no_folder) return false;
    requeue(*t, TransferState::Queued);
    t->offline = false;
    t->network_failures = 0;
    return true;
}

void TransferEngine::on_event(TransferHost& host, const BackendEvent& event) {
    if (!site_answered(event)) return;
    if (const auto* s = std::get_if<ev::SignedIn>(&event)) {
        on_site_reachable(s->account.host);
    } else if (const auto* f = std::get_if<ev::UploadFinished>(&event)) {
        // A transfer that is gone no longer says where it was uploaded.
        if (const Transfer* t = find(f->transfer_id)) on_site_reachable(t->account.host);
    } else {
        on_site_reachable(host.active_account().host);
    }
}

void TransferEngine::on_site_reachable(const std::string& host) {
    for (auto& t : transfers_) {
        if (t.removing || t.account.host != host) continue;
        // The network is back: no need to sit out the rest of a wait.
        if (t.state == TransferState::Queued) t.retry_at = {};
        if (t.state == TransferState::Failed && t.offline) {
            requeue(t, TransferState::Queued);
            t.offline = false;
            t.network_failures = 0;
        }
    }
}

std::optional<TransferClock::duration> TransferEngine::retry_wait(const Transfer& t) const {
    if (t.state != TransferState::Queued || t.retry_at == TransferClock::time_point{}) {
        return std::nullopt;
    }
    const auto now = clock_();
    if (t.retry_at <= now) return std::nullopt;
    return t.retry_at - now;
}

void TransferEngine::pause_all() {
    for (auto& t : transfers_) {
        if (t.removing) continue;
        if (t.state == TransferState::Uploading) {
            pause_one(t);
        } else if (t.state == TransferState::Queued) {
            t.state = TransferState::Paused;
        }
    }
}

void TransferEngine::resume_all() {
    for (auto& t : transfers_) {
        if (!t.removing && t.state == TransferState::Paused) resume_one(t);
    }
}

void TransferEngine::clear_finished() {
    for (auto& t : transfers_) {
        if (t.state == TransferState::Finished) t.removing = true;
    }
}

std::vector<std::string> TransferEngine::finished_links() const {
    std::vector<std::string> links;
    for (const auto& t : transfers_) {
        if (!t.removing && t.state == TransferState::Finished && !t.link.empty()) {
            links.push_back(t.link);
        }
    }
    return links;
}

void TransferEngine::start_folder_job(TransferHost& host,
                                      const std::vector<std::filesystem::path>& paths) {
    FolderJob job;
    job.account = host.active_account();
    job.is_public = host.prefs().make_public;
    const std::uint64_t id = next_folder_job_++;
    folder_jobs_.emplace(id, std::move(job));
    // The folders are made with the session of the account the files are
    // added in, like their uploads.
    Account account;
    if (!folder_jobs_[id].account.empty()) {
        account = host.saved_account(folder_jobs_[id].account).value_or(Account{});
    }
    host.submit(cmd::UploadFolders{id, paths, host.current_folder(),
                                   folder_label(host.current_folder_path()), std::move(account)});
}

void TransferEngine::on_folder_files(ev::FolderFilesFound event) {
    auto job = folder_jobs_.find(event.job);
    if (job == folder_jobs_.end()) return;
    job->second.waiting += event.files.size();
    for (auto& file : event.files) folder_files_.emplace_back(event.job, std::move(file));
}

void TransferEngine::on_folder_walk_done(const ev::FolderWalkDone& event) {
    auto job = folder_jobs_.find(event.job);
    if (job != folder_jobs_.end()) job->second.done = event;
}

void TransferEngine::take_folder_files(TransferHost& host) {
    if (folder_jobs_.empty()) return;
    const auto now = clock_();
    std::size_t taken = 0;
    while (!folder_files_.empty() && taken < kFolderFilesPerFrame) {
        auto [job_id, file] = std::move(folder_files_.front());
        folder_files_.pop_front();
        ++taken;
        FolderJob& job = folder_jobs_[job_id];
        Transfer t;
        t.id = next_id_++;
        t.name = display_name(file.path);
        t.path = std::move(file.path);
        t.folder_label = std::move(file.folder_label);
        t.folder = file.folder;
        t.size = file.size;
        t.is_public = job.is_public;
        t.account = job.account;
        t.sample_at = now;
        if (!file.error.empty()) {
            t.state = TransferState::Failed;
            t.error = std::move(file.error);
            t.no_folder = true;
        }
        transfers_.push_back(std::move(t));
        ++job.added;
        --job.waiting;
    }
    if (taken > 0) host.open_transfers_panel();
    // The rest in the next frames, which come without waiting for input.
    if (!folder_files_.empty()) host.request_repaint(std::chrono::milliseconds(0));

    for (auto it = folder_jobs_.begin(); it != folder_jobs_.end();) {
        const FolderJob& job = it->second;
        if (!job.done || job.waiting > 0) {
            ++it;
            continue;
        }
        const ev::FolderWalkDone& done = *job.done;
        std::string text =
            fmt::format(fmt::runtime(tr_n("{} file added to transfers", "{} files added to transfers", job.added)),
                        job.added);
        if (done.skipped > 0)
            text += fmt::format(fmt::runtime(tr_n(", {} skipped", ", {} skipped", done.skipped)), done.skipped);
        host.push_toast(text);
        if (!done.error.empty()) host.push_error(done.error);
        // The new folders show in the sidebar and the file list.
        if (done.folders_made > 0 && job.account == host.active_account()) {
            host.submit(cmd::LoadTree{});
            host.submit(cmd::LoadFolder{host.current_folder()});
        }
        it = folder_jobs_.erase(it);
    }
}

void TransferEngine::end_frame() {
    transfers_.erase_if([](const Transfer& t) { return t.removing; });
}

}  // namespace plim::app
