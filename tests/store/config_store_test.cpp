// config.toml: reading, writing, location, and sealed tokens without a
// Secret Service (this executable runs with no reachable D-Bus session).

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <toml++/toml.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "store/store.hpp"
#include "store_test_util.hpp"

namespace plim::app {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScratchDir;
using test::write_file;
using ::testing::HasSubstr;
using ::testing::Not;

// This executable checks a machine without a Secret Service. Point the session
// bus nowhere before anything connects, also when started by hand in a desktop
// session (and so never touch that session's keyring).
[[maybe_unused]] const bool no_session_bus = [] {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/plim-test-no-bus", 1);
    // The value itself is unimportant: initialising a namespace-scope constant is what gets the
    // setenv run during start-up, ahead of every test body in this file.
    return true;
}();

// GoogleTest builds a fresh fixture for each test, so no config file or key file carries over from
// one test to the next. The paths below are only computed; nothing here creates the directories,
// which lets tests start from a machine where plim never ran.
class ConfigStore : public ::testing::Test {
protected:
    // Has to stay the first member: the initialisers below run in declaration order and read
    // scratch.path().
    ScratchDir scratch;
    fs::path dir = scratch.path() / "config" / "MorvaneDesktop";
    fs::path data = scratch.path() / "data" / "MorvaneDesktop";
    fs::path file = dir / "config.toml";

