// Session tokens in a real Secret Service: gnome-keyring inside a private
// D-Bus session, started by with_keyring.sh.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <toml++/toml.h>

#include <cstdlib>
#include <optional>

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

// Looks items up by host and user alone, whatever schema name stored them:
// an outside view of the keyring, independent of the code under test.
const SecretSchema* any_schema() {
    // Built on the first call and shared by every later one; callers must not unref it. The two
    // attribute names have to match those on the stored items, or each lookup comes back empty.
    static const SecretSchema* schema = secret_schema_new(
        "plim.test.AnySchema", SECRET_SCHEMA_DONT_MATCH_NAME, "host",
        SECRET_SCHEMA_ATTRIBUTE_STRING, "user", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    return schema;
}

// Gives nullopt when no item matches. A lookup error also ends in nullopt but records a test
// failure first, so a test that expects nullopt cannot pass merely because the keyring did not
// answer.
std::optional<std::string> keyring_item(const std::string& host, const std::string& user) {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(any_schema(), nullptr, &error, "host", host.c_str(),
                                                "user", user.c_str(), nullptr);
    if (error) {
        ADD_FAILURE() << "keyring lookup failed: " << error->message;
        g_error_free(error);
    }
    if (!secret) return std::nullopt;
    std::string out(secret);
    // The secret belongs to libsecret's own allocation and must go back through its own free
    // function, which wipes it; the copy in `out` is taken before that.
    secret_password_free(secret);
    return out;
}

// Fails when nothing was removed, so a test cannot go on believing it cleared an item that was
// never there. A failed ASSERT leaves only this helper, not the calling test.
void clear_keyring_item(const std::string& host, const std::string& user) {
    GError* error = nullptr;
    ASSERT_TRUE(secret_password_clear_sync(any_schema(), nullptr, &error, "host", host.c_str(),
                                           "user", user.c_str(), nullptr));
    ASSERT_EQ(error, nullptr);
}

// Locks the default keyring, as a session without a login password leaves it.
// Unlocking takes a prompt, so tests that lock run in a keyring of their own
// (a separate CTest entry).
class LockedKeyring {
public:
    // Uses EXPECT with null checks because ASSERT returns from the function, which a constructor
    // does not allow. The lock is not undone when the object goes away.
    LockedKeyring() {
        GError* error = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
        EXPECT_EQ(error, nullptr);
        if (!service) return;
        SecretCollection* collection = secret_collection_for_alias_sync(
            service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
        EXPECT_EQ(error, nullptr);
        if (collection) {
            // A one-element list on the stack: the lock call takes a GList but only reads it, so
            // there is no list to free. It returns the number of objects locked, hence the 1.
            GList objects{collection, nullptr, nullptr};
            EXPECT_EQ(secret_service_lock_sync(service, &objects, nullptr, nullptr, &error), 1);
            EXPECT_EQ(error, nullptr);
            EXPECT_TRUE(secret_collection_get_locked(collection));
            g_object_unref(collection);
        }
        g_object_unref(service);
    }
    LockedKeyring(const LockedKeyring&) = delete;
    LockedKeyring& operator=(const LockedKeyring&) = delete;
};

class SecretServiceStore : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the wrapper script gives this test its own keyring; never run
        // it against the user's own session.
        const char* flag = std::getenv("PLIM_TEST_KEYRING");
        // A fatal failure in SetUp keeps gtest from running the test body, so no test touches a
        // keyring without the flag. The null check comes first because a std::string cannot be
        // built from a null pointer.
        ASSERT_TRUE(flag && std::string(flag) == "1") << "run through tests/store/with_keyring.sh";
    }

    // Must stay the first member: members are initialised in the order of declaration, and the
    // paths below are built from it.
    ScratchDir scratch;
    fs::path dir = scratch.path() / "config";
    fs::path data = scratch.path() / "data";
    fs::path file = dir / "config.toml";

    // Leaves `use_os_store` at its default. Config and data get separate directories, so that a
    // test can tell from `data` alone whether a key file was made.
    StoreOptions options() const {
        StoreOptions o;
        o.dir = dir;
        o.secrets.data_dir = data;
        return o;
    }
    // Reads the `session` values straight from the TOML, in file order and without `load`, so
    // tests see the stored reference and not the token it stands for. A value that is not a string
    // shows as "?", and a file without accounts gives an empty list.
    std::vector<std::string> saved_sessions() const {
        std::vector<std::string> out;
        const toml::table root = toml::parse(read_file(file));
        if (const auto* accounts = root["accounts"].as_array()) {
            for (const toml::node& a : *accounts) {
                out.push_back(a.as_table()->get("session")->value_or(std::string("?")));
            }
        }
        return out;
    }
};

