#pragma once
// Small helpers shared by the settings store tests: a scratch directory, file
// text in and out, and a capture of the store's log messages.

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace plim::test {

namespace fs = std::filesystem;

// A fresh directory that is removed again at the end of the test.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "plim-store-XXXXXX").string();
        // mkdtemp replaces the X's inside `pattern` itself, so the path is taken from it only
        // afterwards.
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A file that cannot be opened reads as an empty string.
inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Returns the permission bits without the file type, or 0 if stat fails.
inline unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Collects every message logged under one target while it lives.
class LogCapture {
public:
    explicit LogCapture(const std::string& target) {
        logger_ = spdlog::get(target);
        // Registers a missing logger, so that code looking up the target later gets this one.
        if (!logger_) {
            logger_ = std::make_shared<spdlog::logger>(target);
            spdlog::register_logger(logger_);
        }
        sink_ = std::make_shared<Sink>();
        logger_->sinks().push_back(sink_);
    }
    ~LogCapture() {
        auto& sinks = logger_->sinks();
        // Removes only this capture's sink; the logger stays registered.
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    struct Entry {
        spdlog::level::level_enum level;
        std::string text;
    };
    std::vector<Entry> entries() const {
        // base_sink holds this same mutex while it calls `sink_it_`, so the copy never meets a
        // half-added entry.
        std::lock_guard lock(sink_->mutex_);
        return sink_->entries;
    }

private:
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        std::vector<Entry> entries;
        using spdlog::sinks::base_sink<std::mutex>::mutex_;

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            // The payload is only a view, valid during the call, so its text is copied.
            entries.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
        }
        void flush_() override {}
    };
    std::shared_ptr<spdlog::logger> logger_;
    std::shared_ptr<Sink> sink_;
};

}  // namespace plim::test
