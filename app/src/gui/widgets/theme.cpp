/*
 * Resolves the theme preference to dark or light, writes the palette into an ImGui style and wraps
 * child windows whose scroll bars react to the pointer. The installed query is consulted when the
 * preference names neither theme. At start-up choose_startup_theme() only sets the dark flag, so
 * apply_theme() has to follow; later sync_theme() does both when the answer changes. The scroll
 * area pair hands its pointer state from one frame to the next through the parent window's
 * storage.
 */
#include "gui/widgets/theme.hpp"

#include "gui/widgets/palette.hpp"

#include <imgui_internal.h>

#include <utility>

namespace plim::app {
namespace {

SystemThemeQuery& system_query() {
    static SystemThemeQuery query;
    return query;
}

ImVec4 fg_at(float opacity) { return faded(palette().text, opacity).vec4(); }

}  // namespace

void set_system_theme_query(SystemThemeQuery query) { system_query() = std::move(query); }

bool wants_dark(std::uint64_t theme_pref) {
    if (theme_pref == kThemeLight) return false;
    if (theme_pref == kThemeDark) return true;
    // Any preference other than 1 or 2 gets here, so a stray 7 acts like 0. Calling an empty
    // std::function would throw, hence the test before the call.
    const auto& query = system_query();
    const std::optional<bool> system = query ? query() : std::nullopt;
    return system.value_or(false);
}

bool choose_startup_theme(std::optional<bool> forced_dark, std::uint64_t theme_pref) {
    const bool dark = forced_dark ? *forced_dark : wants_dark(theme_pref);
    set_dark_mode(dark);
    return dark;
}

void apply_theme(ImGuiContext* ctx) {
    const Palette& p = palette();
    ImGuiStyle& style = ctx->Style;
    // The stock colours overwrite the whole table, so they go first and the entries below replace
    // some of them.
    if (p.is_dark) {
        ImGui::StyleColorsDark(&style);
    } else {
        ImGui::StyleColorsLight(&style);
    }
    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = p.text.vec4();
    c[ImGuiCol_WindowBg] = p.surface.vec4();
    c[ImGuiCol_ChildBg] = p.surface.vec4();
    c[ImGuiCol_FrameBg] = p.sunken.vec4();
    c[ImGuiCol_TextSelectedBg] = p.accent_selection.vec4();
    c[ImGuiCol_NavHighlight] = p.accent.vec4();
    // Scroll bars in the foreground colour; begin_scroll_area() fades them
    // by pointer state, plain windows show the hovered look.
    c[ImGuiCol_ScrollbarBg] = faded(p.sunken, 0.4f).vec4();
    c[ImGuiCol_ScrollbarGrab] = fg_at(0.6f);
    c[ImGuiCol_ScrollbarGrabHovered] = fg_at(0.6f);
    c[ImGuiCol_ScrollbarGrabActive] = fg_at(1.0f);

    // Every gap in the panes is explicit.
    style.ItemSpacing = ImVec2(0, 0);
    style.ScrollbarSize = 6.0f;
    style.ScrollbarRounding = 3.0f;
    style.GrabMinSize = 12.0f;
    style.WindowBorderSize = 0.0f;
    style.ChildBorderSize = 0.0f;
}

bool sync_theme(ImGuiContext* ctx, std::uint64_t theme_pref) {
    const bool dark = wants_dark(theme_pref);
    if (dark == dark_mode()) return false;
    // The flag is set first because apply_theme() reads palette().
    set_dark_mode(dark);
    apply_theme(ctx);
    return true;
}

bool begin_scroll_area(const char* id, ImVec2 size, ImGuiWindowFlags flags) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID(id);
    // State of the previous frame: 0 rest, 1 pointer over the area, 2 dragging.
    const int state = storage->GetInt(key, 0);
    static constexpr float kTrack[] = {0.0f, 0.4f, 0.7f};
    static constexpr float kHandle[] = {0.0f, 0.6f, 1.0f};
    // The track is the sunken fill, the handle the foreground colour.
    ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, faded(palette().sunken, kTrack[state]).vec4());
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, fg_at(kHandle[state]));
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabHovered, fg_at(state == 2 ? 1.0f : 0.6f));
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabActive, fg_at(1.0f));
    const bool open = ImGui::BeginChild(id, size, false, flags);
    // BeginChild() draws the bars itself, so the colours must be pushed before it and can be
    // dropped before the content starts.
    ImGui::PopStyleColor(4);
    return open;
}

void end_scroll_area() {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Both tests look at the child window, so they run before EndChild(), while SetInt() runs
    // after it to reach the parent's storage. A drag outranks hovering, so the handle stays full
    // when the pointer leaves the area.
    const bool dragging = ImGui::GetActiveID() == ImGui::GetWindowScrollbarID(window, ImGuiAxis_Y) ||
                          ImGui::GetActiveID() == ImGui::GetWindowScrollbarID(window, ImGuiAxis_X);
    const bool hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows |
                                                ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    const ImGuiID key = window->ChildId;  // the id begin_scroll_area() read
    ImGui::EndChild();
    ImGui::GetStateStorage()->SetInt(key, dragging ? 2 : hovered ? 1 : 0);
}

}  // namespace plim::app
