#pragma once
// The commands the user interface hands to the backend and the events that
// come back. The variant index of each is its fixed tag.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "api/records.hpp"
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
};
}  // namespace cmd

using BackendCommand =
    std::variant<cmd::SignIn, cmd::ResumeSession, cmd::LoadTree, cmd::LoadFolder, cmd::LoadStat,
                 cmd::CreateFolder, cmd::RenameFolder, cmd::RenameFile, cmd::DeleteItems,
                 cmd::SetPublic, cmd::CopyFolderLinks, cmd::StartUpload>;

namespace ev {
struct SignedIn { Account account; };
struct SignInFailed { std::string message; };
struct TreeLoaded { std::vector<api::Folder> folders; std::uint64_t request = 0; };
struct FolderLoaded {
    std::uint64_t folder_id = 0;
    std::variant<api::Listing, std::string> result;  // the listing, or an error message
    std::uint64_t request = 0;
};
struct StatLoaded { api::Stat stat; std::uint64_t request = 0; };
struct OperationDone { std::string message; };
struct OperationFailed { std::string message; };
struct SessionEnded {};
struct LinksReady { std::string text; std::uint64_t count = 0; };
struct UploadFinished { std::uint64_t transfer_id = 0; api::UploadResult result; };
struct UploadFailed { std::uint64_t transfer_id = 0; std::string message; bool cancelled = false; };
}  // namespace ev

using BackendEvent =
    std::variant<ev::SignedIn, ev::SignInFailed, ev::TreeLoaded, ev::FolderLoaded, ev::StatLoaded,
                 ev::OperationDone, ev::OperationFailed, ev::SessionEnded, ev::LinksReady,
                 ev::UploadFinished, ev::UploadFailed>;

}  // namespace plim::app
