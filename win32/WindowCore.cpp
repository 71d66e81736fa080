// Windows in memory, classes, the per-thread message queue, default message
// handling, the tick count and presenting. The headless backend lives here too:
// its window is just this record, its clock advances per presented frame. The SDL
// back end is loaded from its module the first time a window asks for it.
// Windows and classes are used from one thread (the program's); only posting
// to a queue is locked.
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "base/Diagnostics.h"
#include "win32/WindowBackend.h"

struct ModuleObject {
    int unused;
};

struct DropObject {
    std::vector<std::string> files;
};

// Core services the SDL back end calls (BackendServices).
void WindowPostFromBackend(WindowObject* window, UINT message, WPARAM wParam, LPARAM lParam);
void WindowCloseAllFromBackend();
WindowObject* WindowFromSdl(const SdlWindowState* state);
void WindowDropFromBackend(WindowObject* window, const char* const* files, size_t count);

namespace {

struct MessageQueue {
    std::mutex mutex;
    std::deque<MSG> messages;
    bool quitPending = false;
    int quitCode = 0;
};

struct WindowClass {
    std::string name;
    WNDPROC procedure;
    HINSTANCE instance;
    UINT style;
};

// Everything the window layer keeps for the process: the settings and back end, the
// registered classes, the windows, the last presented frame, pending drops.
struct WindowLayerState {
    WindowSettings settings;
    bool sdlReady = false;
    const SdlBackend* sdl = nullptr;  // the loaded module's table (kept loaded until exit)
    bool sdlModuleFailed = false;     // the last WindowInitialise found no usable module
    std::vector<WindowClass> classes;
    // Destroyed windows stay allocated (flagged) until shutdown, so a stale handle
    // is recognised rather than dereferenced after free.
    std::vector<std::unique_ptr<WindowObject>> windows;
    std::vector<uint8_t> lastFrameBits;
    PictureView lastFrame;
    int presentedFrames = 0;
    PresentObserver observer = nullptr;
    void* observerContext = nullptr;
    // Drops posted and not yet finished.
    std::vector<std::unique_ptr<DropObject>> drops;
};

ModuleObject g_module{};

// The one WindowLayerState, made on first use.
WindowLayerState& WindowLayer()
{
    static WindowLayerState state;
    return state;
}

MessageQueue& ThreadQueue()
{
    static thread_local MessageQueue queue;
    return queue;
}

WindowObject& Desktop()
{
    static WindowObject desktop;
    desktop.desktop = true;
    desktop.visible = true;
    desktop.title = "desktop";
    return desktop;
}

bool IsLive(HWND window)
{
    if (window == nullptr) return false;
    if (window == &Desktop()) return true;
    for (const auto& w : WindowLayer().windows) {
        if (w.get() == window) return !w->destroyed;
    }
    return false;
}

bool UsingSdl() { return WindowLayer().settings.backend == WindowBackend::Sdl && WindowLayer().sdlReady; }

const SdlBackend& Sdl() { return *WindowLayer().sdl; }

void ReportFromBackend(const char* kind, const char* line) { GlobalDiagnostics().Report(kind, line); }

const BackendServices SERVICES{WindowPostFromBackend, WindowCloseAllFromBackend, WindowFromSdl, ReportFromBackend,
                               WindowDropFromBackend};

// The folder of the running program, with a trailing '/'; empty when unknown.
std::string ProgramFolder()
{
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return std::string();
    const std::string program(path, static_cast<size_t>(length));
    const size_t slash = program.rfind('/');
    return slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
}

// Loads the SDL back end's module once: the path given, else the installed place
// relative to the program, else beside the program (the build tree). The module
// stays loaded until exit, as SDL2 and the libraries it loads expect.
const SdlBackend* LoadSdlModule(const std::string& given)
{
    WindowLayerState& layer = WindowLayer();
    if (layer.sdl != nullptr) return layer.sdl;
    std::vector<std::string> candidates;
    if (!given.empty()) {
        candidates.push_back(given);
    } else {
        const std::string folder = ProgramFolder();
        candidates.push_back(folder + VIEWER_MODULE_DIR "/" SDL_MODULE_NAME);
        candidates.push_back(folder + SDL_MODULE_NAME);
    }
    std::string reasons;
    for (const std::string& path : candidates) {
        if (given.empty() && access(path.c_str(), F_OK) != 0) continue;
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* error = dlerror();
            reasons += Format("%s%s", reasons.empty() ? "" : "; ", error != nullptr ? error : path.c_str());
            continue;
        }
        const auto entry = reinterpret_cast<SdlBackendEntry>(dlsym(module, SDL_BACKEND_ENTRY));
        const SdlBackend* backend = entry != nullptr ? entry(SDL_BACKEND_VERSION) : nullptr;
        if (backend == nullptr) {
            reasons += Format("%s%s is not this program's window module", reasons.empty() ? "" : "; ", path.c_str());
            dlclose(module);
            continue;
        }
        layer.sdl = backend;
        return backend;
    }
    if (reasons.empty()) reasons = Format("no %s beside the program", SDL_MODULE_NAME);
    GlobalDiagnostics().Report("no window module", Format("cannot load the window module (%s)", reasons.c_str()));
    return nullptr;
}

