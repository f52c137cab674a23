#pragma once
// Folders uploaded as folders: the local tree is walked on a backend thread,
// its folders are made on the site (a folder of the same name already at that
// place is reused) and every file found is handed back in batches, ready to
// be queued into its own folder.

#include <cstddef>
#include <functional>
#include <vector>

#include "backend/backend_messages.hpp"
#include "backend/site_service.hpp"

namespace plim::app {

// Files per FolderFilesFound.
inline constexpr std::size_t kFolderBatch = 256;

using FolderBatchSink = std::function<void(std::vector<ev::FolderFile>)>;

// Walks `job.paths` in order: a regular file goes to the destination as it
// is, a folder is made under it and walked (its entries in name order, files
// before subfolders). Symbolic links inside a folder are not followed; they,
// special files (FIFOs, sockets, devices) and entries that cannot be read are
// skipped and counted. A folder that cannot be made on the site fails every
// file below it with the reason. File-system errors never throw.
ev::FolderWalkDone walk_folders(SiteService& site, const cmd::UploadFolders& job,
                                const FolderBatchSink& sink, std::size_t batch = kFolderBatch);

}  // namespace plim::app
