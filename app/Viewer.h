// The window's interactive side: keys, mouse drags and the wheel, dropped files,
// pausing, the overlay and load failures a person sees. Nothing here acts until the
// user does; untouched, every frame is the view's own.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "app/App.h"

// HandleWindowMessage's share of every message but WM_DESTROY: true when the
// message was the viewer's (the procedure then returns 0 without DefWindowProcA).
bool HandleViewerMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// RenderFrame's hooks. The tick the animation is given: tick, or while paused the
// one of the last frame before the pause.
DWORD AnimationTick(DWORD tick);
// Before Present: what the window draws over the frame (the overlay, the key list,
// a failed load's reason); nothing while there is none.
void ShowOverlay();
// After Present: the frame rate, and a failed load's message box once its frame is up.
void FramePresented();
// Whether the message loop draws a frame when no message waits: always headless or
// with a frame count; in a window when something moves or a message (input, resize,
// expose) came since the last frame. Else the loop waits for one: a still window costs nothing.
bool FrameWanted();
// The loop's idle pass, before it draws or waits: a file chooser's answer is opened.
void ViewerIdle();

// LoadModel's hook, after each load: the view's pivot, and a failure's reason for
// the window.
void ViewerAfterLoad();
// Releases the scene and loads path in its place through LoadModel, as at start-up.
bool ReloadModel(const std::string& path);

// Pure helpers, tested alone.
// keyIndex moved by direction (+1, -1) within 0 ... endFrame - 1, wrapping.
int32_t StepKey(int32_t keyIndex, int32_t endFrame, int direction);
// Whether a file name ends in ".3ds", in any letter case.
bool IsModelName(const std::string& name);
// Name order: letters compared without their case, then byte by byte.
bool NameBefore(const std::string& a, const std::string& b);
// Of the model names in a folder (any order), the one after (direction +1) or before
// (-1) current in name order, wrapping; current need not be among them. Empty when
// there is no other.
std::string NeighbourModel(std::vector<std::string> names, const std::string& current, int direction);
// "3dsview-NNNN.png" with the lowest number from 1 for which taken is false; empty
// when all 9999 are taken.
std::string FreeScreenshotName(bool (*taken)(const std::string& name));
// The keys and mouse actions of the window: the keys, and what they do.
struct ControlRow {
    std::string keys;
    std::string action;
};
std::vector<ControlRow> WindowControls();
// The same as text, one indented row a line in two columns, for --help and the H key.
std::string WindowControlsHelp();

struct OverlayState {
    std::string model;  // the file's name
    long faces = 0;
    int32_t keyIndex = 0;
    float keyFraction = 0.0f;
    int32_t endFrame = 0;
    float framesPerSecond = 0.0f;  // 0: not measured yet
    bool paused = false;
    bool fit = false;
    bool authored = false;
    bool modelled = false;
    int camera = 0;  // the file's camera the authored view looks through, 0: the fixed one
};
// The state of the program as the overlay shows it.
OverlayState CurrentOverlayState();
// The overlay's lines for the state.
std::vector<std::string> OverlayLines(const OverlayState& state);
