#include "app/Viewer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

#include "anim/Animation.h"
#include "anim/Fit.h"
#include "app/DisplayToggles.h"
#include "app/Overlay.h"
#include "app/Watch.h"
#include "base/Diagnostics.h"
#include "image/PngEncode.h"
#include "win32/Window.h"

namespace fs = std::filesystem;

namespace {

// Posted after a failed load's first frame: show its reason in a message box.
constexpr UINT WM_SHOW_LOAD_FAILURE = WM_APP + 1;
// The longest line of a message box, in characters.
constexpr size_t MESSAGE_BOX_COLUMNS = 72;
// The overlay's distance from the client area's edges, in pixels.
constexpr float OVERLAY_INSET = 8.0f;

using Drag = ViewerState::Drag;

void ChoosePivot() { g_program.viewPivot = g_program.view->Pivot(); }

// ---- keys -----------------------------------------------------------------------

void Close(HWND window, WPARAM) { PostMessageA(window, WM_CLOSE, 0, 0); }

void TogglePause(HWND, WPARAM)
{
    ViewerState& viewer = g_program.viewer;
    if (!viewer.paused) viewer.pausedTick = viewer.lastTick;
    viewer.paused = !viewer.paused;
}

void StepWhilePaused(HWND, WPARAM key)
{
    if (g_program.viewer.paused) g_keyIndex = StepKey(g_keyIndex, g_scene.endFrame, key == VK_RIGHT ? 1 : -1);
}

// Back to the clock's state at start.
void Restart(HWND, WPARAM) { g_program.view->Restart(); }

void ResetView(HWND, WPARAM) { g_program.viewControl = g_program.startControl; }

void ZoomKey(HWND, WPARAM key)
{
    const bool closer = key == VK_OEM_PLUS || key == VK_ADD;
    g_program.viewControl = Wheel(g_program.viewControl, g_program.viewPivot, closer ? WHEEL_NOTCH : -WHEEL_NOTCH);
}

void FitKey(HWND, WPARAM) { ToggleFit(); }

// The classic view, or back to the other one: the view the run started in, or the
// authored one when that was the classic view.
void ToggleClassic(HWND, WPARAM)
{
    const ViewKind other = g_program.startView == ViewKind::Classic ? ViewKind::Authored : g_program.startView;
    ShowView(g_program.view->Kind() == ViewKind::Classic ? other : ViewKind::Classic);
}

void NextCamera(HWND, WPARAM) { g_program.view->NextCamera(); }
void ToggleHeadlight(HWND, WPARAM) { g_program.view->ToggleHeadlight(); }

bool Exists(const std::string& name)
{
    std::error_code error;  // a name that cannot be looked at counts as taken
    return fs::symlink_status(name, error).type() != fs::file_type::not_found;
}

void Screenshot(HWND, WPARAM)
{
    const PictureView frame = WindowLastPresentedFrame();
    const std::string name = frame.bits != nullptr ? FreeScreenshotName(Exists) : std::string();
    if (frame.bits == nullptr) {
        GlobalDiagnostics().Report("no screenshot", "no frame shown yet; no screenshot written");
    } else if (name.empty()) {
        GlobalDiagnostics().Report("no screenshot", "3dsview-0001.png to 3dsview-9999.png all exist here");
    } else if (WritePng(frame, name)) {
        std::error_code error;
        const fs::path path = fs::absolute(name, error);
        std::printf("%s\n", (error ? fs::path(name) : path).c_str());
        std::fflush(stdout);
    }
    PrintDiagnostics(PROGRAM_NAME);
}

void ToggleFullScreen(HWND window, WPARAM) { WindowSetFullScreen(window, !WindowIsFullScreen(window)); }

void OtherModel(HWND, WPARAM key)
{
    const fs::path current(g_program.modelPath);
    const fs::path folder = current.has_parent_path() ? current.parent_path() : fs::path(".");
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        std::error_code ignored;
        if (IsModelName(name) && entry->is_regular_file(ignored)) names.push_back(name);
    }
    if (error) {
        GlobalDiagnostics().Report("folder", Format("cannot list the folder %s (%s)",
                                                    Printable(folder.string()).c_str(), error.message().c_str()));
        PrintDiagnostics(PROGRAM_NAME);
        return;
    }
    const std::string next = NeighbourModel(names, current.filename().string(), key == VK_NEXT ? 1 : -1);
    if (!next.empty()) ReloadModel((current.has_parent_path() ? folder / next : fs::path(next)).string());
}

