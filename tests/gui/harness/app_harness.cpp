#include "app_harness.hpp"

namespace plim::app::testing {

AppHarness::AppHarness(Config config, float width, float height) {
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = ImVec2(width, height);
    io.DeltaTime = 1.0f / 60.0f;
    // 1.86 reads keys through KeyMap into KeysDown; map every named key to
    // its own index so tests press keys by their ImGuiKey.
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));

    AppServices services;
    services.submit = [this](BackendCommand command) { commands.push_back(std::move(command)); };
    services.poll_event = [this]() -> std::optional<BackendEvent> {
        if (events.empty()) return std::nullopt;
        BackendEvent event = std::move(events.front());
        events.pop_front();
        return event;
    };
    services.save_config = [this](const Config& saved) { saves.push_back(saved); };
    services.now = [this] { return clock; };
    services.prefs_saved = [this](const Prefs& prefs) { prefs_saved.push_back(prefs); };
    app = std::make_unique<AppState>(std::move(config), std::move(services), shell);
}

AppHarness::~AppHarness() {
    app.reset();
    ImGui::DestroyContext(context_);
}

void AppHarness::frame() {
    ImGui::SetCurrentContext(context_);
    ImGui::NewFrame();
    app->logic();
    app->ui();
    ImGui::Render();
}

void AppHarness::deliver(BackendEvent event) {
    events.push_back(std::move(event));
    frame();
}

void AppHarness::mouse_move(float x, float y) { ImGui::GetIO().MousePos = ImVec2(x, y); }

void AppHarness::mouse_button(int button, bool down) { ImGui::GetIO().MouseDown[button] = down; }

void AppHarness::key(ImGuiKey key, bool down) { ImGui::GetIO().KeysDown[key] = down; }

void AppHarness::modifiers(bool ctrl, bool shift) {
    ImGui::GetIO().KeyCtrl = ctrl;
    ImGui::GetIO().KeyShift = shift;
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
