#pragma once
// User intents. An action is data: a menu entry, a shortcut row or a button
// carries one and hands it to `dispatch`. Each kind has its handler (in
// file_actions.cpp, account_actions.cpp and transfer_actions.cpp); a kind
// without one does not compile.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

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
struct Remove {
    bool operator==(const Remove&) const = default;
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
// Ends the program, asking first while uploads are not finished.
struct Quit {
    bool operator==(const Quit&) const = default;
};
// The window's close button or the window manager's close: hides the window
// to the tray when it may, else as Quit.
struct CloseWindow {
    bool operator==(const CloseWindow&) const = default;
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

// An option chosen in a select box's pop-up: kept for the box with that id,
// which hands it to its caller when it draws next.
struct ChooseOption {
    std::string select_id;
    std::size_t index = 0;
    bool operator==(const ChooseOption&) const = default;
};

}  // namespace act

using Action = std::variant<act::Open, act::CopyLinks, act::CopyBbCodes, act::CopyAllLinks,
                            act::CopyAllBbCodes, act::Rename, act::TogglePublic, act::Remove,
                            act::NewFolder, act::UploadFiles, act::Refresh, act::SwitchAccount,
                            act::AddAccount, act::OpenPreferences, act::OpenInBrowser, act::About,
                            act::SignOut, act::Quit, act::CloseWindow, act::CopyTransferLink,
                            act::CopyTransferDeleteLink, act::OpenTransferLink, act::ChooseOption,
                            act::UploadFolder>;

class AppState;

// Closes the open pop-up menu, then carries the action out.
void dispatch(AppState& app, const Action& action);

}  // namespace plim::app