void OpenFile(HWND, WPARAM)
{
    ViewerState& viewer = g_program.viewer;
    const char* path = std::getenv("PATH");
    const std::vector<std::string> command = ChooserCommand(path != nullptr ? path : "/usr/bin:/bin");
    viewer.chooserNote.clear();
    if (command.empty()) {
        viewer.chooserNote = "No file chooser found (zenity or kdialog): drop a .3ds file on the window";
    } else if (!viewer.chooser->Running() && !viewer.chooser->Start(command)) {
        viewer.chooserNote = "The file chooser " + command[0] + " could not be started";
    }
}

void ToggleOverlay(HWND, WPARAM) { g_program.viewer.overlay = !g_program.viewer.overlay; }

void ToggleControls(HWND, WPARAM)
{
    bool& shown = g_program.viewer.controlsShown;
    shown = !shown;
    if (shown) {
        std::printf("In the window:\n%s", WindowControlsHelp().c_str());
        std::fflush(stdout);
    }
}

// One key binding: the keys as the help names them, what they do, the virtual keys
// (0 ends the list), whether a held key acts again, and the action.
struct KeyRow {
    const char* keys;
    const char* action;
    WPARAM virtualKeys[4];
    bool repeats;
    void (*act)(HWND window, WPARAM key);
};

const KeyRow KEYS[] = {
    {"Escape, Q, Ctrl+Q", "close the window (as its close button does)", {VK_ESCAPE, 'Q'}, false, Close},
    {"Space", "pause or resume the animation", {VK_SPACE}, false, TogglePause},
    {"Left, Right", "while paused: one key back, forward", {VK_LEFT, VK_RIGHT}, true, StepWhilePaused},
    {"Home", "restart the animation", {VK_HOME}, false, Restart},
    {"R", "camera and light back to where the run started", {'R'}, false, ResetView},
    {"+, -", "zoom in, out", {VK_OEM_PLUS, VK_ADD, VK_OEM_MINUS, VK_SUBTRACT}, true, ZoomKey},
    {"F", "fit the model to the view, or not (--fit)", {'F'}, false, FitKey},
    {"A", "the classic view, or back (the authored view after the classic start)", {'A'}, false, ToggleClassic},
    {"C", "authored and modelled views: the next of the file's cameras, then the fixed one", {'C'}, false, NextCamera},
    {"L", "authored and modelled views: headlight on or off (off with file lights)", {'L'}, false, ToggleHeadlight},
    {"W", "faces, faces and edges, edges (--edges, --wireframe)", {'W'}, false, [](HWND, WPARAM) { CycleFaceMode(); }},
    {"B", "the posed model's bounding box (--bounds)", {'B'}, false, [](HWND, WPARAM) { ToggleBounds(); }},
    {"G",
     "ground grid and the file's axes: x red, y green, z blue (--grid)",
     {'G'},
     false,
     [](HWND, WPARAM) { ToggleGrid(); }},
    {"U", "live reload on or off (--watch)", {'U'}, false, [](HWND, WPARAM) { ToggleWatching(); }},
    {"P, F12", "screenshot of the picture: 3dsview-NNNN.png in the current folder", {'P', VK_F12}, false, Screenshot},
    {"F11", "full screen, or back", {VK_F11}, false, ToggleFullScreen},
    {"Page Down, Page Up", "next, previous .3ds file in the model's folder", {VK_NEXT, VK_PRIOR}, false, OtherModel},
    {"O", "open a model with the desktop's file chooser (zenity or kdialog)", {'O'}, false, OpenFile},
    {"I", "overlay: file, faces, key, frame rate, modes", {'I'}, false, ToggleOverlay},
    {"H, F1", "this list (also printed)", {'H', VK_F1}, false, ToggleControls},
};

