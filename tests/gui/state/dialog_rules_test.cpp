// The dialogs' rules that need no drawing: wrapping, the update check, sign-in
// validation and the preferences' enabling rules.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/state/about_info.hpp"
#include "gui/state/sign_in_rules.hpp"
#include "gui/state/word_wrap.hpp"
#include "gui/state/prefs_rules.hpp"
#include "harness/app_harness.hpp"

namespace plim::app {
namespace {

using namespace std::chrono_literals;
using testing::AppHarness;

// One unit per byte: widths are easy to reason about.
float bytes_wide(std::string_view s) {
    return static_cast<float>(s.size());
}

// A width is inclusive: "one two" measures 7 and fits in 7, while at 6 it breaks before "two".
// Tabs and newlines count as blanks, and a text without words gives an empty list, not one empty
// line.
TEST(WordWrap, BreaksOnlyBetweenWords) {
    struct Case {
        const char* text;
        float width;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"one two three", 100, {"one two three"}},
        {"one two three", 7, {"one two", "three"}},  // "one two" is exactly 7
        {"one two three", 6, {"one", "two", "three"}},
        {"  one   two  ", 7, {"one two"}},                 // runs of blanks are one break
        {"unbreakable word", 4, {"unbreakable", "word"}},  // a long word keeps its line
        {"a\tb\nc", 3, {"a b", "c"}},
        {"", 10, {}},
        {"   ", 10, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(wrap_words(c.text, c.width, bytes_wide), c.lines);
    }
}

TEST(WordWrap, TheRemovalBodyNeverSplitsAWord) {
    const std::string body = "This permanently deletes them from your account. It can't be undone.";
    auto lines = wrap_words(body, 30, bytes_wide);
    // The body is 68 bytes long, so a limit of 30 must give several lines. The first is "This
    // permanently deletes them" at 29 bytes, since adding " from" would make 34.
    ASSERT_GT(lines.size(), 1u);
    std::string joined;
    for (const auto& line : lines) {
        EXPECT_LE(line.size(), 30u);
        // The body has single spaces only, so joining with one space restores it exactly unless a
        // word was split, lost or moved.
        joined += (joined.empty() ? "" : " ") + line;
    }
    EXPECT_EQ(joined, body);
}

// The time is passed in, so the test steps through the period without waiting. The click at t0
// alone would end the check at t0 + 1100 ms; the one at t0 + 500 ms moves the end to t0 + 1600 ms.
// The check still runs at 1500 ms and is over at exactly 1600 ms, so the end lies outside the
// period.
TEST(AboutDialog, UpdateCheckRunsForOnePointOneSecondsFromTheLastClick) {
    AboutDialog about;
    const UiClock::time_point t0{10s};
    auto label = [&](UiClock::time_point at) {
        return std::string(update_check_view(about, at).label);
    };
    EXPECT_EQ(label(t0), "Check for updates");
    EXPECT_TRUE(update_check_view(about, t0).enabled);

    start_update_check(about, t0);
    EXPECT_EQ(label(t0 + 1099ms), "Checking\xE2\x80\xA6");
    EXPECT_FALSE(update_check_view(about, t0).enabled);
    EXPECT_TRUE(update_check_view(about, t0).running);

    start_update_check(about, t0 + 500ms);  // restarts the period
    EXPECT_EQ(label(t0 + 1500ms), "Checking\xE2\x80\xA6");
    EXPECT_EQ(label(t0 + 1600ms), "You're up to date");
    EXPECT_EQ(update_check_view(about, t0 + 1600ms).icon, std::string("check"));
    EXPECT_TRUE(update_check_view(about, t0 + 1600ms).enabled);
    EXPECT_FALSE(update_check_view(about, t0 + 1600ms).running);
}

TEST(AboutDialog, ServerIsTheActiveAccountsOrADash) {
    AppHarness h;
    EXPECT_EQ(about_server_text(*h.app), "\xE2\x80\x94");
    h.app->config.accounts = {{"one.example", "a", "s"}, {"two.example", "b", "t"}};
    // An index counted from 0: 1 picks the second account, and 2, equal to the list's size, picks
    // none.
    h.app->config.active = 1;
    EXPECT_EQ(about_server_text(*h.app), "two.example");
    h.app->config.active = 2;  // past the list: no active account
    EXPECT_EQ(about_server_text(*h.app), "\xE2\x80\x94");
    EXPECT_TRUE(about_build_text().starts_with("0.1.7 \xC2\xB7 "));
}

TEST(SignInRules, ValidationMessagesAndWhatIsSent) {
    struct Case {
        const char* name;
        SignInForm form;
        std::string error;  // empty: the command below is sent
        // With a key, the key itself travels in password and login stays empty; the "pw" typed in
        // that row is ignored.
        cmd::SignIn sent;
    };
    const Case cases[] = {
        {"blank server and credentials",
         {" \t ", "", "", "", {}, false, false},
         "Enter the server address.",
         {}},
        {"scheme only",
         {"https://", "u", "p", "", {}, false, false},
         "Enter the server address.",
         {}},
        {"user of spaces",
         {"site.example", "   ", "pw", "", {}, false, false},
         "Enter your credentials.",
         {}},
        {"no password",
         {"site.example", "user", "", "", {}, false, false},
         "Enter your credentials.",
         {}},
        {"key of spaces",
         {"site.example", "", "", "   ", {}, true, false},
         "Enter your credentials.",
         {}},
        {"password of spaces is sent as typed",
         {"  https://site.example/path?q=1#x ", "  user  ", "   ", "", {}, false, false},
         "",
         {false, "site.example", "user", "   "}},
        {"key trimmed, no login needed, plain HTTP kept with its port",
         {"http://site.example:8080/", "", "pw", "  0123456789abcdef  ", {}, true, false},
         "",
         {true, "http://site.example:8080", "", "0123456789abcdef"}},
        {"a capitalised plain-HTTP scheme",
         {" HTTP://Site.example/x", "user", "pw", "", {}, false, false},
         "",
         {false, "http://Site.example", "user", "pw"}},
        {"a capitalised HTTPS scheme stays implicit",
         {"HTTPS://site.example", "user", "pw", "", {}, false, false},
         "",
         {false, "site.example", "user", "pw"}},
        {"plain HTTP without a host",
         {"http:// /", "user", "pw", "", {}, false, false},
         "Enter the server address.",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto command = sign_in_command(c.form);
        if (!c.error.empty()) {
            // ASSERT rather than EXPECT: the next line may read error() only if the result holds
            // no command, so the test has to stop here otherwise.
            ASSERT_FALSE(command);
            EXPECT_EQ(command.error(), c.error);
            continue;
        }
        ASSERT_TRUE(command) << command.error();
        EXPECT_EQ(command->use_key, c.sent.use_key);
        EXPECT_EQ(command->host, c.sent.host);
        EXPECT_EQ(command->login, c.sent.login);
        EXPECT_EQ(command->password, c.sent.password);
    }
}

TEST(SignInRules, SubmitSetsBusyAndDoesNothingWhileBusy) {
    AppHarness h;
    SignInForm form{"site.example", "user", "pw", "", std::string("old error"), false, false};
    submit_sign_in(*h.app, form);
    EXPECT_TRUE(form.busy);
    EXPECT_FALSE(form.error);
    ASSERT_EQ(h.take_commands().size(), 1u);

    // busy is still set from the first submit and take_commands has emptied the list, so a command
    // found now could only come from this call.
    submit_sign_in(*h.app, form);  // a second Enter while connecting
    EXPECT_TRUE(h.take_commands().empty());

    SignInForm blank;
    submit_sign_in(*h.app, blank);
    EXPECT_FALSE(blank.busy);
    EXPECT_EQ(blank.error, "Enter the server address.");
    EXPECT_TRUE(server_field_in_error(blank));
    EXPECT_TRUE(h.take_commands().empty());
    // error still holds the server message after this line. The mark goes away because the field
    // now has text, so the rule depends on more than the stored error.
    blank.server = "site.example";
    EXPECT_FALSE(server_field_in_error(blank));
}

// Password and key are empty in each row. Without a key the order is server, user, password; with
// one the user is skipped, so "s.example" with no user gives "key" instead of "usr".
TEST(SignInRules, TheFirstEmptyFieldTakesTheFocusAndAnExpiredSessionHasItsTitle) {
    struct Case {
        std::string server, user;
        bool use_key;
        std::string focus;
    };
    const Case cases[] = {
        {"", "", false, "srv"},          {"", "bob", false, "srv"},
        {"s.example", "", false, "usr"}, {"s.example", "bob", false, "pwd"},
        {"s.example", "", true, "key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server + "/" + c.user);
        SignInForm form;
        form.server = c.server;
        form.user = c.user;
        form.use_key = c.use_key;
        EXPECT_EQ(first_focus_field(form), c.focus);
    }
    SignInForm form;
    EXPECT_STREQ(sign_in_title(form), "Add account");
    form.again = true;
    EXPECT_STREQ(sign_in_title(form), "Sign in again");
}

// The scheme counts only at the start of the text, after leading blanks and in either letter case.
// A bare host gives no warning, as sign-in takes it for HTTPS.
TEST(SignInRules, OnlyAPlainHttpAddressIsWarnedAbout) {
    EXPECT_TRUE(plain_http("http://127.0.0.1:8080"));
    EXPECT_TRUE(plain_http("  Http://site.example"));
    EXPECT_FALSE(plain_http("https://site.example"));
    EXPECT_FALSE(plain_http("site.example"));
    EXPECT_FALSE(plain_http("site.example/http://"));
}

// The address is rebuilt from scheme, host and port, so the typed path "/x" is gone before the
// query is added. A missing host or a blank inside it gives nullopt, leaving nothing to open.
TEST(SignInRules, AccountPageOpensOnlyAsAWebAddress) {
    EXPECT_EQ(account_page_address(" https://site.example/x "),
              "https://site.example/?op=my_account");
    EXPECT_EQ(account_page_address("http://127.0.0.1:8080/"),
              "http://127.0.0.1:8080/?op=my_account");
    EXPECT_EQ(account_page_address(""), std::nullopt);
    EXPECT_EQ(account_page_address("http://"), std::nullopt);
    EXPECT_EQ(account_page_address("bad host"), std::nullopt);  // a blank inside
}

TEST(PrefsRules, SaveAndRestoreAreEnabledOnlyWhenTheyChangeSomething) {
    Prefs in_force;
    // The theme now differs from its default, so an equal copy has nothing to save but something
    // to restore.
    in_force.theme = 2;
    Prefs copy = in_force;
    EXPECT_FALSE(can_save(copy, in_force));
    EXPECT_TRUE(can_restore_defaults(copy));
    // The port counts as a change even though the proxy kind in force, the default 1, does not use
    // it.
    copy.proxy_port = "8080";
    EXPECT_TRUE(can_save(copy, in_force));
    copy = Prefs{};
    EXPECT_FALSE(can_restore_defaults(copy));
    EXPECT_TRUE(can_save(copy, in_force));
    // The defaults are the restore list.
    EXPECT_EQ(copy.speed_kbs, "500");
    EXPECT_EQ(copy.parallel, 2u);
    EXPECT_EQ(copy.proxy, 1u);
    EXPECT_TRUE(copy.startup && copy.tray && copy.notify && copy.copy_link && copy.retry);
    EXPECT_FALSE(copy.sidebar || copy.limit || copy.make_public);
}

// The upper bound is 999999999; one more is refused. Leading zeros pass if another digit is not
// zero, and nothing is trimmed, so " 500" fails.
TEST(PrefsRules, TheSpeedLimitIsAPositiveWholeNumber) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"500", true}, {"1", true},    {"007", true},         {"999999999", true},
        {"", false},   {"0", false},   {"000", false},        {"abc", false},
        {"1.5", false}, {" 500", false}, {"-5", false},       {"1000000000", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(speed_text_valid(c.text), c.valid);
    }
    Prefs prefs;
    prefs.speed_kbs = "abc";
    EXPECT_FALSE(speed_field_in_error(prefs));  // the limit is off: nothing to show
    prefs.limit = true;
    EXPECT_TRUE(speed_field_in_error(prefs));
    Prefs in_force;
    // prefs differs from in_force in two fields, so only the bad speed text can keep saving off.
    EXPECT_FALSE(can_save(prefs, in_force));
}

// The last argument is an index into the option list. Four of the fields store it as it is, while
// the parallel count is one higher: index 2 becomes 3. An unknown id returns false, and the checks
// after it show that these five fields kept their picks.
TEST(PrefsRules, APickedOptionGoesToItsField) {
    Prefs prefs;
    EXPECT_TRUE(apply_pref_choice(prefs, "sel_theme", 2));
    EXPECT_TRUE(apply_pref_choice(prefs, "sel_lang", 4));
    EXPECT_TRUE(apply_pref_choice(prefs, "sel_to", 1));
    EXPECT_TRUE(apply_pref_choice(prefs, "sel_par", 2));
    EXPECT_TRUE(apply_pref_choice(prefs, "sel_proxy", 3));
    EXPECT_FALSE(apply_pref_choice(prefs, "sel_other", 1));
    EXPECT_EQ(prefs.theme, 2u);
    EXPECT_EQ(prefs.lang, 4u);
    EXPECT_EQ(prefs.upload_to, 1u);
    EXPECT_EQ(prefs.parallel, 3u);  // the option's number, not its index
    EXPECT_EQ(prefs.proxy, 3u);
}

TEST(PrefsRules, CaptionsOfStoredValues) {
    EXPECT_EQ(option_caption(theme_options(), 2), "Dark");
    EXPECT_EQ(option_caption(proxy_options(), 9), "SOCKS5");  // past the list: the last
    EXPECT_EQ(option_caption(language_options(), 2), "Espa\xC3\xB1ol");
    EXPECT_EQ(parallel_caption(7), "7");
    EXPECT_EQ(upload_to_options().size(), 3u);
    EXPECT_EQ(parallel_options().size(), 5u);
}

// The host is filled in and the port is out of range throughout, so the kind alone decides: 0 and
// 1 ignore the port, while 2, 3 and 4 report it.
TEST(PrefsRules, ProxyFieldsAndWarnings) {
    Prefs p;
    p.proxy_host = "proxy.lan";
    p.proxy_port = "99999";
    const std::pair<std::uint64_t, bool> kinds[] = {
        {0, false}, {1, false}, {2, true}, {3, true}, {4, true}};
    for (auto [kind, shown] : kinds) {
        SCOPED_TRACE(kind);
        p.proxy = kind;
        EXPECT_EQ(shows_proxy_fields(p), shown);
        // Only a kind that uses the fields warns about them.
        EXPECT_EQ(proxy_warning(p).has_value(), shown);
    }
    p.proxy = 2;
    EXPECT_EQ(proxy_warning(p), "Proxy not used: the port must be a number from 1 to 65535");
    p.proxy_port = "3128";
    EXPECT_EQ(proxy_warning(p), std::nullopt);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(proxy_choice(p), (api::ProxyChoice{2, "proxy.lan", "3128"}));
}

}  // namespace
}  // namespace plim::app
