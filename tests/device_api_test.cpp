// The device objects: creation, reference counts, locks, and calls outside what
// is implemented (they fail and change nothing).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "d3d8/D3D8.h"
#include "d3d8/VertexMemory.h"
#include "tests/support/DeviceVertex.h"
#include "win32/Window.h"

namespace {

// A triangle over the upper-right half of the target.
const std::vector<Vertex> TRIANGLE = {{-1, 1, 0.5f, 0, 0, -1, 0xFF20C040, 0, 0},
                                      {1, 1, 0.5f, 0, 0, -1, 0xFF20C040, 1, 0},
                                      {1, -1, 0.5f, 0, 0, -1, 0xFF20C040, 1, 1}};

class DeviceApi : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CreateOffscreenDevice(16, 16, D3DFMT_X8R8G8B8, &device), D3D_OK);
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetVertexShader(0x152);
        buffer = MakeVertexBuffer(device, TRIANGLE);
        device->SetStreamSource(0, buffer, 36);
    }
    void TearDown() override
    {
        buffer->Release();
        device->Release();
    }
    // Clears and draws the triangle; the picture it gives.
    std::vector<uint32_t> DrawScene()
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        device->BeginScene();
        device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
        device->EndScene();
        return FramePixels(device);
    }
    IDirect3DDevice8* device = nullptr;
    IDirect3DVertexBuffer8* buffer = nullptr;
};

TEST(VertexMemory, BlocksOfEverySizeAreSeparateAndFreedInAnyOrder)
{
    // small heap blocks, blocks sharing huge-page chunks, and one past half a chunk
    const size_t sizes[] = {36,
                            1000,
                            VERTEX_MEMORY_LARGE - 1,
                            VERTEX_MEMORY_LARGE,
                            VERTEX_MEMORY_LARGE + 36,
                            size_t(3) << 20,
                            size_t(10) << 20,
                            size_t(17) << 20,
                            size_t(9) << 20};
    for (int round = 0; round < 2; ++round) {
        std::vector<uint8_t*> blocks;
        for (size_t i = 0; i < std::size(sizes); ++i) {
            uint8_t* block = AllocateVertexMemory(sizes[i]);
            ASSERT_NE(block, nullptr) << sizes[i];
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u) << sizes[i];
            std::memset(block, static_cast<int>(i + 1), sizes[i]);
            blocks.push_back(block);
        }
        // every byte still holds its block's value: no two blocks overlap
        for (size_t i = 0; i < std::size(sizes); ++i) {
            size_t wrong = 0;
            for (size_t b = 0; b < sizes[i]; ++b) wrong += blocks[i][b] != static_cast<uint8_t>(i + 1);
            EXPECT_EQ(wrong, 0u) << sizes[i];
        }
        // freed from the middle out, then again after the chunks are gone
        for (size_t k = 0; k < std::size(sizes); ++k) {
            const size_t i = (k * 5 + round) % std::size(sizes);
            FreeVertexMemory(blocks[i], sizes[i]);
        }
    }
    FreeVertexMemory(nullptr, 100);
}

TEST_F(DeviceApi, ReferenceCounts)
{
    EXPECT_EQ(device->AddRef(), 2u);
    EXPECT_EQ(device->Release(), 1u);
    // the device holds its own reference on the bound buffer and texture
    EXPECT_EQ(buffer->AddRef(), 3u);  // ours, the fixture's binding, this one
    EXPECT_EQ(buffer->Release(), 2u);
    IDirect3DTexture8* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), D3D_OK);
    EXPECT_EQ(texture->AddRef(), 2u);
    EXPECT_EQ(texture->Release(), 1u);
    device->SetTexture(0, texture);
    EXPECT_EQ(texture->AddRef(), 3u);
    EXPECT_EQ(texture->Release(), 2u);
    device->SetTexture(0, texture);  // binding again takes no second reference
    EXPECT_EQ(texture->AddRef(), 3u);
    EXPECT_EQ(texture->Release(), 2u);
    device->SetTexture(0, nullptr);
    EXPECT_EQ(texture->AddRef(), 2u);
    EXPECT_EQ(texture->Release(), 1u);
    // a texture still bound when the device goes is released by it (the leak check sees it)
    device->SetTexture(0, texture);
    EXPECT_EQ(texture->Release(), 1u);
}