const char* const MOUSE[][2] = {
    {"left drag", "orbit about the view's centre (the model's, with the fit)"},
    {"right or middle drag", "pan"},
    {"Shift+left drag", "pan"},
    {"wheel", "zoom"},
    {"a file dropped", "shown in place of the model"},
};

bool OnKey(HWND window, WPARAM key, LPARAM lParam)
{
    if (key == 0) return false;  // ends each row's list of keys
    for (const KeyRow& row : KEYS) {
        if (std::find(std::begin(row.virtualKeys), std::end(row.virtualKeys), key) == std::end(row.virtualKeys)) {
            continue;
        }
        if (row.repeats || (lParam & KEY_WAS_DOWN) == 0) row.act(window, key);
        return true;
    }
    return false;
}

// ---- mouse and drops --------------------------------------------------------------

bool OnMouse(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    ViewerState& v = g_program.viewer;
    const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
        v.drag = message == WM_LBUTTONDOWN && (wParam & MK_SHIFT) == 0 ? Drag::Orbit : Drag::Pan;
        v.dragX = x;
        v.dragY = y;
        return true;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP: v.drag = Drag::Idle; return true;
    case WM_MOUSEMOVE: {
        // A button let go outside the window ends its drag too.
        if ((wParam & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON)) == 0) v.drag = Drag::Idle;
        if (v.drag == Drag::Idle) return true;
        const float dx = static_cast<float>(x - v.dragX), dy = static_cast<float>(y - v.dragY);
        v.dragX = x;
        v.dragY = y;
        if (v.drag == Drag::Orbit) {
            g_program.viewControl = Orbit(g_program.viewControl, dx, dy);
        } else {
            RECT client{};
            GetClientRect(window, &client);
            g_program.viewControl =
                Pan(g_program.viewControl, g_program.viewPivot, dx, dy, client.right, client.bottom);
        }
        return true;
    }
    case WM_MOUSEWHEEL:
        g_program.viewControl = Wheel(g_program.viewControl, g_program.viewPivot, GET_WHEEL_DELTA_WPARAM(wParam));
        return true;
    default: return false;
    }
}

void OnDrop(HDROP drop)
{
    std::string name;
    if (DragQueryFileA(drop, 0xFFFFFFFFu, nullptr, 0) > 0) {
        name.resize(DragQueryFileA(drop, 0, nullptr, 0));
        DragQueryFileA(drop, 0, name.data(), static_cast<UINT>(name.size() + 1));
    }
    DragFinish(drop);
    if (!name.empty()) ReloadModel(name);
}

// ---- the overlay -------------------------------------------------------------------

// text's lines (no empty last line).
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace

OverlayState CurrentOverlayState()
{
    OverlayState state;
    state.model = fs::path(g_program.modelPath).filename().string();
    for (int32_t i = 0; i < g_scene.numObjects; ++i) state.faces += g_scene.objects[static_cast<size_t>(i)].numFaces;
    state.endFrame = g_scene.endFrame;
    state.framesPerSecond = g_program.viewer.framesPerSecond;
    state.paused = g_program.viewer.paused;
    state.fit = g_program.fit;
    g_program.view->Describe(&state);
    return state;
}

// ---- the program's hooks -----------------------------------------------------------

bool HandleViewerMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE: DragAcceptFiles(window, TRUE); return false;
    case WM_KEYDOWN: return OnKey(window, wParam, lParam);
    case WM_DROPFILES: OnDrop(reinterpret_cast<HDROP>(wParam)); return true;
    case WM_SIZE: MatchBackBuffer(); return false;
    case WM_SHOW_LOAD_FAILURE:
        if (const std::string& failure = g_program.viewer.loadFailure; !failure.empty()) {
            // Lines of a box that fits a screen, each a paragraph of the reason.
            std::string text;
            for (const std::string& line : SplitLines(failure)) {
                for (const std::string& piece : WrapWords(line, MESSAGE_BOX_COLUMNS)) text += piece + "\n";
            }
            MessageBoxA(window, text.c_str(), PROGRAM_NAME, MB_OK | MB_ICONERROR);
        }
        return true;
    default: return OnMouse(window, message, wParam, lParam);
    }
}

