// The program's entry, window procedure, frame, device setup, camera and light, and
// the globals the design names: the scene, the Direct3D object, the device and the
// window. Everything else of the program's own is in g_program (app/ProgramState.h).
#pragma once
#include "app/ProgramState.h"
#include "d3d8/D3D8.h"
#include "model/Model3DS.h"
#include "win32/Win32.h"

// The name the program goes by in its messages.
inline constexpr const char* PROGRAM_NAME = "3dsview";

extern const char* const WINDOW_TEXT;
extern Model3DS g_scene;
extern IDirect3D8* g_direct3d;
extern IDirect3DDevice8* g_device;
// The program's window while WinMain runs (null otherwise).
extern HWND g_window;

// Returns 0; 1 when the graphics device could not be made.
int WinMain(HINSTANCE instance, HINSTANCE previousInstance, char* commandLine, int showCommand);
LRESULT HandleWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
bool LoadModel();
// A file that is no 3DS model (it does not start with the main chunk) is said in one
// line: the reader's first; what it made of the rest of the bytes is dropped.
void OneLineForNonModel(const Model3DS& model);
void RenderFrame();
void ReleaseAll();
// False, with a diagnostic, when the Direct3D object or the device cannot be made;
// the missing object stays null.
bool OpenDevice(HWND window);
void ApplyCamera();
// ApplyCamera with a projection of the aspect (width over height) given.
void ApplyCameraWithAspect(float aspect);
void ApplyLighting();

// The fixed camera's view matrix (what ApplyCamera sets until the user moves the view).
Matrix4 FixedViewMatrix();
// The view matrix and the light's position of the camera as the user moved it
// (g_program.viewControl about g_program.viewPivot): what ApplyCamera and ApplyLighting set.
Matrix4 ViewMatrix();
Vec3 LightPosition();
// A file camera: view and projection; view receives the view matrix.
void ApplyFileCamera(const Vec3& eye, const Vec3& at, const Vec3& up, float fieldOfView, float aspect, float nearPlane,
                     float farPlane, Matrix4* view);
// Light 0 as the fixed light but at position with range and a specular level.
void ApplyAuthoredLight(const Vec3& position, float range);
