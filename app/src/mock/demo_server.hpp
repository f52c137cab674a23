#pragma once
// An in-memory site with a small fixed data set, used when the program runs
// without a real site (demo mode and screenshots). Every sign-in shares the
// one server, so changes last until the program ends.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "backend/site_service.hpp"

namespace plim::app {

// Host of the demo account and of every demo link (a reserved example domain).
inline constexpr std::string_view kDemoSiteName = "example.com";
// Session token the demo hands out; any token is accepted.
inline constexpr std::string_view kDemoSessionId = "demo-tkn-007";
// How long a demo sign-in takes unless told otherwise.
inline constexpr std::chrono::milliseconds kDemoSignInDelay{900};

// The sign-in delay PLIM_DEMO_SIGN_IN_MS asks for (whole milliseconds, 0 to
// 60000), so that a benchmark can leave the pretended network out of its
// start-up figure; anything else (unset, empty, not a plain number, out of
// range) keeps the usual delay.
std::chrono::milliseconds demo_sign_in_delay(const char* env_value);

// "b9oq" and (2654435761 * id) mod 4294967295 in at least 8 lower-case hex digits.
std::string demo_file_code(std::uint64_t id);
// "https://{site}/{file code}".
std::string demo_link(std::uint64_t id);
// The demo link with "?killcode=tqwz{id}" appended.
std::string demo_delete_link(std::uint64_t id);

class DemoServer final : public SiteService {
public:
    // How the server waits (sign-in delay, simulated upload ticks). Tests pass
    // their own to run without real pauses.
    using Sleep = std::function<void(std::chrono::milliseconds)>;

    // Starts with the initial data set. Every sign-in waits `sign_in_delay`,
    // as a real site's round trips would.
    explicit DemoServer(Sleep sleep = {}, std::chrono::milliseconds sign_in_delay = kDemoSignInDelay);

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
    Sleep sleep_;
    std::chrono::milliseconds sign_in_delay_;
    std::mutex mutex_;  // guards everything below
    std::vector<api::Folder> folders_;
    std::vector<api::File> files_;
    std::uint64_t next_id_ = 100;
};

// A factory that ignores the host and always hands out `server`.
ServiceFactory demo_service_factory(std::shared_ptr<DemoServer> server);

}  // namespace plim::app
