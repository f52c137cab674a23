#pragma once
// The sign-in form's rules that need no drawing: what a submission sends or
// why it cannot go, the account page link, and which fields show an error.

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "backend/backend_messages.hpp"
#include "gui/state/app_state.hpp"

namespace plim::app {

// Whether the server is typed with "http://" (in any case): the site is then
// reached without encryption, which the form warns about.
bool plain_http(std::string_view server);

// The host a sign-in goes to: the server normalised as the API client
// normalises a host, with "http://" in front when the user typed it (HTTPS
// needs no prefix). Empty when nothing of a host is left.
std::string sign_in_host(std::string_view server);

// The command a submission sends, or the message the form shows instead:
// "Enter the server address." when the normalised server is empty, "Enter
// your credentials." when the secret (or, with a password, the login) is.
// The host is `sign_in_host`; the login and the key are trimmed, a password is
// sent exactly as typed.
tl::expected<cmd::SignIn, std::string> sign_in_command(const SignInForm& form);

// Enter or the "Sign in" button: nothing while busy; otherwise the command is
// submitted (busy set, error cleared) or the form shows why not.
void submit_sign_in(AppState& app, SignInForm& form);

// The site's account page for the server typed so far, or nothing when the
// server is empty or the result would not be a web address.
std::optional<std::string> account_page_address(std::string_view server);

// The field that takes the focus when the form opens: the first empty one of
// the mode shown ("srv", "usr", "pwd" or "key"), else the secret's.
const char* first_focus_field(const SignInForm& form);

// The form's title: "Add account", or "Sign in again" after an expired session.
const char* sign_in_title(const SignInForm& form);

// The server field is marked while an error shows and the server, once
// normalised, is empty.
bool server_field_in_error(const SignInForm& form);

}  // namespace plim::app
