// Renders the widget kit to PNG files so anyone can look at it:
//   xvfb-run -a -s "-screen 0 1280x1024x24" gallery [output-dir]
// writes widgets-light.png, widgets-dark.png, icons.png and scripts.png.

#include "offscreen.hpp"
#include "sheets.hpp"

#include "gui/widgets/palette.hpp"
#include "gui/widgets/theme.hpp"

#include <imgui.h>

#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    const std::filesystem::path out = argc > 1 ? argv[1] : "gallery";
    std::error_code ec;
    std::filesystem::create_directories(out, ec);

    plim::gallery::Offscreen screen;
    if (!screen.ok()) {
        std::fprintf(stderr, "gallery: no OpenGL context: %s\n", screen.error().c_str());
        return 1;
    }
    int failures = 0;
    auto sheet = [&](const char* file, bool dark, int height, auto draw) {
        plim::app::set_dark_mode(dark);
        plim::app::apply_theme(ImGui::GetCurrentContext());
        const auto image = screen.render(plim::gallery::kSheetWidth, height,
                                         plim::app::palette().bg.u32(), [&] { draw(); });
        const std::string path = (out / file).string();
        if (plim::gallery::write_png(path, image)) {
            std::printf("gallery: wrote %s\n", path.c_str());
        } else {
            std::fprintf(stderr, "gallery: cannot write %s\n", path.c_str());
            ++failures;
        }
    };
    sheet("widgets-light.png", false, plim::gallery::widget_sheet_height(),
          plim::gallery::draw_widget_sheet);
    sheet("widgets-dark.png", true, plim::gallery::widget_sheet_height(),
          plim::gallery::draw_widget_sheet);
    sheet("icons.png", false, plim::gallery::icon_sheet_height(), plim::gallery::draw_icon_sheet);
    sheet("icons-dark.png", true, plim::gallery::icon_sheet_height(), plim::gallery::draw_icon_sheet);
    sheet("scripts.png", false, plim::gallery::script_sheet_height(),
          [] { plim::gallery::draw_script_sheet(); });
    const auto stats = screen.fonts()->stats();
    std::printf("gallery: font atlas %dx%d (%zu fonts, %zu extra glyphs, last build %.0f ms)\n",
                stats.width, stats.height, stats.baked_fonts, stats.extra_glyphs, stats.last_build_ms);
    return failures == 0 ? 0 : 1;
}
