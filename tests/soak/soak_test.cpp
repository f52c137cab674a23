// A soak of real uploads under faults: the backend and the transfer engine
// upload a few hundred files of 0 to 8 MiB (some exactly on chunk boundaries)
// with three uploads at a time, four streams each, over HTTPS to the fake
// site. The site runs in a child process, so that everything measured here
// (threads, descriptors, memory) is the program's own, and injects faults at
// random: 5xx answers, a lower-case "ok", connections dropped half way
// through a chunk, stalls shorter than any time-out, rejected and garbled
// imports (a garbled one is looked for in the folder and found), a chunk
// that always fails (its upload's later attempts go on with the same server
// session), and one expiry of every session half
// way. At the end every transfer must be Finished or Failed exactly as the
// retry rules give for the faults it met, every finished file must be on the
// site byte for byte, no thread or descriptor may be left over, and resident
// memory must be where it was after the first 20 files.

#include <gtest/gtest.h>

#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "api/http_agent.hpp"
#include "backend/api_site_service.hpp"
#include "tools/fake_site/fake_site.hpp"
#include "transfers/frame_driver.hpp"
#include "transfers/transfers_test_support.hpp"

namespace plim::app {
namespace {

namespace fs = std::filesystem;
using transfers_test::FrameDriver;
using transfers_test::ScratchDir;

constexpr std::uint64_t kMiB = 1 << 20;
// With four streams this file's chunks are 1,250,001 bytes, so its chunk 1 is
// the only chunk of the run that starts at that offset: the site fails it
// every time, and every start of the file ends in "chunk 1 failed".
constexpr std::uint64_t kDoomedSize = 5'000'003;
constexpr std::uint64_t kDoomedOffset = 1'250'001;
constexpr int kMaxFaultsPerChunk = 3;  // below the six attempts a chunk gets

std::size_t file_count() {
    const char* v = std::getenv("PLIM_SOAK_FILES");
    std::size_t n = 300;
    if (v) std::from_chars(v, v + std::strlen(v), n);
    return std::max<std::size_t>(n, 40);
}

// A file's bytes follow from its name, so the site can check what it stores
// without reading the sender's disk.
std::string content(const std::string& name, std::uint64_t size) {
    std::uint64_t x = 1469598103934665603ull;
    for (char c : name) x = (x ^ std::uint8_t(c)) * 1099511628211ull;
    std::string out(size, '\0');
    for (std::uint64_t i = 0; i < size; i += 8) {
        x += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = x;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        std::memcpy(out.data() + i, &z, std::min<std::uint64_t>(8, size - i));
    }
    return out;
}

std::string file_name(std::size_t index, std::uint64_t size) {
    return fmt::format("f{:04}-{}.bin", index, size);
}

std::uint64_t size_from_name(const std::string& name) {
    const auto dash = name.find('-'), dot = name.rfind('.');
    std::uint64_t size = 0;
    if (dash == std::string::npos || dot == std::string::npos) return ~std::uint64_t(0);
    std::from_chars(name.data() + dash + 1, name.data() + dot, size);
    return size;
}

// ---------------------------------------------------------------------------
// The site, in the child process.

// Decides the faults and writes down every one it injects, with the file name
// (start, import) or upload session number (chunk) it hit.
class FaultPlan {
public:
    explicit FaultPlan(std::uint64_t seed) : rng_(seed) {}