TEST_F(SecretServiceStore, TokenLivesInTheKeyringAndTheFileHoldsAReference) {
    Config c;
    c.accounts = {{"ss-a.example.test", "alice", "tok-ss-alice-31415926"},
                  {"ss-b.example.test", "bob", "tok-ss-bob-27182818"},
                  {"ss-c.example.test", "carol", ""}};
    save(c, options());

    // Carol has no token, so her entry stays an empty string instead of becoming a reference to an
    // item that does not exist.
    EXPECT_EQ(saved_sessions(), (std::vector<std::string>{"keyring:", "keyring:", ""}));
    const std::string text = read_file(file);
    // Both tokens begin with "tok-ss", so this one check covers alice and bob.
    EXPECT_THAT(text, Not(HasSubstr("tok-ss")));
    EXPECT_FALSE(fs::exists(data)) << "no key file while the Secret Service answers";

    EXPECT_EQ(keyring_item("ss-a.example.test", "alice"), "tok-ss-alice-31415926");
    EXPECT_EQ(keyring_item("ss-b.example.test", "bob"), "tok-ss-bob-27182818");
    EXPECT_EQ(keyring_item("ss-c.example.test", "carol"), std::nullopt);
    EXPECT_EQ(load(options()), c);

    // The keyring's own file on disk does not hold it in the clear either.
    const char* xdg_data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(xdg_data, nullptr);
    const fs::path keyrings = fs::path(xdg_data) / "keyrings";
    ASSERT_TRUE(fs::exists(keyrings));
    for (const auto& entry : fs::directory_iterator(keyrings)) {
        EXPECT_THAT(read_file(entry.path()), Not(HasSubstr("tok-ss-alice")))
            << entry.path().string();
    }
}

TEST_F(SecretServiceStore, RemovingAnAccountOrItsSessionRemovesItsSecret) {
    Config c;
    c.accounts = {{"rm-a.example.test", "alice", "tok-rm-alice"},
                  {"rm-b.example.test", "bob", "tok-rm-bob"},
                  {"rm-c.example.test", "carol", "tok-rm-carol"}};
    save(c, options());
    // Shows that the item existed after the first save; without this, the nullopt expected for bob
    // below would prove nothing.
    ASSERT_EQ(keyring_item("rm-b.example.test", "bob"), "tok-rm-bob");

    c.accounts.erase(c.accounts.begin() + 1);  // bob removed
    // The erase moved carol from index 2 to index 1, so this clears her session and not bob's.
    c.accounts[1].session.clear();             // carol signed out
    save(c, options());

    EXPECT_EQ(keyring_item("rm-a.example.test", "alice"), "tok-rm-alice");
    EXPECT_EQ(keyring_item("rm-b.example.test", "bob"), std::nullopt);
    EXPECT_EQ(keyring_item("rm-c.example.test", "carol"), std::nullopt);
    EXPECT_EQ(load(options()), c);
}

TEST_F(SecretServiceStore, ItemGoneFromTheKeyringLoadsAsAnEmptySession) {
    Config c;
    c.accounts = {{"gone.example.test", "alice", "tok-gone-alice"},
                  {"kept.example.test", "bob", "tok-kept-bob"}};
    save(c, options());
    // Only the keyring changes here; config.toml still holds "keyring:" for alice, so the load
    // meets a reference with nothing behind it.
    clear_keyring_item("gone.example.test", "alice");  // as after a keyring reset

    const Config loaded = load(options());
    ASSERT_EQ(loaded.accounts.size(), 2u);
    EXPECT_EQ(loaded.accounts[0].host, "gone.example.test");
    EXPECT_EQ(loaded.accounts[0].user, "alice");
    // A lost secret costs only the session: host and user stay, and the other account still gets
    // its token.
    EXPECT_EQ(loaded.accounts[0].session, "");
    EXPECT_EQ(loaded.accounts[1].session, "tok-kept-bob");
}

