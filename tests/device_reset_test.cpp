// The device's Reset: a windowed device's buffers made anew at another size (the
// window's client size for 0), its resources and states kept; sizes it cannot have
// are refused with the old buffers left as they were.
#include <gtest/gtest.h>

#include "d3d8/D3D8.h"

namespace {

RECT g_client{0, 0, 64, 48};

BOOL ClientRect(HWND, RECT* rect)
{
    *rect = g_client;
    return TRUE;
}

TEST(DeviceReset, TheBackBufferTakesTheNewSizeAndTheDrawingGoesOn)
{
    SetDeviceWindowHooks(DeviceWindowHooks{ClientRect, nullptr, nullptr});
    IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DPRESENT_PARAMETERS p{};
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    p.Windowed = TRUE;
    p.EnableAutoDepthStencil = TRUE;
    p.AutoDepthStencilFormat = D3DFMT_D16;
    p.hDeviceWindow = reinterpret_cast<HWND>(&g_client);  // any window the hooks answer for
    IDirect3DDevice8* device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &device), D3D_OK);
    // Position, normal, colour and one texture coordinate pair: 36 bytes a vertex.
    constexpr DWORD FVF = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1;
    constexpr UINT STRIDE = 36;
    IDirect3DVertexBuffer8* buffer = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(3 * STRIDE, 0, FVF, D3DPOOL_DEFAULT, &buffer), D3D_OK);

    const struct {
        UINT width, height;  // asked for; 0: the client area's
        LONG clientWidth, clientHeight;
        HRESULT result;
        uint32_t shownWidth, shownHeight;
    } cases[] = {
        {100, 30, 64, 48, D3D_OK, 100, 30},
        {0, 0, 200, 120, D3D_OK, 200, 120},
        {0, 0, 0, 0, D3DERR_INVALIDCALL, 200, 120},  // minimised: kept
        {1u << 20, 10, 64, 48, D3DERR_INVALIDCALL, 200, 120},
        {7, 5, 64, 48, D3D_OK, 7, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        g_client = RECT{0, 0, c.clientWidth, c.clientHeight};
        D3DPRESENT_PARAMETERS reset{};
        reset.BackBufferWidth = c.width;
        reset.BackBufferHeight = c.height;
        EXPECT_EQ(device->Reset(&reset), c.result);
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030, 1.0f, 0), D3D_OK);
        PictureView view;
        ASSERT_EQ(device->GetBackBufferView(&view), D3D_OK);
        EXPECT_EQ(view.width, c.shownWidth);
        EXPECT_EQ(view.height, c.shownHeight);
        const auto* last = reinterpret_cast<const uint32_t*>(view.bits + size_t(view.height - 1) * view.pitch);
        EXPECT_EQ(last[view.width - 1] & 0xFFFFFF, 0x102030u);  // the whole new buffer is cleared
        // The vertex buffer made before still draws.
        EXPECT_EQ(device->BeginScene(), D3D_OK);
        EXPECT_EQ(device->SetStreamSource(0, buffer, STRIDE), D3D_OK);
        EXPECT_EQ(device->SetVertexShader(FVF), D3D_OK);
        EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
        EXPECT_EQ(device->EndScene(), D3D_OK);
    }
    buffer->Release();
    device->Release();
    d3d->Release();
    SetDeviceWindowHooks(DeviceWindowHooks{});
}

}  // namespace
