// Renders the widget kit to PNG files so anyone can look at it:
//   xvfb-run -a -s "-screen 0 1280x1024x24" gallery [output-dir]
// writes widgets-light.png, widgets-dark.png, icons.png, icons-dark.png,
// scripts.png and widgets-light@2x.png (two pixels per point).

#include "offscreen.hpp"
#include "sheets.hpp"

#include "gui/widgets/palette.hpp"
#include "gui/widgets/theme.hpp"

#include <imgui.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace {

// Counts sheets that could not be written. One failure does not stop the others, but any makes the
// exit status 1.
int failures = 0;

// Draws one sheet in the given mode and writes it as a PNG. The mode is set before the theme is
// applied and the background colour is read, and height is in points, so the same value serves
// either pixel density.
void sheet(plim::gallery::Offscreen& screen, const std::filesystem::path& out, const char* file,
           bool dark, int height, const std::function<void()>& draw) {
    plim::app::set_dark_mode(dark);
    plim::app::apply_theme(ImGui::GetCurrentContext());
    const auto image =
        screen.render(plim::gallery::kSheetWidth, height, plim::app::palette().bg.u32(), draw);
    const std::string path = (out / file).string();
    if (plim::gallery::write_png(path, image)) {
        std::printf("gallery: wrote %s\n", path.c_str());
    } else {
        std::fprintf(stderr, "gallery: cannot write %s\n", path.c_str());
        ++failures;
    }
}

}  // namespace

int main(int argc, char** argv) {
    namespace g = plim::gallery;
    const std::filesystem::path out = argc > 1 ? argv[1] : "gallery";
    std::error_code ec;
    // The error_code overload does not throw; if the directory cannot be made, the failed writes
    // report it sheet by sheet.
    std::filesystem::create_directories(out, ec);

    {
        // The block destroys this screen, with its window and contexts, before the second one is
        // created.
        g::Offscreen screen;
        if (!screen.ok()) {
            std::fprintf(stderr, "gallery: no OpenGL context: %s\n", screen.error().c_str());
            return 1;
        }
        sheet(screen, out, "widgets-light.png", false, g::widget_sheet_height(), g::draw_widget_sheet);
        sheet(screen, out, "widgets-dark.png", true, g::widget_sheet_height(), g::draw_widget_sheet);
        sheet(screen, out, "icons.png", false, g::icon_sheet_height(), g::draw_icon_sheet);
        sheet(screen, out, "icons-dark.png", true, g::icon_sheet_height(), g::draw_icon_sheet);
        sheet(screen, out, "scripts.png", false, g::script_sheet_height(),
              [] { g::draw_script_sheet(); });
        // Read after the last sheet, so the figures cover the glyphs that all five asked for.
        const auto stats = screen.fonts()->stats();
        std::printf("gallery: font atlas %dx%d (%zu fonts, %zu extra glyphs, last build %.0f ms)\n",
                    stats.width, stats.height, stats.baked_fonts, stats.extra_glyphs,
                    stats.last_build_ms);
    }
    {
        // The light sheet again on a display of two pixels per point.
        g::Offscreen hidpi(2.0f);
        if (!hidpi.ok()) {
            std::fprintf(stderr, "gallery: no OpenGL context: %s\n", hidpi.error().c_str());
            return 1;
        }
        sheet(hidpi, out, "widgets-light@2x.png", false, g::widget_sheet_height(),
              g::draw_widget_sheet);
    }
    return failures == 0 ? 0 : 1;
}
