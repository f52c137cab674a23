// The floor of the memory benchmark: an SDL2 window with an OpenGL 3.3 context
// of the given size that clears itself a few times, says "ready" on standard
// output and then sleeps in the event queue until it is told to quit.
// With PLIM_REPORT_FIRST_FRAME=1 it first says when its first frame was on
// screen, as the program does: "first_frame <monotonic clock in ns>".

#include <SDL.h>
#include <SDL_opengl.h>

#include <chrono>
#include <string_view>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const int width = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int height = argc > 2 ? std::atoi(argv[2]) : 640;
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "bare_window: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_Window* window = SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS);
    if (!window) {
        std::fprintf(stderr, "bare_window: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context) {
        std::fprintf(stderr, "bare_window: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_MakeCurrent(window, context);
    SDL_GL_SetSwapInterval(1);
    const char* report = std::getenv("PLIM_REPORT_FIRST_FRAME");
    const bool report_first_frame = report != nullptr && std::string_view(report) == "1";
    for (int frame = 0; frame < 3; ++frame) {
        glViewport(0, 0, width, height);
        glClearColor(0.97f, 0.97f, 0.98f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        SDL_GL_SwapWindow(window);
        if (frame == 0 && report_first_frame) {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            std::printf("first_frame %lld\n",
                        static_cast<long long>(std::chrono::nanoseconds(now).count()));
            std::fflush(stdout);
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    bool quit = false;
    while (!quit) {
        SDL_Event event;
        if (SDL_WaitEvent(&event) && event.type == SDL_QUIT) quit = true;
    }
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
