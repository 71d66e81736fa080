// The SDL2 back end, built as the module window-sdl.so: a real, resizable window;
// presenting scales the back buffer into the current client area through one
// streaming texture. It links SDL2 and nothing of the program; diagnostics and
// messages go through the core's BackendServices.
#include <SDL.h>
#include <SDL_syswm.h>

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "win32/WindowBackend.h"

namespace {

const BackendServices* g_services = nullptr;
BackendOptions g_options;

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

// Mesa's own switch to its software rasteriser.
bool GlToldToUseTheCpu()
{
    const char* always = std::getenv("LIBGL_ALWAYS_SOFTWARE");
    if (always == nullptr) return false;
    for (const char* yes : {"1", "true", "yes", "y"})
        if (SDL_strcasecmp(always, yes) == 0) return true;
    return false;
}

bool HasRenderNode()
{
    DIR* folder = opendir("/dev/dri");
    if (folder == nullptr) return false;
    bool found = false;
    while (const dirent* entry = readdir(folder))
        if (std::strncmp(entry->d_name, "renderD", 7) == 0) found = true;
    closedir(folder);
    return found;
}

// Whether GL for this window could be drawn by a GPU, asked without loading GL:
// a CPU driver (llvmpipe) starts a thread per core when it is loaded and keeps
// them until the display closes. On X11 direct rendering needs a local server
// that offers DRI3 or DRI2 (Mesa's drivers) or NV-GLX (NVIDIA's); Xvfb, a VNC
// server and a forwarded display offer none, and their GL rasterises on the CPU.
// On Wayland it needs a GPU's render node. Other displays are left to SDL.
bool GlMayUseAGpu(SDL_Window* window)
{
    if (GlToldToUseTheCpu()) return false;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE) return true;
#if defined(SDL_VIDEO_DRIVER_X11)
    if (info.subsystem == SDL_SYSWM_X11) {
        Display* display = info.info.x11.display;
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getsockname(XConnectionNumber(display), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            address.ss_family != AF_UNIX)
            return false;
        for (const char* extension : {"DRI3", "DRI2", "NV-GLX"}) {
            int opcode = 0, event = 0, error = 0;
            if (XQueryExtension(display, extension, &opcode, &event, &error)) return true;
        }
        return false;
    }
#endif
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
    if (info.subsystem == SDL_SYSWM_WAYLAND) return HasRenderNode();
#endif
    return true;
}

// A GL renderer whose driver rasterises on the CPU after all (Mesa's llvmpipe and
// softpipe, the old swrast, OpenSWR), for displays GlMayUseAGpu lets through.
// Asked of the renderer's context, current once it is created.
bool RastersOnTheCpu(SDL_Renderer* renderer)
{
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer, &info) != 0 || info.name == nullptr || std::strncmp(info.name, "opengl", 6) != 0)
        return false;
    using GetString = const unsigned char* (*)(unsigned int);
    constexpr unsigned int GL_RENDERER_NAME = 0x1F01;  // GL_RENDERER
    auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const unsigned char* name = getString != nullptr ? getString(GL_RENDERER_NAME) : nullptr;
    if (name == nullptr) return false;
    const char* text = reinterpret_cast<const char*>(name);
    for (const char* cpu : {"llvmpipe", "softpipe", "Software Rasterizer", "SWR"})
        if (std::strstr(text, cpu) != nullptr) return true;
    return false;
}

// SDL's own renderer: it writes the frames into the window's framebuffer (shared
// memory on X11), with no GL loaded.
SDL_Renderer* CreateCpuRenderer(SDL_Window* window, Uint32 vsync)
{
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
    return SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE | vsync);
}

}  // namespace

struct SdlWindowState {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    uint32_t textureWidth = 0;
    uint32_t textureHeight = 0;
    uint32_t textureFormat = 0;
    uint64_t frameNs = 0;        // shortest time between two presents; 0: flat out
    uint64_t lastPresentNs = 0;  // when the last paced present ended
    bool fullScreen = false;     // borderless over the whole display, the place below kept
    bool cpuRenderer = false;    // SDL's software renderer, writing into the window's framebuffer
    SDL_Rect windowed{};         // the window's place and size before full screen
};

