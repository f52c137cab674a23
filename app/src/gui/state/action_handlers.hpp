/*
 * Overloads of one name, told apart by the action struct in the second parameter, that turn user
 * intents into changes on the given `AppState`. Requests to the server leave through
 * `AppState::submit`, and their answers arrive as events in a later `AppState::logic`, so a
 * handler returns before its request has succeeded or failed.
 */
#pragma once
// The handler of each action kind, grouped by subject; `dispatch` picks one
// by the action's type. Internal to the state library.

#include "gui/state/actions.hpp"
#include "gui/state/app_state.hpp"

namespace plim::app::handlers {

// The selection and the current folder (file_actions.cpp).
void run(AppState& app, const act::Open&);
void run(AppState& app, const act::CopyLinks&);
void run(AppState& app, const act::CopyBbCodes&);
void run(AppState& app, const act::CopyAllLinks&);
void run(AppState& app, const act::CopyAllBbCodes&);
void run(AppState& app, const act::Rename&);
void run(AppState& app, const act::TogglePublic&);
void run(AppState& app, const act::Remove&);
void run(AppState& app, const act::RemoveConfirmed& a);
void run(AppState& app, const act::SetPublic& a);
void run(AppState& app, const act::SelectAll&);
void run(AppState& app, const act::ClearSelection&);
void run(AppState& app, const act::NewFolder&);
void run(AppState& app, const act::UploadFiles&);
void run(AppState& app, const act::UploadFolder&);
void run(AppState& app, const act::Refresh&);
void run(AppState& app, const act::GoUp&);

// Accounts, dialogs and the program (account_actions.cpp).
void run(AppState& app, const act::SwitchAccount& a);
void run(AppState& app, const act::AddAccount&);
void run(AppState& app, const act::OpenPreferences&);
void run(AppState& app, const act::OpenInBrowser&);
void run(AppState& app, const act::About&);
// With no unfinished uploads this calls the `SignOutConfirmed` handler directly, so both ways end
// in the same code.
void run(AppState& app, const act::SignOut&);
// Resets `active` to 0 after the erase: with accounts A, B, C and `active` 1, A and C remain and A
// is resumed. The removal is saved before that answer, so a failed resume does not undo it.
void run(AppState& app, const act::SignOutConfirmed&);
// Outside the preferences form the choice waits in a single slot, where a later one replaces it.
void run(AppState& app, const act::ChooseOption& a);
void run(AppState& app, const act::SetTheme& a);
void run(AppState& app, const act::SavePreferences& a);
// Tests the working copy and stores none of it.
void run(AppState& app, const act::TestConnection& a);
void run(AppState& app, const act::CancelSignIn&);

// Ending the program and closing the window (quit_guard.cpp).
void run(AppState& app, const act::Quit&);
void run(AppState& app, const act::CloseWindow&);

// Transfers (transfer_actions.cpp).
void run(AppState& app, const act::CopyTransferError& a);
// Uploads restored at sign-in get new ids from the engine, so an id must not be kept across
// sessions.
void run(AppState& app, const act::PauseTransfer& a);
void run(AppState& app, const act::ResumeTransfer& a);
void run(AppState& app, const act::RetryTransfer& a);
void run(AppState& app, const act::CancelTransfer& a);
void run(AppState& app, const act::RemoveTransfer& a);
void run(AppState& app, const act::PauseAllTransfers&);
void run(AppState& app, const act::ResumeAllTransfers&);
void run(AppState& app, const act::ClearFinishedTransfers&);
void run(AppState& app, const act::CopyFinishedLinks&);
void run(AppState& app, const act::CopyTransferLink& a);
void run(AppState& app, const act::CopyTransferDeleteLink& a);
void run(AppState& app, const act::OpenTransferLink& a);

}  // namespace plim::app::handlers
