#pragma once
// Operating-system services the program needs beyond its window: the browser,
// the native file dialog, the system's light or dark setting, native window
// touches (transparency, class name) and files dragged onto the window. One
// implementation per platform; nothing else includes system headers.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plim::app::platform {

// With no session bus running, keeps every library of the process (and the
// programs it starts) from launching a bus daemon of its own, which would
// outlive the program. Call before the window toolkit starts; does nothing
// where there is no such thing (Windows) or when a bus is there.
void keep_libraries_from_launching_a_bus();

// Addresses the program hands to the browser come from the server, so only
// "http://" and "https://" addresses with something after the scheme and no
// control characters or spaces are opened; "file:", "javascript:" and the rest
// are refused.
bool is_web_address(std::string_view url);

// Opens `url` in the default browser, passing it as one argument to the
// launcher and never through a shell. Returns false, opening nothing, when the
// address is refused or the launcher cannot be started.
bool open_url(std::string_view url);

using PickedFiles = std::function<void(std::vector<std::filesystem::path>)>;

// Shows the native multi-file open dialog titled `title` on a detached thread.
// `on_picked` runs on that thread with the chosen paths; a cancelled dialog
// (or no dialog available) calls nothing. An answer that was refused (see
// checked_picks) calls it with no paths at all.
void pick_files_async(std::string title, PickedFiles on_picked);

// The native dialog for choosing one folder, the same way: `on_picked` gets
// the folder's path.
void pick_folder_async(std::string title, PickedFiles on_picked);

// A file dialog's answer, checked before anything is uploaded: every piece
// must be the absolute path of something that exists. When one is not, the
// whole answer is refused (nothing): a name holding the separator would
// otherwise come apart into other files, one of them relative to whatever
// directory the program runs in.
std::optional<std::vector<std::filesystem::path>> checked_picks(
    std::vector<std::filesystem::path> paths);

enum class SystemTheme { Unknown, Light, Dark };

// The desktop's light or dark preference, as far as it can be learned.
SystemTheme system_theme();

// The user's interface languages as locale names, most preferred first
// ("de_DE.UTF-8", "fr"): on Linux LANGUAGE's list, then LC_ALL, LC_MESSAGES
// and LANG; on Windows the user's UI language.
std::vector<std::string> preferred_languages();

// Decodes "file://" URIs as file choosers return them ("file:///a%20b" ->
// "/a b"). Anything that is not a local file URI gives an empty path, and so
// does one that does not decode cleanly: a broken escape, an escaped slash or
// NUL, a query or a fragment.
std::filesystem::path path_from_file_uri(std::string_view uri);

// Files dragged from the desktop over the window. The window layer feeds it
// (X11 Xdnd messages, the Windows drop target) and the frame reads it.
struct DropState {
    bool hovering = false;
    std::vector<std::filesystem::path> dropped;  // dropped since the last frame took them
};

}  // namespace plim::app::platform

// Windows only: touches on the native window handle (an HWND), called by the
// window bridge once the window exists.
namespace plim::app::platform::windows {

// Lets the window's transparent clear colour show the desktop through (DWM).
void make_window_transparent(void* hwnd);

// Hands the pointer, whose left button is held, to the system's own window
// move, as a press on a caption would.
void begin_window_move(void* hwnd);

// Registers a drop target that reports files hovering over the window and
// the paths of dropped files into `state`, calling `wake` after each change so
// that the frame loop notices. The state must outlive the window.
void register_drop_target(void* hwnd, DropState* state, std::function<void()> wake);
void revoke_drop_target(void* hwnd);

}  // namespace plim::app::platform::windows

namespace plim::app::platform {

// Puts `text` on the system clipboard (through the window toolkit, so the
// program must keep pumping its events for other programs to read it).
void set_clipboard_text(const std::string& text);
std::string clipboard_text();

// Hands memory the program has freed back to the system (the allocator keeps
// it otherwise). Called when the window goes idle after drawing.
void release_free_memory();

}  // namespace plim::app::platform
