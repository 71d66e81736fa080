// The SDL2 back end, built as the module window-sdl.so: a real, resizable window;
// presenting scales the back buffer into the current client area through one
// streaming texture. It links SDL2 and nothing of the program; diagnostics and
// messages go through the core's BackendServices.
#include <SDL.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "win32/WindowBackend.h"

namespace {

const BackendServices* g_services = nullptr;

void Report(const char* kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Report(const char* kind, const char* format, ...)
{
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    g_services->report(kind, line);
}

}  // namespace

struct SdlWindowState {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    uint32_t textureWidth = 0;
    uint32_t textureHeight = 0;
    uint32_t textureFormat = 0;
};

namespace {

bool SdlInitialise(const BackendServices* services)
{
    g_services = services;
    // The viewer does not keep the screen saver away.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // Unless told otherwise, only a desktop will do: X11, or Wayland when one is named.
    // (SDL would otherwise fall back to its invisible off-screen driver.)
    const char* chosen = std::getenv("SDL_VIDEODRIVER");
    const bool driverChosen = chosen != nullptr && *chosen != '\0';
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!driverChosen) {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, wayland != nullptr && *wayland != '\0' ? "x11,wayland" : "x11");
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        Report("no display", "cannot open a display (%s)", SDL_GetError());
        return false;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driverChosen &&
        (driver == nullptr || (std::strcmp(driver, "x11") != 0 && std::strcmp(driver, "wayland") != 0))) {
        Report("no display", "no desktop display (only SDL's %s driver)", driver != nullptr ? driver : "unknown");
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_Quit();
        return false;
    }
    // Closing the window is handled as a window message, not as a quit request.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "1");
    return true;
}

void SdlShutdown()
{
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
}

bool SdlCreateWindow(WindowObject* window)
{
    auto* state = new SdlWindowState;
    state->window = SDL_CreateWindow(window->title.c_str(), window->outer.left, window->outer.top, window->clientWidth,
                                     window->clientHeight, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    if (state->window == nullptr) {
        Report("sdl window", "cannot create a window (%s)", SDL_GetError());
        delete state;
        return false;
    }
    state->renderer = SDL_CreateRenderer(state->window, -1, 0);
    if (state->renderer == nullptr) {
        state->renderer = SDL_CreateRenderer(state->window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (state->renderer == nullptr) {
        Report("sdl renderer", "cannot draw into the window (%s)", SDL_GetError());
    }
    SDL_SetWindowData(state->window, "state", state);
    window->sdl = state;
    return true;
}

void SdlDestroyWindow(WindowObject* window)
{
    SdlWindowState* state = window->sdl;
    if (state == nullptr) return;
    if (state->texture != nullptr) SDL_DestroyTexture(state->texture);
    if (state->renderer != nullptr) SDL_DestroyRenderer(state->renderer);
    if (state->window != nullptr) SDL_DestroyWindow(state->window);
    delete state;
    window->sdl = nullptr;
}

void SdlShowWindow(WindowObject* window, bool show)
{
    if (show) {
        SDL_ShowWindow(window->sdl->window);
    } else {
        SDL_HideWindow(window->sdl->window);
    }
}

void SdlClientSize(WindowObject* window, int* width, int* height)
{
    SDL_GetWindowSize(window->sdl->window, width, height);
}

void SdlPresent(WindowObject* window, const FrameView& frame)
{
    SdlWindowState* state = window->sdl;
    if (state->renderer == nullptr) return;
    const uint32_t format = frame.bitsPerPixel == 16 ? SDL_PIXELFORMAT_RGB565 : SDL_PIXELFORMAT_RGB888;
    if (state->texture == nullptr || state->textureWidth != frame.width || state->textureHeight != frame.height ||
        state->textureFormat != format) {
        if (state->texture != nullptr) SDL_DestroyTexture(state->texture);
        state->texture = SDL_CreateTexture(state->renderer, format, SDL_TEXTUREACCESS_STREAMING,
                                           static_cast<int>(frame.width), static_cast<int>(frame.height));
        state->textureWidth = frame.width;
        state->textureHeight = frame.height;
        state->textureFormat = format;
        if (state->texture == nullptr) {
            Report("sdl texture", "cannot show the frame (%s)", SDL_GetError());
            return;
        }
    }
    SDL_UpdateTexture(state->texture, nullptr, frame.bits, static_cast<int>(frame.pitch));
    SDL_RenderClear(state->renderer);
    SDL_RenderCopy(state->renderer, state->texture, nullptr, nullptr);  // scaled to the whole client area
    SDL_RenderPresent(state->renderer);
}

int SdlDisplayBitsPerPixel()
{
    SDL_DisplayMode mode{};
    if (SDL_GetDesktopDisplayMode(0, &mode) != 0) return 32;
    return SDL_BITSPERPIXEL(mode.format) <= 16 ? 16 : 32;
}

void SdlDesktopSize(int* width, int* height)
{
    SDL_DisplayMode mode{};
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
        *width = mode.w;
        *height = mode.h;
    }
}

void SdlPumpEvents()
{
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        if (event.type == SDL_QUIT) {
            // An interrupt or the session ending: every window is closed as a user would.
            g_services->closeAll();
            continue;
        }
        if (event.type != SDL_WINDOWEVENT) continue;
        SDL_Window* sdlWindow = SDL_GetWindowFromID(event.window.windowID);
        if (sdlWindow == nullptr) continue;
        WindowObject* window =
            g_services->fromSdl(static_cast<const SdlWindowState*>(SDL_GetWindowData(sdlWindow, "state")));
        if (window == nullptr) continue;
        switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE: g_services->post(window, WM_CLOSE, 0, 0); break;
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
            const auto width = static_cast<uint32_t>(event.window.data1) & 0xFFFFu;
            const auto height = static_cast<uint32_t>(event.window.data2) & 0xFFFFu;
            g_services->post(window, WM_SIZE, 0, static_cast<LPARAM>(height << 16 | width));
            break;
        }
        default: break;
        }
    }
}

const SdlBackend BACKEND{
    SdlInitialise, SdlShutdown, SdlCreateWindow,        SdlDestroyWindow, SdlShowWindow,
    SdlClientSize, SdlPresent,  SdlDisplayBitsPerPixel, SdlDesktopSize,   SdlPumpEvents,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const SdlBackend* ViewerSdlBackend(unsigned version)
{
    return version == SDL_BACKEND_VERSION ? &BACKEND : nullptr;
}