TEST_F(DeviceApi, RecordedDrawsKeepWhatTheyRead)
{
    // released by the caller right after drawing, before the picture is finished
    IDirect3DDevice8* other = nullptr;
    ASSERT_EQ(CreateOffscreenDevice(16, 16, D3DFMT_X8R8G8B8, &other), D3D_OK);
    other->SetRenderState(D3DRS_LIGHTING, FALSE);
    other->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    other->SetVertexShader(0x152);
    IDirect3DVertexBuffer8* transient = MakeVertexBuffer(other, TRIANGLE);
    other->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    other->BeginScene();
    other->SetStreamSource(0, transient, 36);
    other->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
    other->SetStreamSource(0, nullptr, 0);
    EXPECT_EQ(transient->Release(), 1u);  // the recorded draw's reference
    other->EndScene();
    EXPECT_EQ(FramePixels(other), DrawScene());
    other->Release();
}

TEST_F(DeviceApi, LockingAfterADrawKeepsThePictureOfTheDraw)
{
    const std::vector<uint32_t> expected = DrawScene();
    // draw, then overwrite the vertices and the texture before the scene ends
    IDirect3DTexture8* texture = nullptr;
    device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture);
    D3DLOCKED_RECT locked;
    texture->LockRect(0, &locked, nullptr, 0);
    *static_cast<uint32_t*>(locked.pBits) = 0xFFFFFFFF;
    texture->UnlockRect(0);
    device->SetTexture(0, texture);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device->BeginScene();
    device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
    BYTE* data = nullptr;
    ASSERT_EQ(buffer->Lock(0, 0, &data, 0), D3D_OK);
    std::memset(data, 0, 36 * 3);
    buffer->Unlock();
    texture->LockRect(0, &locked, nullptr, 0);
    *static_cast<uint32_t*>(locked.pBits) = 0xFF000000;
    texture->UnlockRect(0);
    device->EndScene();
    EXPECT_EQ(FramePixels(device), expected);
    device->SetTexture(0, nullptr);
    texture->Release();
}

