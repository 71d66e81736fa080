// The program's entry, window procedure, frame, device setup, camera and light.
#pragma once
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
// What the last LoadModel returned: the scene was made from a 3DS model.
extern bool g_modelLoaded;
// Makes the Direct3D object OpenDevice uses: Direct3DCreate8 unless a test substitutes one.
extern IDirect3D8* (*g_createDirect3D)(UINT sdkVersion);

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
