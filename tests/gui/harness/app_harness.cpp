/*
 * Builds an AppState whose services write into the harness's own lists and counters, so a test can
 * read what the state asked for. Input goes the other way: deliver queues a backend event, and the
 * state fetches it through poll_event when a frame runs. Two helpers build listing data for such
 * events.
 */
#include "app_harness.hpp"

namespace plim::app::testing {

// The callbacks capture this, so the harness must stay at one address. They are all set before the
// services are moved into the state.
AppHarness::AppHarness(Config config) {
    AppServices services;
    services.submit = [this](BackendCommand command) { commands.push_back(std::move(command)); };
    // Hands out the oldest event first, one per call, and an empty optional once the queue is
    // drained.
    services.poll_event = [this]() -> std::optional<BackendEvent> {
        if (events.empty()) return std::nullopt;
        BackendEvent event = std::move(events.front());
        events.pop_front();
        return event;
    };
    services.save_config = [this](const Config& saved) { saves.push_back(saved); };
    services.cancel_sign_in = [this] { ++sign_in_cancels; };
    services.activate_account = [this](const Account& account) { activated.push_back(account); };
    // Read afresh at each call, so advance takes effect without telling the state.
    services.now = [this] { return clock; };
    services.upload_settled = [this](const Transfer& t) { settled.push_back(t); };
    services.prefs_saved = [this](const Prefs& prefs) { prefs_saved.push_back(prefs); };
    app = std::make_unique<AppState>(std::move(config), std::move(services), shell);
}

AppHarness::~AppHarness() = default;

void AppHarness::frame() { app->logic(); }

// frame is virtual, so in a GuiHarness this runs a whole frame, drawing included.
void AppHarness::deliver(BackendEvent event) {
    events.push_back(std::move(event));
    frame();
}

api::Listing listing_of(std::vector<std::pair<std::uint64_t, std::string>> folders,
                        std::vector<api::File> files) {
    api::Listing listing;
    for (auto& [id, name] : folders) {
        api::Folder folder;
        folder.id = id;
        folder.name = name;
        listing.folders.push_back(folder);
    }
    listing.files = std::move(files);
    return listing;
}

api::File file_of(std::uint64_t id, std::string name, std::string link, bool is_public) {
    api::File file;
    file.id = id;
    file.name = std::move(name);
    file.link = std::move(link);
    file.is_public = is_public;
    return file;
}

}  // namespace plim::app::testing
