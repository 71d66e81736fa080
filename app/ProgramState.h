// The program's own state in one value, g_program: what the command line chose,
// what the run has come to, the views and the window's interactive state.
#pragma once
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "anim/AuthoredView.h"
#include "app/CameraControl.h"
#include "app/DisplayToggles.h"
#include "app/FileChooser.h"
#include "app/InputGuard.h"
#include "app/ViewMode.h"
#include "base/Picture.h"
#include "d3d8/D3D8.h"
#include "win32/Win32.h"

// The window's interactive side (app/Viewer.cpp): toggles, the drag, the frame rate.
struct ViewerState {
    enum class Drag { Idle, Orbit, Pan };
    DWORD lastTick = 0;          // the animation tick of the last frame
    DWORD pausedTick = 0;        // the tick the animation stands at while paused
    bool paused = false;         // Space: the animation clock stands still
    bool redraw = true;          // a message came since the last frame: the next one is drawn even when still
    bool overlay = false;        // I
    bool controlsShown = false;  // H, F1
    bool overlayShown = false;   // the window holds an overlay
    std::string loadFailure;     // the last load's reason, while it failed
    bool welcome = false;        // no model named and no demo.3ds: the window invites one
    std::string chooserNote;     // why O opened no file chooser, while it stands
    std::shared_ptr<FileChooser> chooser = std::make_shared<FileChooser>();  // O
    bool boxPending = false;                                                 // its message box is yet to be asked for
    Drag drag = Drag::Idle;
    int dragX = 0;
    int dragY = 0;
    DWORD rateStart = 0;  // frame rate: first tick of the current second and frames since
    int rateFrames = 0;
    float framesPerSecond = 0.0f;
};

struct ProgramState {
    // ---- chosen by the command line
    // The model file LoadModel reads: "demo.3ds" unless the command line names another.
    std::string modelPath = "demo.3ds";
    bool modelNamed = false;  // by the command line, a drop, O or Page Up/Down
    // The view the run starts in, and the one a model opened later (dropped, chosen,
    // Page Up/Down) opens in: the modelled view unless the classic one is asked for.
    ViewKind startView = ViewKind::Classic;
    ViewKind openView = ViewKind::Classic;
    // Scale and move the model to fill the view (F).
    bool fit = false;
    // The authored view: posed faces it draws a frame (--face-budget).
    int64_t faceBudget = DEFAULT_FACE_BUDGET;
    // The authored view: the keyframer frame every frame shows (--keyframe), NaN to run the clock.
    double keyframe = std::numeric_limits<double>::quiet_NaN();
    // The authored view: the file's camera it looks through (1 for the first), 0 for the fixed one.
    int camera = 0;
    // The authored view: the fit (and a file camera's depth range) from the first frame
    // shown alone instead of the whole animation, for a run of one frame (a thumbnail).
    bool fitFirstFrame = false;
    // The window closes after a number of presented frames (--frames): every idle
    // pass draws one, still or not.
    bool framesCounted = false;
    // A model that cannot be loaded closes the window before its first frame.
    bool closeOnLoadFailure = false;
    // A model that cannot be loaded in a window also shows its reason in a message box.
    bool loadFailureBox = false;
    // The device's back buffer is A8R8G8B8 and its alpha tells which pixels were
    // drawn (0 where nothing covered the clear): a picture on a transparent background.
    bool transparentBackground = false;
    // What the run writes: none of it may be a file the run reads.
    std::vector<OutputTarget> outputs;
    // Makes the Direct3D object OpenDevice uses: Direct3DCreate8 unless a test substitutes one.
    IDirect3D8* (*createDirect3D)(UINT sdkVersion) = Direct3DCreate8;
    // Called by ReleaseAll once the scene is released and before the device is, with the
    // device's back buffer (the last frame presented): a picture made of it there has
    // the scene's memory back to use. Empty: not called.
    std::function<void(const PictureView& frame)> beforeDeviceRelease;

    // ---- what the run has come to
    // What the last LoadModel returned: the scene was made from a 3DS model.
    bool modelLoaded = false;
    // Frames RenderFrame could not draw or present (memory ran out): not shown.
    int framesSkipped = 0;
    // An output was found to be an input at load: the run writes nothing and fails.
    bool outputRefused = false;
    // The device's back buffer: as made (the client area at start), and now.
    UINT madeWidth = 0, madeHeight = 0;
    UINT backBufferWidth = 0, backBufferHeight = 0;

    // ---- the views: the one shown, and the camera as the user moved it about the
    // view's pivot (untouched, every frame is the view's own)
    std::unique_ptr<ViewMode> classicView = MakeClassicView();
    std::unique_ptr<ViewMode> authoredView = MakeAuthoredView();
    std::unique_ptr<ViewMode> modelledView = MakeModelledView();
    ViewMode* view = classicView.get();
    CameraControl startControl;  // where the command line put the camera (--orbit, --zoom): R goes back there
    CameraControl viewControl;
    Vec3 viewPivot{0.0f, 0.0f, 0.0f};
    ViewerState viewer;
    DisplayToggles display;
};

extern ProgramState g_program;

// The view of kind.
ViewMode& ViewOfKind(ViewKind kind);
// Shows the view of kind (its clock from the start); the pivot follows it.
void ShowView(ViewKind kind);
// The back buffer as the shown view wants it: the client area's size, or the size
// the device was made with (a device reset, without reloading the model).
void MatchBackBuffer();
// Width over height of the back buffer (1 before there is one).
float BackBufferAspect();
// Releases what every view made of g_scene.
void ReleaseViews();
// F: the fit on or off in every view.
void ToggleFit();
// g_program back to its state at start, its views' device objects released (for tests
// that run the program more than once).
void ResetProgram();