void ViewerIdle()
{
    ViewerState& viewer = g_program.viewer;
    if (!viewer.chooser->Running()) return;
    const std::optional<std::string> chosen = viewer.chooser->Poll();
    if (!chosen || chosen->empty()) return;
    viewer.redraw = true;
    ReloadModel(*chosen);
}

bool FrameWanted()
{
    return WindowCurrentBackend() != WindowBackend::Sdl || g_program.framesCounted || g_program.viewer.redraw ||
           !g_program.view->Still();
}

DWORD AnimationTick(DWORD tick)
{
    ViewerState& viewer = g_program.viewer;
    if (viewer.paused) return viewer.pausedTick;
    viewer.lastTick = tick;
    return tick;
}

void ShowOverlay()
{
    ViewerState& v = g_program.viewer;
    if (g_window == nullptr) return;
    if (!v.overlay && !v.controlsShown && v.loadFailure.empty() && !v.welcome && v.chooserNote.empty()) {
        if (v.overlayShown) WindowSetOverlay(g_window, {});
        v.overlayShown = false;
        return;
    }
    RECT client{};
    GetClientRect(g_window, &client);
    const float room = static_cast<float>(client.right) - 2 * OVERLAY_INSET;
    std::vector<OverlayRect> rects;
    float y = OVERLAY_INSET;
    // Each block twice the font's size where it fits the window, else at its size, cut to fit.
    const auto add = [&](const std::vector<std::string>& lines, uint32_t colour) {
        const float scale = client.bottom >= 400 && 2 * BlockWidth(lines) <= room ? 2.0f : 1.0f;
        const std::vector<OverlayRect> block =
            TextBlock(scale == 1.0f ? WrapToWidth(lines, room) : lines, OVERLAY_INSET, y, scale, colour, &y);
        rects.insert(rects.end(), block.begin(), block.end());
        y += OVERLAY_INSET / 2;
    };
    if (v.welcome) add({"Drop a .3ds file here, or press O to open one"}, OVERLAY_TEXT);
    if (!v.chooserNote.empty()) add({v.chooserNote}, OVERLAY_WARNING);
    if (!v.loadFailure.empty()) add(SplitLines(v.loadFailure), OVERLAY_WARNING);
    if (v.overlay) add(OverlayLines(CurrentOverlayState()), OVERLAY_TEXT);
    if (v.controlsShown) {
        std::vector<std::string> lines;
        for (const ControlRow& row : WindowControls()) lines.push_back(row.keys + "\t" + row.action);
        add(lines, OVERLAY_TEXT);
    }
    WindowSetOverlay(g_window, std::move(rects));
    v.overlayShown = true;
}

void FramePresented()
{
    ViewerState& v = g_program.viewer;
    v.redraw = false;
    const DWORD now = GetTickCount();
    if (v.rateFrames == 0) v.rateStart = now;
    ++v.rateFrames;
    if (now - v.rateStart >= 1000) {
        v.framesPerSecond = static_cast<float>(v.rateFrames - 1) * 1000.0f / static_cast<float>(now - v.rateStart);
        v.rateStart = now;
        v.rateFrames = 1;
    }
    if (v.boxPending && g_window != nullptr) {
        v.boxPending = false;
        PostMessageA(g_window, WM_SHOW_LOAD_FAILURE, 0, 0);
    }
}

void ViewerAfterLoad()
{
    ViewerState& v = g_program.viewer;
    ChoosePivot();
    v.loadFailure.clear();
    v.boxPending = false;
    v.chooserNote.clear();
    std::error_code error;
    // Started with no model and no demo.3ds beside it: an invitation, not an error.
    v.welcome = !g_program.modelLoaded && !g_program.modelNamed && !g_program.closeOnLoadFailure &&
                !fs::exists(g_program.modelPath, error);
    if (v.welcome) {
        GlobalDiagnostics().Clear();
    } else if (!g_program.modelLoaded) {
        for (const std::string& line : GlobalDiagnostics().Lines()) {
            v.loadFailure += (v.loadFailure.empty() ? "" : "\n") + line;
        }
        v.boxPending = g_program.loadFailureBox;
    }
}

