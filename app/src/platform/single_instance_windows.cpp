// One running copy on Windows: a named mutex in the session's namespace (the
// system releases it when its holder ends, however it ends); a later start
// brings the running copy's window to the front itself.

#ifndef UNICODE
#define UNICODE
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/desktop_integration.hpp"

namespace plim::app::platform {

namespace {

class Guard final : public InstanceGuard {
public:
    explicit Guard(HANDLE mutex) : mutex_(mutex) {}
    ~Guard() override { CloseHandle(mutex_); }

private:
    HANDLE mutex_;
};

std::wstring mutex_name(std::string_view key) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : key) {
        h ^= c;
        h *= 1099511628211ull;
    }
    wchar_t name[64];
    swprintf(name, 64, L"Local\\plim-desktop-%016llx", static_cast<unsigned long long>(h));
    return name;
}

bool raise_running_window() {
    // The window's title is fixed; the toolkit's window class is "SDL_app".
    HWND window = FindWindowW(L"SDL_app", L"Morvane Desktop");
    if (!window) return false;
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    // A process that was just started by the user may hand the foreground on.
    SetForegroundWindow(window);
    return true;
}

}  // namespace

InstanceClaim claim_single_instance(std::string_view key, std::function<void()>) {
    InstanceClaim claim;
    HANDLE mutex = CreateMutexW(nullptr, TRUE, mutex_name(key).c_str());
    if (!mutex) {
        claim.unguarded = true;
        return claim;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        claim.raised = raise_running_window();
        claim.other_running = true;
        return claim;
    }
    claim.guard = std::make_unique<Guard>(mutex);
    return claim;
}

}  // namespace plim::app::platform
