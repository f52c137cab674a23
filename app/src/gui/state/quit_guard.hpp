#pragma once
// Ending the program never drops an upload silently: the window's close
// button hides the window to the tray when there is one (and the preference
// allows it), and quitting with uploads not finished asks first. The desktop
// ending the session does not come through here: it never waits on a dialog.

#include <cstddef>
#include <string>
#include <vector>

#include "backend/transfer.hpp"

namespace plim::app {

class AppState;
struct SignOutConfirmation;

// Uploads that quitting would stop: queued, running or paused (failed and
// finished ones are not counted, nor those leaving the list this frame).
std::size_t unfinished_uploads(const TransferList& transfers);

// The same for the uploads of one account (a transfer with no account
// belongs to the one shown, `account`).
std::size_t unfinished_uploads_of(const TransferList& transfers, const AccountKey& account);

// The sign-out confirmation's body: "{} uploads of {} are not finished".
std::string sign_out_confirmation_body(const SignOutConfirmation& confirm);

// Whether the transfer queue outlives the program, so that unfinished uploads
// go on at the next start.
bool transfer_queue_kept();

// The confirmation's body for `unfinished` uploads.
std::string quit_confirmation_body(std::size_t unfinished);

// The confirmation's two answers: "Keep running" hides the window when the
// tray icon is shown (else only the dialog closes); "Quit" ends the program.
void keep_running(AppState& app);
void confirm_quit(AppState& app);

}  // namespace plim::app
