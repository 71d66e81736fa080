// The entry, its message loop, the window procedure and one frame.
#include <string>
#include <vector>

#include "app/App.h"
#include "app/DisplayToggles.h"
#include "app/Viewer.h"
#include "app/Watch.h"
#include "base/Diagnostics.h"
#include "win32/Window.h"

int WinMain(HINSTANCE, HINSTANCE, char*, int)
{
    HINSTANCE instance = GetModuleHandleA(nullptr);

    WNDCLASSEXA windowClass;
    windowClass.cbSize = sizeof(WNDCLASSEXA);
    windowClass.style = CS_CLASSDC;
    windowClass.lpfnWndProc = HandleWindowMessage;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = instance;
    windowClass.hIcon = nullptr;
    windowClass.hCursor = nullptr;
    windowClass.hbrBackground = nullptr;
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = WINDOW_TEXT;
    windowClass.hIconSm = nullptr;
    RegisterClassExA(&windowClass);

    // Without WS_VISIBLE: hidden until the scene is loaded.
    HWND window = CreateWindowExA(0, WINDOW_TEXT, WINDOW_TEXT, WS_OVERLAPPEDWINDOW, 100, 100, 600, 600,
                                  GetDesktopWindow(), nullptr, instance, nullptr);
    g_window = window;

    const bool deviceOpened = OpenDevice(window);
    if (deviceOpened) {
        g_program.view = &ViewOfKind(g_program.startView);
        LoadModel();
        ShowWindow(window, SW_SHOWDEFAULT);
        UpdateWindow(window);

        MSG message{};
        while (message.message != WM_QUIT) {
            if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageA(&message);
            } else {
                ViewerIdle();
                PollWatch();  // a reload asks for a frame
                if (FrameWanted()) {
                    RenderFrame();
                } else if (const uint32_t wait = WatchWaitMs(); wait != NO_WATCH_WAIT) {
                    WaitMessageFor(wait);
                } else {
                    WaitMessage();
                }
            }
        }
    }

    ReleaseAll();
    UnregisterClassA(WINDOW_TEXT, instance);
    g_window = nullptr;
    // A device that could not be made is a failed run, not a success.
    return deviceOpened ? 0 : 1;
}

LRESULT HandleWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    g_program.viewer.redraw = true;
    // Keys, the mouse and dropped files (app/Viewer.cpp).
    if (HandleViewerMessage(window, message, wParam, lParam)) return 0;
    return DefWindowProcA(window, message, wParam, lParam);
}

namespace {

// An output that is the model or one of its textures closes the window before its
// first frame; the run then writes nothing.
void RefuseOutputsOverInputs()
{
    if (g_program.outputs.empty()) return;
    const std::string line = OutputOverInput(g_program.outputs, ModelInputs(g_scene, g_program.modelPath));
    if (line.empty()) return;
    GlobalDiagnostics().Report("output is an input", line);
    g_program.outputRefused = true;
    if (g_window != nullptr) PostMessageA(g_window, WM_CLOSE, 0, 0);
}

}  // namespace

void OneLineForNonModel(const Model3DS& model)
{
    if (model.hasMainChunk) return;
    const std::vector<std::string> lines = GlobalDiagnostics().Lines();
    if (lines.size() <= 1) return;
    GlobalDiagnostics().Clear();
    GlobalDiagnostics().Report("not a 3DS file", lines.front());
}

bool LoadModel()
{
    // A file that is no 3DS model (empty, or a text) loads as an empty scene and counts as not loaded.
    const char* path = g_program.modelPath.c_str();
    InputsBeforeLoad();
    g_program.modelLoaded = g_scene.Create(&g_device, path) && g_scene.hasMainChunk;
    OneLineForNonModel(g_scene);
    MatchBackBuffer();
    g_program.view->Load();
    RefuseOutputsOverInputs();
    if (!g_program.modelLoaded) {
        if (GlobalDiagnostics().Empty()) {
            GlobalDiagnostics().Report("model not loaded", Format("cannot load the model %s", path));
        }
        if (g_program.closeOnLoadFailure && g_window != nullptr && !IsWindowVisible(g_window)) {
            // Nothing to render: the window closes before its first frame.
            PostMessageA(g_window, WM_CLOSE, 0, 0);
        }
    }
    ViewerAfterLoad();
    InputsAfterLoad();
    PrintDiagnostics(PROGRAM_NAME);
    return g_program.modelLoaded;
}

namespace {

// A frame the device could not finish (its memory ran out) is not presented: one
// folded line; a headless run stops there and exits 1, a window goes on.
void SkipFrame(const char* why)
{
    ++g_program.framesSkipped;
    GlobalDiagnostics().Report("frame skipped",
                               std::string("a frame could not be drawn (") + why + ") and was skipped" +
                                   (WindowCurrentBackend() == WindowBackend::Headless ? "; the run stops" : ""));
    if (WindowCurrentBackend() == WindowBackend::Headless && g_window != nullptr) {
        PostMessageA(g_window, WM_CLOSE, 0, 0);
    }
}

}  // namespace

// Memory that runs out inside the device is the device's to handle (it drops the
// flush and EndScene or Present says so): an exception caught here would leave its
// workers still drawing from buffers that the caller then releases.
void RenderFrame()
{
    g_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, BackgroundColour(), 1.0f, 0);
    g_device->BeginScene();
    RenderDisplayed();
    if (FAILED(g_device->EndScene())) {
        SkipFrame("the device could not finish it");
        return;
    }
    ShowOverlay();
    if (FAILED(g_device->Present(nullptr, nullptr, nullptr, nullptr))) {
        SkipFrame("the device could not present it");
        return;
    }
    FramePresented();
}

void ReleaseAll()
{
    ReleaseViews();
    g_scene.Release();
    if (g_device != nullptr) {
        PictureView frame;
        const auto& beforeRelease = g_program.beforeDeviceRelease;
        if (beforeRelease && SUCCEEDED(g_device->GetBackBufferView(&frame))) beforeRelease(frame);
        g_device->Release();
        g_device = nullptr;
    }
    if (g_direct3d != nullptr) {
        g_direct3d->Release();
        g_direct3d = nullptr;
    }
}
