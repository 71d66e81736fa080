// The device for the program's window, with its three starting render states.
#include "app/App.h"
#include "base/Diagnostics.h"
#include "win32/Window.h"

bool OpenDevice(HWND window)
{
    // The software device learns its window's size and presents through the window layer.
    SetDeviceWindowHooks(DeviceWindowHooks{GetClientRect, GetDisplayBitsPerPixel, WindowPresent});
    g_direct3d = g_program.createDirect3D(D3D_SDK_VERSION);
    if (g_direct3d == nullptr) {
        GlobalDiagnostics().Report("no direct3d", "cannot create the graphics system");
        return false;
    }

    D3DDISPLAYMODE displayMode{};
    g_direct3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &displayMode);

    D3DPRESENT_PARAMETERS parameters;
    parameters.BackBufferWidth = 0;  // from the window's client area
    parameters.BackBufferHeight = 0;
    parameters.BackBufferFormat = g_program.transparentBackground ? D3DFMT_A8R8G8B8 : displayMode.Format;
    parameters.BackBufferCount = 0;
    parameters.MultiSampleType = D3DMULTISAMPLE_NONE;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.hDeviceWindow = window;
    parameters.Windowed = TRUE;
    parameters.EnableAutoDepthStencil = TRUE;
    parameters.AutoDepthStencilFormat = D3DFMT_D16;
    parameters.Flags = 0;
    parameters.FullScreen_RefreshRateInHz = 0;
    parameters.FullScreen_PresentationInterval = 0;

    g_device = nullptr;
    const HRESULT result = g_direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr,
                                                    D3DCREATE_SOFTWARE_VERTEXPROCESSING, &parameters, &g_device);
    if (FAILED(result) || g_device == nullptr) {
        g_device = nullptr;
        GlobalDiagnostics().Report(
            "no device", Format("cannot create the graphics device (error 0x%08X)", static_cast<unsigned>(result)));
        return false;
    }

    g_program.madeWidth = g_program.backBufferWidth = parameters.BackBufferWidth;
    g_program.madeHeight = g_program.backBufferHeight = parameters.BackBufferHeight;
    g_device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    g_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    g_device->SetRenderState(D3DRS_LIGHTING, FALSE);
    return true;
}
