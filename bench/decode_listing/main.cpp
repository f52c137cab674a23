// Decodes a ~10 MiB api_get_files answer (40,000 files) into a Listing again
// and again, and times simdjson's plain parse of the same bytes for scale.
// Prints: decode_listing: <MiB/s> MiB/s, <ratio> x simdjson parse

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <simdjson.h>

#include "api/decode.hpp"

namespace {

std::string make_answer(std::size_t files) {
    std::mt19937 rng(42);
    const char* words[] = {"holiday",   "Report",        "final",  "v2",           "IMG",
                           "scan",      "Meeting notes", "backup", "Präsentation", "фото",
                           "draft (1)", "export",        "clip",   "invoice",      "2024-05"};
    const char* exts[] = {".mp4", ".jpg", ".pdf", ".zip", ".mkv", ".docx", ".png", ".tar.gz"};
    std::string out = R"({"ok":true,"folders":[)";
    for (int i = 0; i < 40; ++i) {
        out += fmt::format(
            R"({}{{"id":{},"name":"Folder {}","parent_id":0,"link":"https://files.example.org/f/{}","items":{},"size":{}}})",
            i ? "," : "", 500 + i, i, 500 + i, rng() % 1000, rng());
    }
    out += R"(],"files":[)";
    for (std::size_t i = 0; i < files; ++i) {
        std::string name =
            fmt::format("{} {} {} {} {}{}", words[rng() % 15], words[rng() % 15], words[rng() % 15],
                        words[rng() % 15], rng() % 10000, exts[rng() % 8]);
        std::string code = fmt::format("{:012x}", (std::uint64_t(rng()) << 16) ^ rng());
        out += fmt::format(
            R"({}{{"id":{},"folder_id":{},"name":"{}","size":{},"downloads":{},"created":"2024-{:02}-{:02} {:02}:{:02}:{:02}","public":{},"link":"https://files.example.org/d/{}/{}.html","length":{},"ready":{}}})",
            i ? "," : "", 100000 + i, rng() % 40, name, std::uint64_t(rng()) * 37, rng() % 5000,
            1 + rng() % 12, 1 + rng() % 28, rng() % 24, rng() % 60, rng() % 60,
            rng() % 2 ? "true" : "false", code, i, rng() % 7200, rng() % 50 ? "true" : "false");
    }
    out += "]}";
    return out;
}

double thread_seconds() {
    // CPU time of this thread: other work on the machine does not count.
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    std::string body = make_answer(40'000);
    body.reserve(body.size() + simdjson::SIMDJSON_PADDING);  // parse in place, as the client does

    std::size_t decoded = 0;
    // The previous result is freed outside the timed part: we time making a
    // Listing, not the caller dropping the old one.
    std::optional<plim::api::ApiResult<plim::api::Listing>> kept;
    auto decode = [&] {
        kept = plim::api::decode_answer<plim::api::Listing>(200, body);
        if (!*kept) {
            std::fprintf(stderr, "decode failed: %s\n", kept->error().display().c_str());
            std::exit(1);
        }
        decoded = (**kept).files.size();
    };
    simdjson::dom::parser parser;
    auto parse = [&] {
        auto doc = parser.parse(body);
        if (doc.error()) std::exit(1);
    };
    decode();
    parse();
    if (decoded != 40'000) {
        std::fprintf(stderr, "decoded %zu files\n", decoded);
        return 1;
    }
    // Each run times both, back to back, so that both see the same machine.
    const int runs = 41;
    std::vector<double> ours_times, plain_times, ratios;
    for (int i = 0; i < runs; ++i) {
        double a = thread_seconds();
        decode();
        double b = thread_seconds();
        kept.reset();  // dropping the result is not part of decoding
        double c = thread_seconds();
        parse();
        double d = thread_seconds();
        ours_times.push_back(b - a);
        plain_times.push_back(d - c);
        ratios.push_back((b - a) / (d - c));
    }
    double ours = median(ours_times);
    double plain = median(plain_times);
    double mib = double(body.size()) / (1024.0 * 1024.0);
    std::printf("decode_listing: %.0f MiB/s, %.2f x simdjson parse\n", mib / ours, median(ratios));
    std::fprintf(stderr, "(answer %.2f MiB, decode %.2f ms, parse %.2f ms, median of %d)\n", mib,
                 ours * 1e3, plain * 1e3, runs);

    // For comparison: each one alone in a tight loop, where the plain parse
    // keeps its buffers hot in the cache.
    std::vector<double> hot_ours, hot_plain;
    for (int i = 0; i < runs; ++i) {
        double a = thread_seconds();
        decode();
        hot_ours.push_back(thread_seconds() - a);
        kept.reset();
    }
    for (int i = 0; i < runs; ++i) {
        double a = thread_seconds();
        parse();
        hot_plain.push_back(thread_seconds() - a);
    }
    std::fprintf(stderr, "(tight loops: decode %.2f ms, parse %.2f ms, ratio %.2f)\n",
                 median(hot_ours) * 1e3, median(hot_plain) * 1e3,
                 median(hot_ours) / median(hot_plain));
    return 0;
}