    // Returns a new object on each call, so a test can change one field for a single load or save
    // without affecting the others. Both directories are redirected; leaving out secrets.data_dir
    // would put token.key outside the scratch directory.
    StoreOptions options() const {
        StoreOptions o;
        o.dir = dir;
        o.secrets.data_dir = data;
        return o;
    }
    // Replaces whatever the file held before, then reads it through the real load, so one test can
    // run many texts in a row. The first call in a test usually finds no config directory and
    // relies on write_file to make it.
    Config load_text(const std::string& text) {
        write_file(file, text);
        return load(options());
    }
};

// Files a save left next to config.toml.
std::vector<fs::path> temporary_files(const fs::path& dir) {
    // The directory has to exist, since directory_iterator throws otherwise. The iteration order
    // is unspecified, hence the sort, which lets two listings be compared as vectors.
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // A prefix match, so it takes in random-suffix names as well as config.toml.tmp and
        // config.toml.unreadable. An empty result therefore means config.toml stands alone among
        // names of that kind.
        if (name != "config.toml" && name.starts_with("config.toml")) found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Values picked to be hard on the writer: a user name with quotes, a backslash, a newline and a
// non-ASCII letter, an account with no session, a speed text with a space, and 0.1 and 1e-3, which
// have no exact binary form and compare equal after loading only if enough digits are written. The
// window place fields keep their defaults.
Config full_config() {
    Config c;
    c.accounts = {
        {"files.example.test", "alice", "tok-alice-0123456789abcdef"},
        {"https://other.example.test:8443", "api_AbCd", ""},
        {"quoted.example.test", "bob \"the\" \\ user\n\u00e9", "tok-bob-fedcba9876543210"}};
    c.active = 2;
    Prefs& p = c.prefs;
    p.startup = false;
    p.tray = false;
    p.notify = false;
    p.theme = 2;
    p.lang = 5;
    p.sidebar = true;
    p.upload_to = 2;
    p.parallel = 7;
    p.limit = true;
    p.speed_kbs = "12 5";
    p.make_public = true;
    p.copy_link = false;
    p.retry = false;
    p.proxy = 3;
    p.proxy_host = "proxy.local";
    p.proxy_port = "1080";
    c.window = std::array<double, 2>{1280.5, 0.1};
    c.transfers_h = 212.25;
    c.tree_w = 1e-3;
    return c;
}

// ---- reading --------------------------------------------------------------

TEST_F(ConfigStore, LoadsEdgeCasesOfTheFile) {
    // The expected result for each refused file. Refusal covers the whole file, not just the bad
    // key: "account without user" has a complete first account, yet the result has no accounts at
    // all.
    const Config defaults;
    // Starts from the defaults and applies one change, so each case states only what its text sets
    // and also checks that every other field kept its default.
    auto with = [](auto change) {
        Config c;
        change(c);
        return c;
    };
    struct Case {
        const char* name;
        std::string text;
        Config expected;
    };
    const std::vector<Case> cases = {
        {"prefs alone", "[prefs]\nparallel = 4\n", with([](Config& c) { c.prefs.parallel = 4; })},
        {"limit as a string",
         "[[accounts]]\nhost = \"h\"\nuser = \"u\"\n[prefs]\nlimit = \"yes\"\n", defaults},
        {"account without session", "[[accounts]]\nhost = \"h\"\nuser = \"u\"\n",
         with([](Config& c) {
             // A session may be left out and then reads as empty, while host and user are both
             // required, as the two cases after this one show.
             c.accounts = {{"h", "u", ""}};
         })},
        {"account without user",
         "[[accounts]]\nhost = \"h\"\nuser = \"u\"\n[[accounts]]\nhost = \"h2\"\n", defaults},
        {"account without host", "[[accounts]]\nuser = \"u\"\n", defaults},
        {"active beyond the accounts",
         "active = 5\n[[accounts]]\nhost = \"a\"\nuser = \"1\"\n[[accounts]]\nhost = \"b\"\nuser = "
         "\"2\"\n",
         with([](Config& c) {
             // The index is kept as written and not clamped to the two accounts, so code that uses
             // active to pick an account has to check the range itself.
             c.active = 5;
             c.accounts = {{"a", "1", ""}, {"b", "2", ""}};
         })},
        {"unknown keys", "colour = \"red\"\n[prefs]\ntheme = 1\nzoom = 3\n[extra]\na = 1\n",
         with([](Config& c) { c.prefs.theme = 1; })},
        {"floats from integers", "window = [800, 600]\ntree_w = 180\n", with([](Config& c) {
             // Whole numbers are accepted where a double belongs, so 800 reads as 800.0. The
             // reverse does not hold: "active = 1.0" further down refuses the file.
             c.window = std::array<double, 2>{800, 600};
             c.tree_w = 180;
         })},
        {"inline account tables", "accounts = [{host = \"h\", user = \"u\", session = \"s\"}]\n",
         with([](Config& c) {
             c.accounts = {{"h", "u", "s"}};
         })},
        {"largest integer", "active = 9223372036854775807\n",
         with([](Config& c) { c.active = 9223372036854775807ull; })},
        {"empty file", "", defaults},
        {"not TOML", "[prefs\nparallel = 4\n", defaults},
        {"duplicate key", "[prefs]\nparallel = 4\nparallel = 3\n", defaults},
        {"duplicate table", "[prefs]\nparallel = 4\n[prefs]\ntheme = 1\n", defaults},
        {"negative integer", "[prefs]\nparallel = 3\ntheme = -1\n", defaults},
        {"integer beyond 64 bits", "[prefs]\nparallel = 3\nlang = 18446744073709551616\n",
         defaults},
        {"integer where a bool belongs", "[prefs]\nparallel = 3\nretry = 1\n", defaults},
        {"float where an integer belongs", "active = 1.0\n", defaults},
        {"window of three", "window = [1, 2, 3]\n", defaults},
        {"window of strings", "window = [\"1\", \"2\"]\n", defaults},
        {"prefs not a table", "prefs = 3\n", defaults},
        {"accounts not an array", "[accounts]\nhost = \"h\"\nuser = \"u\"\n", defaults},
        {"host not a string", "[[accounts]]\nhost = 1\nuser = \"u\"\n", defaults},
        {"invalid UTF-8", "[prefs]\nspeed_kbs = \"\xff\xfe\"\n", defaults},
    };
    for (const Case& c : cases) {
        // All cases fail on the same source line, so the trace is what tells which text was at
        // fault.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load_text(c.text), c.expected);
    }
}

// Three stages on one path, each built from the one before, so their order matters. In the last
// one config.toml is itself a directory. Each ends in plain defaults rather than an exception.
TEST_F(ConfigStore, MissingFileOrDirectoryGivesDefaults) {
    EXPECT_EQ(load(options()), Config{});  // no directory
    fs::create_directories(dir);
    EXPECT_EQ(load(options()), Config{});  // no file
    fs::create_directories(file);          // something unreadable as a file
    EXPECT_EQ(load(options()), Config{});
}

// ---- writing --------------------------------------------------------------

TEST_F(ConfigStore, KeepsTheWindowPlaceBesideItsSizeAndDropsADamagedOne) {
    Config placed = full_config();
    // A negative coordinate is a legal place and has to survive the round trip unchanged.
    placed.window_pos = std::array<double, 2>{-40, 25};
    placed.window_max = true;
    placed.window_screens = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    save(placed, options());
    EXPECT_EQ(load(options()), placed);
    EXPECT_THAT(read_file(file), HasSubstr("window = ["));

    // A broken place costs only the place, not the accounts or the size.
    const Config loaded = load_text(
        "active = 0\nwindow = [900.0, 600.0]\nwindow_pos = \"left\"\nwindow_max = 3\n"
        "window_screens = [[0, 0, 1920], [0, 0, 10, 10]]\n");
    // The place keys are more lenient than the rest of the file, where one wrong type gives the
    // defaults for everything. Here window_pos is a string and window_max a number, yet the size
    // next to them is still read.
    EXPECT_EQ(loaded.window, (std::array<double, 2>{900, 600}));
    EXPECT_EQ(loaded.window_pos, std::nullopt);
    EXPECT_FALSE(loaded.window_max);
    // The list is taken whole or not at all: the first row has three numbers instead of four, and
    // that also drops the well-formed second row.
    EXPECT_TRUE(loaded.window_screens.empty());
}

TEST_F(ConfigStore, RoundTripsEveryKeyInTheDocumentedOrder) {
    const Config original = full_config();
    save(original, options());
    EXPECT_EQ(load(options()), original);

    const std::string text = read_file(file);
    // Only the owner may read or write the file, since it holds the account names and sealed
    // sessions.
    EXPECT_EQ(test::mode_of(file), 0600u);
    EXPECT_EQ(temporary_files(dir), std::vector<fs::path>{});
    EXPECT_NO_THROW(toml::parse(text));

    // Every key is there, in the order of its table.
    const std::vector<std::string> order = {
        "active =",    "window =",   "transfers_h =", "tree_w =",     "[[accounts]]",
        "host =",      "user =",     "session =",     "[prefs]",      "startup =",
        "tray =",      "notify =",   "theme =",       "lang =",       "sidebar =",
        "upload_to =", "parallel =", "limit =",       "speed_kbs =",  "make_public =",
        "copy_link =", "retry =",    "proxy =",       "proxy_host =", "proxy_port ="};
    // The added newline lets the first line match too, because each key is searched for together
    // with the newline before it. Without that anchor "host =" would also be found inside
    // "proxy_host =".
    const std::string lines = "\n" + text;
    std::size_t at = 0;
    for (const std::string& key : order) {
        const std::size_t found = lines.find("\n" + key, at);
        ASSERT_NE(found, std::string::npos) << key << " missing or out of order in\n" << text;
        // Each search starts after the previous match, so a key that stands earlier in the file
        // than its predecessor in the list is reported just like an absent one.
        at = found + 1;
    }
}

// Values that are not set are left out instead of being written as some placeholder, while an
// empty account list is still written. The bare word "window" also rules out window_pos,
// window_max and window_screens.
TEST_F(ConfigStore, DefaultsSaveOnlyThePresentKeys) {
    save(Config{}, options());
    const std::string text = read_file(file);
    EXPECT_THAT(text, HasSubstr("accounts = []"));
    EXPECT_THAT(text, Not(HasSubstr("window")));
    EXPECT_THAT(text, Not(HasSubstr("transfers_h")));
    EXPECT_THAT(text, Not(HasSubstr("tree_w")));
    EXPECT_EQ(load(options()), Config{});
}

// Config has no field for an unknown key, and save writes the text anew from Config instead of
// editing the old file, so anything load skipped is gone afterwards.
TEST_F(ConfigStore, UnknownKeyIsDroppedAtTheNextSave) {
    const Config loaded = load_text("colour = \"red\"\n[prefs]\nparallel = 4\nzoom = 3\n");
    ASSERT_EQ(loaded.prefs.parallel, 4u);
    save(loaded, options());
    const std::string text = read_file(file);
    EXPECT_THAT(text, Not(HasSubstr("colour")));
    EXPECT_THAT(text, Not(HasSubstr("zoom")));
    EXPECT_EQ(load(options()), loaded);
}

// TOML integers are signed 64-bit, so 18446744073709551615 is lowered to 9223372036854775807 on
// saving. A plain conversion would give -1, and load refuses a file with a negative integer there,
// which would cost every other setting as well.
TEST_F(ConfigStore, IntegersBeyondWhatTomlHoldsAreSavedAsTheLargestItHolds) {
    Config c;
    c.prefs.parallel = UINT64_MAX;
    save(c, options());
    EXPECT_EQ(load(options()).prefs.parallel, 9223372036854775807ull);
}

TEST_F(ConfigStore, DirectoryThatCannotBeCreatedLogsTheSystemMessage) {
    write_file(scratch.path() / "plain-file", "x");
    StoreOptions o = options();
    // A path that leads through a regular file cannot be created by any user, root included, and
    // fails with ENOTDIR.
    o.dir = scratch.path() / "plain-file" / "MorvaneDesktop";
    test::LogCapture log("plim_desktop::store");
    save(full_config(), o);

    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, spdlog::level::warn);
    EXPECT_THAT(entries[0].text, ::testing::StartsWith("cannot save config: "));
    // The message is looked up at run time, so the test does not depend on the wording of one C
    // library.
    EXPECT_THAT(entries[0].text, HasSubstr(std::generic_category().message(ENOTDIR)));
    // Fixes the order inside save: the config directory comes first, sealing after it. full_config
    // has two sessions to seal, so the other order would have created the data directory and its
    // key file.
    EXPECT_FALSE(fs::exists(data)) << "nothing sealed for a save that cannot happen";
}

// full_config carries tokens, so this also shows that falling back from the Secret Service to the
// key file is normal operation and not worth a warning.
TEST_F(ConfigStore, SuccessfulSaveLogsNothing) {
    test::LogCapture log("plim_desktop::store");
    save(full_config(), options());
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(ConfigStore, OldTemporaryFileDoesNotStopASave) {
    // Longer than needed and, after the next line, open to everyone: if a save wrote into this
    // file without truncating it, the old tail would follow the new text, and its mode would pass
    // to config.toml through the rename.
    write_file(dir / "config.toml.tmp", "stale half-written text that is much longer than needed");
    fs::permissions(dir / "config.toml.tmp", fs::perms::all);
    save(full_config(), options());
    EXPECT_EQ(load(options()), full_config());
    EXPECT_EQ(test::mode_of(file), 0600u);
}

// A save whose text load would refuse writes nothing: the file in place keeps
// every account instead of being replaced by one that reads as the defaults.
TEST_F(ConfigStore, SaveNeverWritesAFileItsReaderWouldRefuse) {
    Config good = full_config();
    save(good, options());
    const std::string before = read_file(file);

    Config huge = good;
    // 800,000 bytes are still below the limit of 1,048,576. Sealing turns the token into base64,
    // which grows it by a third to about 1,066,700, so the size has to be checked on the finished
    // text and not on the settings going in.
    huge.accounts[0].session = std::string(800 * 1000, 's');
    test::LogCapture log("plim_desktop::store");
    save(huge, options());
    // Compared as text and not only through load, because sealing uses a fresh nonce: a rewrite of
    // the same settings would show up here as a difference.
    EXPECT_EQ(read_file(file), before);
    EXPECT_EQ(load(options()), good);
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_THAT(entries[0].text, HasSubstr("the settings would be larger than 1048576 bytes"));
    EXPECT_EQ(temporary_files(dir), std::vector<fs::path>{});
}

// A file load could not read gave the defaults; before a save replaces it, it
// is moved to config.toml.unreadable and the user is told, once.
TEST_F(ConfigStore, UnreadableFileIsKeptAsideBeforeASaveAndTheUserToldOnce) {
    struct Case {
        const char* what;
        std::function<void()> make;
        bool keeps_text;
    };
    const std::string invalid = "[prefs]\nlimit = \"yes\"\n[[accounts]]\nhost = \"h\"\nuser = \"u\"\n";
    // The files are made by functions and not up front, since the loop clears the directory before
    // each case.
    const Case cases[] = {
        {"invalid settings", [&] { write_file(file, invalid); }, true},
        {"over 1 MiB", [&] { write_file(file, std::string(1024 * 1024 + 1, '#')); }, false},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        fs::create_directories(dir);
        c.make();
        // Taken before the save so it can be compared after the move. symlink_status only looks at
        // the entry and never opens it, which matters for the FIFO, where opening for reading
        // would block.
        const fs::file_type type = fs::symlink_status(file).type();
        std::vector<std::string> told;
        StoreOptions o = options();
        o.tell_user = [&told](const std::string& text) { told.push_back(text); };
        Config changed;
        changed.prefs.parallel = 4;
        // No load comes first, so save itself has to find out that the file in place cannot be
        // read before it replaces it.
        save(changed, o);
        EXPECT_EQ(fs::symlink_status(dir / "config.toml.unreadable").type(), type);
        // Only the small text is compared. Reading a FIFO back would block.
        if (c.keeps_text) {
            EXPECT_EQ(read_file(dir / "config.toml.unreadable"), invalid);
        }
        EXPECT_EQ(load(o), changed);
        // By now config.toml is a good file, so this second save has nothing to move aside, and
        // the check after it still expects a single message.
        save(changed, o);
        EXPECT_EQ(told, std::vector<std::string>{"The settings file could not be read; it was kept "
                                                 "as config.toml.unreadable and the defaults are in use"});
    }
    // A missing file is no reason to say anything.
    fs::remove_all(dir);
    std::vector<std::string> told;
    StoreOptions o = options();
    o.tell_user = [&told](const std::string& text) { told.push_back(text); };
    save(Config{}, o);
    EXPECT_TRUE(told.empty());
    EXPECT_FALSE(fs::exists(dir / "config.toml.unreadable"));
}

// Saves killed before their rename leave a temporary file each, holding a
// sealed token; a save clears away those a minute old, and nothing else.
TEST_F(ConfigStore, SaveRemovesStaleTemporaryFilesOfItsOwnPattern) {
    // Creates the directory and a valid config.toml, so the save under test finds nothing wrong
    // except the planted files.
    save(Config{}, options());
    // Well past the age of one minute from which a temporary file counts as abandoned, so a slow
    // test run cannot tip the result.
    const auto two_minutes_ago = fs::file_time_type::clock::now() - std::chrono::minutes(2);
    struct Entry {
        const char* name;
        bool old;
        bool link;
        bool stays;
    };
    // Removal needs both a name and an age that fit. The suffix has to be six letters or digits:
    // "a1B2c3" fits, "tmp" and "unreadable" have the wrong length, and "ab-cde" has six characters
    // but one is a dash. "young1" fits by name and is spared by its age. Sparing
    // config.toml.unreadable matters most, as it may be the only copy of the user's old settings.
    const Entry entries[] = {
        {"config.toml.a1B2c3", true, false, false},
        {"config.toml.ZZZZZZ", true, false, false},
        {"config.toml.young1", false, false, true},  // maybe a save under way elsewhere
        {"config.toml.unreadable", true, false, true},
        {"config.toml.tmp", true, false, true},
        {"config.toml.ab-cde", true, false, true},
        {"other.toml.a1B2c3", true, false, true},
        {"config.toml.lnk123", true, true, true},  // a link is never followed or removed
    };
    write_file(scratch.path() / "target", "kept");
    for (const auto& e : entries) {
        if (e.link) {
            fs::create_symlink(scratch.path() / "target", dir / e.name);
        } else {
            write_file(dir / e.name, "x");
            if (e.old) fs::last_write_time(dir / e.name, two_minutes_ago);
        }
    }
    save(full_config(), options());
    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        // symlink_status judges the entry itself, where a plain exists would follow a link and
        // answer for its target.
        EXPECT_EQ(fs::exists(fs::symlink_status(dir / e.name)), e.stays);
    }
    EXPECT_EQ(read_file(scratch.path() / "target"), "kept");
}

using ConfigStoreDeathTest = ConfigStore;

// GoogleTest runs suites whose name ends in DeathTest before the others, which is why the fixture
// has a second name. EXPECT_EXIT runs the save in a child process, so the parent learns of it only
// through the files left on disk.
TEST_F(ConfigStoreDeathTest, SaveStoppedAfterTheTemporaryFileLeavesTheOldFileIntact) {
    Config old_config;
    old_config.prefs.parallel = 3;
    save(old_config, options());
    const std::string old_text = read_file(file);

    // The process dies at the most fragile moment: the new text complete in
    // the temporary file, the rename not yet done.
    StoreOptions dying = options();
    dying.at_step = [](SaveStep step) {
        // _exit skips destructors and exit handlers, so no clean-up in save gets to run, much as
        // if the process had been killed. If this step were never reached, save would return and
        // EXPECT_EXIT would fail.
        if (step == SaveStep::temp_flushed) ::_exit(0);
    };
    Config new_config = full_config();
    EXPECT_EXIT(save(new_config, dying), ::testing::ExitedWithCode(0), "");

    EXPECT_EQ(read_file(file), old_text);
    EXPECT_EQ(load(options()), old_config);
    const auto left = temporary_files(dir);
    ASSERT_EQ(left.size(), 1u);
    // Shows that the temporary file was complete when the step was announced. Announcing it before
    // the text is fully written would fail here.
    EXPECT_NO_THROW(toml::parse(read_file(left[0])));

    // The next save goes through as usual; the dead one's file is not its business.
    save(new_config, options());
    EXPECT_EQ(load(options()), new_config);
    // The leftover is only moments old, so the clean-up of stale temporary files does not touch it
    // yet. It would go with a save made at least a minute later.
    EXPECT_EQ(temporary_files(dir), left);
}

// Two programs saving at the same moment: each writes a temporary file of its
// own, so neither save breaks the other and the file is always whole.
TEST_F(ConfigStore, TwoSavesAtOnceDoNotBreakEachOther) {
    test::LogCapture log("plim_desktop::store");
    Config first;
    first.prefs.parallel = 3;
    Config second;
    second.prefs.parallel = 4;
    StoreOptions interrupted = options();
    // The other save runs in full while this one sits between writing and renaming.
    interrupted.at_step = [&](SaveStep step) {
        // The inner save gets plain options without this hook, otherwise it would call itself
        // without end. The sequence is: first writes its temporary file, second writes and renames
        // with 4, then first renames with 3.
        if (step == SaveStep::temp_flushed) save(second, options());
    };
    save(first, interrupted);
    // The message after << is evaluated only when the check fails, so at(0) is not reached on an
    // empty list. A warning would appear here if the inner save had taken or removed the outer
    // one's temporary file.
    EXPECT_TRUE(log.entries().empty()) << log.entries().at(0).text;
    EXPECT_EQ(load(options()).prefs.parallel, 3u);  // the last rename wins
    EXPECT_EQ(temporary_files(dir), std::vector<fs::path>{});
}

// Only a regular file of at most 1 MiB is read: anything else gives the
// defaults at once, with a warning, and never blocks or fills memory.
TEST_F(ConfigStore, SettingsFileThatIsNotASmallRegularFileGivesDefaults) {
    fs::create_directories(dir);
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* warning;
    };
    // Valid TOML apart from its size: a comment of more than 1 MiB followed by a real setting.
    // Were it parsed, parallel would be 4, so getting the defaults shows that the limit was
    // applied.
    const std::string big_but_valid = "# " + std::string(1024 * 1024, 'x') + "\n[prefs]\nparallel = 4\n";
    const Case cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "is not a regular file"},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); },
         "is not a regular file"},
        {"over 1 MiB", [&] { write_file(file, big_but_valid); }, "is larger than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the link itself and not what it points to, so /dev/zero is untouched.
        fs::remove(file);
        c.make();
        // Created anew for each case, so the count of one below belongs to this load alone.
        test::LogCapture log("plim_desktop::store");
        EXPECT_EQ(load(options()), Config{});
        const auto entries = log.entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].level, spdlog::level::warn);
        EXPECT_THAT(entries[0].text, ::testing::StartsWith("cannot read config: "));
        EXPECT_THAT(entries[0].text, HasSubstr(c.warning));
    }
    // A link to a small regular file is read as usual.
    fs::remove(file);
    write_file(dir / "real.toml", "[prefs]\nparallel = 4\n");
    // Links as such are allowed: what counts is the type of the target, so /dev/zero is refused
    // above and this one is read.
    fs::create_symlink(dir / "real.toml", file);
    EXPECT_EQ(load(options()).prefs.parallel, 4u);
}

