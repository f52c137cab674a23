// Windows: the browser through the shell's "open" verb, the common file
// dialog, the theme from the registry, DWM transparency and an OLE drop target.

#ifndef UNICODE
#define UNICODE
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <malloc.h>
#include <dwmapi.h>
#include <ole2.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <atomic>
#include <string>
#include <memory>
#include <vector>

#include "platform/platform.hpp"

namespace plim::app::platform {

namespace {

std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// Holds the paths of a drop while files hover over the window and reports
// them into the shared drop state. Lives on the thread that registered it.
class DropTarget final : public IDropTarget {
public:
    DropTarget(DropState* state, std::function<void()> wake)
        : state_(state), wake_(std::move(wake)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (riid == IID_IUnknown || riid == IID_IDropTarget) {
            *object = static_cast<IDropTarget*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
        FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        accept_ = data && data->QueryGetData(&format) == S_OK;
        *effect = accept_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
        set_hovering(accept_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override {
        *effect = accept_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragLeave() override {
        set_hovering(false);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
        *effect = DROPEFFECT_NONE;
        FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM medium{};
        if (accept_ && data && data->GetData(&format, &medium) == S_OK) {
            auto drop = static_cast<HDROP>(GlobalLock(medium.hGlobal));
            if (drop) {
                UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
                for (UINT i = 0; i < count; ++i) {
                    UINT length = DragQueryFileW(drop, i, nullptr, 0);
                    std::wstring name(length + 1, L'\0');
                    DragQueryFileW(drop, i, name.data(), length + 1);
                    name.resize(length);
                    state_->dropped.emplace_back(name);
                }
                GlobalUnlock(medium.hGlobal);
                *effect = DROPEFFECT_COPY;
            }
            ReleaseStgMedium(&medium);
        }
        state_->hovering = false;
        if (wake_) wake_();
        return S_OK;
    }

private:
    void set_hovering(bool hovering) {
        state_->hovering = hovering;
        if (wake_) wake_();
    }

    std::atomic<ULONG> refs_{1};
    DropState* state_;
    std::function<void()> wake_;
    bool accept_ = false;
};

}  // namespace

void keep_libraries_from_launching_a_bus() {}

bool open_url(std::string_view url) {
    if (!is_web_address(url)) return false;
    std::wstring wide = widen(url);
    auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}

namespace {

struct PickJob {
    std::string title;
    PickedFiles on_picked;
    bool folder = false;  // one folder instead of files
};

// The dialog runs on a thread of its own (a native one: the toolchain's C++
// threads are not available with every Windows runtime).
DWORD WINAPI run_pick_job(void* param) {
    std::unique_ptr<PickJob> job(static_cast<PickJob*>(param));
    const std::string& title = job->title;
    {
        if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {
            return 0;
        }
        std::vector<std::filesystem::path> paths;
        IFileOpenDialog* dialog = nullptr;
        if (SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_PPV_ARGS(&dialog)))) {
            FILEOPENDIALOGOPTIONS options = 0;
            dialog->GetOptions(&options);
            dialog->SetOptions(job->folder
                                   ? options | FOS_PICKFOLDERS | FOS_PATHMUSTEXIST |
                                         FOS_FORCEFILESYSTEM
                                   : options | FOS_ALLOWMULTISELECT | FOS_FILEMUSTEXIST |
                                         FOS_FORCEFILESYSTEM);
            std::wstring wide_title = widen(title);
            dialog->SetTitle(wide_title.c_str());
            IShellItemArray* items = nullptr;
            if (SUCCEEDED(dialog->Show(nullptr)) && SUCCEEDED(dialog->GetResults(&items))) {
                DWORD count = 0;
                items->GetCount(&count);
                for (DWORD i = 0; i < count; ++i) {
                    IShellItem* item = nullptr;
                    if (FAILED(items->GetItemAt(i, &item))) continue;
                    PWSTR name = nullptr;
                    if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &name))) {
                        paths.emplace_back(std::wstring(name));
                        CoTaskMemFree(name);
                    }
                    item->Release();
                }
                items->Release();
            }
            dialog->Release();
        }
        CoUninitialize();
        if (!paths.empty()) {
            // The same check as everywhere: an answer naming anything that is
            // not an existing absolute path is refused whole.
            auto checked = checked_picks(std::move(paths));
            job->on_picked(checked ? std::move(*checked) : std::vector<std::filesystem::path>{});
        }
    }
    return 0;
}

void start_pick_job(std::unique_ptr<PickJob> job) {
    HANDLE thread = CreateThread(nullptr, 0, run_pick_job, job.get(), 0, nullptr);
    if (!thread) return;
    job.release();  // the thread owns it now
    CloseHandle(thread);
}

}  // namespace

void pick_files_async(std::string title, PickedFiles on_picked) {
    start_pick_job(std::make_unique<PickJob>(PickJob{std::move(title), std::move(on_picked)}));
}

void pick_folder_async(std::string title, PickedFiles on_picked) {
    start_pick_job(
        std::make_unique<PickJob>(PickJob{std::move(title), std::move(on_picked), true}));
}

std::vector<std::string> preferred_languages() {
    // The primary language of the user's interface language is all the
    // choice of the six needs.
    switch (PRIMARYLANGID(GetUserDefaultUILanguage())) {
        case LANG_ENGLISH: return {"en"};
        case LANG_GERMAN: return {"de"};
        case LANG_SPANISH: return {"es"};
        case LANG_FRENCH: return {"fr"};
        case LANG_RUSSIAN: return {"ru"};
        case LANG_TURKISH: return {"tr"};
        default: return {};
    }
}

SystemTheme system_theme() {
    DWORD value = 0;
    DWORD size = sizeof value;
    LSTATUS status = RegGetValueW(
        HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
        L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    if (status != ERROR_SUCCESS) return SystemTheme::Unknown;
    return value == 0 ? SystemTheme::Dark : SystemTheme::Light;
}

void release_free_memory() { _heapmin(); }

namespace windows {

void make_window_transparent(void* hwnd) {
    auto window = static_cast<HWND>(hwnd);
    // Blur-behind with an empty region makes DWM honour the alpha of the
    // OpenGL back buffer without blurring anything.
    HRGN region = CreateRectRgn(0, 0, -1, -1);
    DWM_BLURBEHIND blur{};
    blur.dwFlags = DWM_BB_ENABLE | DWM_BB_BLURREGION;
    blur.fEnable = TRUE;
    blur.hRgnBlur = region;
    DwmEnableBlurBehindWindow(window, &blur);
    DeleteObject(region);
    MARGINS margins{-1, -1, -1, -1};
    DwmExtendFrameIntoClientArea(window, &margins);
}

void begin_window_move(void* hwnd) {
    // The press went to the client area; give up its capture and let the
    // system run the move loop as for a press on the caption.
    ReleaseCapture();
    SendMessageW(static_cast<HWND>(hwnd), WM_NCLBUTTONDOWN, HTCAPTION, 0);
}

void register_drop_target(void* hwnd, DropState* state, std::function<void()> wake) {
    OleInitialize(nullptr);
    // OLE's drop target replaces the plain file-drop messages, so it reports
    // the drop itself as well as the hover.
    auto* target = new DropTarget(state, std::move(wake));
    RegisterDragDrop(static_cast<HWND>(hwnd), target);
    target->Release();  // the registration holds its own reference
}

void revoke_drop_target(void* hwnd) { RevokeDragDrop(static_cast<HWND>(hwnd)); }

}  // namespace windows

}  // namespace plim::app::platform
