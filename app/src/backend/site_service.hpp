#pragma once
// A site as the backend sees it. Two implementations: the adapter over the API
// client and the in-memory demo server. Shared by many threads at once.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_error.hpp"
#include "api/proxy.hpp"
#include "api/records.hpp"
#include "api/upload.hpp"

namespace plim::app {

class SiteService {
public:
    virtual ~SiteService() = default;

    virtual api::ApiResult<api::Session> sign_in(const std::string& login, const std::string& password,
                                                 bool use_key) = 0;
    virtual void set_session(const std::string& token) = 0;
    virtual api::ApiResult<api::Stat> stat() = 0;
    virtual api::ApiResult<std::vector<api::Folder>> folder_tree() = 0;
    virtual api::ApiResult<api::Listing> list_folder(std::uint64_t folder_id) = 0;
    virtual api::ApiResult<api::Folder> create_folder(std::uint64_t parent_id, const std::string& name) = 0;
    virtual api::ApiResult<void> rename_folder(std::uint64_t folder_id, const std::string& name) = 0;
    virtual api::ApiResult<void> rename_file(std::uint64_t file_id, const std::string& name) = 0;
    virtual api::ApiResult<void> delete_folder(std::uint64_t folder_id) = 0;
    virtual api::ApiResult<void> delete_file(std::uint64_t file_id) = 0;
    virtual api::ApiResult<void> set_public(std::uint64_t file_id, bool is_public) = 0;
    virtual api::ApiResult<std::vector<std::string>> folder_links(std::uint64_t folder_id, bool bb_code) = 0;
    virtual api::UploadOutcome upload(const api::UploadRequest& request,
                                      std::shared_ptr<api::TransferControl> control) = 0;
};

// Given a host, a fresh shared service. Shared by all threads.
using ServiceFactory = std::function<std::shared_ptr<SiteService>(const std::string& host)>;

// Given a host and a proxy choice, a fresh service that reaches the host that
// way whatever proxy is in force.
using ProxyServiceFactory = std::function<std::shared_ptr<SiteService>(
    const std::string& host, const api::ProxyChoice& proxy)>;

}  // namespace plim::app