// With no session bus named, the Secret Service counts as absent: nothing
// is started to provide one (no bus daemon launched on demand).
TEST_F(ConfigStore, NoSessionBusMeansTheKeyFileWithoutStartingABus) {
    // This directory goes to the front of PATH, so its dbus-launch is found before a real one. The
    // script leaves the marker file behind, which turns "a launcher was run" into something the
    // test can check.
    const fs::path bin = scratch.path() / "bin";
    const fs::path marker = scratch.path() / "launched";
    fs::create_directories(bin);
    // Stands in for the bus launcher that the D-Bus library would run.
    write_file(bin / "dbus-launch", "#!/bin/sh\ntouch '" + marker.string() + "'\nexit 1\n");
    fs::permissions(bin / "dbus-launch", fs::perms::owner_all);
    // An empty runtime directory, because D-Bus clients may also look for a bus socket in
    // XDG_RUNTIME_DIR when no address is set, and on a desktop they would find a real one there.
    const fs::path runtime = scratch.path() / "runtime";
    fs::create_directories(runtime);

    struct SavedEnv {
        std::string name;
        std::optional<std::string> value;
        explicit SavedEnv(std::string n) : name(std::move(n)) {
            // Copied into a string at once, because the pointer from getenv may become invalid
            // when the variable is changed later. A variable that was not set stays nullopt, so
            // the destructor can tell it from an empty one.
            if (const char* v = std::getenv(name.c_str())) value = v;
        }
        // Runs even when an ASSERT leaves the test early. Later tests in this process depend on
        // it, since they need the unreachable bus address set at start-up and not an unset one.
        ~SavedEnv() {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    };
    // These have to be built before the changes below, as each records the value it finds at
    // construction.
    SavedEnv bus("DBUS_SESSION_BUS_ADDRESS"), path("PATH"), xdg("XDG_RUNTIME_DIR"),
        display("DISPLAY");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("DISPLAY", ":97", 1);  // a desktop session, where autolaunch would be tried
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("PATH", (bin.string() + ":" + path.value.value_or("/usr/bin:/bin")).c_str(), 1);

    // The default secret options are used, so the Secret Service is considered first and the
    // "sodium:" prefix shows that sealing went on to the key file.
    const auto sealed = seal_token("h", "u", "tok-1234", options().secrets);
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_THAT(*sealed, ::testing::StartsWith("sodium:"));
    EXPECT_FALSE(fs::exists(marker)) << "a session bus was launched";
}

// ---- sealed tokens without a Secret Service -------------------------------

TEST_F(ConfigStore, TokensAreSealedWithTheKeyFileWhenNoSecretServiceAnswers) {
    const Config c = full_config();  // default options: the Secret Service is tried first
    save(c, options());

    const std::string text = read_file(file);
    EXPECT_THAT(text, Not(HasSubstr("tok-alice")));
    EXPECT_THAT(text, Not(HasSubstr("tok-bob")));
    const auto root = toml::parse(text);
    const auto& accounts = *root["accounts"].as_array();
    EXPECT_THAT(accounts[0].as_table()->get("session")->value_or(std::string()),
                ::testing::StartsWith("sodium:"));
    // The fallback "x" separates two cases: the key has to be present and empty, as a missing key
    // would give "x" and fail.
    EXPECT_EQ(accounts[1].as_table()->get("session")->value_or(std::string("x")), "");

    EXPECT_EQ(test::mode_of(data / "token.key"), 0600u);
    // The key file holds the bare 32 bytes of the key, with no header or text encoding.
    EXPECT_EQ(fs::file_size(data / "token.key"), 32u);
    EXPECT_EQ(load(options()), c);

    // A quick read for the layout sizes leaves the secrets alone.
    StoreOptions quick = options();
    // Accounts are still listed with host and user, but their sessions come back empty although
    // sealed ones are in the file, so an empty session here does not mean signed out.
    quick.open_sessions = false;
    const Config sizes = load(quick);
    EXPECT_EQ(sizes.window, c.window);
    for (const Account& a : sizes.accounts) EXPECT_EQ(a.session, "");
}

TEST_F(ConfigStore, SealingTwiceGivesDifferentTextsThatBothOpen) {
    const auto a = seal_token("h", "u", "tok-1234", options().secrets);
    const auto b = seal_token("h", "u", "tok-1234", options().secrets);
    // Both results are dereferenced below, which is allowed only when sealing succeeded.
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);  // a fresh nonce each time
    // An error from open_token becomes an empty string, so a failure shows as an ordinary
    // mismatch. Host and user have to be the same as at sealing, because the token is bound to
    // them.
    EXPECT_EQ(open_token("h", "u", *a, options().secrets).value_or(""), "tok-1234");
    EXPECT_EQ(open_token("h", "u", *b, options().secrets).value_or(""), "tok-1234");
}

