#pragma once
// The commands the user interface hands to the backend and the events that
// come back. The variant index of each is its fixed tag.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "api/proxy.hpp"
#include "api/records.hpp"
#include "backend/listing_index.hpp"
#include "api/upload.hpp"
#include "store/config.hpp"

namespace plim::app {

namespace cmd {
struct SignIn { bool use_key = false; std::string host; std::string login; std::string password; };
struct ResumeSession { Account account; };
// The loads carry a request number that their answer echoes, so that the
// interface can tell an answer overtaken by a newer request (0: none).
struct LoadTree { std::uint64_t request = 0; };
struct LoadFolder { std::uint64_t folder_id = 0; std::uint64_t request = 0; };
struct LoadStat { std::uint64_t request = 0; };
struct CreateFolder { std::uint64_t parent_id = 0; std::string name; };
struct RenameFolder { std::uint64_t folder_id = 0; std::string name; };
struct RenameFile { std::uint64_t file_id = 0; std::string name; };
struct DeleteItems { std::vector<std::uint64_t> file_ids; std::vector<std::uint64_t> folder_ids; };
struct SetPublic { bool is_public = false; std::vector<std::uint64_t> file_ids; };
struct CopyFolderLinks { bool bb_code = false; std::vector<std::uint64_t> folder_ids; };
struct StartUpload {
    std::uint64_t transfer_id = 0;
    std::shared_ptr<api::TransferControl> control;
    api::UploadRequest request;
    // The account the file was added in: the upload runs on that account's
    // session whatever account is shown meanwhile. Empty: the one shown.
    Account account{};
};
// Reaches the account's server through `proxy` with a client of its own,
// leaving the account's client as it is: the preferences' "Test connection"
// on a proxy not saved yet.
struct TestConnection {
    Account account;
    api::ProxyChoice proxy;
};
// Local paths added together, some of them folders: each folder is walked,
// its tree is made on the site under `folder` (folders of the same name
// there are reused) and every file found comes back ready to queue.
struct UploadFolders {
    std::uint64_t job = 0;  // echoed by the answers
    std::vector<std::filesystem::path> paths;
    std::uint64_t folder = 0;  // destination, 0 = root
    std::string folder_label;  // of the destination, as the transfers panel shows it
    Account account{};         // whose site; empty: the one shown
};
}  // namespace cmd

using BackendCommand =
    std::variant<cmd::SignIn, cmd::ResumeSession, cmd::LoadTree, cmd::LoadFolder, cmd::LoadStat,
                 cmd::CreateFolder, cmd::RenameFolder, cmd::RenameFile, cmd::DeleteItems,
                 cmd::SetPublic, cmd::CopyFolderLinks, cmd::StartUpload, cmd::TestConnection,
                 cmd::UploadFolders>;

namespace ev {
struct SignedIn { Account account; };
struct SignInFailed { std::string message; };
struct TreeLoaded { std::vector<api::Folder> folders; std::uint64_t request = 0; };
struct FolderLoaded {
    std::uint64_t folder_id = 0;
    std::variant<api::Listing, std::string> result;  // the listing, or an error message
    std::uint64_t request = 0;
    // The listing's folded names and sort orders, built on the backend's
    // worker so that the frame which shows the listing only picks rows.
    std::shared_ptr<ListingIndex> index{};
};
struct StatLoaded { api::Stat stat; std::uint64_t request = 0; };
struct OperationDone { std::string message; };
struct OperationFailed {
    std::string message;
    bool network = false;  // the server could not be reached at all
};
struct SessionEnded {};
struct LinksReady {
    std::string text;
    std::uint64_t count = 0;
    // The same texts one by one, as the server sent them: a text holding a
    // line feed of its own cannot pass for two once joined.
    std::vector<std::string> items{};
};
struct UploadFinished { std::uint64_t transfer_id = 0; api::UploadResult result; };
struct UploadFailed {
    std::uint64_t transfer_id = 0;
    std::string message;
    bool cancelled = false;
    // The account's session has ended: retrying before a new sign-in only fails again.
    bool session_expired = false;
    // No answer came from the site or its upload server: worth trying again
    // later, and as soon as the site is heard from.
    bool network = false;
};
// A ResumeSession that did not succeed: the account it was for, so that the
// interface can keep showing the account it showed before.
struct ResumeFailed {
    Account account;
    std::string message;
    bool session_expired = false;
};
// The answer to TestConnection: empty when the server answered, else why
// it could not be reached.
struct ConnectionTested {
    std::string error;
};
// A file found while walking the folders of an UploadFolders job.
struct FolderFile {
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::uint64_t folder = 0;  // the site folder it goes into
    std::string folder_label;  // "/a/b" of that folder
    // Its folder could not be made on the site: the file fails with this.
    std::string error{};
};
// Some of the files a job found, in walking order; more may follow.
struct FolderFilesFound {
    std::uint64_t job = 0;
    std::vector<FolderFile> files;
};
// The job's walk is over: every FolderFilesFound of it came before this.
struct FolderWalkDone {
    std::uint64_t job = 0;
    std::uint64_t skipped = 0;       // links, special files and entries that cannot be read
    std::uint64_t folders_made = 0;  // folders created on the site
    std::string error{};             // the walk itself could not run
};
}  // namespace ev

using BackendEvent =
    std::variant<ev::SignedIn, ev::SignInFailed, ev::TreeLoaded, ev::FolderLoaded, ev::StatLoaded,
                 ev::OperationDone, ev::OperationFailed, ev::SessionEnded, ev::LinksReady,
                 ev::UploadFinished, ev::UploadFailed, ev::ResumeFailed,
                 ev::ConnectionTested, ev::FolderFilesFound, ev::FolderWalkDone>;

// An event only a reachable site gives: uploads that failed for want of a
// network are worth starting again when one arrives.
inline bool site_answered(const BackendEvent& event) {
    if (const auto* f = std::get_if<ev::FolderLoaded>(&event))
        return std::holds_alternative<api::Listing>(f->result);
    return std::holds_alternative<ev::SignedIn>(event) ||
           std::holds_alternative<ev::TreeLoaded>(event) ||
           std::holds_alternative<ev::StatLoaded>(event) ||
           std::holds_alternative<ev::OperationDone>(event) ||
           std::holds_alternative<ev::UploadFinished>(event);
}

}  // namespace plim::app
