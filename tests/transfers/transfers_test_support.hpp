/*
 * Gives a test control over what surrounds the transfer engine. What the engine asks its host to
 * do is appended to public vectors or counted, and what it asks its host to tell comes from public
 * fields that the test sets first. Submitting a command here only records it, so a test looks
 * through the recorded commands to see which uploads were started. Time stands still until the
 * test advances the clock, and files live in a directory that lasts as long as its object.
 */
#pragma once
// A recording TransferHost, a hand-driven clock and a scratch folder of files
// for the transfer engine's tests.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "backend/transfer_engine.hpp"

namespace plim::app::transfers_test {

class RecordingHost : public TransferHost {
public:
    Prefs preferences;
    std::uint64_t folder = 0;
    std::vector<std::string> folder_names;
    // The saved accounts and the one shown (none by default).
    std::vector<Account> accounts;
    AccountKey shown;

    std::vector<BackendCommand> submitted;
    std::vector<std::string> clipboard;
    std::vector<std::string> toasts;
    int panel_opened = 0;
    std::vector<std::chrono::milliseconds> repaints;

    void submit(BackendCommand command) override { submitted.push_back(std::move(command)); }
    void copy_to_clipboard(const std::string& text) override { clipboard.push_back(text); }
    void push_toast(const std::string& text) override { toasts.push_back(text); }
    const Prefs& prefs() const override { return preferences; }
    std::uint64_t current_folder() const override { return folder; }
    std::vector<std::string> current_folder_path() const override { return folder_names; }
    void open_transfers_panel() override { ++panel_opened; }
    void request_repaint(std::chrono::milliseconds delay) override { repaints.push_back(delay); }
    AccountKey active_account() const override { return shown; }
    // Linear search in which the first account with an equal key wins; with the default empty list
    // the answer is nullopt.
    std::optional<Account> saved_account(const AccountKey& key) const override {
        for (const auto& a : accounts) {
            if (key_of(a) == key) return a;
        }
        return std::nullopt;
    }

    // The StartUpload commands submitted so far, in order.
    std::vector<cmd::StartUpload> starts() const {
        std::vector<cmd::StartUpload> out;
        for (const auto& c : submitted) {
            if (const auto* s = std::get_if<cmd::StartUpload>(&c)) out.push_back(*s);
        }
        return out;
    }
    // In submission order and with repeats kept: an upload submitted twice appears twice.
    std::vector<std::uint64_t> started_ids() const {
        std::vector<std::uint64_t> ids;
        for (const auto& s : starts()) ids.push_back(s.transfer_id);
        return ids;
    }
};

class ManualClock {
public:
    // Begins an hour past the epoch, so a default-constructed time_point lies in the past instead
    // of equalling now.
    TransferClock::time_point now = TransferClock::time_point{} + std::chrono::hours(1);
    void advance(double seconds) {
        now += std::chrono::duration_cast<TransferClock::duration>(
            std::chrono::duration<double>(seconds));
    }
    // The callable holds a pointer to this object, so later advances show through it and the clock
    // must outlive whatever keeps it.
    TransferEngine::Clock fn() {
        return [this] { return now; };
    }
};

// A fresh directory under the system's temporary folder, removed at the end.
class ScratchDir {
public:
    ScratchDir() {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "plim-transfers-XXXXXX").string();
        // mkdtemp overwrites the X's in place, hence the writable string. ADD_FAILURE is used
        // because fatal assertions cannot appear in a constructor.
        if (mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        dir_ = tmpl;
    }
    ~ScratchDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // A copy would delete the directory while the other object still used it.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return dir_; }

    // A file of `size` bytes with a repeating pattern.
    std::filesystem::path file(const std::string& name, std::uint64_t size) const {
        auto p = dir_ / name;
        std::ofstream out(p, std::ios::binary);
        // Byte 26 is 'a' again, so a size of 28 ends in "ab".
        for (std::uint64_t i = 0; i < size; ++i) out.put(static_cast<char>('a' + i % 26));
        return p;
    }
    // A file of `size` bytes that takes no room on disk (for uploads that never
    // read the content).
    std::filesystem::path sparse(const std::string& name, std::uint64_t size) const {
        auto p = dir_ / name;
        // resize_file needs an existing file; the bytes it adds read as zeros.
        std::ofstream(p, std::ios::binary).close();
        std::filesystem::resize_file(p, size);
        return p;
    }
    std::filesystem::path subdir(const std::string& name) const {
        auto p = dir_ / name;
        std::filesystem::create_directories(p);
        return p;
    }

private:
    std::filesystem::path dir_;
};

inline const char* state_name(TransferState s) {
    switch (s) {
        case TransferState::Queued:
            return "Queued";
        case TransferState::Uploading:
            return "Uploading";
        case TransferState::Paused:
            return "Paused";
        case TransferState::Finished:
            return "Finished";
        case TransferState::Failed:
            return "Failed";
    }
    return "?";
}

}  // namespace plim::app::transfers_test

namespace plim::app {
// GoogleTest finds this by argument-dependent lookup, so it sits outside transfers_test; failures
// then print "Paused" instead of a raw value.
inline void PrintTo(TransferState s, std::ostream* os) {
    *os << transfers_test::state_name(s);
}
}  // namespace plim::app
