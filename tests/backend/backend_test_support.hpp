#pragma once
// Helpers for driving the backend in tests: a recorder that drains events only
// when woken (as the frame cycle does), and a scripted service double.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "backend/backend.hpp"

namespace plim::app::testing {

using namespace std::chrono_literals;

// Drains the receiver on every wake call, like a GUI that repaints on request.
// An event sent without a wake after it is never seen; a wake without an event
// shows up as a wake that drained nothing.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<EventReceiver> receiver;
    std::vector<BackendEvent> events;
    std::vector<std::size_t> drained_per_wake;

    void on_wake() {
        std::lock_guard lock(mutex);
        std::size_t n = 0;
        while (auto event = receiver->try_recv()) {
            events.push_back(std::move(*event));
            ++n;
        }
        drained_per_wake.push_back(n);
        changed.notify_all();
    }
};

// Sets the promise when the last copy is gone: the backend's threads hold the
// wake callback, so this marks the end of the last command thread.
class Farewell {
public:
    explicit Farewell(std::shared_ptr<std::promise<void>> gone) : gone_(std::move(gone)) {}
    Farewell(const Farewell&) = delete;
    Farewell& operator=(const Farewell&) = delete;
    ~Farewell() { gone_->set_value(); }

private:
    std::shared_ptr<std::promise<void>> gone_;
};

class BackendHarness {
public:
    explicit BackendHarness(ServiceFactory factory, Backend::Spawn spawn = {}) {
        auto gone = std::make_shared<std::promise<void>>();
        all_threads_done_ = gone->get_future();
        auto farewell = std::make_shared<Farewell>(gone);
        auto [backend, receiver] = Backend::create(
            [recorder = recorder_, farewell = std::move(farewell)] { recorder->on_wake(); },
            std::move(factory), std::move(spawn));
        recorder_->receiver.emplace(std::move(receiver));
        backend_.emplace(std::move(backend));
    }

    void submit(BackendCommand command) { backend_->submit(std::move(command)); }
    // What the interface does when it starts showing an account.
    void activate(const Account& account) { backend_->activate(account); }
    void renew_clients() { backend_->renew_clients(); }

    // Waits (bounded) until `count` events in all have arrived; returns them all.
    std::vector<BackendEvent> wait_events(std::size_t count) {
        std::unique_lock lock(recorder_->mutex);
        const bool arrived = recorder_->changed.wait_for(
            lock, 10s, [&] { return recorder_->events.size() >= count; });
        EXPECT_TRUE(arrived) << "expected " << count << " events, got " << recorder_->events.size();
        return recorder_->events;
    }

    // The next `count` events after those already taken by `next`.
    std::vector<BackendEvent> next(std::size_t count = 1) {
        auto all = wait_events(taken_ + count);
        std::vector<BackendEvent> out(all.begin() + static_cast<std::ptrdiff_t>(taken_), all.end());
        taken_ += out.size();
        return out;
    }

    template <class E>
    E next_as() {
        auto events = next(1);
        if (events.empty()) {
            ADD_FAILURE() << "no event";
            return E{};
        }
        const E* e = std::get_if<E>(&events[0]);
        if (!e) {
            ADD_FAILURE() << "unexpected event with tag " << events[0].index();
            return E{};
        }
        return *e;
    }

    // Drops the backend handle and waits for every command thread to end;
    // returns the wake record for the checks below.
    std::vector<std::size_t> settle() {
        backend_.reset();
        EXPECT_EQ(all_threads_done_.wait_for(10s), std::future_status::ready)
            << "command threads still running";
        std::lock_guard lock(recorder_->mutex);
        return recorder_->drained_per_wake;
    }

    // For commands run one after another: every event was followed by exactly
    // one wake, and no event arrived beyond those taken.
    void expect_one_wake_per_event() {
        auto wakes = settle();
        EXPECT_EQ(wakes, std::vector<std::size_t>(taken_, 1));
        std::lock_guard lock(recorder_->mutex);
        EXPECT_EQ(recorder_->events.size(), taken_);
    }

    ~BackendHarness() {
        if (backend_) settle();
    }

private:
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
    std::future<void> all_threads_done_;
    std::optional<Backend> backend_;
    std::size_t taken_ = 0;
};

// A service whose every call is recorded as text ("delete_file 3") and can be
// made to fail. Answers carry the service's name so tests can tell which
// service handled a command.
class FakeService final : public SiteService {
public:
    explicit FakeService(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }

