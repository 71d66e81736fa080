// The program's globals.
#include "app/App.h"

const char* const WINDOW_TEXT = "3DS Model Viewer";
Model3DS g_scene;
IDirect3D8* g_direct3d = nullptr;
IDirect3DDevice8* g_device = nullptr;
const char* g_modelPath = "demo.3ds";
HWND g_window = nullptr;
bool g_closeOnLoadFailure = false;
bool g_modelLoaded = false;
int g_framesSkipped = 0;
std::function<void(const FrameView& frame)> g_beforeDeviceRelease;
bool g_transparentBackground = false;
