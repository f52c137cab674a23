#pragma once
// The two palettes (light and dark) of 42 colour roles and the process-wide
// dark flag that picks one of them.

#include <imgui.h>

#include <cstddef>
#include <cstdint>

namespace plim::app {

// 8-bit RGBA with straight (unmultiplied) alpha, which is what the toolkit's
// packed colours and its blending expect.
struct Color {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;

    constexpr ImU32 u32() const { return IM_COL32(r, g, b, a); }
    constexpr operator ImU32() const { return u32(); }  // NOLINT: painter calls take ImU32
    ImVec4 vec4() const { return ImVec4(r / 255.f, g / 255.f, b / 255.f, a / 255.f); }
    constexpr bool operator==(const Color&) const = default;
};

// Opaque colour from 0xRRGGBB.
constexpr Color rgb(std::uint32_t hex) {
    return Color{std::uint8_t(hex >> 16), std::uint8_t(hex >> 8), std::uint8_t(hex), 255};
}

// A colour given premultiplied (each channel already scaled by alpha), turned
// into straight alpha: channel × 255 / alpha, rounded, at most 255.
Color from_premultiplied(std::uint32_t hex_rgb, std::uint8_t alpha);

// The colour with its opacity scaled by `f` (alpha × f, rounded); the same as
// scaling every premultiplied channel.
Color faded(Color c, float f);

// White at opacity `f` (round(f × 255), clamped), the tint for drawing an
// image at partial opacity.
Color opacity(float f);

struct Palette {
    Color backdrop, bg, surface, raised, sunken, hover, text_strong, scrim, text,
        text_secondary, text_muted, text_faint, on_accent, border, divider, border_control,
        border_strong, accent, accent_hover, accent_pressed, accent_soft, accent_selection,
        accent_border, accent_text, success, success_soft, success_border, success_text,
        warning, warning_soft, warning_border, warning_text, danger, danger_soft,
        danger_border, danger_text, neutral_soft, neutral_border, neutral_text, folder_top,
        folder_bottom, shadow;
    bool is_dark = false;

    static constexpr std::size_t kRoles = 42;
    // The role at its table index (0 backdrop … 41 shadow).
    const Color& at(std::size_t index) const;
};

const Palette& light_palette();
const Palette& dark_palette();

// The palette selected by the dark flag.
const Palette& palette();

bool dark_mode();
void set_dark_mode(bool dark);

}  // namespace plim::app
