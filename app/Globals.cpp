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
    MatchBackBuffer();
    g_program.viewPivot = g_program.view->Pivot();
}

void MatchBackBuffer()
{
    if (g_device == nullptr || g_window == nullptr) return;
    D3DPRESENT_PARAMETERS parameters{};
    if (g_program.view->FollowsClientArea()) {
        RECT client{};
        if (!GetClientRect(g_window, &client) || client.right <= 0 || client.bottom <= 0) return;  // minimised
        parameters.BackBufferWidth = UINT(client.right);
        parameters.BackBufferHeight = UINT(client.bottom);
    } else {
        parameters.BackBufferWidth = g_program.madeWidth;
        parameters.BackBufferHeight = g_program.madeHeight;
    }
    if (parameters.BackBufferWidth == g_program.backBufferWidth &&
        parameters.BackBufferHeight == g_program.backBufferHeight) {
        return;
    }
    if (FAILED(g_device->Reset(&parameters))) return;  // the picture stays stretched
    g_program.backBufferWidth = parameters.BackBufferWidth;
    g_program.backBufferHeight = parameters.BackBufferHeight;
    g_program.view->Resized();
}

float BackBufferAspect()
{
    if (g_program.backBufferWidth == 0 || g_program.backBufferHeight == 0) return 1.0f;
    return float(g_program.backBufferWidth) / float(g_program.backBufferHeight);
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
