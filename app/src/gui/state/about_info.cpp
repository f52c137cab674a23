/*
 * Supplies what the about dialog shows: the version with the processor architecture, the active
 * account's host, and the wording and state of the update button, which follow the time passed in.
 */
#include "gui/state/about_info.hpp"
#include "i18n/tr.hpp"

namespace plim::app {

namespace {

// Settled by the preprocessor, so it names the build's target, not the machine it runs on.
constexpr const char* architecture() {
#if defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
    return "x86";
#elif defined(__arm__) || defined(_M_ARM)
    return "arm";
#else
    return "unknown";
#endif
}

}  // namespace

std::string about_build_text() {
    return std::string("0.1.7 \xC2\xB7 ") + architecture();
}

std::string about_server_text(const AppState& app) {
    const Account* account = app.active_account();
    // An em dash in UTF-8 fills the place when no account is active.
    return account ? account->host : std::string("\xE2\x80\x94");
}

UpdateCheckView update_check_view(const AboutDialog& about, UiClock::time_point now) {
    if (about.check_started && now - *about.check_started < kUpdateCheckTime) {
        return {tr_noop("Checking\xE2\x80\xA6"), "refresh-cw", false, true};
    }
    if (about.checked) return {tr_noop("You're up to date"), "check", true, false};
    return {tr_noop("Check for updates"), "refresh-cw", true, false};
}

void start_update_check(AboutDialog& about, UiClock::time_point now) {
    about.checked = true;
    about.check_started = now;
}

}  // namespace plim::app
