// Platform extensions of the windowing layer: backend choice, presenting, and
// the headless backend's settings. The program's own window calls are in Win32.h.
#pragma once
#include <string>
#include <vector>

#include "base/Picture.h"
#include "win32/Win32.h"

enum class WindowBackend { Sdl, Headless };

struct WindowSettings {
    WindowBackend backend = WindowBackend::Headless;
    int headlessWidth = 584;  // client area of the 600 x 600 outer window in the headless backend
    int headlessHeight = 561;
    uint32_t startMs = 1000000;  // headless virtual clock
    uint32_t frameMs = 41;
    int displayBitsPerPixel = 32;
    int closeAfterFrames = -1;  // post a close after this many presented frames; -1 never
    // SDL: a client area of this size instead of the one the outer size leaves (0: that one).
    int windowClientWidth = 0;
    int windowClientHeight = 0;
    // SDL: present on the display's refresh, or at most 60 frames a second without one;
    // false: as fast as frames come.
    bool vsync = true;
    // A copy of every presented frame kept for WindowLastPresentedFrame (the device's
    // buffer changes with the next frame); false: none is made, and it stays empty.
    bool keepLastFrame = true;
    // The SDL back end's module; empty: the installed one relative to the program, or
    // the one beside it.
    std::string sdlModule;
};

// Sets up the backend. Returns false (with a diagnostic) when the SDL display
// cannot be opened.
bool WindowInitialise(const WindowSettings& settings);
void WindowShutdown();
WindowBackend WindowCurrentBackend();
// Whether the last WindowInitialise failed because the SDL back end's module could
// not be loaded (rather than for want of a display).
bool WindowModuleMissing();

// Presents a finished back buffer in the window's client area.
void WindowPresent(HWND window, const PictureView& frame);

// The last frame presented to any window (headless and SDL alike); empty before the first.
PictureView WindowLastPresentedFrame();
int WindowPresentedFrameCount();

// Rectangles drawn over every frame the window presents, in client pixels, on top of
// the scaled picture; not part of the frame (WindowLastPresentedFrame, files). Only
// an SDL window shows them.
struct OverlayRect {
    float x, y, width, height;
    uint32_t argb;  // alpha 255 opaque
};
void WindowSetOverlay(HWND window, std::vector<OverlayRect> rects);

// Full screen on the window's display, or back to the window it was. False when the
// back end cannot (headless).
BOOL WindowSetFullScreen(HWND window, BOOL on);
BOOL WindowIsFullScreen(HWND window);

// A drop of files as WM_DROPFILES carries it (in wParam), for a back end or a test to
// post; freed by DragFinish, or at WindowShutdown.
HDROP WindowMakeDrop(const std::vector<std::string>& files);

// Called after each presented frame, e.g. to write it to a file.
using PresentObserver = void (*)(const PictureView& frame, int frameNumber, void* context);
void WindowSetPresentObserver(PresentObserver observer, void* context);
