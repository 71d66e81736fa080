// The software device when memory runs out: every allocation point of a frame made
// to fail in turn (through the device's failure hook). A call that cannot get its
// memory says so, a frame that lost drawing is neither finished nor presented, one
// line tells of it, nothing leaks, and the next frame is drawn whole again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/Diagnostics.h"
#include "d3d8/D3D8.h"
#include "tests/support/DeviceVertex.h"
#include "tests/support/Random.h"

namespace {

constexpr int WIDTH = 70, HEIGHT = 50;  // several tiles, the last ones partial
const char* const LOST_LINE = "the software device ran out of memory; the drawing of a frame was dropped";

// Lit, textured triangles in front of the eye, some crossing the near plane, in two
// buffers; then the first buffer's edges (wireframe) and the second's as a line list.
struct Scene {
    IDirect3DDevice8* device = nullptr;
    IDirect3DVertexBuffer8* buffers[2] = {};
    IDirect3DTexture8* texture = nullptr;

    bool Open()
    {
        if (FAILED(CreateOffscreenDevice(WIDTH, HEIGHT, D3DFMT_X8R8G8B8, &device))) return false;
        Matrix4 view, projection;
        const Vec3 eye{0, 1, -250}, at{0, 0, 0}, up{0, 1, 0};
        BuildLookAtView(&view, &eye, &at, &up);
        BuildPerspectiveProjection(&projection, 1.0471976f, 1.0f, 1.0f, 1000.0f);
        device->SetTransform(D3DTS_VIEW, &view);
        device->SetTransform(D3DTS_PROJECTION, &projection);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetVertexShader(0x152);
        if (FAILED(device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture))) return false;
        D3DLOCKED_RECT locked;
        texture->LockRect(0, &locked, nullptr, 0);
        for (int i = 0; i < 64; ++i) static_cast<uint32_t*>(locked.pBits)[i] = 0xFF000000u | (i * 0x030507u);
        texture->UnlockRect(0);
        Random random{99};
        auto next = [&] { return random.Next(); };
        for (IDirect3DVertexBuffer8*& buffer : buffers) {
            const int count = 500;
            if (FAILED(device->CreateVertexBuffer(count * 3 * 36, 0, 0x152, D3DPOOL_DEFAULT, &buffer))) return false;
            std::vector<Vertex> vertices;
            for (int t = 0; t < count; ++t) {
                const float cx = next() * 400 - 200, cy = next() * 400 - 200, cz = next() * 500 - 240;
                const float size = next() < 0.9f ? 6.0f : 120.0f;
                for (int k = 0; k < 3; ++k)
                    vertices.push_back(
                        Vertex{cx + (next() - 0.5f) * size, cy + (next() - 0.5f) * size, cz + (next() - 0.5f) * size, 0,
                               0, -1, 0xFF000000u | static_cast<uint32_t>(next() * 16777215.0f), next(), next()});
            }
            BYTE* data = nullptr;
            buffer->Lock(0, 0, &data, 0);
            std::memcpy(data, vertices.data(), vertices.size() * sizeof(Vertex));
            buffer->Unlock();
        }
        return true;
    }

    // Releases everything; true when every object went with its last reference.
    bool Close()
    {
        bool last = true;
        if (device) {
            device->SetStreamSource(0, nullptr, 0);
            device->SetTexture(0, nullptr);
        }
        for (IDirect3DVertexBuffer8* buffer : buffers) last = last && (!buffer || buffer->Release() == 0);
        last = last && (!texture || texture->Release() == 0);
        last = last && (!device || device->Release() == 0);
        return last;
    }