DWORD TickFromMonotonicClock()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<DWORD>(ms);  // wraps like a 32-bit tick count
}

void Enqueue(MessageQueue& queue, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    std::lock_guard<std::mutex> lock(queue.mutex);
    queue.messages.push_back(MSG{window, message, wParam, lParam, GetTickCount(), POINT{0, 0}});
}

bool Matches(const MSG& message, HWND window, UINT filterMin, UINT filterMax)
{
    if (window != nullptr && message.hwnd != window) return false;
    if (filterMin == 0 && filterMax == 0) return true;
    return message.message >= filterMin && message.message <= filterMax;
}

bool TakeMessage(MessageQueue& queue, MSG* out, HWND window, UINT filterMin, UINT filterMax, bool remove)
{
    std::lock_guard<std::mutex> lock(queue.mutex);
    for (auto it = queue.messages.begin(); it != queue.messages.end(); ++it) {
        if (Matches(*it, window, filterMin, filterMax)) {
            *out = *it;
            if (remove) queue.messages.erase(it);
            return true;
        }
    }
    // The quit message comes once the posted messages are handled.
    const bool quitInRange = (filterMin == 0 && filterMax == 0) || (WM_QUIT >= filterMin && WM_QUIT <= filterMax);
    if (queue.quitPending && quitInRange) {
        *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0, GetTickCount(), POINT{0, 0}};
        if (remove) queue.quitPending = false;
        return true;
    }
    return false;
}

}  // namespace

// ---- backend setup -----------------------------------------------------------

bool WindowInitialise(const WindowSettings& settings)
{
    WindowShutdown();
    WindowLayer().settings = settings;
    WindowLayer().sdlModuleFailed = false;
    if (settings.backend == WindowBackend::Sdl) {
        if (LoadSdlModule(settings.sdlModule) == nullptr) {
            WindowLayer().settings.backend = WindowBackend::Headless;
            WindowLayer().sdlModuleFailed = true;
            return false;
        }
        const BackendOptions options{settings.vsync};
        if (!Sdl().initialise(&SERVICES, &options)) {
            WindowLayer().settings.backend = WindowBackend::Headless;
            return false;
        }
        WindowLayer().sdlReady = true;
    }
    return true;
}

