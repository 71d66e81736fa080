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
    switch (kind) {
    case ViewKind::Authored: return *g_program.authoredView;
    case ViewKind::Modelled: return *g_program.modelledView;
    default: return *g_program.classicView;
    }
}

void ShowView(ViewKind kind)
{
    g_program.view = &ViewOfKind(kind);
    g_program.view->Enter();
    g_program.viewPivot = g_program.view->Pivot();
}

void ReleaseViews()
{
    for (ViewKind kind : {ViewKind::Classic, ViewKind::Authored, ViewKind::Modelled}) ViewOfKind(kind).Release();
}

void ToggleFit()
{
    g_program.fit = !g_program.fit;
    for (ViewKind kind : {ViewKind::Classic, ViewKind::Authored, ViewKind::Modelled}) {
        ViewMode& view = ViewOfKind(kind);
        view.FitChanged(&view == g_program.view);
    }
    g_program.viewPivot = g_program.view->Pivot();
}

void ResetProgram()
{
    ReleaseViews();
    g_program = ProgramState{};
}