    void fail(const std::string& call, api::ApiError error) {
        std::lock_guard lock(mutex_);
        failures_[call] = std::move(error);
    }
    void throw_on(const std::string& call) {
        std::lock_guard lock(mutex_);
        throws_.push_back(call);
    }
    void set_links(std::uint64_t folder, std::vector<std::string> links) {
        std::lock_guard lock(mutex_);
        links_[folder] = std::move(links);
    }
    void set_upload(api::UploadOutcome outcome) {
        std::lock_guard lock(mutex_);
        upload_ = std::move(outcome);
    }
    // Runs inside folder_tree before it answers, outside any lock.
    void set_tree_hook(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        tree_hook_ = std::move(hook);
    }
    // Runs at the start of every call, outside any lock, with the call's text.
    void set_call_hook(std::function<void(const std::string&)> hook) {
        std::lock_guard lock(mutex_);
        call_hook_ = std::move(hook);
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::shared_ptr<api::TransferControl> last_control() {
        std::lock_guard lock(mutex_);
        return last_control_;
    }

    api::ApiResult<api::Session> sign_in(const std::string& login, const std::string& password,
                                         bool use_key) override {
        if (auto r = step(fmt::format("sign_in {} {} {}", login, password, use_key)); !r) {
            return tl::make_unexpected(r.error());
        }
        return api::Session{"tok-" + name_, "site " + name_, 7};
    }
    void set_session(const std::string& token) override { (void)step("set_session " + token); }
    api::ApiResult<api::Stat> stat() override {
        if (auto r = step("stat"); !r) return tl::make_unexpected(r.error());
        return api::Stat{1.5, 10, 100};
    }
    api::ApiResult<std::vector<api::Folder>> folder_tree() override {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            hook = tree_hook_;
        }
        if (hook) hook();
        if (auto r = step("folder_tree"); !r) return tl::make_unexpected(r.error());
        return std::vector<api::Folder>{{1, name_, 0, "", 0, 0}};
    }
    api::ApiResult<api::Listing> list_folder(std::uint64_t id) override {
        if (auto r = step(fmt::format("list_folder {}", id)); !r) {
            return tl::make_unexpected(r.error());
        }
        return api::Listing{{{id + 1, name_, id, "", 0, 0}}, {}};
    }
    api::ApiResult<api::Folder> create_folder(std::uint64_t parent,
                                              const std::string& name) override {
        if (auto r = step(fmt::format("create_folder {} {}", parent, name)); !r) {
            return tl::make_unexpected(r.error());
        }
        return api::Folder{50, name, parent, "", 0, 0};
    }
    api::ApiResult<void> rename_folder(std::uint64_t id, const std::string& name) override {
        return step(fmt::format("rename_folder {} {}", id, name));
    }
    api::ApiResult<void> rename_file(std::uint64_t id, const std::string& name) override {
        return step(fmt::format("rename_file {} {}", id, name));
    }
    api::ApiResult<void> delete_folder(std::uint64_t id) override {
        return step(fmt::format("delete_folder {}", id));
    }
    api::ApiResult<void> delete_file(std::uint64_t id) override {
        return step(fmt::format("delete_file {}", id));
    }
    api::ApiResult<void> set_public(std::uint64_t id, bool is_public) override {
        return step(fmt::format("set_public {} {}", id, is_public));
    }
    api::ApiResult<std::vector<std::string>> folder_links(std::uint64_t id, bool bb) override {
        if (auto r = step(fmt::format("folder_links {} {}", id, bb)); !r) {
            return tl::make_unexpected(r.error());
        }
        std::lock_guard lock(mutex_);
        return links_[id];
    }
    api::UploadOutcome upload(const api::UploadRequest& request,
                              std::shared_ptr<api::TransferControl> control) override {
        (void)step("upload " + request.path.string());
        std::lock_guard lock(mutex_);
        last_control_ = std::move(control);
        return upload_;
    }

private:
    api::ApiResult<void> step(const std::string& call) {
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard lock(mutex_);
            hook = call_hook_;
        }
        if (hook) hook(call);
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
        for (const auto& t : throws_) {
            if (t == call) throw std::runtime_error("boom in " + call);
        }
        if (auto it = failures_.find(call); it != failures_.end()) {
            return tl::make_unexpected(it->second);
        }
        return {};
    }

    std::string name_;
    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::map<std::string, api::ApiError> failures_;
    std::vector<std::string> throws_;
    std::map<std::uint64_t, std::vector<std::string>> links_;
    api::UploadOutcome upload_ = api::UploadResult{"code", "https://dl", "https://del"};
    std::shared_ptr<api::TransferControl> last_control_;
    std::function<void()> tree_hook_;
    std::function<void(const std::string&)> call_hook_;
};

// Hands out the services of a fixed map by host ("" = the one at start).
inline ServiceFactory map_factory(std::map<std::string, std::shared_ptr<FakeService>> services) {
    return
        [services = std::move(services)](const std::string& host) -> std::shared_ptr<SiteService> {
            auto it = services.find(host);
            if (it == services.end()) return std::make_shared<FakeService>("unknown " + host);
            return it->second;
        };
}

// A local file to upload, in a folder of its own so that its name is the
// test's. Sparse (all zero bytes) unless `patterned`, which fills it with
// a repeating alphabet for byte-exact checks on the server side.
class TempFile {
public:
    TempFile(const std::string& name, std::uint64_t size, bool patterned = false) {
        dir_ = std::filesystem::temp_directory_path() /
               ("plim-backend-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::create_directories(dir_);
        path_ = dir_ / name;
        std::ofstream out(path_, std::ios::binary);
        if (patterned) {
            for (std::uint64_t i = 0; i < size; ++i) out.put(static_cast<char>('a' + i % 26));
        }
        out.close();
        std::filesystem::resize_file(path_, size);
    }
    ~TempFile() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path dir_;
    std::filesystem::path path_;
};

}  // namespace plim::app::testing
