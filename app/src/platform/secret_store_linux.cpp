// Session tokens on Linux: the user's Secret Service when one answers,
// otherwise authenticated encryption under a per-user key file.

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "platform/secret_store.hpp"
#include "platform/session_bus_linux.hpp"

namespace plim::app {
namespace {

namespace fs = std::filesystem;

// Turns a session token into text that can be stored, and back, by one of two routes. Sealing
// tries the keyring first and falls to the key file when any keyring step fails; opening goes by
// the prefix of the stored text and does not switch routes. The keyring calls each connect afresh
// and find items by host and user. The key-file route shares one key among all accounts, reads or
// makes it anew for each call, and wipes its copy after use. Failures travel up as text in
// tl::expected, and directory and key must be ready before any encryption.
constexpr const char* kKeyFileName = "token.key";
using Key = std::array<unsigned char, crypto_aead_xchacha20poly1305_ietf_KEYBYTES>;

std::string errno_text(int err) {
    return std::generic_category().message(err);
}

// ---- Secret Service -------------------------------------------------------

const SecretSchema* token_schema() {
    // Created once and kept for the life of the process.
    static const SecretSchema* schema = secret_schema_new(
        "MorvaneDesktop.Session", SECRET_SCHEMA_NONE, "host", SECRET_SCHEMA_ATTRIBUTE_STRING,
        "user", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    return schema;
}

// unique_ptr calls its deleter for non-null pointers only, which matters here because g_error_free
// and g_object_unref do not accept null.
struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
// Taking gpointer lets this one deleter serve the service, collection and item classes alike.
struct GObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
struct HashUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
// Bytes obtained from secret_value_get belong to the value, so they must be copied before this
// runs.
struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
// The search hands over both the list and a reference to each item, so both are released here. An
// item needed after its list is gone must take a reference of its own.
struct ItemListFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;
using CollectionPtr = std::unique_ptr<SecretCollection, GObjectUnref>;
using ItemPtr = std::unique_ptr<SecretItem, GObjectUnref>;
using AttributesPtr = std::unique_ptr<GHashTable, HashUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

// The fallback covers a null result that came with no error set, as well as an error without a
// message.
std::string gerror_text(const ErrorPtr& error, std::string_view fallback) {
    if (error && error->message) return error->message;
    return std::string(fallback);
}

// Nothing here may bring up a prompt: these calls run on the user-interface
// thread, and an unlock or create-keyring dialog (or one that no one can see
// on a headless display) would stall it. A keyring that would need one counts
// as unavailable, and the key-file scheme takes over.
//
// Nor may it start anything: with no session bus running, asking for one
// makes the D-Bus library launch a bus daemon of its own (autolaunch). No bus
// address, and no bus socket in the runtime directory, means no Secret Service.
bool session_bus_named() {
    // A non-empty address settles the answer by itself, and the runtime directory is then not
    // looked at. The value platform::kNoSessionBusAddress counts as having no bus.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
        return address != platform::kNoSessionBusAddress;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    std::error_code ec;
    // The overload with an error code reports a missing or unreadable path as false instead of
    // throwing.
    return fs::is_socket(fs::path(runtime) / "bus", ec);
}

tl::expected<ServicePtr, std::string> connect_service() {
    // This check has to come before any libsecret call, since the connection attempt below is what
    // could start a bus daemon.
    if (!session_bus_named()) return tl::make_unexpected(std::string("no session bus"));
    GError* raw = nullptr;
    // OPEN_SESSION sets up the channel for passing secrets now, so a service that cannot do so
    // fails here, where sealing can still turn to the key file, and not halfway through a store.
    ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    ErrorPtr error(raw);
    if (!service || error) return tl::make_unexpected(gerror_text(error, "no Secret Service"));
    return service;
}

// The names must match those in token_schema, and the null ends the argument list. The same table
// is used for storing and for searching, which is how an item is found again from host and user
// alone.
AttributesPtr account_attributes(const std::string& host, const std::string& user) {
    return AttributesPtr(secret_attributes_build(token_schema(), "host", host.c_str(), "user",
                                                 user.c_str(), nullptr));
}

// Every item of the account, in any collection, locked or not.
tl::expected<ItemListPtr, std::string> find_items(SecretService* service, const std::string& host,
                                                  const std::string& user, bool load_secrets) {
    const auto attributes = account_attributes(host, user);
    // Without SEARCH_ALL the search would stop at one match. The unlock flag is left out on
    // purpose of the no-prompt rule, so locked items come back still locked. Deletion passes false
    // for load_secrets because it has no use for the token itself.
    const int flags = SECRET_SEARCH_ALL | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
    GError* raw = nullptr;
    ItemListPtr items(secret_service_search_sync(service, token_schema(), attributes.get(),
                                                 static_cast<SecretSearchFlags>(flags), nullptr,
                                                 &raw));
    ErrorPtr error(raw);
    // No match is not an error: the result is then a null list, which keyring_lookup reports as a
    // failure and keyring_clear passes over.
    if (error) return tl::make_unexpected(gerror_text(error, "search failed"));
    return items;
}

tl::expected<void, std::string> keyring_store(const std::string& host, const std::string& user,
                                              const std::string& token) {
    auto service = connect_service();
    if (!service) return tl::make_unexpected(service.error());
    GError* raw = nullptr;
    CollectionPtr collection(secret_collection_for_alias_sync(
        service->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
    ErrorPtr error(raw);
    if (error) return tl::make_unexpected(gerror_text(error, "no default keyring"));
    // The alias can be unset without any error being raised, so a null collection needs its own
    // check.
    if (!collection) return tl::make_unexpected(std::string("no default keyring"));
    // Creating an item in a locked collection would ask the user to unlock it, so a locked one is
    // refused before the attempt.
    if (secret_collection_get_locked(collection.get())) {
        return tl::make_unexpected(std::string("the default keyring is locked"));
    }
    const auto attributes = account_attributes(host, user);
    const ValuePtr value(
        secret_value_new(token.data(), static_cast<gssize>(token.size()), "text/plain"));
    const std::string label = fmt::format("Morvane Desktop session for {} on {}", user, host);
    // REPLACE overwrites an item with the same attributes in this collection, so signing in again
    // does not pile up duplicates. Reusing raw is sound because it is still null here: any earlier
    // error has already returned, and GLib requires a null error slot on entry.
    ItemPtr item(secret_item_create_sync(collection.get(), token_schema(), attributes.get(),
                                         label.c_str(), value.get(), SECRET_ITEM_CREATE_REPLACE,
                                         nullptr, &raw));
    error.reset(raw);
    if (!item || error) return tl::make_unexpected(gerror_text(error, "the item was not stored"));
    return {};
}

tl::expected<std::string, std::string> keyring_lookup(const std::string& host,
                                                      const std::string& user) {
    auto service = connect_service();
    if (!service) return tl::make_unexpected(service.error());
    auto items = find_items(service->get(), host, user, true);
    if (!items) return tl::make_unexpected(items.error());
    if (!*items) return tl::make_unexpected(std::string("no such item in the Secret Service"));
    // The first item whose secret was loaded wins. Locked ones are passed over, so an unlocked
    // copy in another collection is still found.
    for (GList* l = items->get(); l; l = l->next) {
        const ValuePtr value(secret_item_get_secret(static_cast<SecretItem*>(l->data)));
        if (!value) continue;  // a locked item
        gsize len = 0;
        const gchar* bytes = secret_value_get(value.get(), &len);
        // The length is passed because the secret is counted bytes, and the copy is made before
        // value is released at the end of this pass.
        return std::string(bytes, len);
    }
    // Reached when items exist but none gave up its secret, which is a different case from the
    // missing item above.
    return tl::make_unexpected(std::string("the keyring holding the session is locked"));
}

tl::expected<void, std::string> keyring_clear(const std::string& host, const std::string& user) {
    auto service = connect_service();
    if (!service) return tl::make_unexpected(service.error());
    auto items = find_items(service->get(), host, user, false);
    if (!items) return tl::make_unexpected(items.error());
    // One failing item does not stop the rest from being deleted. When several fail, the last
    // problem is the one reported; with no items at all the loop does not run and the call
    // succeeds.
    std::string problem;
    for (GList* l = items->get(); l; l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        if (secret_item_get_locked(item)) {
            problem = "the keyring holding the session is locked";
            continue;
        }
        GError* raw = nullptr;
        secret_item_delete_sync(item, nullptr, &raw);
        ErrorPtr error(raw);
        if (error) problem = gerror_text(error, "delete failed");
    }
    if (!problem.empty()) return tl::make_unexpected(problem);
    return {};
}

// ---- key-file scheme ------------------------------------------------------

bool sodium_ready() {
    // sodium_init returns 0 the first time, 1 when already initialised and -1 on failure, so both
    // 0 and 1 count as ready. The static runs it once, even with several threads arriving
    // together, and keeps a failure for the life of the process.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The result can still be empty when the environment names no usable directory, so sodium_seal and
// sodium_open both test for it.
fs::path data_dir_of(const SecretStoreOptions& options) {
    return options.data_dir.empty() ? default_secret_data_dir() : options.data_dir;
}

// The state decides what happens next: Missing makes sealing create a key and opening fail, while
// NotAKey makes both replace the file. A file that cannot be opened for another reason, such as
// permissions, is an error outside this enum, so it is left in place and not replaced.
enum class KeyFile { Missing, Good, NotAKey };

// Reads the per-user key. A name holding anything but a 0600-or-narrower
// regular file of exactly one key (a link, a folder, a FIFO, a file cut short
// by a crash) is NotAKey; an error only when the file cannot be looked at.
// A key file readable by others is narrowed to 0600.
tl::expected<KeyFile, std::string> read_key(const fs::path& path, Key& key) {
    // NOFOLLOW turns a link in the last path component into ELOOP, and NONBLOCK keeps the open
    // from waiting for a writer when the name is a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return KeyFile::Missing;
        if (errno == ELOOP) return KeyFile::NotAKey;  // a link
        return tl::make_unexpected(fmt::format("{}: {}", path.string(), errno_text(errno)));
    }
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // Checking the open descriptor and not the path means that type, size and mode belong to the
    // very file that is read below.
    if (::fstat(fd, &st) != 0) {
        return tl::make_unexpected(fmt::format("{}: {}", path.string(), errno_text(errno)));
    }
    if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(key.size())) return KeyFile::NotAKey;
    // The mask picks out the group and other bits: 0644 & 077 is 044, so the file is narrowed,
    // while 0600 and 0400 give 0 and stay as they are.
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) {
        return tl::make_unexpected(fmt::format("{}: {}", path.string(), errno_text(errno)));
    }
    // One byte more than a key, so that a file grown since fstat shows up as damaged.
    std::array<unsigned char, sizeof(Key) + 1> buf{};
    // A read may return fewer bytes than asked for, so the loop goes on until the buffer is full
    // or the file ends.
    std::size_t got = 0;
    while (got < buf.size()) {
        const ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    // With a 32-byte key the buffer holds 33 bytes: got is 32 for a whole key, 33 for a file that
    // grew and less than 32 for one that shrank.
    const bool whole = got == key.size();
    std::copy_n(buf.begin(), key.size(), key.begin());
    sodium_memzero(buf.data(), buf.size());
    // The copy above is made before the verdict is used, so a partial key has to be wiped here;
    // the caller gets zeros with NotAKey.
    if (!whole) {
        sodium_memzero(key.data(), key.size());
        return KeyFile::NotAKey;
    }
    return KeyFile::Good;
}

// Syncing the directory makes the new name in it survive a power loss, which syncing the file
// alone does not promise. Nothing is reported on failure, since the key is already written and
// usable.
void sync_dir(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The key file's directory, created when missing, and never open to others.
tl::expected<void, std::string> prepare_dir(const fs::path& dir) {
    std::error_code ec;
    // A directory that already exists is not an error here, so its mode still has to be checked
    // below.
    fs::create_directories(dir, ec);
    if (ec) return tl::make_unexpected(fmt::format("{}: {}", dir.string(), ec.message()));
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        return tl::make_unexpected(fmt::format("{}: {}", dir.string(), errno_text(errno)));
    }
    // A directory created under a umask of 022 has mode 0755; 0755 & 077 is 055, so it becomes
    // 0700.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        return tl::make_unexpected(fmt::format("{}: {}", dir.string(), errno_text(errno)));
    }
    return {};
}

// A new key, written whole to a temporary file and only then linked into
// place, so that a crash never leaves a key file holding less than a key.
// When another process linked one first, that one is read instead.
tl::expected<void, std::string> create_key(const fs::path& dir, Key& key) {
    const fs::path path = dir / kKeyFileName;
    // The temporary file sits in the same directory because a hard link cannot cross file systems.
    // mkostemp writes the chosen name over the X's in this string, which is why it is mutable and
    // is read back as tmp.
    std::string pattern = (dir / (std::string(kKeyFileName) + ".XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // 0600, O_EXCL
    if (fd < 0) return tl::make_unexpected(fmt::format("{}: {}", pattern, errno_text(errno)));
    const fs::path tmp = pattern;
    crypto_aead_xchacha20poly1305_ietf_keygen(key.data());
    std::size_t put = 0;
    // Holds the first failure. Later steps are skipped once it is set, but close and unlink run in
    // every case, so no descriptor or temporary name is left behind.
    int err = 0;
    while (put < key.size()) {
        const ssize_t n = ::write(fd, key.data() + put, key.size() - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in for it; otherwise err would
            // stay 0 and the short file would be linked.
            err = n < 0 ? errno : EIO;
            break;
        }
        put += static_cast<std::size_t>(n);
    }
    // The contents must reach the disk before the name does, or a crash could leave the final name
    // on an incomplete file.
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    ::close(fd);
    // link fails with EEXIST when the name is taken, where rename would overwrite it and lose a
    // key that another process may already have sealed under. After success the unlink below drops
    // just the temporary name; the file lives on under path.
    if (err == 0 && ::link(tmp.c_str(), path.c_str()) != 0) err = errno;
    ::unlink(tmp.c_str());
    if (err == EEXIST) {
        // The key generated here lost the race and has sealed nothing, so it is wiped and the
        // buffer reused for the winner's key.
        sodium_memzero(key.data(), key.size());
        auto theirs = read_key(path, key);
        if (theirs && *theirs == KeyFile::Good) return {};
        return tl::make_unexpected(fmt::format("{}: not a key file", path.string()));
    }
    if (err != 0) {
        sodium_memzero(key.data(), key.size());
        return tl::make_unexpected(fmt::format("{}: {}", path.string(), errno_text(err)));
    }
    sync_dir(dir);
    return {};
}

// A key file that is not a key is moved aside (kept for whoever wants to look
// at it) and a new key made; the user hears once that saved sessions must
// sign in again.
tl::expected<void, std::string> replace_damaged_key(const fs::path& dir, Key& key,
                                                    const SecretStoreOptions& options) {
    const fs::path path = dir / kKeyFileName;
    const fs::path aside = dir / (std::string(kKeyFileName) + ".damaged");
    // rename acts on the name itself, so a link is moved aside and its target left alone. It also
    // frees the name, without which the link in create_key would fail with EEXIST.
    if (::rename(path.c_str(), aside.c_str()) != 0) {
        return tl::make_unexpected(fmt::format("{}: {}", path.string(), errno_text(errno)));
    }
    auto made = create_key(dir, key);
    // The notice goes out only once a new key is in place. If create_key fails, its error is
    // returned and the next seal finds the key Missing and tries again.
    if (made && options.tell_user) options.tell_user(kKeyReplacedNotice);
    return made;
}

// The per-user key for sealing: read, made when there is none, replaced when
// what is there is not a key.
tl::expected<void, std::string> read_or_create_key(const fs::path& dir, Key& key,
                                                   const SecretStoreOptions& options) {
    // The directory comes first because both a missing and a damaged key lead to new files being
    // made in it.
    if (auto ready = prepare_dir(dir); !ready) return ready;
    auto state = read_key(dir / kKeyFileName, key);
    if (!state) return tl::make_unexpected(state.error());
    switch (*state) {
        case KeyFile::Good: return {};
        case KeyFile::Missing: return create_key(dir, key);
        case KeyFile::NotAKey: break;
    }
    return replace_damaged_key(dir, key, options);
}

// The per-user key for opening: a missing one is not made (nothing sealed
// under it could open), a damaged one is replaced at once so that the next
// save seals under a good key.
tl::expected<void, std::string> read_existing_key(const fs::path& dir, Key& key,
                                                  const SecretStoreOptions& options) {
    const fs::path path = dir / kKeyFileName;
    // The key is read before prepare_dir, unlike in sealing, so that opening with no data
    // directory gives Missing and creates nothing on disk.
    auto state = read_key(path, key);
    if (!state) return tl::make_unexpected(state.error());
    if (*state == KeyFile::Good) {
        if (auto ready = prepare_dir(dir); !ready) return ready;
        return {};
    }
    if (*state == KeyFile::Missing) {
        return tl::make_unexpected(fmt::format("{}: no key file", path.string()));
    }
    if (auto ready = prepare_dir(dir); !ready) return ready;
    if (auto replaced = replace_damaged_key(dir, key, options); !replaced) return replaced;
    // The replacement worked, but the token at hand was sealed under the old key, so the new one
    // is wiped from memory and the call still fails.
    sodium_memzero(key.data(), key.size());
    return tl::make_unexpected(fmt::format("{}: not a key file; a new key was made", path.string()));
}

tl::expected<std::string, std::string> sodium_seal(std::string_view host, std::string_view user,
                                                   std::string_view token,
                                                   const SecretStoreOptions& options) {
    if (!sodium_ready()) return tl::make_unexpected(std::string("libsodium did not start"));
    const fs::path dir = data_dir_of(options);
    if (dir.empty()) return tl::make_unexpected(std::string("no data directory for the key file"));
    Key key{};
    if (auto r = read_or_create_key(dir, key, options); !r) return tl::make_unexpected(r.error());

    const std::string ad = detail::account_binding(host, user);
    constexpr std::size_t npub = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    // The layout is nonce, ciphertext, tag. For a 40-byte token that is 24 + 40 + 16 = 80 bytes.
    std::string box(npub + token.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
    auto* out = reinterpret_cast<unsigned char*>(box.data());
    // Each seal needs a fresh nonce, because reusing one under the same key breaks the cipher's
    // protection. It follows that sealing the same token twice gives different text.
    randombytes_buf(out, npub);
    unsigned long long box_len = 0;
    // The account text is authenticated but not stored, so opening must rebuild exactly the same
    // bytes. The nonce argument is the start of box itself, where sodium_open reads it back.
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        out + npub, &box_len, reinterpret_cast<const unsigned char*>(token.data()), token.size(),
        reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nullptr, out, key.data());
    sodium_memzero(key.data(), key.size());
    // box_len counts ciphertext and tag, 56 for a 40-byte token, so the size stays 80 and the
    // pointer out, used again below, remains valid.
    box.resize(npub + box_len);

    // The length macro counts the terminating NUL: 80 bytes give 108 characters, so b64 starts at
    // 109 and is cut to 108.
    std::string b64(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), out, box.size(), sodium_base64_VARIANT_ORIGINAL);
    b64.resize(b64.size() - 1);  // the terminating NUL
    return std::string(kSodiumPrefix) + b64;
}

tl::expected<std::string, std::string> sodium_open(std::string_view host, std::string_view user,
                                                   std::string_view b64,
                                                   const SecretStoreOptions& options) {
    if (!sodium_ready()) return tl::make_unexpected(std::string("libsodium did not start"));
    // Base64 decodes to fewer bytes than it has characters, so a buffer of the input's length is
    // enough: 108 characters give 80 bytes.
    std::string box(b64.size(), '\0');
    std::size_t box_len = 0;
    // With no end pointer passed, libsodium rejects input that it cannot consume to the end, so
    // trailing junk fails here.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(box.data()), box.size(), b64.data(),
                          b64.size(), nullptr, &box_len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return tl::make_unexpected(std::string("sealed token is not valid base64"));
    }
    constexpr std::size_t npub = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    constexpr std::size_t tag = crypto_aead_xchacha20poly1305_ietf_ABYTES;
    // The shortest valid box is 24 + 16 = 40 bytes. The check also keeps the unsigned subtraction
    // below from wrapping round to a huge size.
    if (box_len < npub + tag) return tl::make_unexpected(std::string("sealed token is too short"));

    const fs::path dir = data_dir_of(options);
    if (dir.empty()) return tl::make_unexpected(std::string("no data directory for the key file"));
    Key key{};
    if (auto r = read_existing_key(dir, key, options); !r) return tl::make_unexpected(r.error());

    const std::string ad = detail::account_binding(host, user);
    const auto* in = reinterpret_cast<const unsigned char*>(box.data());
    std::string token(box_len - npub - tag, '\0');
    unsigned long long token_len = 0;
    // Decryption verifies the tag over ciphertext and account text together, so a wrong key, an
    // altered box and another account's host or user all end in the same failure.
    const int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
        reinterpret_cast<unsigned char*>(token.data()), &token_len, nullptr, in + npub,
        box_len - npub, reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), in,
        key.data());
    sodium_memzero(key.data(), key.size());
    if (rc != 0) {
        return tl::make_unexpected(std::string("sealed token does not open with this user's key"));
    }
    token.resize(token_len);
    return token;
}

}  // namespace