    std::optional<fake_site::Fault> pick(const fake_site::LoggedRequest& r) {
        std::lock_guard lock(mutex_);
        const std::string op = r.op();
        if (op == "api_start_upload") {
            const std::string name = r.field("file_name").value_or("");
            log_.push_back("start " + name);
            if (chance(0.03)) {
                log_.push_back("fault start_503 " + name);
                return fake_site::Fault{
                    .status = 503,
                    .body = std::string(R"({"ok":false,"error":"Service Unavailable"})")};
            }
            return std::nullopt;
        }
        if (op == "put_chunk") {
            const std::string sid = r.header("X-Upload-SID").value_or("");
            const std::string offset = r.header("X-Seek-To").value_or("");
            if (offset == std::to_string(kDoomedOffset)) {
                log_.push_back("fault chunk_doom " + sid);
                return fake_site::Fault{.status = 503,
                                        .body = std::string("<html>Service Unavailable</html>")};
            }
            int& faults = faults_per_chunk_[sid + "@" + offset];
            const double x = roll();
            if (x < 0.03) return stall("chunk_stall", sid, 200, 1200);
            if (faults >= kMaxFaultsPerChunk) return std::nullopt;
            if (x < 0.07) {
                ++faults;
                log_.push_back("fault chunk_5xx " + sid);
                return fake_site::Fault{.status = 500 + int(rng_() % 5),
                                        .body = std::string("<html>Server Error</html>")};
            }
            if (x < 0.10) {
                ++faults;
                log_.push_back("fault chunk_lower_ok " + sid);
                return fake_site::Fault{.body = std::string(R"({"status":"ok"})")};
            }
            if (x < 0.13) {
                ++faults;
                log_.push_back("fault chunk_drop " + sid);
                return fake_site::Fault{.drop_mid_body = true};
            }
            return std::nullopt;
        }
        if (op == "import_files") {
            const std::string name = r.field("fname").value_or("");
            log_.push_back("import " + name);
            const double x = roll();
            if (x < 0.04) {
                log_.push_back("fault import_rejected " + name);
                return fake_site::Fault{
                    .body = std::string(R"({"status":"ERROR","error":"disk quota exceeded"})")};
            }
            if (x < 0.07) {
                log_.push_back("fault import_garbled " + name);
                return fake_site::Fault{
                    .status = 500, .body = std::string(R"({"status":"OK","file_code":"a1)")};
            }
            if (x < 0.10) {
                log_.push_back("fault import_lower_ok " + name);
                return fake_site::Fault{.body = std::string(R"({"status":"ok","file_code":"x"})")};
            }
            if (x < 0.13) return stall("import_stall", name, 300, 1500);
            return std::nullopt;
        }
        return std::nullopt;
    }

    void note(std::string line) {
        std::lock_guard lock(mutex_);
        log_.push_back(std::move(line));
    }
    std::vector<std::string> log() const {
        std::lock_guard lock(mutex_);
        return log_;
    }

private:
    double roll() { return std::uniform_real_distribution<double>(0, 1)(rng_); }
    bool chance(double p) { return roll() < p; }
    fake_site::Fault stall(const char* kind, const std::string& key, int lo, int hi) {
        const int ms = std::uniform_int_distribution<int>(lo, hi)(rng_);
        log_.push_back(fmt::format("fault {} {}", kind, key));
        return fake_site::Fault{.delay = std::chrono::milliseconds(ms)};
    }

    mutable std::mutex mutex_;
    std::mt19937_64 rng_;
    std::map<std::string, int> faults_per_chunk_;
    std::vector<std::string> log_;
};

bool write_all(int fd, const std::string& text) {
    std::size_t put = 0;
    while (put < text.size()) {
        const ssize_t n = ::write(fd, text.data() + put, text.size() - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        put += std::size_t(n);
    }
    return true;
}

// One line from fd, without its line feed; empty at the end of input.
std::string read_line(int fd) {
    std::string line;
    char c;
    while (true) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') return line;
        line.push_back(c);
    }
}

// The child: serves until told to quit. Commands: "expire", "report", "quit".
int run_site(int commands, int replies, const fs::path& dir, std::uint64_t seed) {
    auto started = fake_site::FakeSite::start({.https = true});
    if (!started) {
        write_all(replies, "failed " + started.error() + "\n");
        return 1;
    }
    auto& site = *started;
    FaultPlan plan(seed);
    site->set_fault_picker([&plan](const fake_site::LoggedRequest& r) { return plan.pick(r); });
    std::ofstream(dir / "ca.pem") << site->ca_pem();

    // Every stored file is checked against the bytes its name stands for,
    // then dropped.
    std::atomic<bool> stop{false};
    std::mutex checking;  // a report waits for the files the checker has in hand
    auto check_stored = [&] {
        std::lock_guard lock(checking);
        for (auto& f : site->take_stored_files()) {
            const bool same = f.size == size_from_name(f.name) &&
                              f.bytes == content(f.name, size_from_name(f.name));
            plan.note(fmt::format("stored {} {} {} {}", f.code, same ? "same" : "different",
                                  f.size, f.name));
        }
    };
    std::thread checker([&] {
        while (!stop.load()) {
            check_stored();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    write_all(replies, fmt::format("ready {}\n", site->port()));
    for (std::string command; !(command = read_line(commands)).empty();) {
        if (command == "expire") {
            site->expire_sessions();
            plan.note("expired");
        } else if (command == "report") {
            check_stored();
            std::ofstream out(dir / "site-report.txt");
            for (const auto& line : plan.log()) out << line << '\n';
        }
        if (command == "quit") break;
        write_all(replies, "ok\n");
    }
    stop.store(true);
    checker.join();
    site->stop();
    write_all(replies, "ok\n");
    return 0;
}

// ---------------------------------------------------------------------------
// The program's side.

std::size_t entries_in(const char* dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
}

// Resident memory in KiB, after handing freed memory back to the system so
// that only what is still in use counts.
long resident_kib() {
    ::malloc_trim(0);
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
}

constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif

// What a failure message says about the fault behind it.
std::string fault_of(const std::string& message) {
    if (message == "Service Unavailable") return "start_503";
    if (message.starts_with("chunk 1 failed after 6 attempts: HTTP 503")) return "chunk_doom";
    if (message == "server rejected the file: disk quota exceeded") return "import_rejected";
    if (message == "server rejected the file: unknown error") return "import_lower_ok";
    if (message.starts_with("unexpected response: ")) return "import_garbled";
    if (message == "session expired" || message == "server rejected the file: Session expired")
        return "session";
    return "unknown: " + message;
}

class Soak : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::pipe(commands_), 0);
        ASSERT_EQ(::pipe(replies_), 0);
        seed_ = std::random_device{}();
        child_ = ::fork();
        ASSERT_GE(child_, 0);
        if (child_ == 0) {
            ::close(commands_[1]);
            ::close(replies_[0]);
            std::_Exit(run_site(commands_[0], replies_[1], dir_.path(), seed_));
        }
        ::close(commands_[0]);
        ::close(replies_[1]);
        const std::string ready = read_line(replies_[0]);
        ASSERT_TRUE(ready.starts_with("ready ")) << ready;
        base_ = "https://127.0.0.1:" + ready.substr(6);
        std::ifstream ca(dir_.path() / "ca.pem");
        std::stringstream pem;
        pem << ca.rdbuf();
        api::test_hooks::trust_test_ca_pem_for_tests_only(pem.str());
    }
    void TearDown() override {
        if (child_ > 0) {
            ask("quit");
            int status = 0;
            ::waitpid(child_, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        ::close(commands_[1]);
        ::close(replies_[0]);
        api::test_hooks::trust_test_ca_pem_for_tests_only("");
    }

    // Sends a command to the site and waits for its answer.
    void ask(const std::string& command) {
        ASSERT_TRUE(write_all(commands_[1], command + "\n"));
        ASSERT_EQ(read_line(replies_[0]), "ok") << command;
    }

    ScratchDir dir_;
    int commands_[2] = {-1, -1};
    int replies_[2] = {-1, -1};
    pid_t child_ = -1;
    std::uint64_t seed_ = 0;
    std::string base_;
};

TEST_F(Soak, UploadsUnderRandomFaultsEndAsTheRulesSayAndLeaveNothingBehind) {
    const auto began = std::chrono::steady_clock::now();
    const std::size_t total = file_count();
    SCOPED_TRACE(fmt::format("fault seed {}", seed_));

    // Sizes: the boundaries of the chunk plan, the doomed file, random sizes.
    std::mt19937_64 rng(seed_);
    std::vector<std::uint64_t> sizes = {0,           1,           kMiB - 1,    kMiB,
                                        kMiB + 1,    2 * kMiB,    3 * kMiB,    4 * kMiB,
                                        4 * kMiB + 1, 4 * kMiB + 4, 6 * kMiB, 8 * kMiB - 1,
                                        8 * kMiB,    kDoomedSize};
    while (sizes.size() < total) {
        const std::uint64_t s = std::uniform_int_distribution<std::uint64_t>(0, 8 * kMiB)(rng);
        if (s > kDoomedSize - 3 && s <= kDoomedSize + 1) continue;  // its chunk plan is the doomed one's
        sizes.push_back(s);
    }
    // The boundary sizes spread over the run, the doomed file after the first 20.
    std::shuffle(sizes.begin(), sizes.end() - 1, rng);
    std::swap(sizes.back(), sizes[std::min<std::size_t>(30, total - 1)]);

    const std::size_t threads_before = entries_in("/proc/self/task");
    const std::size_t fds_before = entries_in("/proc/self/fd");

    auto agent = std::make_shared<api::HttpAgent>();
    std::weak_ptr<api::HttpAgent> agent_alive = agent;
    auto driver = std::make_unique<FrameDriver>(
        [agent = std::move(agent)](const std::string& host) -> std::shared_ptr<SiteService> {
            return std::make_shared<ApiSiteService>(api::ApiClient(host, agent));
        });
    FrameDriver& d = *driver;
    d.host.preferences.parallel = 3;
    d.host.preferences.retry = true;
    d.host.preferences.copy_link = false;
    d.host.submit(cmd::SignIn{false, base_, "tester", "secret"});
    ASSERT_TRUE(d.run_until([&] { return !d.host.events_of<ev::SignedIn>().empty(); }, "sign-in"));

    const fs::path files = dir_.path() / "files";
    fs::create_directories(files);
    std::size_t added = 0, settled = 0, sign_ins = 1;
    std::set<std::uint64_t> settled_ids;
    std::size_t expired_at_event = 0;  // index into the events when the sessions expired
    bool expired = false, signing_in = false;
    std::size_t events_seen = d.host.events.size();
    long rss_after_20 = -1;
    const auto deadline = began + std::chrono::seconds(170);

    while (settled < total) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the soak did not settle in time: " << settled << " of " << total;
            break;
        }
        // Files are written shortly before they are added and removed once
        // settled, so the disk holds only a couple of dozen at a time.
        while (added < total && added - settled < 24) {
            const std::string name = file_name(added, sizes[added]);
            const std::string bytes = content(name, sizes[added]);
            std::ofstream(files / name, std::ios::binary)
                .write(bytes.data(), std::streamsize(bytes.size()));
            ASSERT_EQ(d.engine.add_files(d.host, {files / name}), 1u);
            ++added;
        }
        d.frame(std::chrono::milliseconds(5));

        for (; events_seen < d.host.events.size(); ++events_seen) {
            BackendEvent& e = d.host.events[events_seen];
            // The recorder keeps every event; a listing of the whole folder
            // after each upload would soon outweigh what is measured here.
            if (auto* loaded = std::get_if<ev::FolderLoaded>(&e)) loaded->result = api::Listing{};
            // An upload meets the ended session itself; the program asks for
            // a sign-in from either.
            const auto* upload_failed = std::get_if<ev::UploadFailed>(&e);
            const bool session_ended = std::holds_alternative<ev::SessionEnded>(e) ||
                                       (upload_failed && upload_failed->session_expired);
            if (session_ended && expired && !signing_in) {
                // What the user does when the sign-in dialog opens again.
                d.host.submit(cmd::SignIn{false, base_, "tester", "secret"});
                signing_in = true;
                ++sign_ins;
            } else if (std::holds_alternative<ev::SignedIn>(e) && signing_in) {
                signing_in = false;
            }
        }
        // Nothing here pauses: uploads held because their session ended go
        // on once the user has signed in again (through the engine's own
        // release when it has one, else as the user would resume them).
        if (expired && !signing_in) {
            [](auto& engine) {
                if constexpr (requires { engine.release_held(AccountKey{}); }) {
                    engine.release_held(AccountKey{});
                } else {
                    for (const Transfer& t : engine.transfers()) {
                        if (t.state == TransferState::Paused) engine.resume(t.id);
                    }
                }
            }(d.engine);
        }
        for (const Transfer& t : d.engine.transfers()) {
            if ((t.state == TransferState::Finished || t.state == TransferState::Failed) &&
                settled_ids.insert(t.id).second) {
                ++settled;
                fs::remove(t.path);
            }
        }
        if (rss_after_20 < 0 && settled >= 20) rss_after_20 = resident_kib();
        if (!expired && settled >= total / 2) {
            ask("expire");
            expired = true;
            expired_at_event = d.host.events.size();
        }
    }
    const long rss_end = resident_kib();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

    // What the site saw and injected.
    ask("report");
    std::map<std::string, std::multiset<std::string>> faults_by_name;  // fatal faults per file
    std::map<std::string, std::size_t> starts_by_name;
    std::map<std::string, std::size_t> injected;  // per kind
    std::size_t doomed_puts = 0;  // every attempt of the doomed chunk, six per upload attempt
    std::map<std::string, std::pair<std::string, bool>> stored;  // code -> name, same bytes
    {
        std::ifstream report(dir_.path() / "site-report.txt");
        for (std::string line; std::getline(report, line);) {
            std::istringstream in(line);
            std::string what, kind, key;
            in >> what;
            if (what == "start") {
                in >> key;
                ++starts_by_name[key];
            } else if (what == "fault") {
                in >> kind >> key;
                ++injected[kind];
                if (kind == "chunk_doom") ++doomed_puts;
                if (kind == "start_503" || (kind.starts_with("import_") && kind != "import_stall"))
                    faults_by_name[key].insert(kind);
            } else if (what == "stored") {
                std::string code, same, size, name;
                in >> code >> same >> size >> name;
                stored[code] = {name, same == "same"};
            }
        }
    }
    const std::string doomed_name = [&] {
        for (std::size_t i = 0; i < total; ++i)
            if (sizes[i] == kDoomedSize) return file_name(i, kDoomedSize);
        return std::string();
    }();
    for (std::size_t i = 0; i < doomed_puts / 6; ++i) faults_by_name[doomed_name].insert("chunk_doom");

    // Every transfer against the rules.
    std::size_t finished = 0, failed = 0, session_failures = 0, attempts = 0;
    std::uint64_t bytes_checked = 0;
    for (const Transfer& t : d.engine.transfers()) {
        SCOPED_TRACE(fmt::format("transfer {} ({})", t.id, t.name));
        attempts += t.attempts;
        std::vector<std::string> messages;
        std::multiset<std::string> met;
        bool met_session = false;
        for (std::size_t i = 0; i < d.host.events.size(); ++i) {
            const auto* f = std::get_if<ev::UploadFailed>(&d.host.events[i]);
            if (!f || f->transfer_id != t.id) continue;
            EXPECT_FALSE(f->cancelled);
            messages.push_back(f->message);
            const std::string fault = fault_of(f->message);
            if (fault == "session") {
                met_session = true;
                ++session_failures;
                EXPECT_TRUE(expired && i >= expired_at_event)
                    << "a session failure before the sessions expired";
            } else {
                met.insert(fault);
            }
        }
        // A garbled import answer leaves the file stored: the upload finds it in
        // its folder and finishes, unless that listing fails too (the sessions
        // expire); so such a fault may or may not show as a failure.
        auto expected = faults_by_name[t.name];
        const auto garbled_met = met.count("import_garbled");
        EXPECT_LE(garbled_met, expected.count("import_garbled"));
        met.erase("import_garbled");
        expected.erase("import_garbled");
        EXPECT_EQ(met, expected) << "the failures differ from the faults injected";
        if (t.name == doomed_name) {
            // Its attempts go on with the session of the first.
            EXPECT_GE(starts_by_name[t.name], 1u);
            EXPECT_LE(starts_by_name[t.name], t.attempts) << "starts the site saw";
        } else {
            EXPECT_EQ(t.attempts, starts_by_name[t.name]) << "starts the site saw";
        }
        if (t.state == TransferState::Finished) {
            ++finished;
            EXPECT_EQ(messages.size(), t.attempts - 1);
            if (!met_session) {
                EXPECT_LE(t.attempts, 3u);
            }
            auto s = stored.find(t.code);
            if (s == stored.end()) {
                ADD_FAILURE() << "no stored file with the code " << t.code;
            } else {
                EXPECT_EQ(s->second.first, t.name);
                EXPECT_TRUE(s->second.second) << "the stored bytes differ from the file";
                if (s->second.second) bytes_checked += t.size;
            }
        } else if (t.state == TransferState::Failed) {
            ++failed;
            ASSERT_FALSE(messages.empty());
            EXPECT_EQ(t.error, messages.back());
            EXPECT_EQ(messages.size(), t.attempts);
            // Retried until the third start; a session-held upload may start once more.
            if (met_session) {
                EXPECT_GE(t.attempts, 3u);
            } else {
                EXPECT_EQ(t.attempts, 3u);
            }
        } else {
            ADD_FAILURE() << "left in state " << int(t.state);
        }
    }
    EXPECT_EQ(finished + failed, total);

    // Nothing left running, nothing left open, memory back where it was.
    driver.reset();
    const auto wait_until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while ((entries_in("/proc/self/task") != threads_before || !agent_alive.expired() ||
            entries_in("/proc/self/fd") != fds_before) &&
           std::chrono::steady_clock::now() < wait_until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(entries_in("/proc/self/task"), threads_before) << "threads left over";
    EXPECT_TRUE(agent_alive.expired()) << "the HTTP agent outlived the backend";
    EXPECT_EQ(entries_in("/proc/self/fd"), fds_before) << "descriptors left over";
    if (!kSanitized) {
        EXPECT_LE(rss_end - rss_after_20, 16 * 1024)
            << "resident memory grew from " << rss_after_20 << " KiB to " << rss_end << " KiB";
    }

    std::string kinds;
    for (const auto& [kind, n] : injected) kinds += fmt::format(" {} {}", kind, n);
    std::printf(
        "soak: %zu transfers in %.1f s (%zu finished, %zu failed, %zu starts, %zu failures "
        "from the expired session, %zu sign-ins); %.1f MiB checked byte for byte on the site; "
        "faults injected:%s; resident memory %ld KiB after 20 files, %ld KiB at the end%s\n",
        total, seconds, finished, failed, attempts, session_failures, sign_ins,
        double(bytes_checked) / double(kMiB), kinds.c_str(), rss_after_20, rss_end,
        kSanitized ? " (not judged under a sanitizer)" : "");
}

}  // namespace
}  // namespace plim::app
