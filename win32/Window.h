// Platform extensions of the windowing layer: backend choice, presenting, and
// the headless backend's settings. The program's own window calls are in Win32.h.
#pragma once
#include <string>

#include "base/Frame.h"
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
void WindowPresent(HWND window, const FrameView& frame);

// The last frame presented to any window (headless and SDL alike); empty before the first.
FrameView WindowLastPresentedFrame();
int WindowPresentedFrameCount();

// Called after each presented frame, e.g. to write it to a file.
using PresentObserver = void (*)(const FrameView& frame, int frameNumber, void* context);
void WindowSetPresentObserver(PresentObserver observer, void* context);
