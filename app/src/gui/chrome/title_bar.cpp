#include "gui/chrome/title_bar.hpp"

#include <imgui.h>

#include "gui/chrome/caption_buttons.hpp"
#include "gui/chrome/chrome.hpp"
#include "gui/state/menu_items.hpp"
#include "gui/widgets/theme.hpp"
#include "gui/widgets/widgets.hpp"
#include "i18n/language.hpp"
#include "i18n/tr.hpp"

namespace plim::app {

namespace {

constexpr float kLogoHeight = 18.0f;
constexpr float kLogoWidth = kLogoHeight * 219.0f / 39.0f;

// Decodes one UTF-8 character at `i`, advancing it; malformed bytes come back
// one at a time as U+FFFD.
char32_t next_char(std::string_view s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k) {
        const auto cont = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((cont & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (cont & 0x3F);
    }
    i += static_cast<std::size_t>(len);
    return c;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Letters and digits: ASCII ones, and outside ASCII everything but the
// Latin-1 signs, the punctuation and symbol blocks and the replacement mark.
bool is_letter_or_digit(char32_t c) {
    if (c < 0x80) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    }
    if (c < 0xC0 || c == 0xD7 || c == 0xF7) return false;
    if (c >= 0x2000 && c <= 0x2BFF) return false;  // punctuation, symbols, arrows, shapes
    if (c >= 0x3000 && c <= 0x303F) return false;  // CJK punctuation
    if (c >= 0xFE00 && c <= 0xFE0F) return false;  // variation selectors
    if (c >= 0xFF00 && c <= 0xFF0F) return false;  // full-width punctuation
    if (c >= 0x1F000) return false;                // emoji and pictographs
    return c != 0xFFFD;
}

// Upper case for Latin, Greek and Cyrillic, with the Turkish dotted I when
// the interface speaks Turkish; other letters unchanged.
char32_t upper(char32_t c) {
    return i18n::upper_case(c);
}

bool account_menu_open(const AppState& app) {
    if (!app.menu || app.menu->items.empty()) return false;
    const auto* heading = std::get_if<MenuHeading>(&app.menu->items.front());
    return heading && heading->label == tr("Accounts");
}

void account_chip(AppState& app, ChromeFrame& frame, float x0) {
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const Palette& p = palette();
    const float cy = kTitleBarHeight * 0.5f;
    const Account* account = app.active_account();
    const std::string user = account ? account->user : std::string();
    const std::string host = account ? account->host : std::string();

    const TextLayout user_text = layout(text_style(user, 13, Weight::semibold, p.text));
    const TextLayout host_text = layout(text_style(host, 12, Weight::regular, p.text_muted));
    const float width = user_text.size.x + host_text.size.x + 72.0f;
    const ImVec2 min(x0, cy - 15.0f);
    const ImVec2 max(x0 + width, cy + 15.0f);

    const Response r = interact("acct", min, max);
    frame.hits.push_back({min.x, min.y, max.x, max.y, HitKind::Normal});
    if (r.hovered || account_menu_open(app)) fill_rect(painter, min, max, p.hover, 6.0f);

    const ImVec2 avatar(x0 + 18.0f, cy);
    painter->AddCircleFilled(avatar, 10.0f, p.accent_selection.u32(), 32);
    const TextLayout initials =
        layout(text_style(avatar_initials(user), 10, Weight::bold, p.accent_text));
    paint_text(painter, initials, avatar.x, cy, Align::center);

    const float user_x = x0 + 36.0f;
    paint_text(painter, user_text, user_x, cy);
    const float host_x = user_x + user_text.size.x + 8.0f;
    paint_text(painter, host_text, host_x, cy);
    icon(painter, "chevron-down", ImVec2(host_x + host_text.size.x + 13.0f, cy), 14.0f,
         p.text_muted);

    if (r.clicked) account_menu(app, x0, max.y + 4.0f);
}

void theme_button(AppState& app, ChromeFrame& frame) {
    const float side = 30.0f;
    const float x = frame.size.x - caption_area(app.chrome) - 8.0f - side;
    const float cy = kTitleBarHeight * 0.5f;
    const bool dark = palette().is_dark;
    const Response r =
        icon_button(ImGui::GetWindowDrawList(), "theme", side, x, cy, dark ? "sun" : "moon", true,
                    dark ? tr("Light theme") : tr("Dark theme"));
    frame.hits.push_back({r.min.x, r.min.y, r.max.x, r.max.y, HitKind::Normal});
    if (r.clicked) app.dispatch(act::SetTheme{dark ? kThemeLight : kThemeDark});
}

}  // namespace

std::string avatar_initials(std::string_view user) {
    std::string out;
    int taken = 0;
    for (std::size_t i = 0; i < user.size() && taken < 2;) {
        const char32_t c = next_char(user, i);
        if (!is_letter_or_digit(c)) continue;
        append_utf8(out, upper(c));
        ++taken;
    }
    return out;
}

float account_chip_left(Chrome chrome) {
    // The chip starts 12 right of the separator, which stands 12 right of the logo.
    return logo_inset(chrome) + kLogoWidth + 24.0f;
}

void draw_title_bar(AppState& app, ChromeFrame& frame) {
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const Palette& p = palette();
    const ImRect& band = frame.title;
    const float cy = band.GetCenter().y;

    painter->AddRectFilled(band.Min, band.Max, p.surface.u32(), frame.radius,
                           ImDrawFlags_RoundCornersTop);
    hline(painter, band.Min.x, band.Max.x, band.Max.y - 0.5f, p.border);
    // The band is a plain area to the window system: a press there reaches
    // the UI, so a short click (closing a menu, a double-click) is never
    // taken by a move that starts on press. A drag past the click distance
    // hands the move to the system below.

    const auto [logo_min, logo_max] = logo(painter, logo_inset(app.chrome), cy, kLogoHeight);
    (void)logo_min;
    const float line_x = logo_max.x + 12.0f;
    vline(painter, line_x, cy - 9.0f, cy + 9.0f, p.border_control);

    account_chip(app, frame, line_x + 12.0f);
    theme_button(app, frame);
    draw_caption_buttons(app, frame);

    // Registered last so that every control above wins the pointer.
    const Response r = interact("titlebar", band.Min, band.Max);
    if (r.double_clicked) {
        app.shell().toggle_maximized();
    } else if (r.dragged) {
        app.shell().begin_window_move();
    }
}

}  // namespace plim::app