TEST_F(ConfigStore, PlainTokenFromAnOlderFileIsKeptAndWrittenBackSealed) {
    const Config loaded = load_text(
        "[[accounts]]\nhost = \"files.example.test\"\nuser = \"alice\"\nsession = "
        "\"0123456789abcdef0123456789abcdef\"\n");
    ASSERT_EQ(loaded.accounts.size(), 1u);
    // A session without a known prefix is taken as the token itself, which is how a plain one gets
    // through load unchanged.
    EXPECT_EQ(loaded.accounts[0].session, "0123456789abcdef0123456789abcdef");

    save(loaded, options());
    const std::string text = read_file(file);
    // The token is this 16-digit half written twice, so the search also catches a text that leaked
    // only one of the halves.
    EXPECT_THAT(text, Not(HasSubstr("0123456789abcdef")));
    EXPECT_THAT(*toml::parse(text)["accounts"][0]["session"].value<std::string>(),
                ::testing::StartsWith("sodium:"));
    EXPECT_EQ(load(options()), loaded);
}

TEST_F(ConfigStore, SealedTokenThatNoLongerOpensLoadsAsAnEmptySession) {
    Config c;
    c.accounts = {{"a.example.test", "alice", "tok-alice-1"},
                  {"b.example.test", "bob", "tok-bob-2"}};
    save(c, options());
    const std::string saved = read_file(file);
    const auto root = toml::parse(saved);
    const std::string alice_sealed = *root["accounts"][0]["session"].value<std::string>();
    const std::string bob_sealed = *root["accounts"][1]["session"].value<std::string>();

    // Puts the sessions between quotes without escaping them. That works because neither the
    // sealed texts nor the altered ones contain a quote or a backslash.
    auto file_with = [](const std::string& alice, const std::string& bob) {
        return fmt::format(
            "[[accounts]]\nhost = \"a.example.test\"\nuser = \"alice\"\nsession = \"{}\"\n"
            "[[accounts]]\nhost = \"b.example.test\"\nuser = \"bob\"\nsession = \"{}\"\n",
            alice, bob);
    };
    std::string tampered = alice_sealed;
    // An 'A' becomes 'B' and anything else becomes 'A', so the character is certain to change and
    // stays within the base64 alphabet. Third from the end lies before any padding, which takes at
    // most two characters.
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
    struct Case {
        const char* name;
        std::string alice_session;
        std::string expected_alice;
    };
    // Bob's text is intact and made with the same key, yet it does not open for alice: host and
    // user are part of the sealing, so a session cannot be moved between accounts by copying it in
    // the file.
    const std::vector<Case> cases = {
        {"as saved", alice_sealed, "tok-alice-1"},
        {"tampered", tampered, ""},
        {"sealed for another account", bob_sealed, ""},
        {"not base64", "sodium:%%%", ""},
        {"too short", "sodium:AAAA", ""},
        {"keyring reference without a Secret Service", "keyring:", ""},
        {"sealed on another system", "dpapi:AQAAANCMnd8BFdERjHoAwE", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Config loaded = load_text(file_with(k.alice_session, bob_sealed));
        ASSERT_EQ(loaded.accounts.size(), 2u);
        EXPECT_EQ(loaded.accounts[0].host, "a.example.test");
        EXPECT_EQ(loaded.accounts[0].user, "alice");
        EXPECT_EQ(loaded.accounts[0].session, k.expected_alice);
        // Bob serves as the control in each case: a token that does not open costs only its own
        // session, and the accounts around it load as usual.
        EXPECT_EQ(loaded.accounts[1].session, "tok-bob-2");
    }

    // The key file gone: every sealed token is lost, the accounts stay.
    write_file(file, saved);
    fs::remove(data / "token.key");
    // Without the key there is nothing to open the sessions with, but load still returns both
    // accounts, so the user only has to sign in again and not enter them anew.
    const Config lost = load(options());
    ASSERT_EQ(lost.accounts.size(), 2u);
    EXPECT_EQ(lost.accounts[0].session, "");
    EXPECT_EQ(lost.accounts[1].session, "");

    // Signing in again seals under a new key.
    save(c, options());
    EXPECT_EQ(load(options()), c);
}

// A key file that is not a key (cut short by a crash, a link, something else
// entirely) is moved aside and replaced, the user is told once, and the
// sessions saved from then on open again.
TEST_F(ConfigStore, DamagedKeyFileIsReplacedAndTheUserToldOnce) {
    const fs::path key = data / "token.key";
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    // The first three have the wrong size. The link points to a file of exactly 32 bytes, so size
    // alone would accept it and the type has to be checked as well. The FIFO must be recognised
    // without a blocking read.
    const Case cases[] = {
        {"empty", [&] { write_file(key, ""); }},
        {"16 bytes", [&] { write_file(key, std::string(16, 'k')); }},
        {"64 bytes", [&] { write_file(key, std::string(64, 'k')); }},
        {"a link to a key-sized file",
         [&] {
             write_file(scratch.path() / "elsewhere", std::string(32, 'k'));
             fs::create_directories(data);
             fs::create_symlink(scratch.path() / "elsewhere", key);
         }},
        {"a folder", [&] { fs::create_directories(key); }},
        {"a FIFO",
         [&] {
             fs::create_directories(data);
             ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0);
         }},
    };
    Config c;
    c.accounts = {{"a.example.test", "alice", "tok-alice-1"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // Both directories go, since a config sealed under the previous case's key would not open
        // with the next one.
        fs::remove_all(data);
        fs::remove_all(dir);
        k.make();
        std::vector<std::string> told;
        StoreOptions o = options();
        o.tell_user = [&told](const std::string& text) { told.push_back(text); };
        // The first save meets the damaged key, moves it aside, creates a new one and tells the
        // user. The second finds a good key, so the single notice expected below covers all four
        // calls.
        save(c, o);
        EXPECT_EQ(load(o), c);
        save(c, o);
        EXPECT_EQ(load(o), c);
        EXPECT_EQ(told, std::vector<std::string>{kKeyReplacedNotice});
        // Looks at the entry itself, because what was moved aside may be a link, a folder or a
        // FIFO.
        EXPECT_TRUE(fs::exists(fs::symlink_status(data / "token.key.damaged")));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(key)));
        EXPECT_EQ(fs::file_size(key), 32u);
        EXPECT_EQ(test::mode_of(key), 0600u);
        if (fs::exists(scratch.path() / "elsewhere")) {
            // The link was moved and not followed, so the file behind it keeps its content. Once
            // the link case has made the file, this check repeats for the cases after it.
            EXPECT_EQ(read_file(scratch.path() / "elsewhere"), std::string(32, 'k'));
        }
    }

    // Found damaged while loading: the sessions under it are lost, the user is
    // told at once, and the next save seals under the new key.
    fs::remove_all(data);
    save(c, options());
    // Cuts the key short after a good save, so config.toml now holds a session sealed under a key
    // that no longer exists.
    write_file(key, std::string(16, 'k'));
    std::vector<std::string> told;
    StoreOptions o = options();
    o.tell_user = [&told](const std::string& text) { told.push_back(text); };
    // load itself replaces the damaged key and does not leave that to the next save, as the notice
    // checked on the next line shows.
    EXPECT_EQ(load(o).accounts.at(0).session, "");
    EXPECT_EQ(told, std::vector<std::string>{kKeyReplacedNotice});
    save(c, o);
    EXPECT_EQ(load(o), c);
    EXPECT_EQ(told.size(), 1u);
}

