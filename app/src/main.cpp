// plim-desktop: reads the command line and the environment, opens the window
// and runs the application until the window closes.

#include <fmt/format.h>
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api/named_logger.hpp"
#include "backend/api_site_service.hpp"
#include "backend/backend.hpp"
#include "desktop/upload_notices.hpp"
#include "fonts/fonts.hpp"
#include "gui/frame.hpp"
#include "gui/state/app_start.hpp"
#include "gui/state/app_state.hpp"
#include "gui/state/handed_files.hpp"
#include "gui/state/prefs_rules.hpp"
#include "gui/window/screenshot.hpp"
#include "gui/widgets/theme.hpp"
#include "gui/window/window.hpp"
#include "mock/demo_server.hpp"
#include "platform/desktop_integration.hpp"
#include "i18n/language.hpp"
#include "i18n/tr.hpp"
#include "platform/platform.hpp"
#include "startup/command_line.hpp"
#include "startup/launch_plan.hpp"
#include "store/store.hpp"
#include "store/window_placement.hpp"
#include "tray_link.hpp"

namespace plim::app {

namespace embedded {
extern const unsigned char window_icon_png[];
extern const std::size_t window_icon_png_size;
}  // namespace embedded

namespace {

// A later start asked this copy to show its window, or handed it files to
// upload. Set on the one-copy guard's thread, taken by the frame.
struct RaiseRequest {
    std::atomic<bool> pending{false};
    std::mutex mutex;
    std::function<void()> wake;  // once the window exists
    std::vector<std::filesystem::path> files;
    std::atomic<bool> choose{false};

    void request() {
        pending = true;
        std::lock_guard lock(mutex);
        if (wake) wake();
    }
    void hand_files(std::vector<std::filesystem::path> paths) {
        {
            std::lock_guard lock(mutex);
            files.insert(files.end(), paths.begin(), paths.end());
        }
        request();
    }
    std::vector<std::filesystem::path> take_files() {
        std::lock_guard lock(mutex);
        return std::exchange(files, {});
    }
    void set_wake(std::function<void()> w) {
        std::lock_guard lock(mutex);
        wake = std::move(w);
    }
};

// Things the user must hear about from outside the frame (a settings file
// kept aside, a replaced key, launch at sign-in that could not be set), said
// before or between frames and shown by the frame as toasts.
class PendingToasts {
public:
    void tell(const std::string& text) {
        std::lock_guard lock(mutex_);
        pending_.push_back(text);
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(pending_, {});
    }
    StoreOptions options() {
        StoreOptions o;
        o.tell_user = [this](const std::string& text) { tell(text); };
        return o;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> pending_;
};

// Desktop notifications about uploads that settled while the user looked
// elsewhere: collected by the notice gate, sent from the frame.
class UploadNotices {
public:
    explicit UploadNotices(const AppWindow& window)
        : window_(window), notifier_(platform::make_notifier()) {}

    const Prefs* prefs = nullptr;  // the preferences in force, once the state exists

    void settled(const Transfer& t) {
        const bool notify_on = prefs && prefs->notify;
        gate_.settled({t.name, t.state == TransferState::Finished, t.folder_label, t.error}, notify_on,
                      window_.has_focus());
    }
    void frame(Shell& shell) {
        const auto now = desktop::NoticeGate::Clock::now();
        if (auto notice = gate_.take(now, window_.has_focus())) notifier_->show(notice->summary, notice->body);
        // A notice held back by the once-a-second rule needs a frame later.
        if (auto wait = gate_.due_in(now)) {
            shell.request_repaint(std::chrono::ceil<std::chrono::milliseconds>(*wait));
        }
    }

private:
    const AppWindow& window_;
    std::unique_ptr<platform::Notifier> notifier_;
    desktop::NoticeGate gate_;
};

// The toolkit calls the application state's two phases each frame; the
// desktop's requests ride along with the logic phase.
class Program final : public FrameHandler {
public:
    Program(AppState& app, AppWindow& window, RaiseRequest& raise, UploadNotices* notices,
            PendingToasts& store_notices, TrayLink* tray)
        : app_(app), window_(window), raise_(raise), notices_(notices),
          store_notices_(store_notices), tray_(tray) {}
    void logic(Shell& shell) override {
        for (const auto& text : store_notices_.take()) app_.push_error(text);
        if (tray_) tray_->frame(app_, window_);
        if (window_.take_close_request()) app_.dispatch(act::CloseWindow{});
        logic_phase(app_);
        if (notices_) notices_->frame(shell);
        if (raise_.pending.exchange(false)) {
            if (auto files = raise_.take_files(); !files.empty()) receive_handed_files(app_, files);
            if (raise_.choose.exchange(false)) app_.dispatch(act::UploadFiles{});
            window_.raise();
        }
    }
    void ui(Shell&) override {
        drawing_phase(app_);
        if (report_first_frame_) {
            const auto* listing = std::get_if<api::Listing>(&app_.listing());
            listing_drawn_ = listing && (!listing->files.empty() || !listing->folders.empty());
        }
    }
    // With PLIM_REPORT_FIRST_FRAME=1 (benchmarks), the first frame on screen
    // that shows the listing's rows says so on standard output, with the
    // monotonic clock's reading in nanoseconds:
    //   first_frame_with_listing <ns>
    void presented() override {
        if (!report_first_frame_ || !listing_drawn_) return;
        report_first_frame_ = false;
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        std::printf("first_frame_with_listing %lld\n",
                    static_cast<long long>(std::chrono::nanoseconds(now).count()));
        std::fflush(stdout);
    }

private:
    AppState& app_;
    AppWindow& window_;
    RaiseRequest& raise_;
    UploadNotices* notices_;
    PendingToasts& store_notices_;
    TrayLink* tray_;
    bool report_first_frame_ = report_first_frame_asked();
    bool listing_drawn_ = false;