namespace {

// Frames a second when the display does not say its refresh rate.
constexpr int DEFAULT_REFRESH_HZ = 60;

// Modifier keys and mouse buttons held, as the events so far leave them (MK_ flags).
WPARAM g_heldKeysAndButtons = 0;

// Files dropped since the last SDL_DROPBEGIN, for one WM_DROPFILES.
struct PendingDrop {
    Uint32 windowId = 0;
    std::vector<std::string> files;
} g_drop;

uint64_t MonotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

void SleepUntilNs(uint64_t deadline)
{
    const timespec until{static_cast<time_t>(deadline / 1000000000u), static_cast<long>(deadline % 1000000000u)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {}
}

bool SdlInitialise(const BackendServices* services, const BackendOptions* options)
{
    g_services = services;
    g_options = *options;
    g_heldKeysAndButtons = 0;
    g_drop = PendingDrop{};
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
    const Uint32 vsync = g_options.vsync ? SDL_RENDERER_PRESENTVSYNC : 0;
    // The frames are drawn on the CPU already; a GL that draws on the CPU too only
    // adds its threads, a copy and a scale on every core. SDL_RENDER_DRIVER set in
    // the environment chooses for itself.
    const bool chosen = SDL_GetHint(SDL_HINT_RENDER_DRIVER) != nullptr;
    if (!chosen && !GlMayUseAGpu(state->window)) {
        state->renderer = CreateCpuRenderer(state->window, vsync);
    } else {
        state->renderer = SDL_CreateRenderer(state->window, -1, vsync);
        if (state->renderer != nullptr && !chosen && RastersOnTheCpu(state->renderer)) {
            SDL_DestroyRenderer(state->renderer);
            state->renderer = nullptr;
        }
    }
    if (state->renderer == nullptr) state->renderer = CreateCpuRenderer(state->window, vsync);
    SDL_RendererInfo info{};
    if (state->renderer == nullptr) {
        Report("sdl renderer", "cannot draw into the window (%s)", SDL_GetError());
    } else if (SDL_GetRendererInfo(state->renderer, &info) == 0 && info.name != nullptr) {
        state->cpuRenderer = std::strcmp(info.name, "software") == 0;
    }
    if (state->renderer != nullptr && g_options.vsync) {
        // A renderer that grants vsync may still return at once (GL on a virtual
        // display): presents are paced here to the display's rate as well, which
        // costs nothing when the renderer did wait.
        SDL_DisplayMode mode{};
        const int hz = SDL_GetWindowDisplayMode(state->window, &mode) == 0 && mode.refresh_rate > 0
                           ? mode.refresh_rate
                           : DEFAULT_REFRESH_HZ;
        state->frameNs = 1000000000u / static_cast<uint64_t>(hz);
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

// Runs of rectangles of one colour, blended by their alpha.
void DrawOverlay(SDL_Renderer* renderer, const std::vector<OverlayRect>& overlay)
{
    if (overlay.empty()) return;
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    std::vector<SDL_FRect> run;
    for (size_t i = 0; i < overlay.size(); ++i) {
        const OverlayRect& r = overlay[i];
        run.push_back(SDL_FRect{r.x, r.y, r.width, r.height});
        if (i + 1 < overlay.size() && overlay[i + 1].argb == r.argb) continue;
        SDL_SetRenderDrawColor(renderer, static_cast<Uint8>(r.argb >> 16), static_cast<Uint8>(r.argb >> 8),
                               static_cast<Uint8>(r.argb), static_cast<Uint8>(r.argb >> 24));
        SDL_RenderFillRectsF(renderer, run.data(), static_cast<int>(run.size()));
        run.clear();
    }
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
}

void SdlPresent(WindowObject* window, const PictureView& frame)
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
    // The copy covers the whole client area: on the CPU, clearing first would only
    // write every pixel twice (a third of the present's time).
    if (!state->cpuRenderer) SDL_RenderClear(state->renderer);
    SDL_RenderCopy(state->renderer, state->texture, nullptr, nullptr);  // scaled to the whole client area
    DrawOverlay(state->renderer, window->overlay);
    SDL_RenderPresent(state->renderer);
    if (state->frameNs != 0) {
        if (state->lastPresentNs != 0) SleepUntilNs(state->lastPresentNs + state->frameNs);
        state->lastPresentNs = MonotonicNs();
    }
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

// The virtual key of an SDL key (by the layout's meaning, as Win32's are), or 0.
WPARAM VirtualKey(SDL_Keycode key)
{
    if (key >= SDLK_a && key <= SDLK_z) return static_cast<WPARAM>('A' + (key - SDLK_a));
    if (key >= SDLK_0 && key <= SDLK_9) return static_cast<WPARAM>('0' + (key - SDLK_0));
    if (key >= SDLK_F1 && key <= SDLK_F12) return VK_F1 + static_cast<WPARAM>(key - SDLK_F1);
    switch (key) {
    case SDLK_LSHIFT:
    case SDLK_RSHIFT: return VK_SHIFT;
    case SDLK_LCTRL:
    case SDLK_RCTRL: return VK_CONTROL;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_PAGEUP: return VK_PRIOR;
    case SDLK_PAGEDOWN: return VK_NEXT;
    case SDLK_HOME: return VK_HOME;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_KP_PLUS: return VK_ADD;
    case SDLK_KP_MINUS: return VK_SUBTRACT;
    case SDLK_EQUALS:
    case SDLK_PLUS: return VK_OEM_PLUS;
    case SDLK_MINUS: return VK_OEM_MINUS;
    default: return 0;
    }
}

WPARAM ButtonFlag(Uint8 button)
{
    switch (button) {
    case SDL_BUTTON_LEFT: return MK_LBUTTON;
    case SDL_BUTTON_RIGHT: return MK_RBUTTON;
    case SDL_BUTTON_MIDDLE: return MK_MBUTTON;
    default: return 0;
    }
}

WindowObject* WindowOf(Uint32 windowId)
{
    SDL_Window* sdlWindow = SDL_GetWindowFromID(windowId);
    if (sdlWindow == nullptr) return nullptr;
    return g_services->fromSdl(static_cast<const SdlWindowState*>(SDL_GetWindowData(sdlWindow, "state")));
}

void FlushDrop()
{
    if (g_drop.files.empty()) return;
    std::vector<const char*> names;
    for (const std::string& file : g_drop.files) names.push_back(file.c_str());
    if (WindowObject* window = WindowOf(g_drop.windowId)) g_services->drop(window, names.data(), names.size());
    g_drop.files.clear();
}

void KeyEvent(const SDL_KeyboardEvent& key)
{
    const WPARAM virtualKey = VirtualKey(key.keysym.sym);
    const bool down = key.type == SDL_KEYDOWN;
    const WPARAM modifier = virtualKey == VK_SHIFT ? MK_SHIFT : virtualKey == VK_CONTROL ? MK_CONTROL : 0;
    g_heldKeysAndButtons = down ? (g_heldKeysAndButtons | modifier) : (g_heldKeysAndButtons & ~modifier);
    WindowObject* window = WindowOf(key.windowID);
    if (virtualKey == 0 || window == nullptr) return;
    // Repeat count 1, the scan code, and whether the key was already down.
    LPARAM lParam = 1 | (static_cast<LPARAM>(key.keysym.scancode & 0xFF) << 16);
    if (!down || key.repeat != 0) lParam |= KEY_WAS_DOWN;
    g_services->post(window, down ? WM_KEYDOWN : WM_KEYUP, virtualKey, lParam);
}

void ButtonEvent(const SDL_MouseButtonEvent& button)
{
    const WPARAM flag = ButtonFlag(button.button);
    if (flag == 0) return;
    const bool down = button.type == SDL_MOUSEBUTTONDOWN;
    g_heldKeysAndButtons = down ? (g_heldKeysAndButtons | flag) : (g_heldKeysAndButtons & ~flag);
    WindowObject* window = WindowOf(button.windowID);
    if (window == nullptr) return;
    const UINT message = flag == MK_LBUTTON   ? (down ? WM_LBUTTONDOWN : WM_LBUTTONUP)
                         : flag == MK_RBUTTON ? (down ? WM_RBUTTONDOWN : WM_RBUTTONUP)
                                              : (down ? WM_MBUTTONDOWN : WM_MBUTTONUP);
    g_services->post(window, message, g_heldKeysAndButtons, MAKELPARAM(button.x, button.y));
}

void SdlPumpEvents()
{
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        switch (event.type) {
        case SDL_QUIT:
            // An interrupt or the session ending: every window is closed as a user would.
            g_services->closeAll();
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: KeyEvent(event.key); break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: ButtonEvent(event.button); break;
        case SDL_MOUSEMOTION:
            if (WindowObject* window = WindowOf(event.motion.windowID)) {
                g_services->post(window, WM_MOUSEMOVE, g_heldKeysAndButtons,
                                 MAKELPARAM(event.motion.x, event.motion.y));
            }
            break;
        case SDL_MOUSEWHEEL:
            if (WindowObject* window = WindowOf(event.wheel.windowID)) {
                float notches = event.wheel.preciseY;
                if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
                const int delta = static_cast<int>(std::lround(notches * WHEEL_DELTA));
                int x = 0, y = 0;
                SDL_GetGlobalMouseState(&x, &y);  // a wheel message gives the screen position
                if (delta != 0)
                    g_services->post(window, WM_MOUSEWHEEL, MAKEWPARAM(g_heldKeysAndButtons, delta), MAKELPARAM(x, y));
            }
            break;
        case SDL_DROPBEGIN:
            FlushDrop();
            g_drop.windowId = event.drop.windowID;
            break;
        case SDL_DROPFILE:
            if (g_drop.files.empty()) g_drop.windowId = event.drop.windowID;
            if (event.drop.file != nullptr) g_drop.files.emplace_back(event.drop.file);
            SDL_free(event.drop.file);
            break;
        case SDL_DROPTEXT: SDL_free(event.drop.file); break;
        case SDL_DROPCOMPLETE: FlushDrop(); break;
        case SDL_WINDOWEVENT:
            if (WindowObject* window = WindowOf(event.window.windowID)) {
                if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                    g_services->post(window, WM_CLOSE, 0, 0);
                } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED) {
                    g_services->post(window, WM_PAINT, 0, 0);
                } else if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                    g_services->post(window, WM_SIZE, 0, MAKELPARAM(event.window.data1, event.window.data2));
                }
            }
            break;
        default: break;
        }
    }
    // A drop announced without its end (or its start) is not held back.
    FlushDrop();
}

