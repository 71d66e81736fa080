// The globals the design names, and the program's own state.
#include "app/App.h"

const char* const WINDOW_TEXT = "3DS Model Viewer";
Model3DS g_scene;
IDirect3D8* g_direct3d = nullptr;
IDirect3DDevice8* g_device = nullptr;
HWND g_window = nullptr;
ProgramState g_program;

ViewMode& ViewOfKind(ViewKind kind)
{
    return kind == ViewKind::Authored ? *g_program.authoredView : *g_program.classicView;
}

void ShowView(ViewKind kind)
{
    g_program.view = &ViewOfKind(kind);
    g_program.view->Enter();
    g_program.viewPivot = g_program.view->Pivot();
}

void ReleaseViews()
{
    g_program.classicView->Release();
    g_program.authoredView->Release();
}

void ResetProgram()
{
    ReleaseViews();
    g_program = ProgramState{};
}