    // One frame; false when some call said it could not get its memory.
    bool Frame(std::vector<uint8_t>* picture)
    {
        bool whole = true;
        auto check = [&](HRESULT hr) {
            EXPECT_TRUE(hr == D3D_OK || hr == E_OUTOFMEMORY) << std::hex << hr;
            whole = whole && hr == D3D_OK;
        };
        check(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF203040, 1.0f, 0));
        check(device->BeginScene());
        const D3DLIGHT8 light = PointLight();
        check(device->SetLight(3, &light));
        check(device->LightEnable(3, TRUE));
        for (int b = 0; b < 2; ++b) {
            Matrix4 world;
            BuildRotationY(&world, 0.4f * static_cast<float>(b));
            device->SetTransform(D3DTS_WORLD, &world);
            device->SetTexture(0, b == 0 ? texture : nullptr);
            device->SetStreamSource(0, buffers[b], 36);
            check(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 500));
        }
        device->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
        device->SetRenderState(D3DRS_ZBIAS, 1);
        device->SetStreamSource(0, buffers[0], 36);
        check(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 500));
        device->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
        device->SetStreamSource(0, buffers[1], 36);
        check(device->DrawPrimitive(D3DPT_LINELIST, 0, 750));
        device->SetRenderState(D3DRS_ZBIAS, 0);
        const HRESULT end = device->EndScene();
        check(end);
        if (end == D3D_OK) check(device->Present(nullptr, nullptr, nullptr, nullptr));
        PictureView view;
        device->GetBackBufferView(&view);
        picture->assign(view.bits, view.bits + view.pitch * view.height);
        return whole;
    }
};

TEST(DeviceMemory, EveryAllocationPointOfAFrameCanFail)
{
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        SoftwareDeviceSetThreadCount(threads);
        ASSERT_EQ(SoftwareDeviceThreadCount(), threads);  // the workers start before any failure
        std::vector<uint8_t> reference;
        {
            Scene scene;
            ASSERT_TRUE(scene.Open());
            ASSERT_TRUE(scene.Frame(&reference));
            ASSERT_TRUE(scene.Close());
        }
        int failedFrames = 0;
        for (int64_t n = 0;; ++n) {
            SCOPED_TRACE(n);
            GlobalDiagnostics().Clear();
            Scene scene;
            ASSERT_TRUE(scene.Open());
            std::vector<uint8_t> picture;
            SoftwareDeviceFailAllocationsAfter(n);
            const bool whole = scene.Frame(&picture);
            SoftwareDeviceFailAllocationsAfter(-1);
            if (whole) {
                // every allocation point of the frame came before the n-th
                EXPECT_EQ(picture, reference);
                EXPECT_TRUE(GlobalDiagnostics().Lines().empty());
                EXPECT_TRUE(scene.Close());
                break;
            }
            ++failedFrames;
            const std::vector<std::string> lines = GlobalDiagnostics().Lines();
            EXPECT_LE(lines.size(), 1u);
            if (!lines.empty()) {
                EXPECT_EQ(lines[0].rfind(LOST_LINE, 0), 0u) << lines[0];
            }
            // the next frame, with memory, is the whole picture
            std::vector<uint8_t> again;
            EXPECT_TRUE(scene.Frame(&again));
            EXPECT_EQ(again, reference);
            EXPECT_TRUE(scene.Close());
            ASSERT_LT(n, 100000);
        }
        EXPECT_GT(failedFrames, 10) << "the lights, the draws, the jobs, the set-up triangles, the bins, the lines";
    }
    GlobalDiagnostics().Clear();
    SoftwareDeviceSetThreadCount(0);
}

TEST(DeviceMemory, CreationFailsWithoutMemory)
{
    IDirect3DDevice8* device = nullptr;
    SoftwareDeviceFailAllocationsAfter(0);
    EXPECT_EQ(CreateOffscreenDevice(16, 16, D3DFMT_X8R8G8B8, &device), D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(device, nullptr);
    SoftwareDeviceFailAllocationsAfter(-1);
    ASSERT_EQ(CreateOffscreenDevice(16, 16, D3DFMT_X8R8G8B8, &device), D3D_OK);
    SoftwareDeviceFailAllocationsAfter(0);
    IDirect3DVertexBuffer8* buffer = nullptr;
    IDirect3DTexture8* texture = nullptr;
    EXPECT_EQ(device->CreateVertexBuffer(360, 0, 0x152, D3DPOOL_DEFAULT, &buffer), D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(texture, nullptr);
    SoftwareDeviceFailAllocationsAfter(-1);
    EXPECT_EQ(device->Release(), 0u);
}

}  // namespace