bool ReloadModel(const std::string& path)
{
    ReleaseViews();
    g_scene.Release();
    g_scene.Clear();
    g_program.modelPath = path;
    g_program.modelNamed = true;
    if (g_program.openView == ViewKind::Modelled) {
        // A model opened in the window opens as a named one does.
        g_program.view = &ViewOfKind(ViewKind::Modelled);
        g_program.fit = g_program.camera == 0;
        g_program.viewControl = g_program.startControl;
    }
    return LoadModel();
}

// ---- pure helpers ---------------------------------------------------------------------

namespace {

std::string Lowered(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

int32_t StepKey(int32_t keyIndex, int32_t endFrame, int direction)
{
    if (endFrame <= 1) return 0;
    const int64_t count = endFrame;
    const int64_t index = std::clamp<int64_t>(keyIndex, 0, count - 1) + (direction < 0 ? -1 : 1);
    return static_cast<int32_t>((index + count) % count);
}

bool IsModelName(const std::string& name) { return name.size() > 4 && Lowered(name.substr(name.size() - 4)) == ".3ds"; }

bool NameBefore(const std::string& a, const std::string& b)
{
    const std::string lowerA = Lowered(a), lowerB = Lowered(b);
    return lowerA != lowerB ? lowerA < lowerB : a < b;
}

std::string NeighbourModel(std::vector<std::string> names, const std::string& current, int direction)
{
    std::sort(names.begin(), names.end(), NameBefore);
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::erase(names, current);
    if (names.empty()) return std::string();
    // The first name after current, or the last before it; past either end, wrap.
    const auto after = std::upper_bound(names.begin(), names.end(), current, NameBefore);
    if (direction >= 0) return after == names.end() ? names.front() : *after;
    return after == names.begin() ? names.back() : *(after - 1);
}

std::string FreeScreenshotName(bool (*taken)(const std::string& name))
{
    for (int n = 1; n <= 9999; ++n) {
        const std::string name = Format("3dsview-%04d.png", n);
        if (!taken(name)) return name;
    }
    return std::string();
}

std::vector<ControlRow> WindowControls()
{
    std::vector<ControlRow> rows;
    for (const KeyRow& key : KEYS) rows.push_back(ControlRow{key.keys, key.action});
    for (const auto& mouse : MOUSE) rows.push_back(ControlRow{mouse[0], mouse[1]});
    return rows;
}

std::string WindowControlsHelp()
{
    constexpr size_t COLUMN = 24;
    std::string text;
    for (const ControlRow& row : WindowControls()) {
        std::string line = "  " + row.keys;
        line.resize(std::max(line.size() + 1, COLUMN), ' ');
        text += line + row.action + "\n";
    }
    return text;
}

std::vector<std::string> OverlayLines(const OverlayState& state)
{
    std::vector<std::string> lines;
    lines.push_back(Printable(state.model));
    lines.push_back(Format("%ld faces", state.faces));
    lines.push_back(state.endFrame > 1
                        ? Format("key %d + %.1f of %d", state.keyIndex, state.keyFraction, state.endFrame)
                        : Format("key %d + %.1f", state.keyIndex, state.keyFraction));
    lines.push_back(state.framesPerSecond > 0.0f ? Format("%.0f frames a second", state.framesPerSecond)
                                                 : std::string("frames a second: measuring"));
    std::string modes = state.paused ? "paused" : "playing";
    if (state.fit) modes += ", fit";
    if (state.authored) modes += ", authored";
    if (state.modelled) modes += ", modelled";
    if (state.camera > 0) modes += Format(", camera %d", state.camera);
    lines.push_back(modes);
    return lines;
}
