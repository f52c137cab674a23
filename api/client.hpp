#pragma once
// The program's only way to reach a site's JSON API. Copies of a client share
// the HTTP agent (one connection pool for every client and thread) and the
// session token.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_error.hpp"
#include "api/records.hpp"

namespace plim::api {

class HttpAgent;  // api/http_agent.hpp
struct SessionToken;

// Trims, drops an "http://" or "https://" prefix, cuts at the first "/", "?"
// or "#" and trims again. The sign-in dialog reuses it.
std::string normalize_host(std::string_view host);

// The base address a client is built with: never ends in "/".
std::string base_address(std::string_view host);

class ApiClient {
public:
    // Uses the process-wide agent (HttpAgent::shared()).
    explicit ApiClient(std::string_view host);
    // Uses the given agent; for tests that need other agent settings.
    ApiClient(std::string_view host, std::shared_ptr<HttpAgent> agent);

    const std::string& base() const { return base_; }
    void set_session(std::string token) const;
    std::string session() const;

    ApiResult<Session> sign_in_password(std::string_view login, std::string_view password) const;
    ApiResult<Session> sign_in_key(std::string_view key) const;
    ApiResult<Stat> api_get_stat() const;
    ApiResult<std::vector<Folder>> api_get_folders() const;
    ApiResult<Listing> api_get_files(std::uint64_t folder_id) const;
    ApiResult<Folder> api_folder_create(std::uint64_t parent_id, std::string_view name) const;
    ApiResult<void> api_folder_rename(std::uint64_t folder_id, std::string_view name) const;
    ApiResult<void> api_folder_delete(std::uint64_t folder_id) const;
    ApiResult<void> api_file_rename(std::uint64_t file_id, std::string_view name) const;
    ApiResult<void> api_delete_file(std::uint64_t file_id) const;
    ApiResult<void> api_change_public(std::uint64_t file_id, bool is_public) const;
    ApiResult<std::vector<std::string>> api_get_folder_links(std::uint64_t folder_id,
                                                             bool bb_code) const;
    // `cancelled` is asked about once a second while the request runs; when it
    // says so, the request stops with a Network error "cancelled".
    ApiResult<UploadTarget> api_start_upload(std::string_view file_name, std::uint64_t file_size,
                                             std::function<bool()> cancelled = {}) const;

    // The shared agent, for the chunked upload.
    const std::shared_ptr<HttpAgent>& agent() const { return agent_; }

private:
    std::string base_;
    std::shared_ptr<HttpAgent> agent_;
    std::shared_ptr<SessionToken> session_;
};

}  // namespace plim::api
