// Launch at sign-in on Windows: a value under the per-user Run key that starts
// this executable.

#ifndef UNICODE
#define UNICODE
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <vector>

#include "platform/desktop_integration.hpp"
#include "platform/windows_error_windows.hpp"

namespace plim::app::platform {

namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValueName = L"Morvane Desktop";

}  // namespace

tl::expected<void, std::string> set_launch_at_sign_in(bool on) {
    if (!on) {
        LSTATUS rc = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kValueName);
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
            return tl::unexpected(windows_error_text(static_cast<DWORD>(rc)));
        }
        return {};
    }
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return tl::unexpected(windows_error_text(GetLastError()));
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    // Quoted, so that a path with spaces is not split into program and arguments.
    std::wstring command = L"\"" + std::wstring(path.begin(), path.end()) + L"\"";
    const DWORD bytes = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
    LSTATUS rc = RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, kValueName, REG_SZ, command.c_str(), bytes);
    if (rc != ERROR_SUCCESS) return tl::unexpected(windows_error_text(static_cast<DWORD>(rc)));
    return {};
}

}  // namespace plim::app::platform
