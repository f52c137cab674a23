#include "backend/folder_walk.hpp"
#include "i18n/tr.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <simdjson.h>

namespace plim::app {

namespace {

namespace fs = std::filesystem;

std::string child_label(const std::string& parent, const std::string& name) {
    return parent == "/" ? "/" + name : parent + "/" + name;
}

// The name a local folder gets on the site: its last component, also when
// the path ends with a separator. Empty when it has none or it is not text.
std::string site_name(const fs::path& dir) {
    fs::path name = dir.filename();
    if (name.empty()) name = dir.parent_path().filename();
#ifdef _WIN32
    try {
        auto u8 = name.u8string();
        return std::string(u8.begin(), u8.end());
    } catch (...) {
        return {};
    }
#else
    std::string text = name.native();
    if (text == "." || text == ".." || !simdjson::validate_utf8(text.data(), text.size())) return {};
    return text;
#endif
}

bool opens_for_reading(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return in.is_open();
}

class Walk {
public:
    Walk(SiteService& site, const cmd::UploadFolders& job, const FolderBatchSink& sink,
         std::size_t batch)
        : site_(site), job_(job), sink_(sink), batch_size_(std::max<std::size_t>(batch, 1)) {}

    ev::FolderWalkDone run() {
        const Place destination{job_.folder, job_.folder_label, {}};
        for (const auto& path : job_.paths) {
            // What the user handed over is taken as it is, a link included;
            // only links met inside a folder are left alone.
            std::error_code ec;
            const auto status = fs::status(path, ec);
            if (!ec && fs::is_directory(status)) {
                walk(path, destination);
            } else if (!ec && fs::is_regular_file(status)) {
                add_file(path, destination);
            } else {
                ++done_.skipped;
            }
        }
        flush();
        done_.job = job_.job;
        return std::move(done_);
    }

private:
    // A folder on the site that files go into.
    struct Place {
        std::uint64_t id = 0;
        std::string label;
        std::string error;  // it could not be made: what its files fail with
    };
    struct Pending {
        fs::path dir;
        Place parent;
    };

    // Depth first with a stack of its own, so that a deep tree cannot run
    // the thread out of stack.
    void walk(const fs::path& root, const Place& parent) {
        std::vector<Pending> stack{{root, parent}};
        while (!stack.empty()) {
            Pending next = std::move(stack.back());
            stack.pop_back();
            walk_one(next, stack);
        }
    }

    void walk_one(const Pending& pending, std::vector<Pending>& stack) {
        const std::string name = site_name(pending.dir);
        std::error_code ec;
        fs::directory_iterator it(pending.dir, ec);
        if (name.empty() || ec) {
            ++done_.skipped;
            return;
        }
        std::vector<std::pair<fs::path, fs::file_type>> entries;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            std::error_code type_ec;
            const auto type = it->symlink_status(type_ec).type();
            entries.emplace_back(it->path(), type_ec ? fs::file_type::unknown : type);
        }
        if (ec) ++done_.skipped;  // the rest of the folder could not be read
        std::sort(entries.begin(), entries.end());

        const Place place = place_for(pending.parent, name);
        std::vector<fs::path> folders;
        for (const auto& [path, type] : entries) {
            if (type == fs::file_type::regular) {
                add_file(path, place);
            } else if (type == fs::file_type::directory) {
                folders.push_back(path);
            } else {
                ++done_.skipped;  // links, FIFOs, sockets, devices
            }
        }
        // Pushed last first, so that they are walked in name order.
        for (auto f = folders.rbegin(); f != folders.rend(); ++f) stack.push_back({*f, place});
    }

    // The folder `name` under `parent` on the site: one of that name already
    // there, else a new one.
    Place place_for(const Place& parent, const std::string& name) {
        Place place{0, child_label(parent.label, name), {}};
        if (!parent.error.empty()) {
            place.error = parent.error;
            return place;
        }
        auto known = children_.find(parent.id);
        if (known == children_.end()) {
            auto listing = site_.list_folder(parent.id);
            if (!listing) {
                place.error = fmt::format(fmt::runtime(tr("Couldn't create folder {}: {}")), place.label,
                                          listing.error().display());
                return place;
            }
            known = children_.emplace(parent.id, std::move(listing->folders)).first;
        }
        // Of several with that name, the oldest: the same one every time.
        const api::Folder* same = nullptr;
        for (const auto& f : known->second) {
            if (f.name == name && (!same || f.id < same->id)) same = &f;
        }
        if (same) {
            place.id = same->id;
            return place;
        }
        auto made = site_.create_folder(parent.id, name);
        if (!made) {
            place.error = fmt::format(fmt::runtime(tr("Couldn't create folder {}: {}")), place.label,
                                      made.error().display());
            return place;
        }
        ++done_.folders_made;
        place.id = made->id;
        known->second.push_back(*made);
        children_.emplace(made->id, std::vector<api::Folder>{});  // new, so empty
        return place;
    }

    void add_file(const fs::path& path, const Place& place) {
        std::error_code ec;
        const std::uint64_t size = fs::file_size(path, ec);
        if (ec || !opens_for_reading(path)) {
            ++done_.skipped;
            return;
        }
        batch_.push_back(ev::FolderFile{path, size, place.id, place.label, place.error});
        if (batch_.size() >= batch_size_) flush();
    }

    void flush() {
        if (batch_.empty()) return;
        sink_(std::exchange(batch_, {}));
    }

    SiteService& site_;
    const cmd::UploadFolders& job_;
    const FolderBatchSink& sink_;
    std::size_t batch_size_;
    std::vector<ev::FolderFile> batch_;
    // Subfolders on the site by parent id, as listed or made by this walk.
    std::map<std::uint64_t, std::vector<api::Folder>> children_;
    ev::FolderWalkDone done_;
};

}  // namespace

ev::FolderWalkDone walk_folders(SiteService& site, const cmd::UploadFolders& job,
                                const FolderBatchSink& sink, std::size_t batch) {
    return Walk(site, job, sink, batch).run();
}

}  // namespace plim::app
