#pragma once
// The real site: every service operation is one request of the API client,
// and an upload is the chunked upload over that client.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "api/proxy.hpp"
#include "backend/site_service.hpp"

namespace plim::app {

class ApiSiteService final : public SiteService {
public:
    explicit ApiSiteService(api::ApiClient client) : client_(std::move(client)) {}

    const api::ApiClient& client() const { return client_; }

    api::ApiResult<api::Session> sign_in(const std::string& login, const std::string& password,
                                         bool use_key) override;
    void set_session(const std::string& token) override;
    api::ApiResult<api::Stat> stat() override;
    api::ApiResult<std::vector<api::Folder>> folder_tree() override;
    api::ApiResult<api::Listing> list_folder(std::uint64_t folder_id) override;
    api::ApiResult<api::Folder> create_folder(std::uint64_t parent_id,
                                              const std::string& name) override;
    api::ApiResult<void> rename_folder(std::uint64_t folder_id, const std::string& name) override;
    api::ApiResult<void> rename_file(std::uint64_t file_id, const std::string& name) override;
    api::ApiResult<void> delete_folder(std::uint64_t folder_id) override;
    api::ApiResult<void> delete_file(std::uint64_t file_id) override;
    api::ApiResult<void> set_public(std::uint64_t file_id, bool is_public) override;
    api::ApiResult<std::vector<std::string>> folder_links(std::uint64_t folder_id,
                                                          bool bb_code) override;
    api::UploadOutcome upload(const api::UploadRequest& request,
                              std::shared_ptr<api::TransferControl> control) override;

private:
    api::ApiClient client_;  // copies share the agent and the session token
};

// The proxy choice in force. Saving the preferences replaces it; every client
// made after that uses the new choice, clients already made keep theirs.
class ProxySetting {
public:
    explicit ProxySetting(api::ProxyChoice choice = {}) : choice_(std::move(choice)) {}
    void set(api::ProxyChoice choice) {
        std::lock_guard lock(mutex_);
        choice_ = std::move(choice);
    }
    api::ProxyChoice get() const {
        std::lock_guard lock(mutex_);
        return choice_;
    }

private:
    mutable std::mutex mutex_;
    api::ProxyChoice choice_;
};

// Builds a fresh client, and so a fresh session, for every host it is given.
// Without a setting, clients use the system proxy (the environment's).
ServiceFactory api_service_factory();
ServiceFactory api_service_factory(std::shared_ptr<const ProxySetting> proxy);
// Clients for a proxy given with each, for trying a choice before it is saved.
ProxyServiceFactory api_proxy_service_factory();

}  // namespace plim::app
