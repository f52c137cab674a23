// The interface's language: chosen in the preferences, in force from the
// next frame on, English unchanged.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "gui/state/actions.hpp"
#include "gui/state/menu_items.hpp"
#include "gui/state/quit_guard.hpp"
#include "harness/app_harness.hpp"
#include "i18n/language.hpp"
#include "i18n/tr.hpp"

namespace plim::app {
namespace {

using testing::AppHarness;

// Items that are not a MenuEntry are skipped. An entry without a shortcut still gets the bar, as
// in "Upload folder…|", so a shortcut that appears or disappears changes the string.
std::vector<std::string> background_labels() {
    std::vector<std::string> out;
    for (const MenuItem& item : background_menu_items())
        if (const auto* e = std::get_if<MenuEntry>(&item)) out.push_back(e->label + "|" + e->shortcut);
    return out;
}

Prefs with_language(std::uint64_t lang) {
    Prefs prefs;
    prefs.lang = lang;
    return prefs;
}

TEST(LanguageSwitch, SavingTheChoiceChangesTheTextsAndEnglishComesBackAsItWas) {
    AppHarness h;
    // The harness must start in English, or the comparisons with the English texts below would
    // mean nothing.
    ASSERT_EQ(i18n::language_in_use(), 0u);
    const std::vector<std::string> english{"Create folder|Ctrl+Shift+N", "Upload files\u2026|Ctrl+U",
                                           "Upload folder\u2026|", "Refresh|Ctrl+R"};
    EXPECT_EQ(background_labels(), english);
    EXPECT_EQ(quit_confirmation_body(1),
              "1 upload is not finished. They will continue the next time you start Morvane Desktop.");
    EXPECT_EQ(quit_confirmation_body(3),
              "3 uploads are not finished. They will continue the next time you start Morvane Desktop.");

    // The save is dispatched first and the texts are read after a frame. The toast that confirms
    // the save is already in the new language.
    h.app->dispatch(act::SavePreferences{with_language(1)});
    h.frame();
    EXPECT_EQ(h.app->toasts.back().text, "Einstellungen gespeichert");
    EXPECT_EQ(background_labels(),
              (std::vector<std::string>{"Ordner erstellen|Strg+Umschalt+N", "Dateien hochladen \u2026|Strg+U",
                                        "Ordner hochladen \u2026|", "Aktualisieren|Strg+R"}));
    ASSERT_EQ(h.saves.size(), 1u);
    EXPECT_EQ(h.saves.back().prefs.lang, 1u);

    h.app->dispatch(act::SavePreferences{with_language(0)});
    h.frame();
    EXPECT_EQ(h.app->toasts.back().text, "Preferences saved");
    EXPECT_EQ(background_labels(), english);
}

// The last digit chooses the form, except that 11 goes with 5 and not with 1: 1 and 21 share a
// form, 2 and 22 another, and 5, 11 and 25 the third.
TEST(LanguageSwitch, RussianPluralsFollowTheCount) {
    i18n::use_language(4);
    struct Case {
        unsigned long n;
        const char* files;
    };
    for (const Case& c : {Case{1, "1 файл"}, Case{2, "2 файла"}, Case{5, "5 файлов"}, Case{11, "11 файлов"},
                          Case{21, "21 файл"}, Case{22, "22 файла"}, Case{25, "25 файлов"}}) {
        SCOPED_TRACE(c.n);
        // The count is passed twice: tr_n uses it to choose the form and format prints it.
        // fmt::runtime is needed because the translated pattern is known only at run time, so it
        // cannot be checked at compile time.
        EXPECT_EQ(fmt::format(fmt::runtime(i18n::tr_n("{} file", "{} files", c.n)), c.n), c.files);
    }
    EXPECT_EQ(quit_confirmation_body(21),
              "21 загрузка не завершена. Они продолжатся при следующем запуске Morvane Desktop.");
    // This ends the Russian part for later tests too. The same count then shows the difference: 21
    // takes the form of 1 in Russian but the plural in English.
    i18n::use_language(0);
    EXPECT_EQ(fmt::format(fmt::runtime(i18n::tr_n("{} file", "{} files", 21)), 21), "21 files");
}

}  // namespace
}  // namespace plim::app
