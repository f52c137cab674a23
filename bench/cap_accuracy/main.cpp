// Runs uploads under one shared speed cap against the fake site (in this
// process, on loopback) and counts the chunk bytes the site receives in every
// one-second window. The first second (start request, first pieces) is left
// out of the per-second figure; the whole run is compared with cap x seconds.
// Cases: 100 KB/s with one upload, 500 KB/s with two, 2 MiB/s with four, and
// 500 KB/s with one upload that sends, pauses 10 s and resumes (measured from
// the resume). KB are 1024 bytes, as in the preferences. Prints a line per case
// and then:
// cap_accuracy: worst second +x.x %, whole run +y.y %
// (signed, the figure farthest from the cap over all cases).
//   cap_accuracy [--seconds N]   (20 by default)

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/client.hpp"
#include "api/rate_budget.hpp"
#include "api/upload.hpp"
#include "tools/fake_site/fake_site.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Case {
    const char* label;
    std::uint64_t cap;  // bytes per second
    int uploads;
    bool pause;
};

struct Figures {
    double worst_second = 0;  // relative deviation, signed
    double whole = 0;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void keep_farthest(double& kept, double value) {
    if (std::fabs(value) > std::fabs(kept)) kept = value;
}

Figures run_case(plim::fake_site::FakeSite& site, const std::string& session,
                 const std::filesystem::path& dir, const Case& c, int measured) {
    plim::api::ApiClient client(site.base_url());
    client.set_session(session);
    auto budget = std::make_shared<plim::api::RateBudget>(c.cap);
    std::vector<std::unique_ptr<plim::api::TransferControl>> controls;
    std::vector<std::thread> uploads;
    // Large enough never to finish within the run; sparse, so made at once.
    const std::uint64_t size = c.cap * std::uint64_t(measured + 10) / std::uint64_t(c.uploads) +
                               (std::uint64_t(8) << 20);
    for (int i = 0; i < c.uploads; ++i) {
        auto path = dir / ("cap-" + std::to_string(i) + ".bin");
        std::ofstream(path, std::ios::binary | std::ios::trunc).close();
        std::filesystem::resize_file(path, size);
        controls.push_back(std::make_unique<plim::api::TransferControl>());
        plim::api::UploadRequest request{path, 0, 4, c.cap, false};
        request.budget = budget;
        uploads.emplace_back([&client, request, control = controls.back().get()] {
            plim::api::upload(client, request, *control);
        });
    }
    if (c.pause) {
        std::this_thread::sleep_for(3s);
        for (auto& ctl : controls) ctl->pause();
        std::this_thread::sleep_for(10s);
        for (auto& ctl : controls) ctl->resume();
    }

    // Window k is [k, k + 1) seconds after the start (or the resume); the
    // sample times are read back, so a late wake-up does not skew a window.
    const auto start = Clock::now();
    const std::uint64_t base = site.chunk_bytes_arrived();
    std::vector<std::pair<double, std::uint64_t>> marks{{0.0, base}};
    for (int k = 1; k <= measured; ++k) {
        std::this_thread::sleep_until(start + std::chrono::seconds(k));
        marks.emplace_back(seconds(Clock::now() - start), site.chunk_bytes_arrived());
    }
    for (auto& ctl : controls) ctl->cancel();
    for (auto& t : uploads) t.join();

    Figures f;
    const double cap = double(c.cap);
    for (int k = 2; k <= measured; ++k) {
        const double span = marks[k].first - marks[k - 1].first;
        const double got = double(marks[k].second - marks[k - 1].second);
        keep_farthest(f.worst_second, got / (cap * span) - 1.0);
    }
    f.whole = double(marks.back().second - base) / (cap * marks.back().first) - 1.0;
    std::printf("cap_accuracy %s: worst second %+.1f %%, whole run %+.1f %%\n", c.label,
                100.0 * f.worst_second, 100.0 * f.whole);
    std::fflush(stdout);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    int measured = 20;
    if (argc == 3 && std::string(argv[1]) == "--seconds") measured = std::max(3, std::atoi(argv[2]));

    plim::fake_site::Options options;
    options.keep_chunks = false;
    auto site = plim::fake_site::FakeSite::start(options);
    if (!site) {
        std::fprintf(stderr, "cap_accuracy: %s\n", site.error().c_str());
        return 1;
    }
    const std::string session = (*site)->open_session();
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp ? tmp : "/tmp") + "/plim-cap-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = pattern;

    constexpr std::uint64_t KB = 1024;
    const Case cases[] = {
        {"100 KB/s, one upload", 100 * KB, 1, false},
        {"500 KB/s, two uploads", 500 * KB, 2, false},
        {"2 MiB/s, four uploads", 2048 * KB, 4, false},
        {"500 KB/s, paused 10 s and resumed", 500 * KB, 1, true},
    };
    Figures worst;
    for (const auto& c : cases) {
        Figures f = run_case(**site, session, dir, c, measured);
        keep_farthest(worst.worst_second, f.worst_second);
        keep_farthest(worst.whole, f.whole);
    }
    std::printf("cap_accuracy: worst second %+.1f %%, whole run %+.1f %%\n",
                100.0 * worst.worst_second, 100.0 * worst.whole);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
