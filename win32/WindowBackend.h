// Inside the windowing layer: the window record, and the SDL back end's interface.
// The SDL back end is a module of its own (window-sdl.so, WindowSdl.cpp) that the
// core (WindowCore.cpp) loads when a window first needs it, so that a headless run
// never loads SDL2 and the libraries it pulls in. The module links nothing of the
// program: what it needs of the core comes through BackendServices. Not for use
// outside win32/Window*.cpp.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "win32/Window.h"

struct SdlWindowState;

struct WindowObject {
    std::string className;
    std::string title;
    WNDPROC procedure = nullptr;
    DWORD style = 0;
    RECT outer{};  // screen position and outer size
    int clientWidth = 0;
    int clientHeight = 0;
    bool visible = false;
    bool destroyed = false;
    bool needsPaint = false;
    bool closePending = false;  // a close from the backend is queued and not yet handled
    bool desktop = false;
    bool acceptsFiles = false;         // DragAcceptFiles
    std::vector<OverlayRect> overlay;  // drawn over each presented frame (SDL only)
    SdlWindowState* sdl = nullptr;
};

// What the core gives the back end.
struct BackendServices {
    void (*post)(WindowObject* window, UINT message, WPARAM wParam, LPARAM lParam);
    // Posts WM_CLOSE to every live window.
    void (*closeAll)();
    WindowObject* (*fromSdl)(const SdlWindowState* state);
    // One diagnostic (kind folds repeats, line is shown).
    void (*report)(const char* kind, const char* line);
    // Files dropped on window: WM_DROPFILES when it accepts them.
    void (*drop)(WindowObject* window, const char* const* files, size_t count);
};

struct BackendOptions {
    bool vsync = true;  // present on the display's refresh, else at most 60 frames a second
};

// The back end's operations, in one table.
struct SdlBackend {
    bool (*initialise)(const BackendServices* services, const BackendOptions* options);
    void (*shutdown)();
    bool (*createWindow)(WindowObject* window);
    void (*destroyWindow)(WindowObject* window);
    void (*showWindow)(WindowObject* window, bool show);
    void (*clientSize)(WindowObject* window, int* width, int* height);
    void (*present)(WindowObject* window, const PictureView& frame);
    int (*displayBitsPerPixel)();
    void (*desktopSize)(int* width, int* height);
    // Turns waiting SDL events into window messages (BackendServices::post).
    void (*pumpEvents)();
    // A modal error box over window (null: none); false when it cannot be shown.
    bool (*messageBox)(WindowObject* window, const char* caption, const char* text);
    bool (*setFullScreen)(WindowObject* window, bool on);
    bool (*isFullScreen)(WindowObject* window);
    // Waits until an SDL event is waiting or timeoutMs have passed (it takes none).
    void (*waitEvents)(int timeoutMs);
};

// The module's one exported function: its table, or null when it was built for
// another version of this interface.
inline constexpr unsigned SDL_BACKEND_VERSION = 3;
inline constexpr const char* SDL_BACKEND_ENTRY = "ViewerSdlBackend";
using SdlBackendEntry = const SdlBackend* (*)(unsigned version);
