// The fixed camera and light through the software device: what lies before the
// near plane is clipped away, what lies beyond the light's range is black.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/App.h"
#include "scene/RenderObject.h"

namespace {

constexpr uint32_t CLEAR = 0xFFC8C800;

struct Drawn {
    size_t changed = 0;      // pixels that are no longer the clear colour
    size_t black = 0;        // of those, pure black
    uint32_t brightest = 0;  // largest channel among them
};

// Draws the triangles (both windings, so culling plays no part) under the fixed
// camera and light, with white vertices facing the light.
Drawn Render(const std::vector<Vec3>& corners)
{
    IDirect3DDevice8* device = nullptr;
    EXPECT_EQ(CreateOffscreenDevice(584, 561, D3DFMT_X8R8G8B8, &device), D3D_OK);
    if (device == nullptr) return {};
    g_device = device;

    std::vector<SceneVertex> vertices;
    for (size_t i = 0; i + 2 < corners.size(); i += 3) {
        const size_t order[2][3] = {{i, i + 1, i + 2}, {i, i + 2, i + 1}};
        for (const auto& o : order) {
            for (size_t k : o) vertices.push_back(SceneVertex{corners[k], Vec3{0, 0, -1}, 0xFFFFFFFF, 0, 0});
        }
    }
    IDirect3DVertexBuffer8* buffer = nullptr;
    const UINT length = static_cast<UINT>(vertices.size() * sizeof(SceneVertex));
    EXPECT_EQ(device->CreateVertexBuffer(length, 0, SCENE_FVF, D3DPOOL_DEFAULT, &buffer), D3D_OK);
    BYTE* bytes = nullptr;
    buffer->Lock(0, length, &bytes, 0);
    std::memcpy(bytes, vertices.data(), length);
    buffer->Unlock();

    device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, CLEAR, 1.0f, 0);
    device->BeginScene();
    ApplyCamera();
    ApplyLighting();
    Matrix4 world;
    BuildTranslation(&world, 0, 0, 0);
    device->SetTransform(D3DTS_WORLD, &world);
    device->SetTexture(0, nullptr);
    device->SetVertexShader(SCENE_FVF);
    device->SetStreamSource(0, buffer, sizeof(SceneVertex));
    device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(vertices.size() / 3));
    device->EndScene();

    Drawn drawn;
    PictureView frame;
    EXPECT_EQ(device->GetBackBufferView(&frame), D3D_OK);
    for (uint32_t y = 0; y < frame.height; ++y) {
        for (uint32_t x = 0; x < frame.width; ++x) {
            const uint32_t p = PicturePixel(frame, x, y);
            if (p == (CLEAR & 0xFFFFFF)) continue;
            ++drawn.changed;
            if (p == 0) ++drawn.black;
            drawn.brightest = std::max({drawn.brightest, p >> 16, (p >> 8) & 0xFF, p & 0xFF});
        }
    }
    buffer->Release();
    device->Release();
    g_device = nullptr;
    return drawn;
}

// A small triangle with its base centred on (x, y, z) and its apex s above.
// The camera looks slightly down, so no corner lies deeper than the base centre.
std::vector<Vec3> Around(float x, float y, float z, float s)
{
    return {Vec3{x - s, y, z}, Vec3{x + s, y, z}, Vec3{x, y + s, z}};
}

TEST(AppViewRender, NearPlaneClipsWhatIsCloserThanOneUnit)
{
    // (0, 1, -249) is one unit from the eye along +z: depth 250/L, just under 1.
    const Drawn clipped = Render(Around(0, 1, -249, 0.05f));
    EXPECT_EQ(clipped.changed, 0u);
    const Drawn inside = Render(Around(0, 1, -247, 0.05f));
    EXPECT_GT(inside.changed, 0u);
}

TEST(AppViewRender, BeyondTheLightsRangeIsBlack)
{
    const struct {
        float z;
        bool lit;
    } cases[] = {
        {301, false},  // 401 from the light at (0, 0, -100): no light, no ambient: black
        {280, true},   // 380 from it: lit at full strength
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.z);
        const Drawn drawn = Render(Around(0, 0, c.z, 4));
        ASSERT_GT(drawn.changed, 0u);
        if (c.lit) {
            EXPECT_EQ(drawn.black, 0u);
            EXPECT_GE(drawn.brightest, 250u);
        } else {
            EXPECT_EQ(drawn.black, drawn.changed);
        }
    }
}

}  // namespace
