// One running copy on Windows: a named mutex in the session's namespace (the
// system releases it when its holder ends, however it ends); a later start
// brings the running copy's window to the front itself, and hands files to
// upload over a named pipe the running copy listens on.

#ifndef UNICODE
#define UNICODE
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/desktop_integration.hpp"

namespace plim::app::platform {

namespace {

constexpr std::string_view kRaise = "raise\n";
constexpr std::string_view kChoose = "choose\n";
constexpr std::string_view kUpload = "upload\n";
constexpr std::size_t kMessageLimit = 1 << 20;

std::uint64_t key_hash(std::string_view key) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : key) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::wstring mutex_name(std::string_view key) {
    wchar_t name[64];
    swprintf(name, 64, L"Local\\plim-desktop-%016llx", static_cast<unsigned long long>(key_hash(key)));
    return name;
}

// Pipe names are machine-wide: the session keeps users apart.
std::wstring pipe_name(std::string_view key) {
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    wchar_t name[96];
    swprintf(name, 96, L"\\\\.\\pipe\\plim-desktop-%lu-%016llx", static_cast<unsigned long>(session),
             static_cast<unsigned long long>(key_hash(key)));
    return name;
}

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Holds the mutex and listens on the pipe for files from later starts.
class Guard final : public InstanceGuard {
public:
    Guard(HANDLE mutex, std::wstring pipe, InstanceRequests requests)
        : mutex_(mutex), pipe_(std::move(pipe)), requests_(std::move(requests)) {
        thread_ = CreateThread(
            nullptr, 0,
            [](LPVOID self) -> DWORD {
                static_cast<Guard*>(self)->listen();
                return 0;
            },
            this, 0, nullptr);
    }
    ~Guard() override {
        if (thread_) {
            stopping_ = true;
            // Wakes the listener from its wait for a client.
            HANDLE poke = CreateFileW(pipe_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (poke != INVALID_HANDLE_VALUE) CloseHandle(poke);
            WaitForSingleObject(thread_, 5000);
            CloseHandle(thread_);
        }
        CloseHandle(mutex_);
    }

private:
    void listen() {
        while (!stopping_) {
            HANDLE pipe = CreateNamedPipeW(pipe_.c_str(), PIPE_ACCESS_INBOUND,
                                           PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT |
                                               PIPE_REJECT_REMOTE_CLIENTS,
                                           1, 0, 64 * 1024, 0, nullptr);
            if (pipe == INVALID_HANDLE_VALUE) return;
            const bool connected =
                ConnectNamedPipe(pipe, nullptr) != FALSE || GetLastError() == ERROR_PIPE_CONNECTED;
            if (connected && !stopping_) serve(pipe);
            DisconnectNamedPipe(pipe);
            CloseHandle(pipe);
        }
    }

    // "upload" and NUL-terminated UTF-8 paths, up to the end of the stream.
    void serve(HANDLE pipe) {
        std::string message;
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            message.append(buffer, got);
            if (message.size() > kMessageLimit) return;
        }
        if (message == kRaise) {
            if (requests_.raise) requests_.raise();
            return;
        }
        if (message == kChoose) {
            if (requests_.choose) requests_.choose();
            return;
        }
        if (!message.starts_with(kUpload) || !message.ends_with('\0') || !requests_.upload) return;
        std::vector<std::filesystem::path> paths;
        std::string_view rest = std::string_view(message).substr(kUpload.size());
        while (!rest.empty()) {
            const std::size_t end = rest.find('\0');
            if (end > 0) paths.push_back(path_from_utf8(rest.substr(0, end)));
            rest.remove_prefix(end + 1);
        }
        requests_.upload(std::move(paths));
    }

    HANDLE mutex_;
    std::wstring pipe_;
    InstanceRequests requests_;
    std::atomic<bool> stopping_{false};
    HANDLE thread_ = nullptr;
};

// Asks the running copy to show its window (a window hidden to the tray is
// out of reach from here), or hands it the paths; it may be starting and not
// listening yet, so the pipe is waited for a while.
bool send_to_running_copy(std::string_view key, const HandOver& hand_over) {
    std::string message(hand_over.upload.empty() ? (hand_over.choose ? kChoose : kRaise) : kUpload);
    for (const auto& path : hand_over.upload) {
        const std::u8string text = path.u8string();
        if (text.empty()) continue;
        message.append(text.begin(), text.end());
        message += '\0';
    }
    const std::wstring name = pipe_name(key);
    for (int attempt = 0; attempt < 50; ++attempt) {
        HANDLE pipe = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            const bool ok = WriteFile(pipe, message.data(), static_cast<DWORD>(message.size()), &written,
                                      nullptr) &&
                            written == message.size();
            CloseHandle(pipe);
            return ok;
        }
        if (GetLastError() == ERROR_PIPE_BUSY) {
            WaitNamedPipeW(name.c_str(), 100);
        } else {
            Sleep(100);
        }
    }
    return false;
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

InstanceClaim claim_single_instance(std::string_view key, std::function<void()> on_raise) {
    return claim_single_instance(key, HandOver{}, InstanceRequests{std::move(on_raise), nullptr, nullptr});
}

InstanceClaim claim_single_instance(std::string_view key, const HandOver& hand_over,
                                    InstanceRequests requests) {
    InstanceClaim claim;
    HANDLE mutex = CreateMutexW(nullptr, TRUE, mutex_name(key).c_str());
    if (!mutex) {
        claim.unguarded = true;
        return claim;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        const bool sent = send_to_running_copy(key, hand_over);
        // Brought to the front from here too: this start may hand the
        // foreground on, the running copy may not take it.
        claim.raised = raise_running_window() || sent;
        claim.other_running = true;
        return claim;
    }
    claim.guard = std::make_unique<Guard>(mutex, pipe_name(key), std::move(requests));
    return claim;
}

}  // namespace plim::app::platform
