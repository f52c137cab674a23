#pragma once
// User intents. An action is data: a menu entry, a shortcut row or a button
// carries one and hands it to `dispatch`. Each kind has its handler (in
// file_actions.cpp, account_actions.cpp and transfer_actions.cpp); a kind
// without one does not compile.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "gui/state/visible_rows.hpp"
#include "store/config.hpp"

namespace plim::app {

namespace act {

// The selection: a single folder opens, else the first selected file's link.
struct Open {
    bool operator==(const Open&) const = default;
};
struct CopyLinks {
    bool operator==(const CopyLinks&) const = default;
};
struct CopyBbCodes {
    bool operator==(const CopyBbCodes&) const = default;
};
// The links of every file in the selected folders and their subfolders.
struct CopyAllLinks {
    bool operator==(const CopyAllLinks&) const = default;
};
struct CopyAllBbCodes {
    bool operator==(const CopyAllBbCodes&) const = default;
};
struct Rename {
    bool operator==(const Rename&) const = default;
};
struct TogglePublic {
    bool operator==(const TogglePublic&) const = default;
};
// Asks first (the removal confirmation).
struct Remove {
    bool operator==(const Remove&) const = default;
};
// The confirmation's "Remove": deletes these rows' files and folders.
struct RemoveConfirmed {
    std::vector<RowKey> rows;
    bool operator==(const RemoveConfirmed&) const = default;
};
// A file row's public switch.
struct SetPublic {
    std::uint64_t file_id = 0;
    bool is_public = false;
    bool operator==(const SetPublic&) const = default;
};
// Only the keyboard selects every visible row and empties the selection.
struct SelectAll {
    bool operator==(const SelectAll&) const = default;
};
struct ClearSelection {
    bool operator==(const ClearSelection&) const = default;
};
struct NewFolder {
    bool operator==(const NewFolder&) const = default;
};
struct UploadFiles {
    bool operator==(const UploadFiles&) const = default;
};
// A folder picked in the native dialog, uploaded with its tree.
struct UploadFolder {
    bool operator==(const UploadFolder&) const = default;
};
struct Refresh {
    bool operator==(const Refresh&) const = default;
};

// Accounts and the program.
struct SwitchAccount {
    std::size_t index = 0;  // into the saved accounts
    bool operator==(const SwitchAccount&) const = default;
};
struct AddAccount {
    bool operator==(const AddAccount&) const = default;
};
struct OpenPreferences {
    bool operator==(const OpenPreferences&) const = default;
};
struct OpenInBrowser {
    bool operator==(const OpenInBrowser&) const = default;
};
struct About {
    bool operator==(const About&) const = default;
};
struct SignOut {
    bool operator==(const SignOut&) const = default;
};
// The theme preference (0 follows the system, 1 light, 2 dark), saved at once.
struct SetTheme {
    std::uint64_t theme = 0;
    bool operator==(const SetTheme&) const = default;
};
// The preferences dialog's "Save" and "Test connection", with its working copy.
struct SavePreferences {
    Prefs prefs;
    bool operator==(const SavePreferences&) const = default;
};
struct TestConnection {
    Prefs prefs;
    bool operator==(const TestConnection&) const = default;
};
// The sign-in form's Cancel or close button: without any saved account
// there is nothing to go back to, so the program ends.
struct CancelSignIn {
    bool operator==(const CancelSignIn&) const = default;
};
// Ends the program, asking first while uploads are not finished.
struct Quit {
    bool operator==(const Quit&) const = default;
};
// The window's close button or the window manager's close: hides the window
// to the tray when it may, else as Quit.
struct CloseWindow {
    bool operator==(const CloseWindow&) const = default;
};

// One transfer's row buttons.
struct PauseTransfer {
    std::uint64_t id = 0;
    bool operator==(const PauseTransfer&) const = default;
};
struct ResumeTransfer {
    std::uint64_t id = 0;
    bool operator==(const ResumeTransfer&) const = default;
};
struct RetryTransfer {
    std::uint64_t id = 0;
    bool operator==(const RetryTransfer&) const = default;
};
// Stops a transfer that is not settled yet.
struct CancelTransfer {
    std::uint64_t id = 0;
    bool operator==(const CancelTransfer&) const = default;
};
// Takes a finished or failed transfer off the list.
struct RemoveTransfer {
    std::uint64_t id = 0;
    bool operator==(const RemoveTransfer&) const = default;
};
// The transfers panel's header.
struct PauseAllTransfers {
    bool operator==(const PauseAllTransfers&) const = default;
};
struct ResumeAllTransfers {
    bool operator==(const ResumeAllTransfers&) const = default;
};
struct ClearFinishedTransfers {
    bool operator==(const ClearFinishedTransfers&) const = default;
};
struct CopyFinishedLinks {
    bool operator==(const CopyFinishedLinks&) const = default;
};

// A finished transfer's links.
struct CopyTransferLink {
    std::uint64_t id = 0;
    bool operator==(const CopyTransferLink&) const = default;
};
struct CopyTransferDeleteLink {
    std::uint64_t id = 0;
    bool operator==(const CopyTransferDeleteLink&) const = default;
};
struct OpenTransferLink {
    std::uint64_t id = 0;
    bool operator==(const OpenTransferLink&) const = default;
};
// A failed transfer's error text onto the clipboard.
struct CopyTransferError {
    std::uint64_t id = 0;
    bool operator==(const CopyTransferError&) const = default;
};
// Up one level: the parent folder, with the folder left selected in it.
struct GoUp {
    bool operator==(const GoUp&) const = default;
};
// Signing out after the user agreed to leave unfinished uploads behind.
struct SignOutConfirmed {
    bool operator==(const SignOutConfirmed&) const = default;
};

// An option chosen in a select box's pop-up: kept for the box with that id,
// which hands it to its caller when it draws next.
struct ChooseOption {
    std::string select_id;
    std::size_t index = 0;
    bool operator==(const ChooseOption&) const = default;
};

}  // namespace act

using Action =
    std::variant<act::Open, act::CopyLinks, act::CopyBbCodes, act::CopyAllLinks,
                 act::CopyAllBbCodes, act::Rename, act::TogglePublic, act::Remove,
                 act::RemoveConfirmed, act::SetPublic, act::SelectAll, act::ClearSelection,
                 act::NewFolder, act::UploadFiles, act::Refresh, act::SwitchAccount,
                 act::AddAccount, act::OpenPreferences, act::OpenInBrowser, act::About,
                 act::SignOut, act::SetTheme, act::SavePreferences, act::TestConnection,
                 act::CancelSignIn, act::Quit, act::CloseWindow, act::PauseTransfer,
                 act::ResumeTransfer, act::RetryTransfer, act::CancelTransfer,
                 act::RemoveTransfer, act::PauseAllTransfers, act::ResumeAllTransfers,
                 act::ClearFinishedTransfers, act::CopyFinishedLinks, act::CopyTransferLink,
                 act::CopyTransferDeleteLink, act::OpenTransferLink, act::ChooseOption,
                 act::UploadFolder, act::CopyTransferError, act::SignOutConfirmed,
                 act::GoUp>;

class AppState;

// Closes the open pop-up menu, then carries the action out.
void dispatch(AppState& app, const Action& action);

}  // namespace plim::app
