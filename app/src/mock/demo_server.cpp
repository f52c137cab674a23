/*
 * Answers the calls of a file-hosting site from two vectors, one of folders and one of files,
 * without any network. Entries refer to each other by id: a folder names its parent, a file names
 * its folder, and id 0 is the top level. Codes and links are computed from the file id. One mutex
 * guards the vectors and the id counter, while the waits in sign-in and upload happen outside it,
 * so other threads are not held up.
 */
#include "mock/demo_server.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace plim::app {

namespace {

constexpr std::chrono::milliseconds kTick{100};
// With the 100 ms tick this makes 6,000,000 bytes per second.
constexpr std::uint64_t kBytesPerTick = 600000;

api::Folder folder(std::uint64_t id, std::string name, std::uint64_t parent_id) {
    return api::Folder{id, std::move(name), parent_id, {}, 0, 0};
}

api::File file(std::uint64_t id, std::uint64_t folder_id, std::string name, std::uint64_t size,
               std::string created, std::uint64_t downloads, bool is_public) {
    // The values are positional and follow the order of api::File, where the download count comes
    // before the creation date, the reverse of this helper's parameters.
    return api::File{id,        folder_id,     std::move(name),
                     size,      downloads,     std::move(created),
                     is_public, demo_link(id), 0,
                     false};
}

}  // namespace

std::string demo_file_code(std::uint64_t id) {
    // The product wraps in 64 bits on purpose: the codes must match the ones
    // the demo has always shown.
    const std::uint64_t value = (std::uint64_t{2654435761} * id) % std::uint64_t{4294967295};
    // The remainder is below ffffffff, so it fills exactly eight digits. Id 1 gives b9oq9e3779b1;
    // for id 2 the product 5308871522 leaves 1013904227, which gives b9oq3c6ef363.
    return fmt::format("b9oq{:08x}", value);
}

std::string demo_link(std::uint64_t id) {
    return fmt::format("https://{}/{}", kDemoSiteName, demo_file_code(id));
}

std::string demo_delete_link(std::uint64_t id) {
    return fmt::format("{}?killcode=tqwz{}", demo_link(id), id);
}

std::chrono::milliseconds demo_sign_in_delay(const char* env_value) {
    // std::getenv returns null for an unset variable, so the pointer is tested before it is read.
    if (env_value == nullptr || *env_value == '\0') return kDemoSignInDelay;
    const std::string_view text(env_value);
    long long ms = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
    // from_chars stops at the first character that does not fit, so the end check is what rejects
    // "250ms". "-5" parses and falls to the range check; a number too large for long long sets ec.
    if (ec != std::errc() || end != text.data() + text.size() || ms < 0 || ms > 60000) {
        return kDemoSignInDelay;
    }
    return std::chrono::milliseconds(ms);
}

DemoServer::DemoServer(Sleep sleep, std::chrono::milliseconds sign_in_delay)
    : sleep_(std::move(sleep)), sign_in_delay_(sign_in_delay) {
    // Calling an empty std::function throws, so a missing one is replaced here and the other
    // methods can call sleep_ unchecked.
    if (!sleep_) sleep_ = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    folders_ = {
        folder(1, "Folder1", 0),
        folder(2, "Folder2", 0),
        folder(3, "Test Folder", 0),
        folder(4, "Archive 2025", 3),
    };
    // These ids stay below next_id_, which starts at 100, so the first entry added at run time
    // gets 101 and cannot clash.
    files_ = {
        file(1, 0, "Field_notes_book_pt10.doc", 1200000, "12 Oct 2026 04:28", 0, false),
        file(2, 0, "Prior 01.mp4", 57000000, "12 Oct 2026 05:28", 0, true),
        file(3, 0, "rockntail.mp4", 124000000, "12 Oct 2026 04:31", 14, true),
        file(4, 0, "winter-gus.mp4", 16000000, "12 Oct 2026 05:29", 3, false),
        file(5, 1, "invoice-2026-09.pdf", 214000, "2 Oct 2026 11:02", 1, false),
        file(6, 2, "backup-site.zip", 812400000, "28 Sep 2026 22:40", 0, false),
        file(7, 3, "cover.png", 640000, "1 Oct 2026 09:15", 42, true),
    };
}

api::ApiResult<api::Session> DemoServer::sign_in(const std::string& login,
                                                 const std::string& password, bool /*use_key*/) {
    // Never under the lock: other threads keep working during the delay.
    sleep_(sign_in_delay_);
    const auto has = [](const std::string& text, std::string_view word) {
        return text.find(word) != std::string::npos;
    };
    // These words are matched anywhere in the text and by exact case, so a refused sign-in can be
    // shown on demand. The test follows the delay, so a refusal takes as long as a success.
    if (has(password, "qvex") || has(password, "tubsy") || has(login, "qvex")) {
        return tl::make_unexpected(api::ApiError::session_expired());
    }
    return api::Session{std::string(kDemoSessionId), std::string(kDemoSiteName), 0};
}

void DemoServer::set_session(const std::string& /*token*/) {}

api::ApiResult<api::Stat> DemoServer::stat() {
    std::lock_guard lock(mutex_);
    // Summed anew on each call, so uploads and deletions count at once. The initial files add up
    // to 1011454000 bytes.
    std::uint64_t used = 0;
    for (const auto& f : files_) used += f.size;
    return api::Stat{0.049, used, 10000000000};
}

api::ApiResult<std::vector<api::Folder>> DemoServer::folder_tree() {
    std::lock_guard lock(mutex_);
    // The copy is made before the lock is released, so the caller can read it while other threads
    // change the folders.
    return folders_;
}