TEST_F(DeviceApi, BufferAndTextureLocks)
{
    BYTE* data = nullptr;
    EXPECT_EQ(buffer->Lock(36, 72, &data, 0), D3D_OK);            // a part from an offset
    EXPECT_EQ(buffer->Lock(0, 0, &data, 0), D3DERR_INVALIDCALL);  // already locked
    EXPECT_EQ(buffer->Unlock(), D3D_OK);
    EXPECT_EQ(buffer->Unlock(), D3DERR_INVALIDCALL);
    EXPECT_EQ(buffer->Lock(0, 109, &data, 0), D3DERR_INVALIDCALL);  // beyond the end
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(buffer->Lock(0, 0, &data, 0x2000), D3DERR_INVALIDCALL);
    EXPECT_EQ(buffer->Lock(0, 0, nullptr, 0), D3DERR_INVALIDCALL);

    IDirect3DTexture8* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(5, 3, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture), D3D_OK);
    D3DSURFACE_DESC desc;
    ASSERT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Width, 5u);
    EXPECT_EQ(desc.Height, 3u);
    EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(texture->GetLevelDesc(1, &desc), D3DERR_INVALIDCALL);
    D3DLOCKED_RECT locked;
    const RECT part{1, 2, 3, 3};
    ASSERT_EQ(texture->LockRect(0, &locked, &part, 0), D3D_OK);
    EXPECT_EQ(locked.Pitch, 20);
    EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(texture->UnlockRect(0), D3D_OK);
    EXPECT_EQ(texture->UnlockRect(0), D3DERR_INVALIDCALL);
    const RECT outside{0, 0, 6, 3};
    EXPECT_EQ(texture->LockRect(0, &locked, &outside, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(texture->LockRect(1, &locked, nullptr, 0), D3DERR_INVALIDCALL);
    texture->Release();
}

TEST_F(DeviceApi, InvalidCallsFailAndChangeNothing)
{
    const std::vector<uint32_t> expected = DrawScene();
    IDirect3DTexture8* texture = nullptr;
    device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture);
    Matrix4 scale;
    BuildScaling(&scale, 0.1f, 0.1f, 1.0f);
    D3DLIGHT8 spot{};
    spot.Type = D3DLIGHT_SPOT;
    spot.Range = 10;
    spot.Attenuation0 = 1;
    D3DLIGHT8 noAttenuation{};
    noAttenuation.Type = D3DLIGHT_POINT;
    noAttenuation.Range = 10;
    D3DLIGHT8 noDirection{};
    noDirection.Type = D3DLIGHT_DIRECTIONAL;
    D3DLIGHT8 negativeRange = noAttenuation;
    negativeRange.Attenuation0 = 1;
    negativeRange.Range = -1;
    IDirect3DVertexBuffer8* newBuffer = nullptr;
    IDirect3DTexture8* newTexture = nullptr;
    auto inScene = [&](const std::function<HRESULT()>& call) {
        device->BeginScene();
        const HRESULT hr = call();
        device->EndScene();
        return hr;
    };
    const std::vector<std::pair<const char*, std::function<HRESULT()>>> calls = {
        {"unknown render state", [&] { return device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(9999), 0); }},
        {"z enable 2", [&] { return device->SetRenderState(D3DRS_ZENABLE, 2); }},
        {"cull 0", [&] { return device->SetRenderState(D3DRS_CULLMODE, 0); }},
        {"cull 4", [&] { return device->SetRenderState(D3DRS_CULLMODE, 4); }},
        {"z func 0", [&] { return device->SetRenderState(D3DRS_ZFUNC, 0); }},
        {"z func 9", [&] { return device->SetRenderState(D3DRS_ZFUNC, 9); }},
        {"lighting 2", [&] { return device->SetRenderState(D3DRS_LIGHTING, 2); }},
        {"alpha blending 2", [&] { return device->SetRenderState(D3DRS_ALPHABLENDENABLE, 2); }},
        {"source colour as blend factor", [&] { return device->SetRenderState(D3DRS_SRCBLEND, 3); }},
        {"destination blend 0", [&] { return device->SetRenderState(D3DRS_DESTBLEND, 0); }},
        {"fog", [&] { return device->SetRenderState(D3DRS_FOGENABLE, TRUE); }},
        {"point fill", [&] { return device->SetRenderState(D3DRS_FILLMODE, 1); }},
        {"z bias 17", [&] { return device->SetRenderState(D3DRS_ZBIAS, 17); }},
        {"specular 2", [&] { return device->SetRenderState(D3DRS_SPECULARENABLE, 2); }},
        {"texture transform", [&] { return device->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(16), &scale); }},
        {"null world", [&] { return device->SetTransform(D3DTS_WORLD, nullptr); }},
        {"texture on stage 1", [&] { return device->SetTexture(1, texture); }},
        {"stage 8", [&] { return device->SetTexture(8, nullptr); }},
        {"stream 1", [&] { return device->SetStreamSource(1, buffer, 36); }},
        {"stride 0", [&] { return device->SetStreamSource(0, buffer, 0); }},
        {"other vertex format", [&] { return device->SetVertexShader(0x142); }},
        {"null material", [&] { return device->SetMaterial(nullptr); }},
        {"null light", [&] { return device->SetLight(0, nullptr); }},
        {"spot light without a direction", [&] { return device->SetLight(0, &spot); }},
        {"point light without attenuation", [&] { return device->SetLight(0, &noAttenuation); }},
        {"directional light without direction", [&] { return device->SetLight(0, &noDirection); }},
        {"negative range", [&] { return device->SetLight(0, &negativeRange); }},
        {"light enable 2", [&] { return device->LightEnable(0, 2); }},
        {"strip", [&] { return inScene([&] { return device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 1); }); }},
        {"line strip", [&] { return inScene([&] { return device->DrawPrimitive(D3DPT_LINESTRIP, 0, 1); }); }},
        {"beyond the buffer", [&] { return inScene([&] { return device->DrawPrimitive(D3DPT_TRIANGLELIST, 1, 1); }); }},
        {"huge count",
         [&] { return inScene([&] { return device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 0xFFFFFFFF); }); }},
        {"draw outside a scene", [&] { return device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1); }},
        {"clear stencil", [&] { return device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0xFFFFFFFF, 1.0f, 0); }},
        {"clear nothing", [&] { return device->Clear(0, nullptr, 0, 0xFFFFFFFF, 1.0f, 0); }},
        {"clear depth 2",
         [&] { return device->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_TARGET, 0xFFFFFFFF, 2.0f, 0); }},
        {"rect count without rects", [&] { return device->Clear(1, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0); }},
        {"end without begin", [&] { return device->EndScene(); }},
        {"present a rectangle",
         [&] {
             RECT r{0, 0, 1, 1};
             return device->Present(&r, nullptr, nullptr, nullptr);
         }},
        {"empty buffer", [&] { return device->CreateVertexBuffer(0, 0, 0x152, D3DPOOL_DEFAULT, &newBuffer); }},
        {"buffer usage", [&] { return device->CreateVertexBuffer(36, 8, 0x152, D3DPOOL_DEFAULT, &newBuffer); }},
        {"buffer format", [&] { return device->CreateVertexBuffer(36, 0, 0x142, D3DPOOL_DEFAULT, &newBuffer); }},
        {"null buffer handle", [&] { return device->CreateVertexBuffer(36, 0, 0x152, D3DPOOL_DEFAULT, nullptr); }},
        {"empty texture",
         [&] { return device->CreateTexture(0, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &newTexture); }},
        {"mipmaps", [&] { return device->CreateTexture(4, 4, 3, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &newTexture); }},
        {"texture format",
         [&] { return device->CreateTexture(4, 4, 1, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, &newTexture); }},
        {"huge texture",
         [&] { return device->CreateTexture(100000, 100000, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &newTexture); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(), D3DERR_INVALIDCALL);
        EXPECT_EQ(newBuffer, nullptr);
        EXPECT_EQ(newTexture, nullptr);
        EXPECT_EQ(DrawScene(), expected);
    }
    texture->Release();
}

