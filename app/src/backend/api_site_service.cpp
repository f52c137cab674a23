/*
 * Forwards the site operations to one API client and builds such services for the backend. Results
 * and errors pass through as the client gave them, and the backend turns them into events. The
 * session is the state set here: a successful sign-in or set_session hands it to the client, so
 * either comes before requests that need a session. The factories pick the proxy when a client is
 * made.
 */
#include "backend/api_site_service.hpp"

#include "api/upload.hpp"

namespace plim::app {

api::ApiResult<api::Session> ApiSiteService::sign_in(const std::string& login,
                                                     const std::string& password, bool use_key) {
    // With a key, the key travels in `password` and the login is not sent.
    auto session =
        use_key ? client_.sign_in_key(password) : client_.sign_in_password(login, password);
    // Reached with a session only on success; after a failure the client is left as it was.
    if (session) client_.set_session(session->session_id);
    return session;
}

// The backend calls this on a newly made service to carry over an account's saved session without
// signing in again.
void ApiSiteService::set_session(const std::string& token) {
    client_.set_session(token);
}

api::ApiResult<api::Stat> ApiSiteService::stat() {
    return client_.api_get_stat();
}

api::ApiResult<std::vector<api::Folder>> ApiSiteService::folder_tree() {
    return client_.api_get_folders();
}

api::ApiResult<api::Listing> ApiSiteService::list_folder(std::uint64_t folder_id) {
    return client_.api_get_files(folder_id);
}

api::ApiResult<api::Folder> ApiSiteService::create_folder(std::uint64_t parent_id,
                                                          const std::string& name) {
    return client_.api_folder_create(parent_id, name);
}

api::ApiResult<void> ApiSiteService::rename_folder(std::uint64_t folder_id,
                                                   const std::string& name) {
    return client_.api_folder_rename(folder_id, name);
}

api::ApiResult<void> ApiSiteService::rename_file(std::uint64_t file_id, const std::string& name) {
    return client_.api_file_rename(file_id, name);
}

api::ApiResult<void> ApiSiteService::delete_folder(std::uint64_t folder_id) {
    return client_.api_folder_delete(folder_id);
}

// Takes one id: the backend loops over a selection and stops at the first error, so earlier
// deletions stand.
api::ApiResult<void> ApiSiteService::delete_file(std::uint64_t file_id) {
    return client_.api_delete_file(file_id);
}

api::ApiResult<void> ApiSiteService::set_public(std::uint64_t file_id, bool is_public) {
    return client_.api_change_public(file_id, is_public);
}

api::ApiResult<std::vector<std::string>> ApiSiteService::folder_links(std::uint64_t folder_id,
                                                                      bool bb_code) {
    return client_.api_get_folder_links(folder_id, bb_code);
}

// Blocks the calling thread until the upload ends; `control` must not be null.
api::UploadOutcome ApiSiteService::upload(const api::UploadRequest& request,
                                          std::shared_ptr<api::TransferControl> control) {
    // `control` stays alive for the whole upload through this shared handle.
    return api::upload(client_, request, *control);
}

ServiceFactory api_service_factory() {
    // Nobody else holds this setting, so its default choice stays in force for every client the
    // factory makes.
    return api_service_factory(std::make_shared<const ProxySetting>());
}

ServiceFactory api_service_factory(std::shared_ptr<const ProxySetting> proxy) {
    return [proxy = std::move(proxy)](const std::string& host) -> std::shared_ptr<SiteService> {
        // The choice is read at each call: when a new one is set between two calls, only the
        // second service uses it.
        return std::make_shared<ApiSiteService>(api::ApiClient(host, api::agent_for(proxy->get())));
    };
}

ProxyServiceFactory api_proxy_service_factory() {
    // Captures no setting, so trying a proxy leaves the one in force untouched.
    return [](const std::string& host, const api::ProxyChoice& proxy) -> std::shared_ptr<SiteService> {
        return std::make_shared<ApiSiteService>(api::ApiClient(host, api::agent_for(proxy)));
    };
}

}  // namespace plim::app