// Lists direct children only: id 0 gives folders 1 to 3 and files 1 to 4 at the start. An unknown
// id gives an empty listing, not an error.
api::ApiResult<api::Listing> DemoServer::list_folder(std::uint64_t folder_id) {
    std::lock_guard lock(mutex_);
    api::Listing listing;
    for (const auto& f : folders_) {
        if (f.parent_id == folder_id) listing.folders.push_back(f);
    }
    for (const auto& f : files_) {
        if (f.folder_id == folder_id) listing.files.push_back(f);
    }
    return listing;
}

api::ApiResult<api::Folder> DemoServer::create_folder(std::uint64_t parent_id,
                                                      const std::string& name) {
    std::lock_guard lock(mutex_);
    // Folders and uploaded files draw from the same counter, so their new ids never coincide.
    const std::uint64_t id = ++next_id_;
    folders_.push_back(folder(id, name, parent_id));
    return folders_.back();
}

// An id that matches nothing still counts as success, as it does in the other methods that change
// or delete by id.
api::ApiResult<void> DemoServer::rename_folder(std::uint64_t folder_id, const std::string& name) {
    std::lock_guard lock(mutex_);
    for (auto& f : folders_) {
        if (f.id == folder_id) f.name = name;
    }
    return {};
}

api::ApiResult<void> DemoServer::rename_file(std::uint64_t file_id, const std::string& name) {
    std::lock_guard lock(mutex_);
    for (auto& f : files_) {
        if (f.id == file_id) f.name = name;
    }
    return {};
}

api::ApiResult<void> DemoServer::delete_folder(std::uint64_t folder_id) {
    std::lock_guard lock(mutex_);
    // Collect the folder and everything below it, breadth first.
    std::vector<std::uint64_t> doomed{folder_id};
    // Indexed because push_back may move the vector's storage while it is being walked. Deleting
    // folder 3 starts with {3}, finds 4 below it, and so removes both folders and file 7.
    for (std::size_t i = 0; i < doomed.size(); ++i) {
        for (const auto& f : folders_) {
            if (f.parent_id == doomed[i]) doomed.push_back(f.id);
        }
    }
    const auto in_doomed = [&](std::uint64_t id) {
        return std::find(doomed.begin(), doomed.end(), id) != doomed.end();
    };
    std::erase_if(folders_, [&](const api::Folder& f) { return in_doomed(f.id); });
    std::erase_if(files_, [&](const api::File& f) { return in_doomed(f.folder_id); });
    return {};
}

api::ApiResult<void> DemoServer::delete_file(std::uint64_t file_id) {
    std::lock_guard lock(mutex_);
    std::erase_if(files_, [&](const api::File& f) { return f.id == file_id; });
    return {};
}

api::ApiResult<void> DemoServer::set_public(std::uint64_t file_id, bool is_public) {
    std::lock_guard lock(mutex_);
    for (auto& f : files_) {
        if (f.id == file_id) f.is_public = is_public;
    }
    return {};
}

api::ApiResult<std::vector<std::string>> DemoServer::folder_links(std::uint64_t folder_id,
                                                                  bool bb_code) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> links;
    for (const auto& f : files_) {
        // Files in subfolders are not included.
        if (f.folder_id != folder_id) continue;
        links.push_back(bb_code ? fmt::format("[URL={}]{}[/URL]", f.link, f.name) : f.link);
    }
    return links;
}

api::UploadOutcome DemoServer::upload(const api::UploadRequest& request,
                                      std::shared_ptr<api::TransferControl> control) {
    std::error_code ec;
    const auto status = std::filesystem::status(request.path, ec);
    if (ec) return tl::make_unexpected(api::UploadError::cannot_read(ec.message()));
    std::uint64_t size = 0;
    // Anything but a regular file keeps size 0 and skips the sending loop.
    if (std::filesystem::is_regular_file(status)) {
        size = std::filesystem::file_size(request.path, ec);
        if (ec) return tl::make_unexpected(api::UploadError::cannot_read(ec.message()));
    }
    std::string name = api::upload_name(request.path);

    // Pretend to send: a fixed amount per tick, flags looked at between ticks.
    std::uint64_t sent = 0;
    while (sent < size) {
        while (control->is_paused() && !control->is_cancelled()) sleep_(kTick);
        // Looked at after the pause as well, so that cancelling a paused upload
        // ends it at the next poll instead of sending one more tick.
        if (control->is_cancelled()) return tl::make_unexpected(api::UploadError::cancelled());
        sleep_(kTick);
        // The smaller value keeps the last tick within the file: 1500000 bytes are reported as
        // 600000, 1200000 and 1500000.
        sent += std::min(kBytesPerTick, size - sent);
        control->sent.store(sent);
    }

    std::uint64_t id = 0;
    {
        // The file is listed only once sending has finished, so a cancelled upload leaves no
        // entry. The lock is taken this late so that other calls get through during the upload.
        std::lock_guard lock(mutex_);
        id = ++next_id_;
        files_.push_back(api::File{id, request.folder, std::move(name), size, 0, "now",
                                   request.is_public, demo_link(id), 0, false});
    }
    return api::UploadResult{demo_file_code(id), demo_link(id), demo_delete_link(id)};
}

ServiceFactory demo_service_factory(std::shared_ptr<DemoServer> server) {
    // The lambda holds a share of the server, which therefore lives at least as long as the
    // factory.
    return [server = std::move(server)](
               const std::string& /*host*/) -> std::shared_ptr<SiteService> { return server; };
}

}  // namespace plim::app