TEST_F(SecretServiceStore, PlainTokenFromAnOlderFileMovesIntoTheKeyring) {
    write_file(file,
               "[[accounts]]\nhost = \"old.example.test\"\nuser = \"alice\"\n"
               "session = \"00112233445566778899aabbccddeeff\"\n");
    // A session without a scheme prefix loads as the token itself; the save that follows is what
    // replaces it in the file.
    const Config loaded = load(options());
    ASSERT_EQ(loaded.accounts.size(), 1u);
    EXPECT_EQ(loaded.accounts[0].session, "00112233445566778899aabbccddeeff");

    save(loaded, options());
    EXPECT_EQ(saved_sessions(), std::vector<std::string>{"keyring:"});
    // Looks for the first 20 of the token's 32 characters, so a cut-off remainder would be noticed
    // too.
    EXPECT_THAT(read_file(file), Not(HasSubstr("00112233445566778899")));
    EXPECT_EQ(keyring_item("old.example.test", "alice"), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(load(options()), loaded);
}

TEST_F(SecretServiceStore, KeyFileSchemeCanBeChosenAndLeavesTheKeyringAlone) {
    StoreOptions o = options();
    o.secrets.use_os_store = false;
    Config c;
    c.accounts = {{"nofile.example.test", "alice", "tok-nofile-alice"}};
    save(c, o);

    const auto sessions = saved_sessions();
    ASSERT_EQ(sessions.size(), 1u);
    // Only the prefix is compared, as the rest is the sealed token, which the test does not
    // predict.
    EXPECT_THAT(sessions[0], ::testing::StartsWith("sodium:"));
    EXPECT_EQ(keyring_item("nofile.example.test", "alice"), std::nullopt);
    EXPECT_EQ(load(o), c);
    // Loading follows the prefix in the file and not the option, so accounts saved under either
    // setting can be read after a switch.
    EXPECT_EQ(load(options()), c) << "a key-file token opens with the Secret Service in use too";

    // Moving the account to the keyring later works the same way.
    save(c, options());
    EXPECT_EQ(saved_sessions(), std::vector<std::string>{"keyring:"});
    EXPECT_EQ(keyring_item("nofile.example.test", "alice"), "tok-nofile-alice");
}

using LockedKeyringStore = SecretServiceStore;

// The alias gives this test a suite name of its own over the same fixture, so it can be selected
// by name and run apart from the tests that need an unlocked keyring.
TEST_F(LockedKeyringStore, IsLeftAloneAndTheKeyFileTakesOver) {
    Config c;
    c.accounts = {{"locked.example.test", "alice", "tok-locked-old"}};
    // Has to come before the lock: the test needs an item in the keyring that the later save is
    // then unable to remove.
    save(c, options());
    ASSERT_EQ(saved_sessions(), std::vector<std::string>{"keyring:"});
    LockedKeyring locked;

    // The session is not available while the keyring is locked; the account is.
    const Config loaded = load(options());
    ASSERT_EQ(loaded.accounts.size(), 1u);
    EXPECT_EQ(loaded.accounts[0].user, "alice");
    EXPECT_EQ(loaded.accounts[0].session, "");

    // Signing in again while locked: the new token goes to the key file.
    c.accounts[0].session = "tok-locked-new";
    // Starts only now, so the single entry expected below comes from the save that follows and not
    // from the earlier save or load.
    test::LogCapture log("plim_desktop::store");
    save(c, options());
    const auto sessions = saved_sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_THAT(sessions[0], ::testing::StartsWith("sodium:"));
    // "tok-locked" begins both the old and the new token, so neither may appear in the file.
    EXPECT_THAT(read_file(file), Not(HasSubstr("tok-locked")));
    EXPECT_EQ(load(options()), c);

    // The old item could not be removed without unlocking; that is reported.
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_THAT(entries[0].text, HasSubstr("cannot remove the stored session of alice"));
    EXPECT_THAT(entries[0].text, Not(HasSubstr("tok-locked")));
}

}  // namespace
}  // namespace plim::app
