/*
 * Holds the light and dark colour sets and the switch between them. Each set is built on first use
 * and then kept; palette() picks one by the current mode on each call, so a change of mode shows
 * up the next time a caller asks. The colour helpers work on straight alpha, and translucent
 * entries written with premultiplied channels are converted while a set is being built.
 */
#include "gui/widgets/palette.hpp"

#include <algorithm>
#include <cmath>

namespace plim::app {
namespace {

bool g_dark = false;

// Clamped before the narrowing cast, which would otherwise wrap: 300 would become 44 instead of
// 255.
std::uint8_t round_channel(double v) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// Only the scrim and the shadow are given an alpha here. A role left out of either builder would
// keep the default of its Palette member, so a new role needs a line in both.
Palette build_light() {
    Palette p;
    p.backdrop = rgb(0xC9CFD9);
    p.bg = rgb(0xF7F8FA);
    p.surface = rgb(0xFFFFFF);
    p.raised = rgb(0xFFFFFF);
    p.sunken = rgb(0xF1F3F6);
    p.hover = rgb(0xF7F8FA);
    p.text_strong = rgb(0x151A24);
    // Becomes (13, 16, 24) at alpha 97: the red channel, for example, is 5 * 255 / 97 = 13.1.
    p.scrim = from_premultiplied(0x050609, 97);
    p.text = rgb(0x151A24);
    p.text_secondary = rgb(0x4E5567);
    p.text_muted = rgb(0x687082);
    p.text_faint = rgb(0x98A0AE);
    p.on_accent = rgb(0xFFFFFF);
    p.border = rgb(0xE4E7EC);
    p.divider = rgb(0xEEF0F3);
    p.border_control = rgb(0xD5D9E0);
    p.border_strong = rgb(0xC3C8D1);
    p.accent = rgb(0x2468E8);
    p.accent_hover = rgb(0x1C5FCB);
    p.accent_pressed = rgb(0x194A9C);
    p.accent_soft = rgb(0xEDF3FE);
    p.accent_selection = rgb(0xDCE7FD);
    p.accent_border = rgb(0xBBD2FA);
    p.accent_text = rgb(0x1C5FCB);
    p.success = rgb(0x1E9754);
    p.success_soft = rgb(0xE7F6EE);
    p.success_border = rgb(0xA8DDBF);
    p.success_text = rgb(0x137A43);
    p.warning = rgb(0xE8A317);
    p.warning_soft = rgb(0xFDF3DC);
    p.warning_border = rgb(0xF3D58E);
    p.warning_text = rgb(0x8A5A00);
    p.danger = rgb(0xD12222);
    p.danger_soft = rgb(0xFDECEC);
    p.danger_border = rgb(0xF5B5B5);
    p.danger_text = rgb(0xB42318);
    p.neutral_soft = rgb(0xF1F3F6);
    p.neutral_border = rgb(0xD5D9E0);
    p.neutral_text = rgb(0x4E5567);
    p.folder_top = rgb(0xF6C55A);
    p.folder_bottom = rgb(0xE8A93B);
    p.shadow = from_premultiplied(0x020306, 36);
    p.is_dark = false;
    return p;
}

// Unlike in the light set, the soft and border roles of accent, success, warning and danger are
// translucent, as is accent_selection, so what lies beneath them shows through. Code that paints
// these roles twice over the same area gets a stronger colour.
Palette build_dark() {
    Palette p;
    p.backdrop = rgb(0x05070A);
    p.bg = rgb(0x0F131A);
    p.surface = rgb(0x161B24);
    p.raised = rgb(0x1C222D);
    p.sunken = rgb(0x11161E);
    p.hover = rgb(0x1A202A);
    p.text_strong = rgb(0xE8EBF0);
    p.scrim = from_premultiplied(0x000000, 153);
    p.text = rgb(0xE8EBF0);
    p.text_secondary = rgb(0xB3BAC6);
    p.text_muted = rgb(0x8E96A5);
    p.text_faint = rgb(0x5D6574);
    p.on_accent = rgb(0x151A24);
    p.border = rgb(0x262D3A);
    p.divider = rgb(0x1F2530);
    p.border_control = rgb(0x343C4B);
    p.border_strong = rgb(0x424B5C);
    p.accent = rgb(0x2F74F0);
    p.accent_hover = rgb(0x4A87F3);
    p.accent_pressed = rgb(0x2463D6);
    // Becomes (50, 135, 255) at alpha 36; a blue channel equal to the alpha stands for full blue.
    p.accent_soft = from_premultiplied(0x071324, 36);
    p.accent_selection = from_premultiplied(0x0C1D38, 56);
    p.accent_border = from_premultiplied(0x29406C, 115);
    p.accent_text = rgb(0x86B0FF);
    p.success = rgb(0x1E9754);
    p.success_soft = from_premultiplied(0x05180E, 41);
    p.success_border = from_premultiplied(0x0C3C22, 102);
    p.success_text = rgb(0x62D497);
    p.warning = rgb(0xE8A317);
    p.warning_soft = from_premultiplied(0x231803, 38);
    p.warning_border = from_premultiplied(0x5D4109, 102);
    p.warning_text = rgb(0xF2C35B);
    p.danger = rgb(0xE03B3B);
    p.danger_soft = from_premultiplied(0x260606, 46);
    p.danger_border = from_premultiplied(0x5E0F0F, 115);
    p.danger_text = rgb(0xFF8F8F);
    p.neutral_soft = rgb(0x1F2530);
    p.neutral_border = rgb(0x343C4B);
    p.neutral_text = rgb(0xB3BAC6);
    p.folder_top = rgb(0xF6C55A);
    p.folder_bottom = rgb(0xE8A93B);
    p.shadow = from_premultiplied(0x000000, 128);
    // logo() chooses its layer colours by this flag, so it has to agree with the set it belongs
    // to.
    p.is_dark = true;
    return p;
}

}  // namespace

// Divides the alpha back out of each channel. A premultiplied channel should not exceed its alpha;
// a larger one is clamped to 255, which shifts the hue.
Color from_premultiplied(std::uint32_t hex_rgb, std::uint8_t alpha) {
    // Nothing can be recovered at zero alpha, and the division below would be by zero.
    if (alpha == 0) return Color{};
    auto unmul = [alpha](std::uint32_t c) { return round_channel(double(c) * 255.0 / alpha); };
    return Color{unmul((hex_rgb >> 16) & 0xFF), unmul((hex_rgb >> 8) & 0xFF), unmul(hex_rgb & 0xFF),
                 alpha};
}

Color faded(Color c, float f) {
    c.a = round_channel(double(c.a) * double(f));
    return c;
}

// White leaves the artwork's own colours unchanged when used as a tint, so only the alpha acts;
// 0.5 gives 128.
Color opacity(float f) {
    return Color{255, 255, 255, round_channel(double(f) * 255.0)};
}

const Color& Palette::at(std::size_t index) const {
    // The position in this table is the role's index, so reordering it changes what at() returns
    // for a given number. It must also hold kRoles entries: a shorter list would leave null member
    // pointers at its end.
    static constexpr Color Palette::* kRolesInOrder[kRoles] = {
        &Palette::backdrop,       &Palette::bg,               &Palette::surface,
        &Palette::raised,         &Palette::sunken,           &Palette::hover,
        &Palette::text_strong,    &Palette::scrim,            &Palette::text,
        &Palette::text_secondary, &Palette::text_muted,       &Palette::text_faint,
        &Palette::on_accent,      &Palette::border,           &Palette::divider,
        &Palette::border_control, &Palette::border_strong,    &Palette::accent,
        &Palette::accent_hover,   &Palette::accent_pressed,   &Palette::accent_soft,
        &Palette::accent_selection, &Palette::accent_border,  &Palette::accent_text,
        &Palette::success,        &Palette::success_soft,     &Palette::success_border,
        &Palette::success_text,   &Palette::warning,          &Palette::warning_soft,
        &Palette::warning_border, &Palette::warning_text,     &Palette::danger,
        &Palette::danger_soft,    &Palette::danger_border,    &Palette::danger_text,
        &Palette::neutral_soft,   &Palette::neutral_border,   &Palette::neutral_text,
        &Palette::folder_top,     &Palette::folder_bottom,    &Palette::shadow,
    };
    // An index past the end gives the last role instead of reading outside the table.
    return this->*kRolesInOrder[index < kRoles ? index : kRoles - 1];
}

// Function-local statics: each palette is built once, even when first asked
// for from two threads.
const Palette& light_palette() {
    static const Palette p = build_light();
    return p;
}

const Palette& dark_palette() {
    static const Palette p = build_dark();
    return p;
}

// The reference stays valid across a mode change but keeps naming the old set, so ask again after
// set_dark_mode().
const Palette& palette() { return g_dark ? dark_palette() : light_palette(); }

bool dark_mode() { return g_dark; }
void set_dark_mode(bool dark) { g_dark = dark; }

}  // namespace plim::app
