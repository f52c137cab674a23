// plim-desktop: reads the command line and the environment, opens the window
// and runs the application until the window closes.

#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "backend/api_site_service.hpp"
#include "backend/backend.hpp"
#include "fonts/fonts.hpp"
#include "gui/frame.hpp"
#include "gui/state/app_start.hpp"
#include "gui/state/app_state.hpp"
#include "gui/state/prefs_rules.hpp"
#include "gui/window/screenshot.hpp"
#include "gui/widgets/theme.hpp"
#include "gui/window/window.hpp"
#include "mock/demo_server.hpp"
#include "platform/platform.hpp"
#include "startup/command_line.hpp"
#include "startup/launch_plan.hpp"
#include "store/store.hpp"

namespace plim::app {

namespace embedded {
extern const unsigned char window_icon_png[];
extern const std::size_t window_icon_png_size;
}  // namespace embedded

namespace {

// The toolkit calls the application state's two phases each frame.
class Program final : public FrameHandler {
public:
    explicit Program(AppState& app) : app_(app) {}
    void logic(Shell&) override { logic_phase(app_); }
    void ui(Shell&) override { drawing_phase(app_); }

private:
    AppState& app_;
};

int fail(const std::string& message) {
    std::fputs(error_line(message).c_str(), stderr);
    return 1;
}

int run(const LaunchOptions& options) {
    const LaunchPlan plan = plan_launch(options, std::getenv("PLIM_MOCK"), [] {
        // Only the window size is wanted here: leave the sealed sessions shut.
        StoreOptions quick;
        quick.open_sessions = false;
        return load(quick).window;
    });

    // The demo data lives as long as the program and survives every sign-in.
    // Real clients take the proxy in force when they are made.
    auto proxy = std::make_shared<ProxySetting>();
    ServiceFactory factory = plan.demo ? demo_service_factory(std::make_shared<DemoServer>())
                                       : api_service_factory(proxy);

    WindowOptions window_options;
    window_options.width = plan.width;
    window_options.height = plan.height;
    window_options.icon_png = {embedded::window_icon_png, embedded::window_icon_png_size};
    auto window = AppWindow::open(window_options);
    if (!window) return fail(window.error());

    // The application creator.
    Config config = plan.screenshot ? Config{} : load();
    proxy->set(proxy_choice(config.prefs));
    // The system's setting is asked for only when the preference follows it.
    set_system_theme_query([]() -> std::optional<bool> {
        switch (platform::system_theme()) {
            case platform::SystemTheme::Dark: return true;
            case platform::SystemTheme::Light: return false;
            case platform::SystemTheme::Unknown: break;
        }
        return std::nullopt;
    });
    std::optional<bool> forced_dark;
    if (options.theme != ThemeOverride::None) forced_dark = options.theme == ThemeOverride::Dark;
    choose_startup_theme(forced_dark, config.prefs.theme);
    auto fonts = (*window)->install_fonts(!plan.screenshot);
    apply_theme(ImGui::GetCurrentContext());

    auto [backend, receiver] = Backend::create((*window)->waker(), std::move(factory));
    auto shared_backend = std::make_shared<Backend>(std::move(backend));
    auto events = std::make_shared<EventReceiver>(std::move(receiver));
    AppServices services;
    services.submit = [shared_backend](BackendCommand command) {
        shared_backend->submit(std::move(command));
    };
    services.poll_event = [events] { return events->try_recv(); };
    services.save_config = [](const Config& saved) { save(saved); };
    services.prefs_saved = [proxy](const Prefs& prefs) { proxy->set(proxy_choice(prefs)); };

    auto app = std::make_unique<AppState>(std::move(config), std::move(services), **window);
    app->demo = plan.demo;
    app->chrome = options.chrome.value_or(Chrome::Windows);
    if (options.screenshot) {
        app->screenshot = ScreenshotRequest{*options.screenshot, options.screen, 0, false, 0};
    }
    begin_session(*app);
    prepare_screenshot(*app);

    Program program(*app);
    (*window)->run(program);

    // Closing the window ends the process. Command threads may still be
    // running; nothing is saved at exit, so leave without tearing down what
    // they might still touch.
    fonts.reset();
    window->reset();
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace
}  // namespace plim::app

int main(int argc, char** argv) {
    using namespace plim::app;
    std::vector<std::string> args(argv + 1, argv + argc);
    // Everything here happens before any window or display is touched.
    auto parsed = parse_command_line(args);
    if (!parsed) return fail(parsed.error());
    if (std::holds_alternative<ShowVersion>(*parsed)) {
        std::fputs(version_text().c_str(), stdout);
        return 0;
    }
    if (std::holds_alternative<ShowHelp>(*parsed)) {
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }
    return run(std::get<LaunchOptions>(*parsed));
}
