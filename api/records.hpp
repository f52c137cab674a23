/*
 * Plain value types that carry site data between the API code and its users. They own their
 * strings and vectors, so a copy stands alone, and the in-class defaults decide what a field holds
 * until something fills it. Equality compares member by member, in order for the lists, so the
 * same folders in a different order make two listings unequal.
 */
#pragma once
// The site's records, as the JSON API returns them. Field names are the JSON keys.

#include <cstdint>
#include <string>
#include <vector>

namespace plim::api {

struct Folder {
    std::uint64_t id = 0;
    std::string name;
    std::uint64_t parent_id = 0;
    std::string link;
    std::uint64_t items = 0;
    std::uint64_t size = 0;
    bool operator==(const Folder&) const = default;
};

struct File {
    std::uint64_t id = 0;
    std::uint64_t folder_id = 0;
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t downloads = 0;
    std::string created;
    // The key itself cannot be the member name, because public is a C++ keyword.
    bool is_public = false;  // JSON key "public"
    std::string link;
    std::uint64_t length = 0;
    // Unlike the other flag, this starts true: a record counts as ready unless told otherwise.
    bool ready = true;
    bool operator==(const File&) const = default;
};

struct Listing {
    std::vector<Folder> folders;
    std::vector<File> files;
    bool operator==(const Listing&) const = default;
};

struct FolderTree {
    std::vector<Folder> folders;
    bool operator==(const FolderTree&) const = default;
};

struct Session {
    std::string session_id;
    std::string site_name;
    std::uint64_t max_upload_filesize = 0;
    bool operator==(const Session&) const = default;
};

struct Stat {
    double balance = 0;
    std::uint64_t space_used = 0;
    std::uint64_t space_total = 0;
    bool operator==(const Stat&) const = default;
};

struct UploadTarget {
    std::string url;
    std::string sess_id;
    std::string disk_id;
    bool operator==(const UploadTarget&) const = default;
};

struct Links {
    std::vector<std::string> links;
    bool operator==(const Links&) const = default;
};

}  // namespace plim::api
