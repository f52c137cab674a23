/*
 * Checks how a forced choice, a stored preference and the system's answer decide between dark and
 * light, and how that decision reaches the ImGui style. The mode and the system query live outside
 * the fixture and outlast a test, so setup and teardown both reset them. Choosing or syncing
 * settles the mode, and applying writes the matching palette into the context's style.
 */
#include "gui/widgets/palette.hpp"
#include "gui/widgets/theme.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>

namespace plim::app {
namespace {

class ThemeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_ = ImGui::CreateContext();
        set_dark_mode(false);
        set_system_theme_query(nullptr);
    }
    void TearDown() override {
        // The tests' queries capture local variables by reference, and those are gone once the
        // test body returns, so the query has to be dropped here.
        set_system_theme_query(nullptr);
        set_dark_mode(false);
        ImGui::DestroyContext(ctx_);
    }
    ImGuiContext* ctx_ = nullptr;
};

TEST_F(ThemeTest, StartupChoiceOverrideThenPreferenceThenSystem) {
    std::optional<bool> system;
    set_system_theme_query([&] { return system; });
    struct Case {
        std::optional<bool> forced;
        std::uint64_t pref;
        std::optional<bool> system;
        bool dark;
    };
    const Case cases[] = {
        {true, kThemeLight, false, true},      {false, kThemeDark, true, false},
        {std::nullopt, kThemeLight, true, false}, {std::nullopt, kThemeDark, false, true},
        {std::nullopt, kThemeSystem, true, true}, {std::nullopt, kThemeSystem, false, false},
        {std::nullopt, kThemeSystem, std::nullopt, false},  // unknown reads as light
    };
    // Each row leaves its mode set for the next one, and the last row, with no system answer,
    // follows a light one. The query reads `system` through its reference, so assigning it is
    // enough to change the answer.
    for (const auto& c : cases) {
        system = c.system;
        EXPECT_EQ(choose_startup_theme(c.forced, c.pref), c.dark);
        EXPECT_EQ(dark_mode(), c.dark);
    }
}

TEST_F(ThemeTest, NoSystemQueryMeansLight) {
    EXPECT_FALSE(wants_dark(kThemeSystem));
}

TEST_F(ThemeTest, SystemChangeIsPickedUpOnlyBySync) {
    bool system_dark = false;
    set_system_theme_query([&] { return std::optional<bool>(system_dark); });
    choose_startup_theme(std::nullopt, kThemeSystem);
    apply_theme(ctx_);
    system_dark = true;
    EXPECT_FALSE(dark_mode());  // nothing polls the system
    EXPECT_TRUE(sync_theme(ctx_, kThemeSystem));
    EXPECT_TRUE(dark_mode());
    EXPECT_FALSE(sync_theme(ctx_, kThemeSystem));  // no change, nothing applied
    // The system still answers dark here, so the change to light comes from the preference alone.
    EXPECT_TRUE(sync_theme(ctx_, kThemeLight));
    EXPECT_FALSE(dark_mode());
}

TEST_F(ThemeTest, ApplyInstallsPaletteAndStyle) {
    set_dark_mode(true);
    apply_theme(ctx_);
    const ImGuiStyle& st = ImGui::GetStyle();
    const Palette& d = dark_palette();
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(st.Colors[ImGuiCol_Text]), d.text.u32());
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(st.Colors[ImGuiCol_WindowBg]), d.surface.u32());
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(st.Colors[ImGuiCol_FrameBg]), d.sunken.u32());
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(st.Colors[ImGuiCol_TextSelectedBg]),
              d.accent_selection.u32());
    EXPECT_EQ(st.ItemSpacing.x, 0.0f);
    EXPECT_EQ(st.ItemSpacing.y, 0.0f);
    EXPECT_EQ(st.ScrollbarSize, 6.0f);
    EXPECT_EQ(st.GrabMinSize, 12.0f);

    set_dark_mode(false);
    // A second apply on the same style must overwrite the dark colours left by the first.
    apply_theme(ctx_);
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[ImGuiCol_WindowBg]),
              light_palette().surface.u32());
}

}  // namespace
}  // namespace plim::app