void WindowShutdown()
{
    WindowLayerState& layer = WindowLayer();
    for (auto& w : layer.windows) {
        if (w->sdl != nullptr) Sdl().destroyWindow(w.get());
    }
    layer.windows.clear();
    layer.classes.clear();
    if (layer.sdlReady) Sdl().shutdown();
    layer.sdlReady = false;
    layer.lastFrameBits.clear();
    layer.lastFrameBits.shrink_to_fit();
    layer.lastFrame = PictureView{};
    layer.presentedFrames = 0;
    layer.observer = nullptr;
    layer.observerContext = nullptr;
    layer.drops.clear();
    layer.settings = WindowSettings{};
    MessageQueue& queue = ThreadQueue();
    std::lock_guard<std::mutex> lock(queue.mutex);
    queue.messages.clear();
    queue.quitPending = false;
    queue.quitCode = 0;
}

WindowBackend WindowCurrentBackend() { return UsingSdl() ? WindowBackend::Sdl : WindowBackend::Headless; }

bool WindowModuleMissing() { return WindowLayer().sdlModuleFailed; }

void WindowPostFromBackend(WindowObject* window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!IsLive(window)) return;
    if (message == WM_CLOSE) {
        if (window->closePending) return;
        window->closePending = true;
    }
    Enqueue(ThreadQueue(), window, message, wParam, lParam);
}

void WindowCloseAllFromBackend()
{
    for (const auto& w : WindowLayer().windows) {
        if (!w->destroyed) WindowPostFromBackend(w.get(), WM_CLOSE, 0, 0);
    }
}

void WindowDropFromBackend(WindowObject* window, const char* const* files, size_t count)
{
    if (!IsLive(window) || !window->acceptsFiles || count == 0) return;
    PostMessageA(window, WM_DROPFILES, reinterpret_cast<WPARAM>(WindowMakeDrop({files, files + count})), 0);
}

WindowObject* WindowFromSdl(const SdlWindowState* state)
{
    for (const auto& w : WindowLayer().windows) {
        if (w->sdl == state && !w->destroyed) return w.get();
    }
    return nullptr;
}

// ---- modules and classes -----------------------------------------------------

HMODULE GetModuleHandleA(const char* moduleName) { return moduleName == nullptr ? &g_module : nullptr; }

ATOM RegisterClassExA(const WNDCLASSEXA* windowClass)
{
    if (windowClass == nullptr || windowClass->cbSize != sizeof(WNDCLASSEXA) || windowClass->lpszClassName == nullptr ||
        windowClass->lpfnWndProc == nullptr) {
        return 0;
    }
    WindowLayerState& layer = WindowLayer();
    for (const WindowClass& c : layer.classes) {
        if (c.name == windowClass->lpszClassName) return 0;
    }
    layer.classes.push_back(
        WindowClass{windowClass->lpszClassName, windowClass->lpfnWndProc, windowClass->hInstance, windowClass->style});
    return static_cast<ATOM>(0xC000u + layer.classes.size());
}

BOOL UnregisterClassA(const char* className, HINSTANCE)
{
    if (className == nullptr) return FALSE;
    WindowLayerState& layer = WindowLayer();
    for (const auto& w : layer.windows) {
        if (!w->destroyed && w->className == className) return FALSE;  // still in use
    }
    auto it = std::find_if(layer.classes.begin(), layer.classes.end(),
                           [&](const WindowClass& c) { return c.name == className; });
    if (it == layer.classes.end()) return FALSE;
    layer.classes.erase(it);
    return TRUE;
}

// ---- windows -----------------------------------------------------------------

HWND GetDesktopWindow()
{
    WindowObject& desktop = Desktop();
    int width = 1920, height = 1080;
    if (UsingSdl()) Sdl().desktopSize(&width, &height);
    desktop.outer = RECT{0, 0, width, height};
    desktop.clientWidth = width;
    desktop.clientHeight = height;
    return &desktop;
}

