/*
 * Turns the site operations into form-encoded POST requests to one endpoint, and their JSON
 * answers into records or errors. An operation packs its arguments as form fields and hands them
 * to call_for or call_void; both send through call, then leave judging the status and body to the
 * decoder. A successful sign-in stores the token that later calls read for their session header,
 * so sign in before making calls that should carry one. Copies of a client share that token and
 * the agent, and a lock guards the token between threads.
 */
#include "api/client.hpp"

#include <mutex>
#include <shared_mutex>

#include "api/decode.hpp"
#include "api/form.hpp"
#include "api/http_agent.hpp"
#include "api/ascii_text.hpp"

namespace plim::api {

// Held through a shared_ptr by a client and its copies, so a sign-in on one reaches the others.
// The mutex lets readers copy the token side by side while a writer has it alone.
struct SessionToken {
    mutable std::shared_mutex mutex;
    std::string token;
};

namespace {

constexpr std::string_view kEndpoint = "/cgi-bin/uapi_desktop.cgi?format=json";


// Numbers go out in plain decimal: no sign, no leading zeros.
std::string dec(std::uint64_t n) {
    return std::to_string(n);
}

}  // namespace

std::string normalize_host(std::string_view host) {
    std::string_view h = trim(host);
    if (h.starts_with("https://")) {
        h.remove_prefix(8);
    } else if (h.starts_with("http://")) {
        h.remove_prefix(7);
    }
    std::size_t cut = h.find_first_of("/?#");
    if (cut != std::string_view::npos) h = h.substr(0, cut);
    return std::string(trim(h));
}

std::string base_address(std::string_view host) {
    if (host.starts_with("http://") || host.starts_with("https://")) {
        while (host.ends_with('/')) host.remove_suffix(1);
        return std::string(host);
    }
    return "https://" + normalize_host(host);
}

ApiClient::ApiClient(std::string_view host) : ApiClient(host, HttpAgent::shared()) {}

ApiClient::ApiClient(std::string_view host, std::shared_ptr<HttpAgent> agent)
    : base_(base_address(host)),
      agent_(std::move(agent)),
      session_(std::make_shared<SessionToken>()) {}

void ApiClient::set_session(std::string token) const {
    std::unique_lock lock(session_->mutex);
    session_->token = std::move(token);
}

// Returns a copy made under the lock; a reference could change under the caller once the lock is
// released.
std::string ApiClient::session() const {
    std::shared_lock lock(session_->mutex);
    return session_->token;
}

namespace {

// One API request: the form with `op` first, the fixed headers, and the
// answer's body or the reason none could be read.
struct Answer {
    long status = 0;
    std::string body;
};

ApiResult<Answer> call(const ApiClient& client, std::string_view op, FormFields fields,
                       std::function<bool()> cancelled = {}) {
    fields.insert(fields.begin(), {"op", std::string(op)});
    HttpRequest request;
    request.method = "POST";
    request.url = client.base() + std::string(kEndpoint);
    // The token is read once here, so a sign-in on another thread affects later requests, not this
    // one. Before a token is set, the header's value is empty.
    request.headers = {
        {"Accept", "application/json"},
        {"X-Session-Id", client.session()},
        {"Content-Type", "application/x-www-form-urlencoded"},
    };
    request.body = encode_form(fields);
    request.cancelled = std::move(cancelled);
    auto response = client.agent()->send(request);
    if (!response) {
        // An oversized body means the server did answer, so it counts as an unexpected response,
        // not a network failure.
        if (response.error().kind == HttpFailure::Kind::BodyTooLarge) {
            return tl::unexpected(ApiError::unexpected(response.error().message));
        }
        return tl::unexpected(ApiError::network(response.error().message));
    }
    // The status is passed on unjudged; the decoder is what turns a 401 or 500 into an error.
    return Answer{response->status, std::move(response->body)};
}

// T must be one of the types decode.cpp instantiates, or the program will not link.
template <class T>
ApiResult<T> call_for(const ApiClient& client, std::string_view op, FormFields fields,
                      std::function<bool()> cancelled = {}) {
    auto answer = call(client, op, std::move(fields), std::move(cancelled));
    if (!answer) return tl::unexpected(std::move(answer.error()));
    return decode_answer<T>(answer->status, answer->body);
}

// Checks that the answer reports success and ignores its other fields.
ApiResult<void> call_void(const ApiClient& client, std::string_view op, FormFields fields) {
    auto answer = call(client, op, std::move(fields));
    if (!answer) return tl::unexpected(std::move(answer.error()));
    return accept_answer(answer->status, answer->body);
}

}  // namespace

ApiResult<Session> ApiClient::sign_in_password(std::string_view login,
                                               std::string_view password) const {
    auto session =
        call_for<Session>(*this, "api_get_limits",
                          {{"login", std::string(login)}, {"password", std::string(password)}});
    // A failed sign-in leaves the earlier token in place.
    if (session) set_session(session->session_id);
    return session;
}

ApiResult<Session> ApiClient::sign_in_key(std::string_view key) const {
    auto session = call_for<Session>(*this, "api_get_limits", {{"key", std::string(key)}});
    if (session) set_session(session->session_id);
    return session;
}

ApiResult<Stat> ApiClient::api_get_stat() const {
    return call_for<Stat>(*this, "api_get_stat", {});
}

ApiResult<std::vector<Folder>> ApiClient::api_get_folders() const {
    // The tree is just the wrapper object of the answer; callers get the plain list. An answer
    // without "folders" is not an error.
    auto tree = call_for<FolderTree>(*this, "api_get_folders", {});
    if (!tree) return tl::unexpected(std::move(tree.error()));
    return std::move(tree->folders);
}

ApiResult<Listing> ApiClient::api_get_files(std::uint64_t folder_id) const {
    return call_for<Listing>(*this, "api_get_files", {{"folder_id", dec(folder_id)}});
}

ApiResult<Folder> ApiClient::api_folder_create(std::uint64_t parent_id,
                                               std::string_view name) const {
    return call_for<Folder>(*this, "api_folder_create",
                            {{"fld_parent_id", dec(parent_id)}, {"fld_name", std::string(name)}});
}

ApiResult<void> ApiClient::api_folder_rename(std::uint64_t folder_id, std::string_view name) const {
    return call_void(*this, "api_folder_rename",
                     {{"fld_id", dec(folder_id)}, {"fld_name", std::string(name)}});
}

ApiResult<void> ApiClient::api_folder_delete(std::uint64_t folder_id) const {
    return call_void(*this, "api_folder_delete", {{"fld_id", dec(folder_id)}});
}

ApiResult<void> ApiClient::api_file_rename(std::uint64_t file_id, std::string_view name) const {
    return call_void(*this, "api_file_rename",
                     {{"file_id", dec(file_id)}, {"file_name", std::string(name)}});
}

ApiResult<void> ApiClient::api_delete_file(std::uint64_t file_id) const {
    return call_void(*this, "api_delete_file", {{"file_id", dec(file_id)}});
}

ApiResult<void> ApiClient::api_change_public(std::uint64_t file_id, bool is_public) const {
    return call_void(*this, "api_change_public",
                     {{"file_id", dec(file_id)}, {"public", is_public ? "1" : "0"}});
}

ApiResult<std::vector<std::string>> ApiClient::api_get_folder_links(std::uint64_t folder_id,
                                                                    bool bb_code) const {
    // Without forum codes the site expects an empty `bb`, not "0".
    auto links = call_for<Links>(*this, "api_get_folder_links",
                                 {{"fld_id", dec(folder_id)}, {"bb", bb_code ? "1" : ""}});
    if (!links) return tl::unexpected(std::move(links.error()));
    return std::move(links->links);
}

ApiResult<UploadTarget> ApiClient::api_start_upload(std::string_view file_name,
                                                    std::uint64_t file_size,
                                                    std::function<bool()> cancelled) const {
    // The cancel check travels through call_for and call into the request; the other operations
    // leave it empty.
    return call_for<UploadTarget>(
        *this, "api_start_upload",
        {{"file_name", std::string(file_name)}, {"file_size", dec(file_size)}},
        std::move(cancelled));
}

}  // namespace plim::api
