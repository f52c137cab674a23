#pragma once
// Session tokens sealed for the current operating-system user. The settings
// file never holds a token in the clear: it holds one of the sealed forms
// below, each starting with a short prefix that names its scheme.
//
//   "keyring:"  Linux: the token sits in the user's Secret Service, in an item
//               keyed by host and user; the file holds only this reference.
//   "sodium:"   Linux without a Secret Service: base64 of a random nonce and the
//               token encrypted with XChaCha20-Poly1305 under a per-user key
//               kept in a 0600 file in the user's data directory.
//   "dpapi:"    Windows: base64 of the blob from the per-user data protection.
//
// The account's host and user are bound into every sealed form, so a sealed
// token copied into another account does not open.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace plim::app {

inline constexpr std::string_view kKeyringPrefix = "keyring:";
inline constexpr std::string_view kSodiumPrefix = "sodium:";
inline constexpr std::string_view kDpapiPrefix = "dpapi:";

struct SecretStoreOptions {
    // false skips the operating system's credential store and always uses the
    // key-file scheme (on Linux); used when no Secret Service is wanted.
    bool use_os_store = true;
    // Directory of the per-user key file; empty means the platform's default.
    std::filesystem::path data_dir;
    // Told, once, when a key file that was not a key had to be replaced, so
    // that sessions sealed under it must sign in again.
    std::function<void(const std::string&)> tell_user;
};

// What the user is told when the key file was replaced.
inline constexpr const char* kKeyReplacedNotice =
    "The key protecting saved sessions was damaged and has been replaced; sign in again";

// True when `value` starts with the prefix of a sealed form (of any platform).
inline bool is_sealed_token(std::string_view value) {
    return value.starts_with(kKeyringPrefix) || value.starts_with(kSodiumPrefix) ||
           value.starts_with(kDpapiPrefix);
}

namespace detail {
// The account a sealed form belongs to, as bound into it (length-prefixed, so
// that no two accounts give the same text).
inline std::string account_binding(std::string_view host, std::string_view user) {
    std::string out = std::to_string(host.size());
    out += ':';
    out += host;
    out += user;
    return out;
}
}  // namespace detail

// The directory of the per-user key file: $XDG_DATA_HOME/MorvaneDesktop, else
// ~/.local/share/MorvaneDesktop; empty when neither variable is set.
std::filesystem::path default_secret_data_dir();

// Seals a non-empty token for the account (host, user). The error text names
// what failed and never contains the token.
tl::expected<std::string, std::string> seal_token(std::string_view host, std::string_view user,
                                                  std::string_view token,
                                                  const SecretStoreOptions& options = {});

// Opens a sealed form written by seal_token. Fails when the form is unknown on
// this platform or can no longer be opened (keyring reset, key file gone).
tl::expected<std::string, std::string> open_token(std::string_view host, std::string_view user,
                                                  std::string_view sealed,
                                                  const SecretStoreOptions& options = {});

// Forgets whatever the operating system stores for the account outside the
// settings file (the Secret Service item). Missing items are not an error.
tl::expected<void, std::string> remove_token(std::string_view host, std::string_view user,
                                             const SecretStoreOptions& options = {});

}  // namespace plim::app