HWND CreateWindowExA(DWORD, const char* className, const char* windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU, HINSTANCE, void* param)
{
    WindowLayerState& layer = WindowLayer();
    if (className == nullptr) return nullptr;
    auto cls = std::find_if(layer.classes.begin(), layer.classes.end(),
                            [&](const WindowClass& c) { return c.name == className; });
    if (cls == layer.classes.end()) return nullptr;
    if (parent != nullptr && !IsLive(parent)) return nullptr;
    if (width < 0 || height < 0 || width > 65535 || height > 65535) return nullptr;

    auto window = std::make_unique<WindowObject>();
    window->className = className;
    window->title = windowName != nullptr ? windowName : "";
    window->procedure = cls->procedure;
    window->style = style & ~WS_VISIBLE;
    window->outer = RECT{x, y, x + width, y + height};
    if (UsingSdl()) {
        // The client area an overlapped window of this outer size leaves, unless one is asked for.
        const bool sized = layer.settings.windowClientWidth > 0 && layer.settings.windowClientHeight > 0;
        window->clientWidth = sized ? layer.settings.windowClientWidth : std::max(1, width - 16);
        window->clientHeight = sized ? layer.settings.windowClientHeight : std::max(1, height - 39);
        if (!Sdl().createWindow(window.get())) return nullptr;
    } else {
        window->clientWidth = layer.settings.headlessWidth;
        window->clientHeight = layer.settings.headlessHeight;
    }
    HWND handle = window.get();
    layer.windows.push_back(std::move(window));

    if (handle->procedure(handle, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(param)) == 0 ||
        handle->procedure(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(param)) == -1) {
        DestroyWindow(handle);
        return nullptr;
    }
    if ((style & WS_VISIBLE) != 0 && IsLive(handle)) ShowWindow(handle, SW_SHOW);
    return handle;
}

BOOL ShowWindow(HWND window, int showCommand)
{
    if (!IsLive(window) || window->desktop) return FALSE;
    const bool wasVisible = window->visible;
    const bool show = showCommand != SW_HIDE;
    if (show != wasVisible) {
        window->procedure(window, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
        if (!IsLive(window)) return wasVisible ? TRUE : FALSE;
        window->visible = show;
        if (show) {
            window->style |= WS_VISIBLE;
            window->needsPaint = true;
        } else {
            window->style &= ~WS_VISIBLE;
        }
        if (window->sdl != nullptr) Sdl().showWindow(window, show);
        if (show && WindowLayer().settings.closeAfterFrames == 0) {
            // Asked to close before any frame: closed as soon as it appears.
            WindowPostFromBackend(window, WM_CLOSE, 0, 0);
        }
    }
    return wasVisible ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND window)
{
    if (!IsLive(window)) return FALSE;
    if (window->visible && window->needsPaint) {
        window->needsPaint = false;
        window->procedure(window, WM_PAINT, 0, 0);
    }
    return TRUE;
}

BOOL DestroyWindow(HWND window)
{
    if (!IsLive(window) || window->desktop) return FALSE;
    if (window->visible) {
        window->visible = false;
        window->style &= ~WS_VISIBLE;
        if (window->sdl != nullptr) Sdl().showWindow(window, false);
    }
    window->procedure(window, WM_DESTROY, 0, 0);
    window->procedure(window, WM_NCDESTROY, 0, 0);
    window->destroyed = true;
    if (window->sdl != nullptr) Sdl().destroyWindow(window);
    MessageQueue& queue = ThreadQueue();
    std::vector<HDROP> unread;
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        std::erase_if(queue.messages, [&](const MSG& m) {
            if (m.hwnd != window) return false;
            if (m.message == WM_DROPFILES) unread.push_back(reinterpret_cast<HDROP>(m.wParam));
            return true;
        });
    }
    for (HDROP drop : unread) DragFinish(drop);
    return TRUE;
}

BOOL IsWindow(HWND window) { return IsLive(window) ? TRUE : FALSE; }

BOOL IsWindowVisible(HWND window) { return IsLive(window) && window->visible ? TRUE : FALSE; }

