// The tray icon on Windows: an icon in the notification area, owned by a
// hidden message window on a thread of the tray's own. A click brings the
// window back; the right button opens the small menu.

#ifndef UNICODE
#define UNICODE
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <utility>

#include "platform/tray.hpp"
#include "i18n/tr.hpp"

namespace plim::app::platform {

namespace {

// The menu's texts come translated as UTF-8.
std::wstring wide_text(const char* text) {
    // Passing -1 makes the count include the terminating NUL, so "Quit" gives n = 5. An empty text
    // gives 1 and a failed conversion 0; both return an empty string.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (n <= 1) return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
    out.pop_back();  // the NUL the count included
    return out;
}

// Numbers from WM_APP up are left to applications, so these two cannot collide with system
// messages.
constexpr UINT kIconMessage = WM_APP + 1;
constexpr UINT kUpdateMessage = WM_APP + 2;
constexpr UINT kIconId = 1;
// Ids start at 1 because TrackPopupMenu returns 0 when the menu is dismissed without a choice.
constexpr UINT kMenuShow = 1, kMenuPause = 2, kMenuQuit = 3;
constexpr const wchar_t* kClass = L"MorvaneDesktopTray";

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    // The explicit length means no NUL is counted, so nothing has to be popped as in wide_text.
    // The call fails on a length of 0, hence the early return for empty text.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// The image closest to the small icon size, as a colour icon.
HICON make_icon(const TrayIcon& icon) {
    const int want = GetSystemMetrics(SM_CXSMICON);
    const TrayImage* best = nullptr;
    for (const TrayImage& image : icon.images) {
        // The copy loop below reads four bytes per pixel, so an image whose buffer disagrees with
        // its dimensions is passed over. A 16x16 image must hold exactly 1024 bytes.
        if (image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) continue;
        // The strict comparison keeps the earlier image on a tie: with want = 20, a 16 listed
        // before a 24 stays, both being 4 away.
        if (!best || std::abs(image.width - want) < std::abs(best->width - want)) best = &image;
    }
    if (!best) return LoadIconW(nullptr, IDI_APPLICATION);
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = best->width;
    header.bV5Height = -best->height;  // rows from the top
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits,
                                      nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!colour) return LoadIconW(nullptr, IDI_APPLICATION);
    auto* out = static_cast<std::uint8_t*>(bits);
    const std::size_t pixels = static_cast<std::size_t>(best->width) * best->height;
    // The masks above describe 0xAARRGGBB, which lies in little-endian memory as B, G, R, A. Red
    // and blue therefore swap places, while green and alpha keep theirs.
    for (std::size_t i = 0; i < pixels; ++i) {  // BGRA in memory
        out[i * 4 + 0] = best->rgba[i * 4 + 2];
        out[i * 4 + 1] = best->rgba[i * 4 + 1];
        out[i * 4 + 2] = best->rgba[i * 4 + 0];
        out[i * 4 + 3] = best->rgba[i * 4 + 3];
    }
    // CreateIconIndirect needs a mask bitmap even for a colour icon that carries alpha.
    HBITMAP mask = CreateBitmap(best->width, best->height, 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = colour;
    info.hbmMask = mask;
    HICON result = CreateIconIndirect(&info);
    // The icon holds its own copies of both bitmaps, so they are released here whether or not it
    // was created.
    DeleteObject(colour);
    DeleteObject(mask);
    return result ? result : LoadIconW(nullptr, IDI_APPLICATION);
}

// The toolchain's threads model has no std::mutex: a slim reader/writer lock.
class Lock {
public:
    // The lock is held for the scope of the object. It is not recursive: a thread that takes it
    // twice waits for itself forever.
    explicit Lock(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
    ~Lock() { ReleaseSRWLockExclusive(&lock_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    SRWLOCK& lock_;
};

// Other threads talk to the tray by changing lock-guarded fields and posting messages; the icon
// itself is touched only on the tray's thread. That thread runs the window procedure too, so the
// request callbacks are called there. A callback must not destroy the tray directly, because the
// destructor waits for that same thread to end.
class NotifyTray final : public Tray {
public:
    NotifyTray(TrayIcon icon, TrayRequests requests)
        : icon_(std::move(icon)), requests_(std::move(requests)) {
        // Manual reset and initially unsignalled: once set, it stays set, so it does not matter
        // whether the thread signals before or after the wait begins.
        ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread_ = CreateThread(
            nullptr, 0,
            [](LPVOID self) -> DWORD {
                static_cast<NotifyTray*>(self)->run();
                return 0;
            },
            this, 0, nullptr);
        // The window exists (or never will) before anyone may post to it.
        if (thread_ && ready_) WaitForSingleObject(ready_, INFINITE);
    }

    ~NotifyTray() override {
        // Posting lets the tray thread remove the icon and destroy its window, which only the
        // creating thread may do. The wait below keeps the members alive until that thread has
        // finished with them.
        if (HWND window = window_.load()) PostMessageW(window, WM_CLOSE, 0, 0);
        if (thread_) {
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
        }
        if (ready_) CloseHandle(ready_);
    }

    bool shown() const override { return shown_; }

    void set_tooltip(const std::string& text) override {
        {
            Lock lock(lock_);
            // An unchanged text posts nothing, so callers may repeat it freely.
            if (tooltip_ == text) return;
            tooltip_ = text;
        }
        if (HWND window = window_.load()) PostMessageW(window, kUpdateMessage, 0, 0);
    }

    void set_pause_entry(TrayPauseEntry entry) override {
        // No message is needed here: show_menu reads the entry afresh each time the menu opens.
        Lock lock(lock_);
        pause_ = entry;
    }

private:
    void run() {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSW wc{};
        wc.lpfnWndProc = &NotifyTray::procedure;
        wc.hInstance = instance;
        wc.lpszClassName = kClass;
        RegisterClassW(&wc);
        // A hidden top-level window, not a message-only one: only those hear
        // that the taskbar was created again.
        HWND window = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
        if (!window) {
            // The constructor is waiting on this event, so failure has to signal it too. window_
            // stays null and shown_ false, and later calls then post nothing.
            if (ready_) SetEvent(ready_);
            return;
        }
        // The procedure finds the tray through this pointer. Messages sent during creation come
        // before it is set and go to DefWindowProcW.
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
        hicon_ = make_icon(icon_);
        // Stored before the event is signalled, so the constructor returns with the handle visible
        // to set_tooltip and the destructor.
        window_ = window;
        if (ready_) SetEvent(ready_);
        add_icon();
        MSG message;
        // GetMessageW returns 0 for WM_QUIT and -1 for an error; both end the loop.
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (hicon_) DestroyIcon(hicon_);
    }

    // Fills every field and lets flags tell the shell which ones to use. It takes lock_ itself, so
    // the caller must not hold it.
    NOTIFYICONDATAW data(UINT flags) {
        NOTIFYICONDATAW nid{};
        nid.cbSize = sizeof nid;
        nid.hWnd = window_.load();
        nid.uID = kIconId;
        nid.uFlags = flags;
        nid.uCallbackMessage = kIconMessage;
        nid.hIcon = hicon_;
        std::string text;
        {
            Lock lock(lock_);
            text = tooltip_.empty() ? "Morvane Desktop" : tooltip_;
        }
        const std::wstring tip = wide(text);
        // At most one unit less than the array is copied. The structure starts zeroed, so a longer
        // tooltip is cut but still terminated.
        wcsncpy(nid.szTip, tip.c_str(), sizeof nid.szTip / sizeof nid.szTip[0] - 1);
        return nid;
    }

    void add_icon() {
        NOTIFYICONDATAW nid = data(NIF_MESSAGE | NIF_ICON | NIF_TIP);
        shown_ = Shell_NotifyIconW(NIM_ADD, &nid) != FALSE;
    }

    void show_menu(HWND window) {
        TrayPauseEntry pause;
        {
            Lock lock(lock_);
            // The entry is copied so that the lock is free while the menu is open. TrackPopupMenu
            // runs its own message loop, and a tooltip update dispatched from there takes the same
            // lock in data().
            pause = pause_;
        }
        HMENU menu = CreatePopupMenu();
        AppendMenuW(menu, MF_STRING, kMenuShow, wide_text(tr("Show Morvane Desktop")).c_str());
        AppendMenuW(menu, MF_STRING | (pause.enabled ? 0 : MF_GRAYED), kMenuPause,
                    wide_text(pause.pause_mode ? tr("Pause all") : tr("Resume all")).c_str());
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, kMenuQuit, wide_text(tr("Quit")).c_str());
        POINT at;
        GetCursorPos(&at);
        // The menu closes when the user clicks elsewhere only if our window
        // is in front.
        SetForegroundWindow(window);
        // TPM_RETURNCMD hands the choice back as the return value instead of sending WM_COMMAND,
        // so the actions run below, after the menu is destroyed.
        const UINT chosen = static_cast<UINT>(TrackPopupMenu(
            menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, window, nullptr));
        DestroyMenu(menu);
        if (chosen == kMenuShow && requests_.show) requests_.show();
        if (chosen == kMenuPause && pause.enabled && requests_.toggle_pause) requests_.toggle_pause();
        if (chosen == kMenuQuit && requests_.quit) requests_.quit();
    }

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        auto* tray = reinterpret_cast<NotifyTray*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (tray) {
            if (message == kIconMessage) {
                // The shell puts the mouse message that hit the icon into lparam.
                switch (LOWORD(lparam)) {
                    case WM_LBUTTONUP:
                    case WM_LBUTTONDBLCLK:
                        if (tray->requests_.show) tray->requests_.show();
                        break;
                    case WM_RBUTTONUP:
                    case WM_CONTEXTMENU:
                        tray->show_menu(window);
                        break;
                    default:
                        break;
                }
                return 0;
            }
            if (message == kUpdateMessage) {
                // Only the tooltip is flagged, so the icon and its callback message stay as they
                // were.
                NOTIFYICONDATAW nid = tray->data(NIF_TIP);
                Shell_NotifyIconW(NIM_MODIFY, &nid);
                return 0;
            }
            // Explorer restarted: the icon has to be added again.
            if (message == tray->taskbar_created_) {
                tray->add_icon();
                return 0;
            }
            if (message == WM_CLOSE) {
                // Deletion identifies the icon by window and id alone, so no flags are needed. It
                // comes before DestroyWindow, while the handle is still valid.
                NOTIFYICONDATAW nid = tray->data(0);
                Shell_NotifyIconW(NIM_DELETE, &nid);
                tray->shown_ = false;
                DestroyWindow(window);
                return 0;
            }
            if (message == WM_DESTROY) {
                // DestroyWindow leads here, and the WM_QUIT this posts ends the loop in run().
                PostQuitMessage(0);
                return 0;
            }
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    // The icon and the requests are const and set before the thread starts, so it reads them
    // without the lock.
    const TrayIcon icon_;
    const TrayRequests requests_;
    // Guards tooltip_ and pause_, which callers write and the tray thread reads.
    SRWLOCK lock_ = SRWLOCK_INIT;
    std::string tooltip_;
    TrayPauseEntry pause_;
    std::atomic<bool> shown_{false};
    std::atomic<HWND> window_{nullptr};
    // This handle and the message number below are used on the tray thread alone and need no lock.
    HICON hicon_ = nullptr;
    UINT taskbar_created_ = 0;
    HANDLE ready_ = nullptr;
    HANDLE thread_ = nullptr;
};

}  // namespace

// A tray is returned even when its window or icon could not be made; shown() tells whether the
// icon was added.
std::unique_ptr<Tray> make_tray(TrayIcon icon, TrayRequests requests) {
    return std::make_unique<NotifyTray>(std::move(icon), std::move(requests));
}

}  // namespace plim::app::platform