    static bool report_first_frame_asked() {
        const char* value = std::getenv("PLIM_REPORT_FIRST_FRAME");
        return value != nullptr && std::string_view(value) == "1";
    }
};

int fail(const std::string& message) {
    std::fputs(error_line(message).c_str(), stderr);
    return 1;
}

int run(const LaunchOptions& options) {
    platform::keep_libraries_from_launching_a_bus();
    // One copy per user and settings file, decided before the settings are
    // read: a second start only asks the first to show itself and leaves.
    // Screenshots run beside a running copy.
    // Files given with --upload go to the running copy when there is one,
    // as absolute paths (it checks them itself).
    auto raise = std::make_shared<RaiseRequest>();
    std::vector<std::filesystem::path> upload;
    for (const auto& path : options.upload) {
        std::error_code ec;
        auto absolute = std::filesystem::absolute(path, ec);
        upload.push_back(ec ? path : absolute.lexically_normal());
    }
    std::unique_ptr<platform::InstanceGuard> instance;
    if (!options.screenshot) {
        platform::InstanceRequests requests{
            [raise] { raise->request(); },
            [raise](std::vector<std::filesystem::path> paths) { raise->hand_files(std::move(paths)); },
            [raise] {
                raise->choose = true;
                raise->request();
            }};
        auto claim = platform::claim_single_instance((config_dir() / "config.toml").string(),
                                                     platform::HandOver{upload, options.choose_uploads},
                                                     std::move(requests));
        if (claim.other_running) {
            // Leaving without a window is never silent unless the running
            // copy answered.
            if (!claim.raised) {
                std::fputs("plim-desktop is already running but did not answer; not starting a "
                           "second copy\n",
                           stderr);
            }
            return 0;
        }
        instance = std::move(claim.guard);
    }

    // The settings file is read once, here, and only in normal use; demo and
    // screenshot runs start from the defaults and never save.
    std::optional<Config> loaded;
    bool first_start = false;
    auto store_notices = std::make_shared<PendingToasts>();
    const LaunchPlan plan = plan_launch(options, std::getenv("PLIM_MOCK"), [&loaded, &first_start, store_notices] {
        std::error_code ec;
        first_start = !std::filesystem::exists(config_dir() / "config.toml", ec) && !ec;
        loaded = load(store_notices->options());
        return loaded->window;
    });

    // The demo data lives as long as the program and survives every sign-in.
    // Real clients take the proxy in force when they are made.
    auto proxy = std::make_shared<ProxySetting>();
    ServiceFactory factory = plan.demo ? demo_service_factory(std::make_shared<DemoServer>(
                                           DemoServer::Sleep{}, demo_sign_in_delay(std::getenv("PLIM_DEMO_SIGN_IN_MS"))))
                                       : api_service_factory(proxy);

    // The first font atlas is built while the window and its context come up.
    auto prepared_fonts = AppWindow::prepare_fonts(!plan.screenshot);

    WindowOptions window_options;
    window_options.width = plan.width;
    window_options.height = plan.height;
    window_options.icon_png = {embedded::window_icon_png, embedded::window_icon_png_size};
    // The kept place applies on the monitors it was kept on; the size
    // (`window`) came through the plan.
    if (loaded && !plan.demo && !plan.screenshot) {
        window_options.place = [&loaded](const std::vector<ScreenRect>& screens) {
            return restore_placement(*loaded, screens);
        };
    }
    auto window = AppWindow::open(window_options);
    if (!window) return fail(window.error());
    raise->set_wake((*window)->waker());

    // The application creator.
    Config config = loaded && !plan.demo ? std::move(*loaded) : Config{};
    // A first start speaks the system's language when it is one of ours, and
    // keeps that choice; English is the default and needs no file yet.
    if (first_start && !plan.demo) {
        config.prefs.lang = i18n::pick_language(platform::preferred_languages());
        if (config.prefs.lang != 0) save(config, store_notices->options());
    }
    // PLIM_LANG names a language for this run (en, de, es, fr, ru, tr), or
    // "pseudo": lengthened, accented English to find texts that do not fit.
    if (const char* forced = std::getenv("PLIM_LANG")) {
        if (std::string_view(forced) == "pseudo") {
            i18n::use_pseudo(true);
            config.prefs.lang = 0;
        } else if (auto index = i18n::language_of_locale(forced)) {
            config.prefs.lang = *index;
        }
    }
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

    auto [backend, receiver] =
        Backend::create((*window)->waker(), std::move(factory), {},
                        plan.demo ? ProxyServiceFactory{} : api_proxy_service_factory());
    auto shared_backend = std::make_shared<Backend>(std::move(backend));
    auto events = std::make_shared<EventReceiver>(std::move(receiver));
    AppServices services;
    services.submit = [shared_backend](BackendCommand command) {
        shared_backend->submit(std::move(command));
    };
    services.poll_event = [events] { return events->try_recv(); };
    services.cancel_sign_in = [shared_backend] { shared_backend->cancel_sign_in(); };
    services.activate_account = [shared_backend](const Account& account) {
        shared_backend->activate(account);
    };
    if (!plan.demo) {
        services.save_config = [store_notices](const Config& saved) {
            save(saved, store_notices->options());
        };
    }
    // Saving the preferences hands the proxy to every account's client and,
    // outside demo runs, registers or drops the start at sign-in; a first
    // start with "Launch at startup" on by default writes nothing.
    const bool demo = plan.demo;
    services.prefs_saved = [proxy, demo, shared_backend, store_notices](const Prefs& prefs) {
        // A new proxy reaches the clients in use at once; requests already
        // under way finish the way they started.
        if (proxy_choice(prefs) != proxy->get()) {
            proxy->set(proxy_choice(prefs));
            shared_backend->renew_clients();
        }
        if (demo) return;
        if (auto done = platform::set_launch_at_sign_in(prefs.startup); !done) {
            named_logger("plim_desktop::platform")->warn("cannot change launch at sign-in: {}", done.error());
            store_notices->tell(fmt::format(fmt::runtime(i18n::tr("Launch at startup was not changed: {}")), done.error()));
        }
    };
    std::unique_ptr<UploadNotices> notices;
    if (!plan.screenshot) {
        notices = std::make_unique<UploadNotices>(**window);
        services.upload_settled = [n = notices.get()](const Transfer& t) { n->settled(t); };
    }

    auto app = std::make_unique<AppState>(std::move(config), std::move(services), **window);
    app->demo = plan.demo;
    app->chrome = options.chrome.value_or(Chrome::Windows);
    // A window opened where the user left it keeps the size they gave it.
    if ((*window)->placed()) app->window_fitted = true;
    if (options.screenshot) {
        app->screenshot = ScreenshotRequest{*options.screenshot, options.screen, 0, false, 0};
    }
    if (notices) notices->prefs = &app->config.prefs;
    // Unfinished uploads outlive the run; the demo's server does not.
    if (!plan.demo && !plan.screenshot) {
        if (auto dir = queue_dir()) {
            app->queue_keeper = std::make_shared<TransferQueueKeeper>(TransferQueueKeeper::Options{*dir, {}});
        }
    }
    begin_session(*app);
    prepare_screenshot(*app);
    // This start's own files take the same way as handed-over ones.
    if (!plan.screenshot && !upload.empty()) {
        raise->hand_files(std::move(upload));
    } else if (!plan.screenshot && options.choose_uploads) {
        raise->choose = true;
        raise->request();
    }

    // The tray icon, outside screenshots; a desktop without a tray shows none.
    std::unique_ptr<TrayLink> tray;
    if (!plan.screenshot) {
        tray = std::make_unique<TrayLink>(tray_icon_from_png(window_options.icon_png), (*window)->waker());
    }

    // The session (and the demo's listing) is under way on the backend's
    // threads while the renderer compiles its shaders and the first atlas is
    // taken over.
    auto fonts = (*window)->install_fonts(std::move(prepared_fonts));
    apply_theme(ImGui::GetCurrentContext());

    Program program(*app, **window, *raise, notices.get(), *store_notices, tray.get());
    (*window)->run(program);

    // The loop ends on Quit (after the guard), or at once on SIGTERM or the
    // session's end, which never wait on a dialog. The transfer queue is
    // written one last time: after the user's Quit its uploads come back
    // paused; after SIGTERM (the desktop's session ending, a service
    // manager) they go on by themselves, as after a crash, since nobody
    // asked for them to stop. Command threads may still be running; besides
    // the window's place nothing else is saved at exit, so leave without
    // tearing down what they might still touch.
    if (app->queue_keeper) app->queue_keeper->finish(app->transfers(), app->quit_by_user);
    // The window's place and size, for the next start on these monitors.
    if (!plan.demo && !plan.screenshot) {
        const WindowGeometry g = (*window)->geometry();
        keep_placement(app->config, g.position, g.size, g.maximized, (*window)->screens());
        app->save_config();
    }
    tray.reset();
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