BOOL GetClientRect(HWND window, RECT* rect)
{
    if (!IsLive(window) || rect == nullptr) return FALSE;
    int width = window->clientWidth, height = window->clientHeight;
    if (window->sdl != nullptr) Sdl().clientSize(window, &width, &height);
    *rect = RECT{0, 0, width, height};
    return TRUE;
}

BOOL GetWindowRect(HWND window, RECT* rect)
{
    if (!IsLive(window) || rect == nullptr) return FALSE;
    *rect = window->outer;
    return TRUE;
}

// ---- messages ----------------------------------------------------------------

BOOL PeekMessageA(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT removeMessage)
{
    if (message == nullptr) return FALSE;
    MessageQueue& queue = ThreadQueue();
    const bool remove = (removeMessage & PM_REMOVE) != 0;
    bool taken = TakeMessage(queue, message, window, filterMin, filterMax, remove);
    if (!taken && UsingSdl()) {
        Sdl().pumpEvents();
        taken = TakeMessage(queue, message, window, filterMin, filterMax, remove);
    }
    return taken ? TRUE : FALSE;
}

// A tenth of a second at most: signals and timers of the caller's are seen in time.
constexpr DWORD WAIT_MOST_MS = 100;

BOOL WaitMessage() { return WaitMessageFor(WAIT_MOST_MS); }

BOOL WaitMessageFor(DWORD milliseconds)
{
    MSG message{};
    if (TakeMessage(ThreadQueue(), &message, nullptr, 0, 0, false) || !UsingSdl()) return TRUE;
    Sdl().waitEvents(static_cast<int>(std::min(milliseconds, WAIT_MOST_MS)));
    Sdl().pumpEvents();
    return TRUE;
}

BOOL TranslateMessage(const MSG*)
{
    return FALSE;  // no keyboard messages to translate
}

LRESULT DispatchMessageA(const MSG* message)
{
    if (message == nullptr || !IsLive(message->hwnd) || message->hwnd->desktop) return 0;
    HWND window = message->hwnd;
    if (message->message == WM_CLOSE) window->closePending = false;
    return window->procedure(window, message->message, message->wParam, message->lParam);
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!IsLive(window) || window->desktop) return 0;
    return window->procedure(window, message, wParam, lParam);
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (window != nullptr && !IsLive(window)) return FALSE;
    Enqueue(ThreadQueue(), window, message, wParam, lParam);
    return TRUE;
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_NCCREATE: return TRUE;
    case WM_CLOSE: DestroyWindow(window); return 0;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_CLOSE) SendMessageA(window, WM_CLOSE, 0, 0);
        return 0;
    case WM_PAINT:
        if (IsLive(window)) window->needsPaint = false;
        return 0;
    default: return 0;
    }
}

void PostQuitMessage(int exitCode)
{
    MessageQueue& queue = ThreadQueue();
    std::lock_guard<std::mutex> lock(queue.mutex);
    queue.quitPending = true;
    queue.quitCode = exitCode;
}

// ---- dropped files, message boxes, full screen, overlay --------------------------

HDROP WindowMakeDrop(const std::vector<std::string>& files)
{
    auto drop = std::make_unique<DropObject>();
    drop->files = files;
    HDROP handle = drop.get();
    WindowLayer().drops.push_back(std::move(drop));
    return handle;
}

void DragAcceptFiles(HWND window, BOOL accept)
{
    if (IsLive(window) && !window->desktop) window->acceptsFiles = accept != FALSE;
}

UINT DragQueryFileA(HDROP drop, UINT index, char* buffer, UINT size)
{
    const auto& drops = WindowLayer().drops;
    const bool known = std::any_of(drops.begin(), drops.end(), [&](const auto& d) { return d.get() == drop; });
    if (!known) return 0;
    if (index == 0xFFFFFFFFu) return static_cast<UINT>(drop->files.size());
    if (index >= drop->files.size()) return 0;
    const std::string& name = drop->files[index];
    if (buffer == nullptr || size == 0) return static_cast<UINT>(name.size());
    const size_t copied = std::min<size_t>(name.size(), size - 1);
    std::memcpy(buffer, name.data(), copied);
    buffer[copied] = '\0';
    return static_cast<UINT>(copied);
}

