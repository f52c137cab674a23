#include "gui/state/app_start.hpp"

#include <string>

#include "mock/demo_server.hpp"

namespace plim::app {

void begin_session(AppState& app) {
    if (app.demo && app.config.accounts.empty()) {
        app.config.accounts.push_back(Account{std::string(kDemoSiteName), kDemoUser,
                                              std::string(kDemoSessionId)});
    }
    if (const Account* account = app.active_account()) {
        // Shown from the start, so a refresh before the answer goes there too.
        app.bind_account(*account);
        app.submit(cmd::ResumeSession{*account});
    } else {
        app.dialog = SignInForm{};
    }
}

}  // namespace plim::app