TEST_F(DeviceApi, DrawsNeedABufferAFormatAndAnUnlockedSource)
{
    IDirect3DDevice8* fresh = nullptr;
    ASSERT_EQ(CreateOffscreenDevice(8, 8, D3DFMT_X8R8G8B8, &fresh), D3D_OK);
    fresh->BeginScene();
    EXPECT_EQ(fresh->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);  // no stream
    fresh->SetStreamSource(0, buffer, 36);
    EXPECT_EQ(fresh->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);  // no vertex format
    fresh->SetVertexShader(0x152);
    BYTE* data = nullptr;
    buffer->Lock(0, 0, &data, 0);
    EXPECT_EQ(fresh->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);  // locked
    buffer->Unlock();
    EXPECT_EQ(fresh->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
    EXPECT_EQ(fresh->BeginScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(fresh->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);  // inside the scene
    EXPECT_EQ(fresh->EndScene(), D3D_OK);
    EXPECT_EQ(fresh->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    fresh->Release();
}

TEST(DeviceCreation, OffscreenAndThroughTheDirect3DObject)
{
    EXPECT_EQ(Direct3DCreate8(219), nullptr);
    IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DDISPLAYMODE mode;
    ASSERT_EQ(d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode), D3D_OK);
    EXPECT_EQ(mode.Format, GetDisplayBitsPerPixel() == 16 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8);
    EXPECT_EQ(d3d->GetAdapterDisplayMode(1, &mode), D3DERR_INVALIDCALL);

    struct Case {
        const char* name;
        D3DFORMAT format;
        uint32_t bits;
    };
    for (const Case& c : {Case{"32-bit", D3DFMT_X8R8G8B8, 32}, Case{"16-bit", D3DFMT_R5G6B5, 16}}) {
        SCOPED_TRACE(c.name);
        D3DPRESENT_PARAMETERS p{};
        p.BackBufferWidth = 40;
        p.BackBufferHeight = 30;
        p.BackBufferFormat = c.format;
        p.SwapEffect = D3DSWAPEFFECT_DISCARD;
        p.Windowed = TRUE;
        p.EnableAutoDepthStencil = TRUE;
        p.AutoDepthStencilFormat = D3DFMT_D16;
        IDirect3DDevice8* device = nullptr;
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &device),
                  D3D_OK);
        PictureView view;
        device->GetBackBufferView(&view);
        EXPECT_EQ(view.width, 40u);
        EXPECT_EQ(view.height, 30u);
        EXPECT_EQ(view.bitsPerPixel, c.bits);
        EXPECT_EQ(p.BackBufferCount, 1u);
        device->Release();
    }
    D3DPRESENT_PARAMETERS bad{};
    bad.BackBufferWidth = 8;
    bad.BackBufferHeight = 8;
    bad.BackBufferFormat = D3DFMT_X8R8G8B8;
    bad.SwapEffect = D3DSWAPEFFECT_DISCARD;
    bad.Windowed = FALSE;  // full screen is not available
    IDirect3DDevice8* device = reinterpret_cast<IDirect3DDevice8*>(1);
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &bad, &device),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(device, nullptr);
    bad.Windowed = TRUE;
    bad.BackBufferWidth = 0;  // no window to take the size from
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &bad, &device),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(d3d->Release(), 0u);

    EXPECT_EQ(CreateOffscreenDevice(0, 8, D3DFMT_X8R8G8B8, &device), D3DERR_INVALIDCALL);
    EXPECT_EQ(CreateOffscreenDevice(8, 8, D3DFMT_D16, &device), D3DERR_INVALIDCALL);
    EXPECT_EQ(CreateOffscreenDevice(100000, 8, D3DFMT_X8R8G8B8, &device), D3DERR_INVALIDCALL);
    EXPECT_EQ(device, nullptr);
}

