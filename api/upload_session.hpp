#pragma once
// What an upload server holds of one upload: enough for a later attempt, or a
// later run of the program, to go on with the same session instead of sending
// the whole file again.

#include <cstdint>
#include <string>
#include <vector>

#include "api/local_file.hpp"

namespace plim::api {

struct UploadSession {
    std::string url;  // the upload server, without trailing "/"
    std::string disk_id;
    std::string sid;                      // the upload session number
    std::uint64_t chunk_size = 0;         // the plan the session was started with
    std::vector<std::uint64_t> accepted;  // start offsets of the chunks the server accepted, sorted
    FileIdentity file;                    // the local file the chunks came from
    std::int64_t started = 0;             // seconds since 1970 (UTC) when the session began
    // An import was sent whose outcome never came back: the destination folder
    // is looked at before anything is sent again.
    bool import_sent = false;
    bool operator==(const UploadSession&) const = default;
};

}  // namespace plim::api