void DragFinish(HDROP drop)
{
    std::erase_if(WindowLayer().drops, [&](const auto& d) { return d.get() == drop; });
}

int MessageBoxA(HWND window, const char* text, const char* caption, UINT)
{
    if (!UsingSdl() || text == nullptr) return 0;
    WindowObject* parent = IsLive(window) && !window->desktop ? window : nullptr;
    return Sdl().messageBox(parent, caption != nullptr ? caption : "", text) ? IDOK : 0;
}

BOOL WindowSetFullScreen(HWND window, BOOL on)
{
    if (!IsLive(window) || window->sdl == nullptr) return FALSE;
    return Sdl().setFullScreen(window, on != FALSE) ? TRUE : FALSE;
}

BOOL WindowIsFullScreen(HWND window)
{
    if (!IsLive(window) || window->sdl == nullptr) return FALSE;
    return Sdl().isFullScreen(window) ? TRUE : FALSE;
}

void WindowSetOverlay(HWND window, std::vector<OverlayRect> rects)
{
    if (IsLive(window) && !window->desktop) window->overlay = std::move(rects);
}

// ---- time, display, presenting -------------------------------------------------

DWORD GetTickCount()
{
    const WindowLayerState& layer = WindowLayer();
    if (UsingSdl()) return TickFromMonotonicClock();
    return layer.settings.startMs + layer.settings.frameMs * static_cast<uint32_t>(layer.presentedFrames);
}

int GetDisplayBitsPerPixel()
{
    if (UsingSdl()) return Sdl().displayBitsPerPixel();
    return WindowLayer().settings.displayBitsPerPixel == 16 ? 16 : 32;
}

void WindowPresent(HWND window, const PictureView& frame)
{
    WindowLayerState& layer = WindowLayer();
    const size_t rowBytes = static_cast<size_t>(frame.width) * (frame.bitsPerPixel / 8);
    if (!IsLive(window) || window->desktop || frame.bits == nullptr || frame.width == 0 || frame.height == 0 ||
        (frame.bitsPerPixel != 16 && frame.bitsPerPixel != 32) || frame.pitch < rowBytes) {
        return;
    }
    if (layer.settings.keepLastFrame) {
        // Keep a copy: the device's buffer changes with the next frame.
        layer.lastFrameBits.resize(rowBytes * frame.height);
        for (uint32_t y = 0; y < frame.height; ++y) {
            std::memcpy(layer.lastFrameBits.data() + y * rowBytes, frame.bits + static_cast<size_t>(y) * frame.pitch,
                        rowBytes);
        }
        layer.lastFrame = PictureView{
            frame.width, frame.height, static_cast<uint32_t>(rowBytes), frame.bitsPerPixel, layer.lastFrameBits.data(),
            frame.alpha};
    }
    if (window->sdl != nullptr) Sdl().present(window, frame);
    ++layer.presentedFrames;
    if (layer.observer != nullptr) layer.observer(frame, layer.presentedFrames, layer.observerContext);
    if (layer.settings.closeAfterFrames > 0 && layer.presentedFrames == layer.settings.closeAfterFrames) {
        WindowPostFromBackend(window, WM_CLOSE, 0, 0);
    }
}

PictureView WindowLastPresentedFrame() { return WindowLayer().lastFrame; }

int WindowPresentedFrameCount() { return WindowLayer().presentedFrames; }

void WindowSetPresentObserver(PresentObserver observer, void* context)
{
    WindowLayer().observer = observer;
    WindowLayer().observerContext = context;
}