TEST(DeviceCreation, DeviceKeepsItsDirect3DObject)
{
    IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS p{};
    p.BackBufferWidth = 8;
    p.BackBufferHeight = 8;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    p.Windowed = TRUE;
    IDirect3DDevice8* device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &device), D3D_OK);
    EXPECT_EQ(d3d->Release(), 1u);  // the device's reference
    // without a depth buffer, depth clears are refused and drawing still works
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1.0f, 0), D3D_OK);
    EXPECT_EQ(FramePixels(device)[0], 0x102030u);
    EXPECT_EQ(device->Release(), 0u);
}

TEST(DeviceWindow, WindowedDeviceUsesTheClientAreaAndTheDisplayFormat)
{
    struct Case {
        int displayBits;
        D3DFORMAT format;
        uint32_t bits;
    };
    for (const Case& c : {Case{32, D3DFMT_X8R8G8B8, 32}, Case{16, D3DFMT_R5G6B5, 16}}) {
        SCOPED_TRACE(c.displayBits);
        WindowSettings settings;
        settings.backend = WindowBackend::Headless;
        settings.headlessWidth = 50;
        settings.headlessHeight = 30;
        settings.displayBitsPerPixel = c.displayBits;
        ASSERT_TRUE(WindowInitialise(settings));
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof(WNDCLASSEXA);
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "device test";
        ASSERT_NE(RegisterClassExA(&windowClass), 0);
        HWND window = CreateWindowExA(0, "device test", "device test", WS_OVERLAPPEDWINDOW, 100, 100, 600, 600,
                                      GetDesktopWindow(), nullptr, GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(window, nullptr);
        RECT client{};
        GetClientRect(window, &client);

        SetDeviceWindowHooks(DeviceWindowHooks{GetClientRect, GetDisplayBitsPerPixel, WindowPresent});
        IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
        D3DDISPLAYMODE mode{};
        d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode);
        EXPECT_EQ(mode.Format, c.format);
        D3DPRESENT_PARAMETERS p{};
        p.BackBufferFormat = mode.Format;
        p.SwapEffect = D3DSWAPEFFECT_DISCARD;
        p.hDeviceWindow = window;
        p.Windowed = TRUE;
        p.EnableAutoDepthStencil = TRUE;
        p.AutoDepthStencilFormat = D3DFMT_D16;
        IDirect3DDevice8* device = nullptr;
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &device),
                  D3D_OK);
        PictureView view;
        device->GetBackBufferView(&view);
        EXPECT_EQ(view.width, static_cast<uint32_t>(client.right - client.left));
        EXPECT_EQ(view.height, static_cast<uint32_t>(client.bottom - client.top));
        EXPECT_EQ(view.bitsPerPixel, c.bits);

        // Present hands the finished back buffer to the window
        const int before = WindowPresentedFrameCount();
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFF0000, 1.0f, 0);
        EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        EXPECT_EQ(WindowPresentedFrameCount(), before + 1);
        const PictureView shown = WindowLastPresentedFrame();
        EXPECT_EQ(shown.width, view.width);
        EXPECT_EQ(shown.height, view.height);
        EXPECT_EQ(PicturePixel(shown, 3, 4), 0xFF0000u);  // full red is exact in 5 bits too

        device->Release();
        d3d->Release();
        DestroyWindow(window);
        UnregisterClassA("device test", GetModuleHandleA(nullptr));
        WindowShutdown();
    }
}

}  // namespace
