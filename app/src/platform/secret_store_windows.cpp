// Session tokens on Windows: the per-user data protection (DPAPI). The sealed
// blob lives in the settings file itself, so there is nothing to remove.

// windows.h must come first.
#include <windows.h>

#include <wincrypt.h>

#include <cstdlib>
#include <string>

#include "platform/secret_store.hpp"
#include "platform/windows_error_windows.hpp"

namespace plim::app {
namespace {

// Seals a token by passing it through the per-user data protection and writing the resulting blob
// as prefixed base64; opening runs the same steps backwards. The account's host and user go in as
// extra entropy, so both directions must build the same binding text. No state is kept between
// calls, and the options are ignored. Buffers that the system allocates are copied out and then
// released with LocalFree.
std::string last_error_text(DWORD err) { return platform::windows_error_text(err); }

// The blob borrows the string's bytes, so the string must outlive it and stay unchanged; that is
// why callers keep named locals and do not pass temporaries. The const_cast is there because
// DATA_BLOB has no const form, and the blobs built here are used as inputs only.
DATA_BLOB blob_of(const std::string& s) {
    DATA_BLOB b;
    b.cbData = static_cast<DWORD>(s.size());
    b.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(s.data()));
    return b;
}

tl::expected<std::string, std::string> to_base64(const BYTE* data, DWORD size) {
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    DWORD len = 0;
    // The first call, with no buffer, reports the size including the terminating NUL: 5 bytes of
    // data give 8 characters, so len is 9. The second call sets it to 8.
    if (!CryptBinaryToStringA(data, size, flags, nullptr, &len)) {
        return tl::make_unexpected(last_error_text(GetLastError()));
    }
    std::string out(len, '\0');
    if (!CryptBinaryToStringA(data, size, flags, out.data(), &len)) {
        return tl::make_unexpected(last_error_text(GetLastError()));
    }
    out.resize(len);  // len no longer counts the terminating NUL
    return out;
}

tl::expected<std::string, std::string> from_base64(std::string_view text) {
    DWORD len = 0;
    const DWORD in_len = static_cast<DWORD>(text.size());
    // As in to_base64, the first call only measures. The length is passed explicitly because a
    // string_view need not end in a NUL.
    if (!CryptStringToBinaryA(text.data(), in_len, CRYPT_STRING_BASE64, nullptr, &len, nullptr,
                              nullptr)) {
        return tl::make_unexpected(std::string("sealed token is not valid base64"));
    }
    std::string out(len, '\0');
    if (!CryptStringToBinaryA(text.data(), in_len, CRYPT_STRING_BASE64,
                              reinterpret_cast<BYTE*>(out.data()), &len, nullptr, nullptr)) {
        return tl::make_unexpected(std::string("sealed token is not valid base64"));
    }
    out.resize(len);
    return out;
}

}  // namespace

// No key file is used on Windows, so there is no directory to name.
std::filesystem::path default_secret_data_dir() {
    return {};
}

tl::expected<std::string, std::string> seal_token(std::string_view host, std::string_view user,
                                                  std::string_view token,
                                                  const SecretStoreOptions&) {
    if (token.empty()) return std::string();
    const std::string plain(token);
    const std::string entropy = detail::account_binding(host, user);
    DATA_BLOB in = blob_of(plain);
    DATA_BLOB extra = blob_of(entropy);
    DATA_BLOB out{};
    // UI_FORBIDDEN makes the call fail where it would otherwise show a dialog. The entropy is not
    // recorded in the blob, so open_token has to supply it again.
    if (!CryptProtectData(&in, L"Morvane Desktop session", &extra, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        return tl::make_unexpected(last_error_text(GetLastError()));
    }
    // Any error text is captured inside to_base64, before LocalFree could change the thread's last
    // error, and the blob is freed on both outcomes.
    auto text = to_base64(out.pbData, out.cbData);
    LocalFree(out.pbData);
    if (!text) return tl::make_unexpected(text.error());
    return std::string(kDpapiPrefix) + *text;
}

tl::expected<std::string, std::string> open_token(std::string_view host, std::string_view user,
                                                  std::string_view sealed,
                                                  const SecretStoreOptions&) {
    if (!sealed.starts_with(kDpapiPrefix)) {
        return tl::make_unexpected(std::string("sealed form not known on this system"));
    }
    auto blob = from_base64(sealed.substr(kDpapiPrefix.size()));
    if (!blob) return tl::make_unexpected(blob.error());
    const std::string entropy = detail::account_binding(host, user);
    DATA_BLOB in = blob_of(*blob);
    DATA_BLOB extra = blob_of(entropy);
    DATA_BLOB out{};
    // Fails when the blob was altered, belongs to another Windows user or was sealed for a
    // different host and user.
    if (!CryptUnprotectData(&in, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out)) {
        return tl::make_unexpected(last_error_text(GetLastError()));
    }
    std::string token(reinterpret_cast<const char*>(out.pbData), out.cbData);
    // The order matters: the token is copied first, then the system's plaintext buffer is wiped,
    // and only then freed, since freeing does not clear it.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return token;
}

tl::expected<void, std::string> remove_token(std::string_view, std::string_view,
                                             const SecretStoreOptions&) {
    return {};
}

}  // namespace plim::app
