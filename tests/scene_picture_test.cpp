// End to end: a hand-made animated, textured model loaded through
// Model3DS::Create on the software device, posed by the clock and drawn; the
// picture is checked where the pose puts the model.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "anim/Animation.h"
#include "d3d8/D3D8.h"
#include "scene/RenderObject.h"
#include "tests/support/DiagnosticsScope.h"
#include "tests/support/SceneFiles.h"

namespace {

using namespace b3ds;
using namespace scenefiles;

constexpr uint32_t SIZE = 64;
constexpr uint32_t BACKGROUND = 0x202020;
constexpr uint32_t RED = 0xFF0000;
constexpr uint32_t BLUE = 0x0000FF;
constexpr uint32_t GREEN = 0x00FF00;

// A vertex in the file's axes: stored x = file x, stored y = file z, stored z = file y.
Bytes Vertex(float x, float y, float z) { return Cat({F32(x), F32(z), F32(y)}); }

// A position key at stored (x, y, z).
Bytes PositionKeyBytes(uint32_t frame, float x, float y, float z)
{
    return Cat({KeyHeader(frame), F32(x), F32(z), F32(y)});
}

// "quad": a square from (-0.5, -0.25) to (0, 0.25) at depth 0.5, its left half
// on the red texel of skin.bmp and its right half on the blue one; its node moves
// it along x through the keys 0, 0.25, 0.5, 0.75, 1.
// "mark": a green untextured triangle at the top right with no node.
Bytes Model()
{
    const Bytes quad =
        Ck(0x4000, {Str("quad"), Ck(0x4100, {Ck(0x4110, {U16(4), Vertex(-0.5f, -0.25f, 0.5f), Vertex(0, -0.25f, 0.5f),
                                                         Vertex(0, 0.25f, 0.5f), Vertex(-0.5f, 0.25f, 0.5f)}),
                                             Ck(0x4120, {U16(2), U16(0), U16(1), U16(2), U16(0), U16(0), U16(2), U16(3),
                                                         U16(0), Ck(0x4130, {Str("skin"), U16(2), U16(0), U16(1)})}),
                                             // File v grows upwards; the texture has one row, so v does not matter.
                                             Ck(0x4140, {U16(4), F32(0.01f), F32(0.5f), F32(0.99f), F32(0.5f),
                                                         F32(0.99f), F32(0.5f), F32(0.01f), F32(0.5f)})})});
    const Bytes mark =
        Ck(0x4000,
           {Str("mark"),
            Ck(0x4100,
               {Ck(0x4110, {U16(3), Vertex(0.5f, 0.5f, 0.5f), Vertex(0.9f, 0.5f, 0.5f), Vertex(0.9f, 0.9f, 0.5f)}),
                Ck(0x4120, {U16(1), U16(0), U16(1), U16(2), U16(0), Ck(0x4130, {Str("paint"), U16(1), U16(0)})})})});
    std::vector<Bytes> keys;
    for (uint32_t k = 0; k < 5; ++k) {
        keys.push_back(PositionKeyBytes(k, 0.25f * static_cast<float>(k), 0, 0));
    }
    const Bytes node =
        Ck(0xB002, {Ck(0xB010, {Str("quad"), U16(0), U16(0), U16(0xFFFF)}), Ck(0xB020, {TrackHeader(5), Join(keys)})});
    return Ck(0x4D4D, {Ck(0x3D3D, {MaterialBlock("skin", 255, 255, 255, "skin.bmp"), MaterialBlock("paint", 0, 255, 0),
                                   quad, mark}),
                       Ck(0xB000, {Ck(0xB008, {U32(0), U32(10)}), node})});
}

TEST(ScenePicture, AnimatedTexturedModelIsDrawnWhereThePosePutsIt)
{
    DiagnosticsScope diagnostics;
    InTestFolder folder;
    Write("skin.bmp", Bitmap(2, 1, {RED, BLUE}));
    Write("model.3ds", Model());

    IDirect3DDevice8* device = nullptr;
    ASSERT_EQ(CreateOffscreenDevice(SIZE, SIZE, D3DFMT_X8R8G8B8, &device), D3D_OK);
    {
        Model3DS model;
        ASSERT_TRUE(model.Create(&device, "model.3ds"));
        EXPECT_EQ(diagnostics.Lines(), std::vector<std::string>{});
        ASSERT_EQ(model.numRenderObjects, 2);
        ASSERT_NE(model.textures[0].texture, nullptr);

        // Clip space is world space: x and y from -1 to 1 across the target.
        Matrix4 identity;
        BuildTranslation(&identity, 0, 0, 0);
        g_keyIndex = 0;
        g_keyFraction = 0.0f;
        g_lastStepTime = 0.0f;

        // Times of successive frames and the quad's x offset they pose.
        struct Frame {
            float time;
            float offset;
        };
        const Frame frames[] = {{1000, 0.1f}, {1041, 0.2f}, {1082, 0.25f}, {1100, 0.25f}, {1123, 0.35f}};
        for (const Frame& frame : frames) {
            device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, BACKGROUND, 1.0f, 0);
            device->BeginScene();
            device->SetRenderState(D3DRS_LIGHTING, 0);
            device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
            device->SetTransform(D3DTS_VIEW, &identity);
            device->SetTransform(D3DTS_PROJECTION, &identity);
            model.Animate(frame.time);
            model.Render();
            device->EndScene();
            PictureView view;
            ASSERT_EQ(device->GetBackBufferView(&view), D3D_OK);

            // Pixel centres at whole pixels: x = 32 * (1 + ndc.x), y = 32 * (1 - ndc.y).
            auto column = [](float ndc) { return static_cast<uint32_t>(32.0f * (1.0f + ndc)); };
            const float left = -0.5f + frame.offset;
            struct Probe {
                uint32_t x, y, colour;
            };
            const Probe probes[] = {
                {column(left + 0.1f), 32, RED},          // left half
                {column(left + 0.4f), 30, BLUE},         // right half
                {column(left - 0.1f), 32, BACKGROUND},   // left of the quad
                {column(left + 0.6f), 32, BACKGROUND},   // right of the quad
                {column(left + 0.25f), 16, BACKGROUND},  // above it
                {column(0.85f), 10, GREEN},              // the unposed mark
            };
            for (const Probe& p : probes) {
                EXPECT_EQ(PicturePixel(view, p.x, p.y), p.colour)
                    << "time " << frame.time << " at (" << p.x << ", " << p.y << ")";
            }
        }
        model.Release();
    }
    device->Release();
    EXPECT_TRUE(diagnostics.Empty());
}

}  // namespace
