#include "gui/state/sign_in_rules.hpp"

#include <fmt/format.h>

#include "api/ascii_text.hpp"
#include "api/client.hpp"
#include "i18n/tr.hpp"
#include "platform/platform.hpp"
#include "i18n/tr.hpp"

namespace plim::app {

bool plain_http(std::string_view server) {
    return iequals_prefix(trim(server), "http://");
}

std::string sign_in_host(std::string_view server) {
    std::string text(trim(server));
    // The scheme is read however it was capitalised; the rest is the host.
    for (std::string_view scheme : {"https://", "http://"}) {
        if (iequals_prefix(text, scheme)) {
            text.replace(0, scheme.size(), scheme);
            break;
        }
    }
    std::string host = api::normalize_host(text);
    // HTTPS is the default and stays implicit, as accounts have always been
    // saved; plain HTTP is kept only because the user asked for it.
    if (host.empty() || !plain_http(text)) return host;
    return "http://" + host;
}

tl::expected<cmd::SignIn, std::string> sign_in_command(const SignInForm& form) {
    std::string host = sign_in_host(form.server);
    if (host.empty()) return tl::unexpected(std::string(tr("Enter the server address.")));
    std::string login(trim(form.user));
    std::string secret = form.use_key ? std::string(trim(form.key)) : form.password;
    if (secret.empty() || (!form.use_key && login.empty())) {
        return tl::unexpected(std::string(tr("Enter your credentials.")));
    }
    return cmd::SignIn{form.use_key, std::move(host), std::move(login), std::move(secret)};
}

void submit_sign_in(AppState& app, SignInForm& form) {
    if (form.busy) return;
    auto command = sign_in_command(form);
    if (!command) {
        form.error = std::move(command.error());
        return;
    }
    form.busy = true;
    form.error.reset();
    app.submit(std::move(*command));
}

std::optional<std::string> account_page_address(std::string_view server) {
    const std::string host = sign_in_host(server);
    if (host.empty()) return std::nullopt;
    std::string address = fmt::format("{}/?op=my_account", api::base_address(host));
    if (!platform::is_web_address(address)) return std::nullopt;
    return address;
}

const char* first_focus_field(const SignInForm& form) {
    if (form.server.empty()) return "srv";
    if (form.use_key) return "key";
    if (form.user.empty()) return "usr";
    return "pwd";
}

const char* sign_in_title(const SignInForm& form) {
    return form.again ? plim::i18n::tr("Sign in again") : plim::i18n::tr("Add account");
}

bool server_field_in_error(const SignInForm& form) {
    // Blank, or a bare scheme such as "https://": whatever gives "Enter the
    // server address." marks the field it is about.
    return form.error.has_value() && sign_in_host(form.server).empty();
}

}  // namespace plim::app
