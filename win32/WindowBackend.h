// Inside the windowing layer: the window record and the hooks a backend gives
// the core (WindowCore.cpp). Not for use outside win32/Window*.cpp.
#pragma once
#include <string>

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
    SdlWindowState* sdl = nullptr;
};

// The SDL backend (WindowSdl.cpp).
bool SdlInitialise();
void SdlShutdown();
bool SdlCreateWindow(WindowObject* window);
void SdlDestroyWindow(WindowObject* window);
void SdlShowWindow(WindowObject* window, bool show);
void SdlClientSize(WindowObject* window, int* width, int* height);
void SdlPresent(WindowObject* window, const FrameView& frame);
int SdlDisplayBitsPerPixel();
void SdlDesktopSize(int* width, int* height);
// Turns waiting SDL events into window messages (WindowPostFromBackend).
void SdlPumpEvents();

// Core services for the backend.
void WindowPostFromBackend(WindowObject* window, UINT message, WPARAM wParam, LPARAM lParam);
// Posts WM_CLOSE to every live window.
void WindowCloseAllFromBackend();
WindowObject* WindowFromSdl(const SdlWindowState* state);
