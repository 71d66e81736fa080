// The program's entry, window procedure, frame, device setup, camera and light.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "anim/AuthoredView.h"
#include "app/CameraControl.h"
#include "d3d8/D3D8.h"
#include "model/Model3DS.h"
#include "win32/Win32.h"

// The name the program goes by in its messages.
inline constexpr const char* PROGRAM_NAME = "3dsview";

extern const char* const WINDOW_TEXT;
extern Model3DS g_scene;
extern IDirect3D8* g_direct3d;
extern IDirect3DDevice8* g_device;
// The model file LoadModel reads: "demo.3ds" unless the command line names another.
extern const char* g_modelPath;
// The program's window while WinMain runs (null otherwise).
extern HWND g_window;
// When set, a model that cannot be loaded closes the window before its first frame.
extern bool g_closeOnLoadFailure;
// When set, the device's back buffer is A8R8G8B8 and its alpha tells which pixels
// were drawn (0 where nothing covered the clear): a picture on a transparent background.
extern bool g_transparentBackground;
// What the last LoadModel returned: the scene was made from a 3DS model.
extern bool g_modelLoaded;
// Frames RenderFrame could not draw or present (memory ran out): not shown.
extern int g_framesSkipped;
// Called by ReleaseAll once the scene is released and before the device is, with the
// device's back buffer (the last frame presented): a picture made of it there has
// the scene's memory back to use. Empty: not called.
extern std::function<void(const FrameView& frame)> g_beforeDeviceRelease;
// Makes the Direct3D object OpenDevice uses: Direct3DCreate8 unless a test substitutes one.
extern IDirect3D8* (*g_createDirect3D)(UINT sdkVersion);

// The interactive view (app/Viewer.cpp). Untouched, every frame is the described one.
// The camera as the user moved it, about g_viewPivot: the origin, or with the fit the
// fitted model's centre.
extern CameraControl g_viewControl;
extern Vec3 g_viewPivot;
// The animation clock stands still while paused (Space).
extern bool g_paused;
// When set, a model that cannot be loaded in a window also shows its reason in a
// message box (set when standard error is no terminal).
extern bool g_loadFailureBox;

// Returns 0; 1 when the graphics device could not be made.
int WinMain(HINSTANCE instance, HINSTANCE previousInstance, char* commandLine, int showCommand);
LRESULT HandleWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
bool LoadModel();
void RenderFrame();
void ReleaseAll();
// False, with a diagnostic, when the Direct3D object or the device cannot be made;
// the missing object stays null.
bool OpenDevice(HWND window);
void ApplyCamera();
void ApplyLighting();

// The authored mode (--authored): the scene posed, shaded and framed as it was modelled.
// Off, every frame is the described one.
extern bool g_authored;
// With the authored mode: the keyframer frame every frame shows (--keyframe), NaN to run the clock.
extern double g_keyframe;
// With the authored mode: the file's camera the view looks through (1 for the first), 0 for the fixed one.
extern int g_camera;
// With the authored mode: the fit (and a file camera's depth range) from the first frame
// shown alone instead of the whole animation, for a run of one frame (a thumbnail).
extern bool g_fitFirstFrame;
// The authored view of g_scene, made by LoadModel or the first switch to the mode.
extern std::unique_ptr<AuthoredView> g_authoredView;
// Switches the authored mode (for a key, a thumbnail); its clock starts again at the start frame.
void SetAuthoredMode(bool on);
// Looks through the next of the file's cameras, after the last through the fixed one again.
void CycleCamera();
// LoadModel's part for the authored mode: the view (and its fit, with g_fitScene).
void PrepareAuthoredView();
// RenderFrame's part for the authored mode, between BeginScene and EndScene.
void RenderAuthoredFrame();
void ReleaseAuthoredView();
// The fixed camera's view matrix (what ApplyCamera sets until the user moves the view).
Matrix4 FixedViewMatrix();
// The view matrix and the light's position of the camera as the user moved it
// (g_viewControl about g_viewPivot): what ApplyCamera and ApplyLighting set.
Matrix4 ViewMatrix();
Vec3 LightPosition();
// The authored view's centre, where its fit put it (the origin without the fit).
Vec3 AuthoredViewCentre();
// A file camera: view and projection (aspect as the fixed camera's); view receives the view matrix.
void ApplyFileCamera(const Vec3& eye, const Vec3& at, const Vec3& up, float fieldOfView, float nearPlane,
                     float farPlane, Matrix4* view);
// Light 0 as the fixed light but at position with range and a specular level.
void ApplyAuthoredLight(const Vec3& position, float range);