// While the box is up the program's loop waits for it, and SDL's signal handlers only
// queue a quit event: SIGTERM and SIGINT take their default action meanwhile, so that
// the program still ends on them.
bool SdlMessageBox(WindowObject* window, const char* caption, const char* text)
{
    SDL_Window* parent = window != nullptr && window->sdl != nullptr ? window->sdl->window : nullptr;
    struct sigaction plain {
    }, term{}, interrupt{};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(SIGTERM, &plain, &term);
    sigaction(SIGINT, &plain, &interrupt);
    const bool shown = SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption, text, parent) == 0;
    sigaction(SIGTERM, &term, nullptr);
    sigaction(SIGINT, &interrupt, nullptr);
    return shown;
}

// Full screen is the window made borderless over its display's bounds, which works
// with and without a window manager (SDL's own full screen asks the window manager,
// and a bare X server leaves the window as it was); leaving it puts the window back
// where it was, at its size.
bool SdlSetFullScreen(WindowObject* window, bool on)
{
    SdlWindowState& state = *window->sdl;
    if (on == state.fullScreen) return true;
    if (on) {
        SDL_Rect display{};
        if (SDL_GetDisplayBounds(std::max(SDL_GetWindowDisplayIndex(state.window), 0), &display) != 0) return false;
        SDL_GetWindowPosition(state.window, &state.windowed.x, &state.windowed.y);
        SDL_GetWindowSize(state.window, &state.windowed.w, &state.windowed.h);
        SDL_SetWindowBordered(state.window, SDL_FALSE);
        SDL_SetWindowPosition(state.window, display.x, display.y);
        SDL_SetWindowSize(state.window, display.w, display.h);
        SDL_RaiseWindow(state.window);
    } else {
        SDL_SetWindowBordered(state.window, SDL_TRUE);
        SDL_SetWindowSize(state.window, state.windowed.w, state.windowed.h);
        SDL_SetWindowPosition(state.window, state.windowed.x, state.windowed.y);
    }
    state.fullScreen = on;
    return true;
}

bool SdlIsFullScreen(WindowObject* window) { return window->sdl->fullScreen; }

void SdlWaitEvents(int timeoutMs) { SDL_WaitEventTimeout(nullptr, timeoutMs); }

const SdlBackend BACKEND{
    SdlInitialise, SdlShutdown,      SdlCreateWindow,        SdlDestroyWindow, SdlShowWindow,
    SdlClientSize, SdlPresent,       SdlDisplayBitsPerPixel, SdlDesktopSize,   SdlPumpEvents,
    SdlMessageBox, SdlSetFullScreen, SdlIsFullScreen,        SdlWaitEvents,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const SdlBackend* ViewerSdlBackend(unsigned version)
{
    return version == SDL_BACKEND_VERSION ? &BACKEND : nullptr;
}
