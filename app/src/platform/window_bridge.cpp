/*
 * Adds to an SDL window what needs the native window system: transparency, moving by drag, and
 * notice of files hovering over it. The visual has to be chosen before the window is created; the
 * bridge is then built on the finished window and keeps its native handles. Drag state gathers in
 * drop_, fed by on_event and, on Windows, by a registered drop target holding a pointer to it.
 * on_event returns true when the caller has a new drop or a hover change to act on.
 */
#include "platform/window_bridge.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xutil.h>
#endif

#include <cstdio>
#include <string>

namespace plim::app::platform {

// Null handles mean that the platform is not in use or the window query failed; begin_move and the
// destructor then do nothing.
struct WindowBridge::Native {
    SDL_SYSWM_TYPE subsystem = SDL_SYSWM_UNKNOWN;
#if defined(SDL_VIDEO_DRIVER_X11)
    Atom xdnd_enter = 0;
    Atom xdnd_position = 0;
    Atom xdnd_leave = 0;
    Atom xdnd_drop = 0;
    // Borrowed from SDL, so it is not closed here. A non-null value also marks the window as an
    // X11 one.
    Display* display = nullptr;
    ::Window window = 0;
#endif
#if defined(_WIN32)
    void* hwnd = nullptr;
#endif
};

void prepare_transparent_window() {
#if defined(SDL_VIDEO_DRIVER_X11)
    // SDL picks a 24-bit visual even when alpha is asked for, so the corners
    // would be black on a compositor. Name a 32-bit TrueColor visual instead.
    // (No OpenGL version or profile may be requested together with it.)
    if (SDL_GetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID)) return;
    // A short-lived connection of its own is enough, since a visual id belongs to the server and
    // stays valid after closing.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    XVisualInfo info{};
    if (XMatchVisualInfo(display, DefaultScreen(display), 32, TrueColor, &info)) {
        char id[32];
        // The hint takes the id as text: an id of 93 becomes "0x5d". SDL copies the string, so the
        // local buffer may go.
        std::snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(info.visualid));
        SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, id);
    }
    XCloseDisplay(display);
#endif
}

WindowBridge::WindowBridge(SDL_Window* window, const char* app_id, std::function<void()> wake)
    : native_(std::make_unique<Native>()) {
    SDL_SysWMinfo info;
    // SDL checks this version to know the layout of the structure, so it must be filled in before
    // the query.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info)) return;
    native_->subsystem = info.subsystem;
#if defined(SDL_VIDEO_DRIVER_X11)
    if (info.subsystem == SDL_SYSWM_X11) {
        Display* display = info.info.x11.display;
        // XClassHint wants writable strings, hence the copy. It need only live until XSetClassHint
        // returns.
        std::string name = app_id;
        XClassHint hint{name.data(), name.data()};
        XSetClassHint(display, info.info.x11.window, &hint);
        // False creates the atom if no client has named it yet, so the comparison in on_event
        // works even before the first drag.
        native_->xdnd_enter = XInternAtom(display, "XdndEnter", False);
        native_->xdnd_position = XInternAtom(display, "XdndPosition", False);
        native_->xdnd_leave = XInternAtom(display, "XdndLeave", False);
        native_->xdnd_drop = XInternAtom(display, "XdndDrop", False);
        native_->display = display;
        native_->window = info.info.x11.window;
        // SDL answers the drag protocol itself; the raw messages tell us
        // about the hover before the drop.
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    }
#endif
#if defined(_WIN32)
    if (info.subsystem == SDL_SYSWM_WINDOWS) {
        native_->hwnd = info.info.win.window;
        windows::make_window_transparent(native_->hwnd);
        // The target keeps the address of drop_, so the bridge must outlive the registration; the
        // destructor revokes it before the members go.
        windows::register_drop_target(native_->hwnd, &drop_, std::move(wake));
    }
#else
    (void)wake;
#endif
    (void)app_id;
}

WindowBridge::~WindowBridge() {
#if defined(_WIN32)
    if (native_ && native_->hwnd) windows::revoke_drop_target(native_->hwnd);
#endif
}

void WindowBridge::begin_move() {
#if defined(SDL_VIDEO_DRIVER_X11)
    if (native_->display) {
        // The press grabbed the pointer for this window; the window manager
        // can take the move only once that grab is given up.
        Display* display = native_->display;
        int x = 0, y = 0;
        // The window manager expects the pointer's position relative to the root window, not to
        // this one.
        SDL_GetGlobalMouseState(&x, &y);
        XUngrabPointer(display, CurrentTime);
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = native_->window;
        e.xclient.message_type = XInternAtom(display, "_NET_WM_MOVERESIZE", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = x;
        e.xclient.data.l[1] = y;
        e.xclient.data.l[2] = 8;  // move
        e.xclient.data.l[3] = Button1;
        e.xclient.data.l[4] = 1;  // asked for by an application
        // Window managers listen on the root window with these masks, so the request goes there
        // rather than to our own window.
        XSendEvent(display, DefaultRootWindow(display), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &e);
        // Xlib buffers requests; flushing sends the ungrab and the move at once.
        XFlush(display);
    }
#endif
#if defined(_WIN32)
    if (native_->hwnd) windows::begin_window_move(native_->hwnd);
#endif
}

bool WindowBridge::on_event(const SDL_Event& event) {
    switch (event.type) {
        case SDL_DROPFILE:
            if (event.drop.file) {
                // SDL passes ownership of the string with the event, so the path is copied and the
                // original freed.
                drop_.dropped.emplace_back(std::string(event.drop.file));
                SDL_free(event.drop.file);
            }
            drop_.hovering = false;
            return true;
        case SDL_DROPTEXT:  // no local path: ignored
            if (event.drop.file) SDL_free(event.drop.file);
            return false;
        case SDL_DROPCOMPLETE: {
            // After a dropped file the hover flag is already clear, so this returns false; it
            // returns true only if the flag was still set.
            bool changed = drop_.hovering;
            drop_.hovering = false;
            return changed;
        }
#if defined(SDL_VIDEO_DRIVER_X11)
        case SDL_SYSWMEVENT: {
            const SDL_SysWMmsg* msg = event.syswm.msg;
            if (!msg || msg->subsystem != SDL_SYSWM_X11) return false;
            const XEvent& x = msg->msg.x11.event;
            if (x.type != ClientMessage) return false;
            const Atom type = x.xclient.message_type;
            bool hovering = drop_.hovering;
            // Position messages repeat while the pointer moves. Enter turns the flag on and
            // returns true, the positions after it return false, and a leave returns true again.
            if (type == native_->xdnd_enter || type == native_->xdnd_position) {
                hovering = true;
            } else if (type == native_->xdnd_leave || type == native_->xdnd_drop) {
                hovering = false;
            } else {
                return false;
            }
            bool changed = hovering != drop_.hovering;
            drop_.hovering = hovering;
            return changed;
        }
#endif
        default:
            return false;
    }
}

}  // namespace plim::app::platform