// The key file and its folder are narrowed when found open to others.
TEST_F(ConfigStore, KeyFileAndFolderModesAreEnforced) {
    Config c;
    c.accounts = {{"a.example.test", "alice", "tok-alice-1"}};
    save(c, options());
    // Opens the folder to 0755 and the key to 0644, the modes a usual umask would give. The load
    // below has to narrow both to 0700 and 0600 and still use the key, since loose modes do not
    // count as damage.
    fs::permissions(data, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(data / "token.key", fs::perms::owner_read | fs::perms::owner_write |
                                            fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(load(options()), c);
    EXPECT_EQ(test::mode_of(data), 0700u);
    EXPECT_EQ(test::mode_of(data / "token.key"), 0600u);
}

TEST_F(ConfigStore, TokenIsNotSavedWhenItCannotBeSealed) {
    write_file(scratch.path() / "plain-file", "x");
    StoreOptions o = options();
    // The folder cannot be created below a regular file, so no key file can be made, and with no
    // Secret Service either there is nothing left to seal with.
    o.secrets.data_dir = scratch.path() / "plain-file" / "MorvaneDesktop";
    Config c;
    c.accounts = {{"a.example.test", "alice", "tok-never-in-clear"}};
    c.prefs.parallel = 5;
    test::LogCapture log("plim_desktop::store");
    save(c, o);

    const std::string text = read_file(file);
    EXPECT_THAT(text, Not(HasSubstr("tok-never-in-clear")));
    const Config loaded = load(o);
    // The save still goes through for everything else: preferences and the account are written,
    // and only the session is left empty. Falling back to the plain token is ruled out by the
    // check above.
    EXPECT_EQ(loaded.prefs.parallel, 5u);
    ASSERT_EQ(loaded.accounts.size(), 1u);
    EXPECT_EQ(loaded.accounts[0].session, "");

    // Read after both the save and the load, so the single entry covers the two together. It names
    // the user so the account can be found, and the token must not appear in it.
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_THAT(entries[0].text, ::testing::StartsWith("cannot save config: "));
    EXPECT_THAT(entries[0].text, HasSubstr("alice"));
    EXPECT_THAT(entries[0].text, Not(HasSubstr("tok-never-in-clear")));
}

// ---- location -------------------------------------------------------------

class ScopedEnv {
public:
    // nullopt removes the variable, while an empty string sets it to empty. The tests below need
    // both, as the two are different states for getenv.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Keeps the pointer and not a copy, so the name has to outlive the object. The string literals
    // passed below do.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(ConfigLocation, FollowsTheUsersDirectories) {
    using Env = std::optional<std::string>;
    struct Case {
        Env xdg_config, xdg_data, home;
        fs::path config, data;
    };
    // An empty or relative XDG value is treated as if it were not set, so the path under HOME is
    // used: "relative" with /home/u gives /home/u/.config/MorvaneDesktop. With HOME unset as well,
    // the config directory becomes the current one and the data directory an empty path.
    const std::vector<Case> cases = {
        {"/x/conf", "/x/data", "/home/u", "/x/conf/MorvaneDesktop", "/x/data/MorvaneDesktop"},
        {std::nullopt, std::nullopt, "/home/u", "/home/u/.config/MorvaneDesktop",
         "/home/u/.local/share/MorvaneDesktop"},
        {"", "", "/home/u", "/home/u/.config/MorvaneDesktop",
         "/home/u/.local/share/MorvaneDesktop"},
        {"relative", "relative", "/home/u", "/home/u/.config/MorvaneDesktop",
         "/home/u/.local/share/MorvaneDesktop"},
        {std::nullopt, std::nullopt, std::nullopt, ".", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config.string());
        // Each object lives for one pass of the loop, so the variables return to their old values
        // before the next case sets its own.
        ScopedEnv a("XDG_CONFIG_HOME", c.xdg_config);
        ScopedEnv b("XDG_DATA_HOME", c.xdg_data);
        ScopedEnv h("HOME", c.home);
        EXPECT_EQ(config_dir(), c.config);
        EXPECT_EQ(default_secret_data_dir(), c.data);
    }
}

TEST(ConfigLocation, PlainLoadAndSaveUseTheUsersDirectories) {
    ScratchDir scratch;
    // These two have to live until the last load, because save and load without options find their
    // directories through the environment and would otherwise work on the real user's files.
    ScopedEnv a("XDG_CONFIG_HOME", (scratch.path() / "conf").string());
    ScopedEnv b("XDG_DATA_HOME", (scratch.path() / "data").string());
    Config c = full_config();
    save(c);
    EXPECT_TRUE(fs::exists(scratch.path() / "conf" / "MorvaneDesktop" / "config.toml"));
    EXPECT_TRUE(fs::exists(scratch.path() / "data" / "MorvaneDesktop" / "token.key"));
    EXPECT_EQ(load(), c);
}

}  // namespace
}  // namespace plim::app
