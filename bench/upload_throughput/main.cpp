// Uploads a 1 GiB file to the fake site (a separate process on loopback) with
// four streams and no cap, then sends the same file to the same chunk
// endpoint with `curl -T` as one PUT with the same headers. Each upload runs
// in a child process of its own so that its peak memory and CPU time are its
// own. The site's CPU time during each upload is read too: both uploads meet
// the same sink, and a sender can only move work onto it, never off it, so the
// sink's share is printed next to the senders'. Three rounds; the medians are
// printed as one line:
// upload_throughput: ours <MiB/s> MiB/s, curl <MiB/s> MiB/s, ratio <ours/curl>, peak_rss <MiB> MiB,
// cpu_per_gib ours <s> curl <s>, sink_cpu_per_gib ours <s> curl <s>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "api/upload.hpp"
#include "bench/common/program_process.hpp"

namespace {

constexpr std::uint64_t kFileSize = std::uint64_t(1) << 30;

struct ChildRun {
    bool ok = false;
    double seconds = 0;   // wall time from start to exit
    double cpu = 0;       // user + system time of the child
    double peak_mib = 0;  // peak resident memory of the child
};

ChildRun run_child(const std::vector<std::string>& args, bool quiet) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (quiet) {
            std::FILE* null = std::fopen("/dev/null", "w");
            if (null) dup2(fileno(null), STDOUT_FILENO);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    ChildRun run;
    if (pid < 0) return run;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    run.peak_mib = double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
    return run;
}

// The uploading child: one upload of the file, exit status 0 on success.
int child_upload(const std::string& base, const std::string& session, const std::string& file) {
    plim::api::ApiClient client(base);
    client.set_session(session);
    plim::api::TransferControl control;
    plim::api::UploadRequest request{file, 0, 4, 0, false};
    auto result = plim::api::upload(client, request, control);
    if (!result) {
        std::fprintf(stderr, "upload failed: %s\n", result.error().display().c_str());
        return 1;
    }
    return 0;
}

// User + system time so far of a running process (all its threads), in seconds.
double process_cpu(pid_t pid) {
    return static_cast<double>(std::max(0L, plim::bench::cpu_ticks(pid))) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string which(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t at = 0;
    while (at <= dirs.size()) {
        std::size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        auto candidate = std::filesystem::path(dirs.substr(at, end - at)) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--child-upload")
        return child_upload(argv[2], argv[3], argv[4]);
    int rounds = 3;
    if (argc == 3 && std::string(argv[1]) == "--rounds") rounds = std::max(1, std::atoi(argv[2]));

    std::string curl = which("curl");
    if (curl.empty()) {
        std::fprintf(stderr, "upload_throughput: curl is not installed\n");
        return 1;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp ? tmp : "/tmp") + "/plim-upload-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    std::filesystem::path dir = pattern;
    std::filesystem::path file = dir / "one-gibibyte.bin";
    {
        std::vector<char> block(1 << 20);
        std::mt19937_64 rng(7);
        for (auto& b : block) b = static_cast<char>(rng());
        std::ofstream out(file, std::ios::binary);
        for (std::uint64_t i = 0; i < kFileSize / block.size(); ++i) {
            block[i % block.size()] ^= 1;  // no two blocks alike
            out.write(block.data(), std::streamsize(block.size()));
        }
    }
    // Let the kernel finish writing the file back first: the flush would
    // otherwise compete with whichever upload runs first.
    sync();

    // The fake site as its own process; it tells its address on the first line.
    int out_pipe[2];
    if (pipe(out_pipe) != 0) return 1;
    pid_t site = fork();
    if (site == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        close(out_pipe[0]);
        execl(PLIM_FAKE_SITE, PLIM_FAKE_SITE, "--port", "0", "--discard-chunks",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out_pipe[1]);
    std::string line;
    char c;
    while (read(out_pipe[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    std::size_t at = line.find("http://");
    int status = 1;
    if (at != std::string::npos) {
        std::string base = line.substr(at, line.find(' ', at) - at);
        plim::api::ApiClient client(base);
        auto session = client.sign_in_password("tester", "secret");
        if (!session) {
            std::fprintf(stderr, "sign-in failed: %s\n", session.error().display().c_str());
        } else {
            std::vector<double> ours_rate, curl_rate, ours_cpu, curl_cpu, peak, ours_sink,
                curl_sink;
            bool ok = true;
            for (int r = 0; r < rounds && ok; ++r) {
                // The site's CPU time spent while the child ran.
                double sink_before = 0;
                auto run_ours = [&] {
                    sink_before = process_cpu(site);
                    auto run = run_child(
                        {"/proc/self/exe", "--child-upload", base, session->session_id, file},
                        false);
                    ours_sink.push_back(process_cpu(site) - sink_before);
                    return run;
                };
                auto run_curl = [&] {
                    sink_before = process_cpu(site);
                    auto run = run_child({curl, "-sS", "-o", "/dev/null", "-T", file, "-H",
                                      "Content-Type: application/octet-stream", "-H",
                                      "X-Upload-SID: 1234567890123456", "-H", "X-Seek-To: 0", "-H",
                                      "Content-Length: " + std::to_string(kFileSize), "-H",
                                      "Expect:", "-H", "Accept:", base + "/put_chunk_mt.cgi"},
                                     true);
                    curl_sink.push_back(process_cpu(site) - sink_before);
                    return run;
                };
                // Alternate which one goes first, so neither always meets a
                // machine that the other has just warmed up or disturbed.
                ChildRun ours, theirs;
                if (r % 2 == 0) {
                    ours = run_ours();
                    theirs = run_curl();
                } else {
                    theirs = run_curl();
                    ours = run_ours();
                }
                ok = ours.ok && theirs.ok;
                if (!ok) break;
                double mib = double(kFileSize) / (1024.0 * 1024.0);
                ours_rate.push_back(mib / ours.seconds);
                curl_rate.push_back(mib / theirs.seconds);
                ours_cpu.push_back(ours.cpu);
                curl_cpu.push_back(theirs.cpu);
                peak.push_back(ours.peak_mib);
                std::fprintf(stderr,
                             "(round %d: ours %.0f MiB/s cpu %.2f s sink %.2f s rss %.1f MiB, curl "
                             "%.0f MiB/s cpu %.2f s sink %.2f s)\n",
                             r + 1, ours_rate.back(), ours.cpu, ours_sink.back(), ours.peak_mib,
                             curl_rate.back(), theirs.cpu, curl_sink.back());
            }
            if (ok) {
                double o = median(ours_rate), t = median(curl_rate);
                std::printf(
                    "upload_throughput: ours %.0f MiB/s, curl %.0f MiB/s, ratio %.2f, peak_rss "
                    "%.1f MiB, "
                    "cpu_per_gib ours %.2f s curl %.2f s, sink_cpu_per_gib ours %.2f s curl "
                    "%.2f s\n",
                    o, t, o / t, median(peak), median(ours_cpu), median(curl_cpu),
                    median(ours_sink), median(curl_sink));
                status = 0;
            } else {
                std::fprintf(stderr, "upload_throughput: an upload failed\n");
            }
        }
    }
    kill(site, SIGTERM);
    waitpid(site, nullptr, 0);
    close(out_pipe[0]);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return status;
}