// With XDG_DATA_HOME set to /data the result is /data/MorvaneDesktop; with it set to data, which
// is relative, HOME is tried instead.
fs::path default_secret_data_dir() {
    // Only absolute values count; a relative one is treated as unset.
    if (const char* xdg = std::getenv("XDG_DATA_HOME");
        xdg && *xdg && fs::path(xdg).is_absolute()) {
        return fs::path(xdg) / "MorvaneDesktop";
    }
    if (const char* home = std::getenv("HOME"); home && *home && fs::path(home).is_absolute()) {
        return fs::path(home) / ".local" / "share" / "MorvaneDesktop";
    }
    return {};
}

tl::expected<std::string, std::string> seal_token(std::string_view host, std::string_view user,
                                                  std::string_view token,
                                                  const SecretStoreOptions& options) {
    // An empty token succeeds with empty text and touches neither the keyring nor the key file.
    if (token.empty()) return std::string();
    std::string keyring_error;
    if (options.use_os_store) {
        auto stored = keyring_store(std::string(host), std::string(user), std::string(token));
        // The prefix alone is the whole sealed form, since host and user are enough to find the
        // item again.
        if (stored) return std::string(kKeyringPrefix);
        keyring_error = stored.error();
    }
    auto sealed = sodium_seal(host, user, token, options);
    // When the key file works, the keyring's error is dropped. The combined message is built only
    // when both routes were tried and both failed.
    if (sealed || keyring_error.empty()) return sealed;
    return tl::make_unexpected(
        fmt::format("Secret Service: {}; key file: {}", keyring_error, sealed.error()));
}

tl::expected<std::string, std::string> open_token(std::string_view host, std::string_view user,
                                                  std::string_view sealed,
                                                  const SecretStoreOptions& options) {
    if (sealed.starts_with(kKeyringPrefix)) {
        if (!options.use_os_store) {
            return tl::make_unexpected(std::string("the Secret Service is not in use"));
        }
        return keyring_lookup(std::string(host), std::string(user));
    }
    // This form opens whatever use_os_store says, so tokens sealed through the fallback stay
    // readable while the keyring is in use.
    if (sealed.starts_with(kSodiumPrefix)) {
        return sodium_open(host, user, sealed.substr(kSodiumPrefix.size()), options);
    }
    // A "dpapi:" form from Windows ends up here, as does text with no known prefix.
    return tl::make_unexpected(std::string("sealed form not known on this system"));
}

tl::expected<void, std::string> remove_token(std::string_view host, std::string_view user,
                                             const SecretStoreOptions& options) {
    // The key file is left alone, because one key serves every account sealed under it.
    if (!options.use_os_store) return {};
    return keyring_clear(std::string(host), std::string(user));
}

}  // namespace plim::app
