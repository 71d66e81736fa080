// The program's entry, window procedure, frame, device setup, camera and light.
#pragma once
#include "model/Model3DS.h"
#include "platform/D3D8.h"
#include "platform/Win32.h"

extern const char* const WINDOW_TEXT;
extern Model3DS g_scene;
extern IDirect3D8* g_direct3d;
extern IDirect3DDevice8* g_device;
// The model file LoadModel reads: "demo.3ds" unless the command line names another.
extern const char* g_modelPath;

int WinMain(HINSTANCE instance, HINSTANCE previousInstance, char* commandLine, int showCommand);
LRESULT HandleWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
bool LoadModel();
void RenderFrame();
void ReleaseAll();
bool OpenDevice(HWND window);
void ApplyCamera();
void ApplyLighting();
