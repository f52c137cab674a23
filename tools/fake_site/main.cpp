// fake-site: the fake site as a program, for trying the client by hand.
//   fake-site [--port N] [--https --ca-out FILE] [--discard-chunks] [--chunk-ttl SECONDS]
//             [--login L] [--password P] [--key K]
// Prints "fake-site: listening on <base address>" and serves until SIGINT or SIGTERM.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "tools/fake_site/fake_site.hpp"

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: fake-site [--port N] [--https [--ca-out FILE]] [--discard-chunks]\n"
                 "                 [--chunk-ttl SECONDS]\n"
                 "                 [--login NAME] [--password TEXT] [--key KEY]\n");
}

}  // namespace

int main(int argc, char** argv) {
    using namespace plim::fake_site;
    Options options;
    Account account = sample_account();
    std::string ca_out;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--port") {
            options.port = static_cast<std::uint16_t>(std::atoi(value()));
        } else if (arg == "--https") {
            options.https = true;
        } else if (arg == "--ca-out") {
            ca_out = value();
        } else if (arg == "--discard-chunks") {
            options.keep_chunks = false;
        } else if (arg == "--chunk-ttl") {
            options.chunk_ttl = std::chrono::seconds(std::atol(value()));
        } else if (arg == "--login") {
            account.login = value();
        } else if (arg == "--password") {
            account.password = value();
        } else if (arg == "--key") {
            account.key = value();
        } else {
            usage();
            return 2;
        }
    }

    // Signals are taken synchronously below; block them before any thread starts.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    auto site = FakeSite::start(options);
    if (!site) {
        std::fprintf(stderr, "fake-site: %s\n", site.error().c_str());
        return 1;
    }
    (*site)->set_account(account);
    if (options.https && !ca_out.empty()) {
        std::ofstream(ca_out) << (*site)->ca_pem();
    }
    std::printf(
        "fake-site: listening on %s (sign in as \"%s\" with password \"%s\" or key \"%s\")\n",
        (*site)->base_url().c_str(), account.login.c_str(), account.password.c_str(),
        account.key.c_str());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&set, &sig);
    (*site)->stop();
    return 0;
}
