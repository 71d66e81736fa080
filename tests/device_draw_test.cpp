// Pixel tests of the software device through its interface, on small targets
// with hand-made scenes. With identity transforms a vertex is its own clip-space
// position, so on a 32 x 32 target screen x = (x + 1) * 16 and y = (1 - y) * 16.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "d3d8/D3D8.h"
#include "d3d8/SoftDevice.h"
#include "tests/support/DeviceVertex.h"
#include "tests/support/Random.h"

namespace {

constexpr int SIZE = 32;

using PixelSet = std::set<std::pair<int, int>>;

class DeviceDraw : public ::testing::Test {
protected:
    void SetUp() override { Open(SIZE, SIZE, D3DFMT_X8R8G8B8); }
    void TearDown() override { Close(); }

    void Open(UINT width, UINT height, D3DFORMAT format)
    {
        ASSERT_EQ(CreateOffscreenDevice(width, height, format, &device), D3D_OK);
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetVertexShader(0x152);
        ClearTo(0xFF000000);
    }
    void Close()
    {
        if (device) device->Release();
        device = nullptr;
    }

    void ClearTo(D3DCOLOR colour) { device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, colour, 1.0f, 0); }

    HRESULT Draw(const std::vector<Vertex>& vertices)
    {
        IDirect3DVertexBuffer8* buffer = MakeVertexBuffer(device, vertices);
        EXPECT_NE(buffer, nullptr);
        device->SetStreamSource(0, buffer, sizeof(Vertex));
        device->BeginScene();
        const HRESULT hr = device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(vertices.size() / 3));
        device->EndScene();
        device->SetStreamSource(0, nullptr, 0);
        buffer->Release();
        return hr;
    }

    uint32_t Pixel(int x, int y)
    {
        PictureView view;
        device->GetBackBufferView(&view);
        return PicturePixel(view, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
    }

    // Pixels that are not the background colour.
    PixelSet Covered(uint32_t background = 0)
    {
        PictureView view;
        device->GetBackBufferView(&view);
        PixelSet set;
        for (uint32_t y = 0; y < view.height; ++y)
            for (uint32_t x = 0; x < view.width; ++x)
                if (PicturePixel(view, x, y) != background) set.insert({static_cast<int>(x), static_cast<int>(y)});
        return set;
    }

    PixelSet CoveredBy(const std::vector<Vertex>& vertices)
    {
        ClearTo(0xFF000000);
        Draw(vertices);
        return Covered();
    }

    IDirect3DDevice8* device = nullptr;
};

PixelSet Rect(int x0, int y0, int x1, int y1)
{
    PixelSet set;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) set.insert({x, y});
    return set;
}

constexpr uint32_t WHITE = 0xFFFFFFFF;

// ---- fill rule ----

struct SharedEdgeCase {
    const char* name;
    float ax, ay, bx, by, cx, cy, dx, dy;  // quad a b c d, split along a-c
    PixelSet expected;                     // union of both halves
};

TEST_F(DeviceDraw, TrianglesSharingAnEdgeCoverEachPixelOnce)
{
    const std::vector<SharedEdgeCase> cases = {
        // corners exactly on pixel centres: left and top edges are in, right and bottom out
        {"square on centres", 4, 4, 12, 4, 12, 12, 4, 12, Rect(4, 4, 12, 12)},
        // corners between centres
        {"square off centres", 3.5f, 3.5f, 9.5f, 3.5f, 9.5f, 7.5f, 3.5f, 7.5f, Rect(4, 4, 10, 8)},
        {"square at fractions", 2.25f, 5.75f, 20.25f, 5.75f, 20.25f, 9.25f, 2.25f, 9.25f, Rect(3, 6, 21, 10)},
    };
    for (const SharedEdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PixelSet first =
            CoveredBy({At(c.ax, c.ay, 0.5f, WHITE), At(c.bx, c.by, 0.5f, WHITE), At(c.cx, c.cy, 0.5f, WHITE)});
        const PixelSet second =
            CoveredBy({At(c.ax, c.ay, 0.5f, WHITE), At(c.cx, c.cy, 0.5f, WHITE), At(c.dx, c.dy, 0.5f, WHITE)});
        PixelSet both = first;
        for (const auto& p : second) EXPECT_TRUE(both.insert(p).second) << p.first << "," << p.second;
        EXPECT_EQ(both, c.expected);
    }
}

TEST_F(DeviceDraw, FanAroundAPointCoversEachPixelOnce)
{
    // eight triangles around (15.5, 16) with their outer corners at odd positions
    const float cx = 15.5f, cy = 16.0f;
    const float outer[8][2] = {{3, 3}, {16, 1.5f}, {29.25f, 4}, {30, 16}, {28, 29}, {16, 30.5f}, {2.5f, 28}, {1, 16}};
    PixelSet all;
    size_t total = 0;
    for (int i = 0; i < 8; ++i) {
        const float* a = outer[i];
        const float* b = outer[(i + 1) % 8];
        const PixelSet piece =
            CoveredBy({At(cx, cy, 0.5f, WHITE), At(a[0], a[1], 0.5f, WHITE), At(b[0], b[1], 0.5f, WHITE)});
        total += piece.size();
        all.insert(piece.begin(), piece.end());
    }
    EXPECT_EQ(total, all.size());  // no pixel drawn twice
    // the same octagon as two halves (one fan split) covers the same pixels
    std::vector<Vertex> whole;
    for (int i = 0; i < 8; ++i) {
        whole.push_back(At(cx, cy, 0.5f, WHITE));
        whole.push_back(At(outer[i][0], outer[i][1], 0.5f, WHITE));
        whole.push_back(At(outer[(i + 1) % 8][0], outer[(i + 1) % 8][1], 0.5f, WHITE));
    }
    EXPECT_EQ(CoveredBy(whole), all);
}

TEST_F(DeviceDraw, SmallTriangleCoversExactPixels)
{
    // right triangle with its legs on pixel centres: the hypotenuse pixels are its bottom-right
    // edge, not drawn; the left and top legs are
    const PixelSet got = CoveredBy({At(2, 2, 0.5f, WHITE), At(6, 2, 0.5f, WHITE), At(2, 6, 0.5f, WHITE)});
    const PixelSet expected = {{2, 2}, {3, 2}, {4, 2}, {5, 2}, {2, 3}, {3, 3}, {4, 3}, {2, 4}, {3, 4}, {2, 5}};
    EXPECT_EQ(got, expected);
}

TEST_F(DeviceDraw, TriangleWithoutPixelCentreDrawsNothing)
{
    EXPECT_TRUE(
        CoveredBy({At(2.1f, 2.1f, 0.5f, WHITE), At(2.9f, 2.1f, 0.5f, WHITE), At(2.1f, 2.9f, 0.5f, WHITE)}).empty());
}

// ---- culling ----

TEST_F(DeviceDraw, CullModesDropTheirWinding)
{
    // (4,4) (12,4) (4,12) runs clockwise on screen (y down)
    const std::vector<Vertex> clockwise = {At(4, 4, 0.5f, WHITE), At(12, 4, 0.5f, WHITE), At(4, 12, 0.5f, WHITE)};
    const std::vector<Vertex> counter = {clockwise[0], clockwise[2], clockwise[1]};
    struct Case {
        DWORD mode;
        bool clockwiseDrawn, counterDrawn;
    };
    for (const Case& c :
         {Case{D3DCULL_NONE, true, true}, Case{D3DCULL_CW, false, true}, Case{D3DCULL_CCW, true, false}}) {
        SCOPED_TRACE(c.mode);
        device->SetRenderState(D3DRS_CULLMODE, c.mode);
        EXPECT_EQ(!CoveredBy(clockwise).empty(), c.clockwiseDrawn);
        EXPECT_EQ(!CoveredBy(counter).empty(), c.counterDrawn);
    }
}

TEST_F(DeviceDraw, DefaultCullModeDropsCounterClockwise)
{
    Close();
    ASSERT_EQ(CreateOffscreenDevice(SIZE, SIZE, D3DFMT_X8R8G8B8, &device), D3D_OK);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetVertexShader(0x152);
    EXPECT_FALSE(CoveredBy({At(4, 4, 0.5f, WHITE), At(12, 4, 0.5f, WHITE), At(4, 12, 0.5f, WHITE)}).empty());
    EXPECT_TRUE(CoveredBy({At(4, 4, 0.5f, WHITE), At(4, 12, 0.5f, WHITE), At(12, 4, 0.5f, WHITE)}).empty());
}

// ---- clipping ----

TEST_F(DeviceDraw, ClipsAtNearAndFarPlanes)
{
    // a full-height band whose depth runs across x; only columns with 0 <= z <= 1 remain
    struct Case {
        const char* name;
        float zLeft, zRight;  // at screen x = 0 and x = 30
        int firstColumn, endColumn;
    };
    for (const Case& c : {Case{"near", -1.0f, 1.0f, 15, 30},    // z = 0 on column 15, a left edge
                          Case{"far", 0.0f, 2.0f, 0, 15},       // z = 1 on column 15, a right edge
                          Case{"both", -0.5f, 1.5f, 8, 23}}) {  // z from 0 at 7.5 to 1 at 22.5
        SCOPED_TRACE(c.name);
        const PixelSet got =
            CoveredBy({At(0, 0, c.zLeft, WHITE), At(30, 0, c.zRight, WHITE), At(30, 32, c.zRight, WHITE),
                       At(0, 0, c.zLeft, WHITE), At(30, 32, c.zRight, WHITE), At(0, 32, c.zLeft, WHITE)});
        EXPECT_EQ(got, Rect(c.firstColumn, 0, c.endColumn, 32));
    }
}

TEST_F(DeviceDraw, ClipsAtTheSides)
{
    // far beyond every side: exactly the whole target, each pixel once
    const PixelSet got =
        CoveredBy({At(-500, -500, 0.5f, WHITE), At(900, -500, 0.5f, WHITE), At(900, 900, 0.5f, WHITE),
                   At(-500, -500, 0.5f, WHITE), At(900, 900, 0.5f, WHITE), At(-500, 900, 0.5f, WHITE)});
    EXPECT_EQ(got, Rect(0, 0, SIZE, SIZE));
    // beyond one side only: nothing
    EXPECT_TRUE(CoveredBy({At(40, 2, 0.5f, WHITE), At(60, 2, 0.5f, WHITE), At(40, 20, 0.5f, WHITE)}).empty());
}

TEST_F(DeviceDraw, GroundPlaneReachingBehindTheEyeIsClippedSoundly)
{
    // perspective with h = 1: a ground point (x, -1, z) lands at screen y = 16 + 16 / z
    Matrix4 projection;
    BuildPerspectiveProjection(&projection, std::numbers::pi_v<float> / 2, 1.0f, 1.0f, 100.0f);
    device->SetTransform(D3DTS_PROJECTION, &projection);
    auto ground = [](float x, float z) { return Vertex{x, -1, z, 0, 1, 0, WHITE, 0, 0}; };
    // from 100 behind the eye to 50 in front; the far edge is at y = 16.32
    const PixelSet got = CoveredBy({ground(-100, -100), ground(100, -100), ground(100, 50), ground(-100, -100),
                                    ground(100, 50), ground(-100, 50)});
    EXPECT_EQ(got, Rect(0, 17, SIZE, SIZE));
}

TEST_F(DeviceDraw, NonFiniteCoordinatesDrawNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float bad : {nan, inf, -inf}) {
        std::vector<Vertex> triangle = {At(4, 4, 0.5f, WHITE), At(20, 4, 0.5f, WHITE), At(4, 20, 0.5f, WHITE)};
        triangle[1].x = bad;
        EXPECT_TRUE(CoveredBy(triangle).empty());
        triangle = {At(4, 4, 0.5f, WHITE), At(20, 4, 0.5f, WHITE), At(4, 20, 0.5f, WHITE)};
        triangle[2].z = bad;
        EXPECT_TRUE(CoveredBy(triangle).empty());
    }
}

TEST_F(DeviceDraw, HugeCoordinatesAreClippedToTheTarget)
{
    const float huge = 1e30f;
    const PixelSet got = CoveredBy(
        {Vertex{-huge, huge, 0.5f, 0, 0, -1, WHITE, 0, 0}, Vertex{huge, huge, 0.5f, 0, 0, -1, WHITE, 0, 0},
         Vertex{huge, -huge, 0.5f, 0, 0, -1, WHITE, 0, 0}, Vertex{-huge, huge, 0.5f, 0, 0, -1, WHITE, 0, 0},
         Vertex{huge, -huge, 0.5f, 0, 0, -1, WHITE, 0, 0}, Vertex{-huge, -huge, 0.5f, 0, 0, -1, WHITE, 0, 0}});
    EXPECT_EQ(got, Rect(0, 0, SIZE, SIZE));
    // coordinates near the float limit do not crash or reach outside the target
    const float top = 3e38f;
    Draw({Vertex{-top, top, 0.5f, 0, 0, -1, WHITE, 0, 0}, Vertex{top, top, 0.5f, 0, 0, -1, WHITE, 0, 0},
          Vertex{top, -top, 0.5f, 0, 0, -1, WHITE, 0, 0}});
}

TEST(DeviceHostile, ExtremeCoordinatesNeitherCrashNorDependOnThreads)
{
    // triangles (solid and wireframe) and segments built from extreme and non-finite
    // values, in perspective so that w takes every sign; the sanitizer build checks that
    // nothing is touched outside the buffers
    const float values[] = {0.0f,
                            1.0f,
                            -1.0f,
                            0.5f,
                            1e-30f,
                            -1e-30f,
                            1e30f,
                            -1e30f,
                            3e38f,
                            -3e38f,
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            1e-45f,
                            7.25f,
                            -250.0f};
    auto render = [&](int threads) {
        SoftwareDeviceSetThreadCount(threads);
        IDirect3DDevice8* device = nullptr;
        CreateOffscreenDevice(67, 45, D3DFMT_X8R8G8B8, &device);
        Matrix4 projection;
        BuildPerspectiveProjection(&projection, 1.0f, 1.3f, 0.5f, 50.0f);
        device->SetTransform(D3DTS_PROJECTION, &projection);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetVertexShader(0x152);
        D3DLIGHT8 light{};
        light.Type = D3DLIGHT_POINT;
        light.Diffuse = D3DCOLORVALUE{1, 1, 1, 0};
        light.Range = 1e30f;
        light.Attenuation0 = 1.0f;
        device->SetLight(0, &light);
        device->LightEnable(0, TRUE);
        IDirect3DTexture8* texture = nullptr;
        device->CreateTexture(3, 5, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture);
        device->SetTexture(0, texture);
        const int count = 20000;
        std::vector<Vertex> vertices(count * 3);
        uint32_t seed = 99;
        auto pick = [&] {
            seed = seed * 1664525u + 1013904223u;
            const uint32_t r = seed >> 8;
            return (r & 1) ? values[(r >> 1) % std::size(values)] : static_cast<float>(r % 2001) / 100.0f - 10.0f;
        };
        for (Vertex& v : vertices) v = Vertex{pick(), pick(), pick(), pick(), pick(), pick(), seed, pick(), pick()};
        IDirect3DVertexBuffer8* buffer = MakeVertexBuffer(device, vertices);
        device->SetStreamSource(0, buffer, 36);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        device->BeginScene();
        EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, count), D3D_OK);
        // and their edges, and the vertices as segments
        device->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
        EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, count), D3D_OK);
        device->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
        EXPECT_EQ(device->DrawPrimitive(D3DPT_LINELIST, 0, count * 3 / 2), D3D_OK);
        device->EndScene();
        PictureView frame;
        device->GetBackBufferView(&frame);
        std::vector<uint8_t> pixels(frame.bits, frame.bits + frame.pitch * frame.height);
        texture->Release();
        buffer->Release();
        device->Release();
        return pixels;
    };
    const std::vector<uint8_t> one = render(1);
    EXPECT_EQ(render(0), one);
}

// ---- depth ----

// A new device's depth buffer holds the far value before any clear: a surface at
// depth 1 passes the depth test (less or equal) everywhere.
TEST_F(DeviceDraw, DepthBeforeTheFirstClearIsTheFarValue)
{
    Close();
    ASSERT_EQ(CreateOffscreenDevice(SIZE, SIZE, D3DFMT_X8R8G8B8, &device), D3D_OK);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetVertexShader(0x152);
    ASSERT_EQ(Draw({At(0, 0, 1.0f, WHITE), At(32, 0, 1.0f, WHITE), At(32, 32, 1.0f, WHITE), At(0, 0, 1.0f, WHITE),
                    At(32, 32, 1.0f, WHITE), At(0, 32, 1.0f, WHITE)}),
              D3D_OK);
    EXPECT_EQ(Covered().size(), static_cast<size_t>(SIZE * SIZE));
}

TEST_F(DeviceDraw, DepthTestKeepsTheNearerSurface)
{
    const uint32_t red = 0xFFFF0000, green = 0xFF00FF00;
    auto quad = [](float z, uint32_t colour) {
        return std::vector<Vertex>{At(0, 0, z, colour), At(32, 0, z, colour),  At(32, 32, z, colour),
                                   At(0, 0, z, colour), At(32, 32, z, colour), At(0, 32, z, colour)};
    };
    struct Case {
        const char* name;
        float firstZ, secondZ;
        uint32_t expected;
    };
    const float step = 1.0f / 65535.0f;
    for (const Case& c : {Case{"far after near", 0.25f, 0.75f, red}, Case{"near after far", 0.75f, 0.25f, green},
                          Case{"equal: later wins", 0.5f, 0.5f, green},
                          // a tenth of a depth step apart: the same 16-bit depth, so the later wins
                          Case{"under 16-bit precision", 0.5f, 0.5f + 0.1f * step, green},
                          Case{"two steps apart", 0.5f, 0.5f + 2.0f * step, red}}) {
        SCOPED_TRACE(c.name);
        ClearTo(0xFF000000);
        Draw(quad(c.firstZ, red));
        Draw(quad(c.secondZ, green));
        EXPECT_EQ(Pixel(5, 7), c.expected & 0xFFFFFF);
    }
}

TEST_F(DeviceDraw, DepthStatesChangeTheTest)
{
    const uint32_t red = 0xFFFF0000, green = 0xFF00FF00;
    auto quad = [](float z, uint32_t colour) {
        return std::vector<Vertex>{At(0, 0, z, colour), At(32, 0, z, colour), At(32, 32, z, colour)};
    };
    struct Case {
        const char* name;
        D3DRENDERSTATETYPE state;
        DWORD value;
        uint32_t expected;  // red at 0.25 first, then green at 0.75
    };
    for (const Case& c :
         {Case{"depth off", D3DRS_ZENABLE, FALSE, green}, Case{"func less", D3DRS_ZFUNC, D3DCMP_LESS, red},
          Case{"func greater", D3DRS_ZFUNC, D3DCMP_GREATER, 0}, Case{"func never", D3DRS_ZFUNC, D3DCMP_NEVER, 0},
          Case{"func always", D3DRS_ZFUNC, D3DCMP_ALWAYS, green}}) {
        SCOPED_TRACE(c.name);
        device->SetRenderState(D3DRS_ZENABLE, TRUE);
        device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        ClearTo(0xFF000000);
        device->SetRenderState(c.state, c.value);
        Draw(quad(0.25f, red));
        Draw(quad(0.75f, green));
        EXPECT_EQ(Pixel(20, 5), c.expected & 0xFFFFFF);
    }
    // without depth writes the first surface leaves the buffer at 1.0
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    ClearTo(0xFF000000);
    Draw(quad(0.25f, red));
    Draw(quad(0.75f, green));
    EXPECT_EQ(Pixel(20, 5), 0x00FF00u);
}

// ---- colour, lighting, texturing ----

TEST_F(DeviceDraw, GouraudColourIsInterpolated)
{
    // left edge black, right edge white, over x from 0 to 32: pixel x gets round(x * 255 / 32)
    Draw({At(0, 0, 0.5f, 0xFF000000), At(32, 0, 0.5f, WHITE), At(32, 32, 0.5f, WHITE)});
    for (int x : {8, 16, 24, 31}) {
        const uint32_t level = static_cast<uint32_t>(std::lround(x * 255.0 / 32.0));
        EXPECT_EQ(Pixel(x, 1), level * 0x010101u) << x;
    }
}

TEST_F(DeviceDraw, LightingOffPassesTheVertexColour)
{
    Draw({At(0, 0, 0.5f, 0xFF123456), At(32, 0, 0.5f, 0xFF123456), At(0, 32, 0.5f, 0xFF123456)});
    EXPECT_EQ(Pixel(3, 3), 0x123456u);
}

TEST_F(DeviceDraw, LitWithTheProgramsCameraAndLight)
{
    // the program's fixed view, projection, light and ambient on a 32 x 32 target
    const Vec3 eye{0, 1, -250}, at{0, 0, 0}, up{0, 1, 0};
    Matrix4 view, projection;
    BuildLookAtView(&view, &eye, &at, &up);
    BuildPerspectiveProjection(&projection, std::bit_cast<float>(0x3F860A92u), 1.0f, 1.0f, 1000.0f);
    device->SetTransform(D3DTS_VIEW, &view);
    device->SetTransform(D3DTS_PROJECTION, &projection);
    D3DMATERIAL8 material{};
    material.Diffuse = D3DCOLORVALUE{1, 1, 1, 0};
    material.Power = 1000.0f;
    device->SetMaterial(&material);
    const D3DLIGHT8 light = PointLight();
    device->SetLight(0, &light);
    device->LightEnable(0, TRUE);
    device->SetRenderState(D3DRS_LIGHTING, TRUE);
    device->SetRenderState(D3DRS_AMBIENT, 0xFF0A0A0A);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);

    // squares facing the light, wound counter-clockwise on screen; every corner of the
    // square at z = 0 sees the light at the same angle: N.L = 100 / sqrt(60^2 + 60^2 + 100^2)
    auto square = [](float z, uint32_t colour) {
        const float s = 60.0f;
        auto v = [&](float x, float y) { return Vertex{x, y, z, 0, 0, -1, colour, 0, 0}; };
        return std::vector<Vertex>{v(-s, s), v(s, -s), v(s, s), v(-s, s), v(-s, -s), v(s, -s)};
    };
    Draw(square(0, 0xFF804020));
    EXPECT_EQ(Pixel(16, 16), 0x623118u);  // (128, 64, 32) * 0.7625, rounded
    // at z = 301 every corner is beyond the range of 400: black, as ambient and emissive are 0
    ClearTo(0xFF336699);
    Draw(square(301, WHITE));
    EXPECT_EQ(Pixel(16, 16), 0u);
}

class DeviceTexture : public DeviceDraw {
protected:
    IDirect3DTexture8* MakeTexture(UINT width, UINT height, const std::vector<uint32_t>& texels)
    {
        IDirect3DTexture8* texture = nullptr;
        EXPECT_EQ(device->CreateTexture(width, height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), D3D_OK);
        D3DLOCKED_RECT locked;
        EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
        for (UINT y = 0; y < height; ++y)
            std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, &texels[y * width], width * 4);
        texture->UnlockRect(0);
        return texture;
    }
    std::vector<Vertex> FullQuad(uint32_t colour, float uMax, float vMax)
    {
        return {At(0, 0, 0.5f, colour, 0, 0),         At(32, 0, 0.5f, colour, uMax, 0),
                At(32, 32, 0.5f, colour, uMax, vMax), At(0, 0, 0.5f, colour, 0, 0),
                At(32, 32, 0.5f, colour, uMax, vMax), At(0, 32, 0.5f, colour, 0, vMax)};
    }
};

TEST_F(DeviceTexture, PointSamplingWrapsAndModulates)
{
    const uint32_t a = 0xFFC86432, b = 0xFF102030, c = 0xFFFFFFFF, d = 0xFF000000;
    IDirect3DTexture8* texture = MakeTexture(2, 2, {a, b, c, d});
    device->SetTexture(0, texture);
    // u and v run 0..2 over the target: each texel repeats every 16 pixels
    Draw(FullQuad(0xFFFF8040, 2, 2));
    struct Case {
        int x, y;
        uint32_t expected;  // texel * (255, 128, 64) / 255, rounded
    };
    for (const Case& k :
         {Case{0, 0, 0xC8320D}, Case{7, 7, 0xC8320D}, Case{8, 0, 0x10100C}, Case{16, 0, 0xC8320D},
          Case{31, 0, 0x10100C}, Case{0, 8, 0xFF8040}, Case{24, 24, 0x000000}, Case{20, 28, 0xFF8040}}) {
        EXPECT_EQ(Pixel(k.x, k.y), k.expected) << k.x << "," << k.y;
    }
    // unbound: the colour alone
    device->SetTexture(0, nullptr);
    Draw(FullQuad(0xFFFF8040, 2, 2));
    EXPECT_EQ(Pixel(8, 0), 0xFF8040u);
    texture->Release();
}

TEST_F(DeviceTexture, NegativeAndLargeCoordinatesWrap)
{
    IDirect3DTexture8* texture = MakeTexture(4, 1, {0xFF000011, 0xFF000022, 0xFF000033, 0xFF000044});
    device->SetTexture(0, texture);
    // u from -1 to 1 across the target: -1 + x / 16 wraps to texel floor(frac(u) * 4)
    std::vector<Vertex> quad = FullQuad(WHITE, 0, 0);
    for (Vertex& v : quad) v.u = v.x;  // clip x equals -1 + sx / 16
    Draw(quad);
    EXPECT_EQ(Pixel(0, 3), 0x11u);
    EXPECT_EQ(Pixel(5, 3), 0x22u);
    EXPECT_EQ(Pixel(12, 3), 0x44u);
    EXPECT_EQ(Pixel(16, 3), 0x11u);
    for (Vertex& v : quad) v.u = v.x + 4096.0f;
    Draw(quad);
    EXPECT_EQ(Pixel(5, 3), 0x22u);
    texture->Release();
}

TEST_F(DeviceTexture, TextureCoordinatesArePerspectiveCorrect)
{
    // a wall from depth 1 (left) to 3 (right) filling the target; u = 1/3 lands at the
    // projection of x = 1/3, z = 5/3, screen x 19.2, and u = 2/3 at x = 27.4
    Matrix4 projection{};
    projection.m[0][0] = projection.m[1][1] = 1.0f;
    projection.m[2][2] = 0.5f;
    projection.m[2][3] = 1.0f;  // w = z
    device->SetTransform(D3DTS_PROJECTION, &projection);
    IDirect3DTexture8* texture = MakeTexture(3, 1, {0xFF0000AA, 0xFF0000BB, 0xFF0000CC});
    device->SetTexture(0, texture);
    auto v = [](float x, float y, float z, float u) { return Vertex{x, y, z, 0, 0, -1, WHITE, u, 0}; };
    Draw({v(-1, 1, 1, 0), v(3, 3, 3, 1), v(3, -3, 3, 1), v(-1, 1, 1, 0), v(3, -3, 3, 1), v(-1, -1, 1, 0)});
    for (int x = 0; x < SIZE; ++x) {
        const uint32_t expected = x < 20 ? 0xAA : x < 28 ? 0xBB : 0xCC;
        EXPECT_EQ(Pixel(x, 16), expected) << x;
    }
    texture->Release();
}

// ---- clear and formats ----

TEST_F(DeviceDraw, ClearFillsTargetAndDepth)
{
    ClearTo(0xFF123456);
    EXPECT_EQ(Covered(0x123456).size(), 0u);
    // depth cleared to 0.5: a surface at 0.6 fails, at 0.4 passes
    device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.5f, 0);
    Draw({At(0, 0, 0.6f, WHITE), At(32, 0, 0.6f, WHITE), At(0, 32, 0.6f, WHITE)});
    EXPECT_EQ(Pixel(2, 2), 0x123456u);
    Draw({At(0, 0, 0.4f, WHITE), At(32, 0, 0.4f, WHITE), At(0, 32, 0.4f, WHITE)});
    EXPECT_EQ(Pixel(2, 2), 0xFFFFFFu);
    // target only keeps the depth; a rectangle list clears only its rectangles
    const D3DRECT rect{4, 4, 8, 6};
    device->Clear(1, &rect, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
    EXPECT_EQ(Pixel(4, 4), 0x00FF00u);
    EXPECT_EQ(Pixel(7, 5), 0x00FF00u);
    EXPECT_EQ(Pixel(8, 5), 0xFFFFFFu);
    EXPECT_EQ(Pixel(4, 6), 0xFFFFFFu);
}

// Clears over several tiles: a clear to the colour a region already holds, depth
// cleared in one call and tested in a later one, and rectangles in between.
TEST_F(DeviceDraw, ClearsOverManyTilesAfterDrawsAndRectangles)
{
    Close();
    Open(100, 70, D3DFMT_X8R8G8B8);
    const uint32_t grey = 0xFF404040;
    // a triangle over the pixels x + y < 10 at depth z, in the first tile only
    auto corner = [](float z) {
        auto at = [](float sx, float sy, float z) {
            return Vertex{sx / 50.0f - 1.0f, 1.0f - sy / 35.0f, z, 0, 0, -1, WHITE, 0, 0};
        };
        return std::vector<Vertex>{at(-0.5f, -0.5f, z), at(10.5f, -0.5f, z), at(-0.5f, 10.5f, z)};
    };
    ClearTo(grey);
    Draw(corner(0.5f));
    ASSERT_EQ(Pixel(1, 1), 0xFFFFFFu);
    ClearTo(grey);  // the same colour again: the drawn corner goes back
    EXPECT_EQ(Covered(0x404040).size(), 0u);

    const D3DRECT rect{60, 40, 70, 45};
    device->Clear(1, &rect, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
    ASSERT_EQ(Pixel(65, 42), 0x00FF00u);
    ClearTo(grey);  // and the rectangle too
    EXPECT_EQ(Covered(0x404040).size(), 0u);

    // depth 0.25 everywhere, then 1.0 in a rectangle over the corner: only there 0.5 passes
    device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.25f, 0);
    const D3DRECT depthRect{0, 0, 3, 3};
    device->Clear(1, &depthRect, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    Draw(corner(0.5f));
    EXPECT_EQ(Covered(0x404040), Rect(0, 0, 3, 3));

    // a target-only clear keeps the depth the last draw wrote
    ClearTo(grey);
    Draw(corner(0.4f));
    device->Clear(0, nullptr, D3DCLEAR_TARGET, grey, 1.0f, 0);
    Draw(corner(0.6f));
    EXPECT_EQ(Covered(0x404040).size(), 0u);
    Draw(corner(0.4f));
    EXPECT_EQ(Pixel(2, 2), 0xFFFFFFu);
}

// An A8R8G8B8 back buffer keeps coverage in its alpha: clears (whole or rectangles,
// whatever the colour's alpha) give 0, every drawn pixel 255, whatever the vertex's
// alpha or the blending; an X8R8G8B8 one gives 255 everywhere, and its view says no alpha.
TEST_F(DeviceDraw, AlphaBackBufferMarksDrawnPixels)
{
    auto alphas = [this]() {
        PictureView view;
        device->GetBackBufferView(&view);
        std::vector<uint8_t> top;
        for (uint32_t y = 0; y < view.height; ++y)
            for (uint32_t x = 0; x < view.width; ++x) top.push_back(view.bits[y * view.pitch + x * 4 + 3]);
        return top;
    };
    auto drawnAt = [](const std::vector<uint8_t>& top, int width, const PixelSet& covered) {
        for (size_t i = 0; i < top.size(); ++i) {
            const bool drawn = covered.count({int(i % width), int(i / width)}) > 0;
            if (top[i] != (drawn ? 255 : 0)) return false;
        }
        return true;
    };
    Close();
    Open(100, 70, D3DFMT_A8R8G8B8);  // several tiles
    PictureView view;
    device->GetBackBufferView(&view);
    EXPECT_TRUE(view.alpha);
    ClearTo(0xFFC8C800);
    EXPECT_TRUE(drawnAt(alphas(), 100, {}));
    EXPECT_EQ(Covered(0xC8C800).size(), 0u);
    // A triangle whose vertices have alpha 0, then one blended over it.
    auto at = [](float sx, float sy, uint32_t diffuse) {
        return Vertex{sx / 50.0f - 1.0f, 1.0f - sy / 35.0f, 0.5f, 0, 0, -1, diffuse, 0, 0};
    };
    Draw({at(0, 0, 0x00FF0000), at(60, 0, 0x00FF0000), at(0, 60, 0x00FF0000)});
    const PixelSet first = Covered(0xC8C800);
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(drawnAt(alphas(), 100, first));
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    Draw({at(99, 69, 0x40FFFFFF), at(40, 69, 0x40FFFFFF), at(99, 10, 0x40FFFFFF)});
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    const PixelSet both = Covered(0xC8C800);
    EXPECT_GT(both.size(), first.size());
    EXPECT_TRUE(drawnAt(alphas(), 100, both));
    // A rectangle clear gives its pixels alpha 0 again; so does the next whole clear.
    const D3DRECT rect{0, 0, 10, 10};
    device->Clear(1, &rect, D3DCLEAR_TARGET, 0xFFC8C800, 1.0f, 0);
    PixelSet afterRect = both;
    for (const auto& pixel : Rect(0, 0, 10, 10)) afterRect.erase(pixel);
    EXPECT_TRUE(drawnAt(alphas(), 100, afterRect));
    ClearTo(0xFFC8C800);
    EXPECT_TRUE(drawnAt(alphas(), 100, {}));

    Close();
    Open(100, 70, D3DFMT_X8R8G8B8);
    device->GetBackBufferView(&view);
    EXPECT_FALSE(view.alpha);
    ClearTo(0x00C8C800);
    Draw({at(0, 0, 0x00FF0000), at(60, 0, 0x00FF0000), at(0, 60, 0x00FF0000)});
    EXPECT_EQ(alphas(), std::vector<uint8_t>(100 * 70, 255));
}

TEST_F(DeviceDraw, SixteenBitBackBuffer)
{
    Close();
    Open(SIZE, SIZE, D3DFMT_R5G6B5);
    PictureView view;
    device->GetBackBufferView(&view);
    EXPECT_EQ(view.bitsPerPixel, 16u);
    EXPECT_EQ(view.pitch, SIZE * 2u);
    ClearTo(0xFF123456);
    EXPECT_EQ(Pixel(0, 0), 0x103452u);  // 5-6-5 rounded, expanded by bit replication
    Draw({At(0, 0, 0.5f, 0xFFFF8000), At(32, 0, 0.5f, 0xFFFF8000), At(0, 32, 0.5f, 0xFFFF8000)});
    EXPECT_EQ(Pixel(2, 2), 0xFF8200u);
    EXPECT_EQ(Pixel(31, 31), 0x103452u);
}

TEST_F(DeviceTexture, FastAndPlainPixelLoopsAgree)
{
    // a lit, textured grid in perspective with no overlap: depth test less-or-equal takes the
    // four-pixel loop, ALWAYS the pixel-by-pixel one; the pictures must be identical
    Close();
    Open(96, 64, D3DFMT_X8R8G8B8);
    Matrix4 projection, world;
    BuildPerspectiveProjection(&projection, 1.2f, 1.5f, 1.0f, 100.0f);
    BuildRotationY(&world, 0.6f);
    world.m[3][2] = 6.0f;
    device->SetTransform(D3DTS_PROJECTION, &projection);
    device->SetTransform(D3DTS_WORLD, &world);
    D3DLIGHT8 light{};
    light.Type = D3DLIGHT_POINT;
    light.Diffuse = D3DCOLORVALUE{1, 0.9f, 0.8f, 0};
    light.Position = Vec3{0, 0, 0};
    light.Range = 50.0f;
    light.Attenuation0 = 0.5f;
    light.Attenuation1 = 0.05f;
    device->SetLight(0, &light);
    device->LightEnable(0, TRUE);
    device->SetRenderState(D3DRS_LIGHTING, TRUE);
    std::vector<uint32_t> texels(64);
    for (int i = 0; i < 64; ++i) texels[i] = 0xFF000000u | (i * 0x040302u);
    IDirect3DTexture8* texture = MakeTexture(8, 8, texels);
    device->SetTexture(0, texture);
    std::vector<Vertex> grid;
    const int n = 6;  // triangles wide enough for the span loop
    auto point = [&](int i, int j) {
        const float x = -4.0f + 8.0f * i / n, y = -3.0f + 6.0f * j / n;
        return Vertex{x,
                      y,
                      0.3f * std::sin(x * 1.3f),
                      0.2f,
                      -0.1f,
                      -1.0f,
                      0xFF000000u | (i * 0x150000u) | (j * 0x1500u) | 0x80,
                      x * 0.7f - 3.0f,
                      y * 0.9f + 5.0f};
    };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            grid.push_back(point(i, j));
            grid.push_back(point(i + 1, j));
            grid.push_back(point(i + 1, j + 1));
            grid.push_back(point(i, j));
            grid.push_back(point(i + 1, j + 1));
            grid.push_back(point(i, j + 1));
        }
    auto picture = [&](DWORD func) {
        device->SetRenderState(D3DRS_ZFUNC, func);
        ClearTo(0xFF000000);
        Draw(grid);
        PictureView view;
        device->GetBackBufferView(&view);
        return std::vector<uint8_t>(view.bits, view.bits + view.pitch * view.height);
    };
    const std::vector<uint8_t> fast = picture(D3DCMP_LESSEQUAL);
    EXPECT_EQ(picture(D3DCMP_ALWAYS), fast);
    EXPECT_GT(Covered().size(), 96u * 64u / 2);  // the grid fills most of the target
    texture->Release();
}

// ---- threads ----

// The distinct colours of a 32-bit picture.
size_t DistinctColours(const std::vector<uint8_t>& pixels)
{
    std::set<uint32_t> colours;
    for (size_t i = 0; i + 3 < pixels.size(); i += 4)
        colours.insert(pixels[i] | pixels[i + 1] << 8 | pixels[i + 2] << 16);
    return colours.size();
}

// A vertex buffer of count random triangles from seed: centres within extent about
// the origin, corners within size of the centre, random normals and colours, texture
// coordinates up to uvScale.
IDirect3DVertexBuffer8* RandomTriangles(IDirect3DDevice8* device, int count, uint32_t seed, const Vec3& extent,
                                        float size, float uvScale)
{
    Random random{seed};
    auto next = [&] { return random.Next(); };
    std::vector<Vertex> vertices(static_cast<size_t>(count) * 3);
    for (int t = 0; t < count; ++t) {
        const float cx = next() * extent.x - extent.x / 2, cy = next() * extent.y - extent.y / 2,
                    cz = next() * extent.z - extent.z / 2;
        for (int k = 0; k < 3; ++k)
            vertices[t * 3 + k] = Vertex{cx + next() * size - size / 2,
                                         cy + next() * size - size / 2,
                                         cz + next() * size - size / 2,
                                         next() - 0.5f,
                                         next() - 0.5f,
                                         -next(),
                                         0xFF000000u | (random.state & 0xFFFFFF),
                                         next() * uvScale,
                                         next() * uvScale};
    }
    return MakeVertexBuffer(device, vertices);
}

TEST(DeviceThreads, PictureIsTheSameForEveryThreadCount)
{
    // many overlapping lit, textured, clipped triangles on a target of several tiles
    auto render = [](int threads) {
        SoftwareDeviceSetThreadCount(threads);
        IDirect3DDevice8* device = nullptr;
        CreateOffscreenDevice(203, 157, D3DFMT_X8R8G8B8, &device);
        Matrix4 view, projection, world;
        const Vec3 eye{0, 1, -250}, at{0, 0, 0}, up{0, 1, 0};
        BuildLookAtView(&view, &eye, &at, &up);
        BuildPerspectiveProjection(&projection, 1.0471976f, 1.0f, 1.0f, 1000.0f);
        BuildRotationY(&world, 0.3f);
        device->SetTransform(D3DTS_VIEW, &view);
        device->SetTransform(D3DTS_PROJECTION, &projection);
        device->SetTransform(D3DTS_WORLD, &world);
        const D3DLIGHT8 light = PointLight();
        device->SetLight(0, &light);
        device->LightEnable(0, TRUE);
        device->SetRenderState(D3DRS_AMBIENT, 0xFF0A0A0A);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
        device->SetVertexShader(0x152);
        IDirect3DTexture8* texture = nullptr;
        device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture);
        D3DLOCKED_RECT locked;
        texture->LockRect(0, &locked, nullptr, 0);
        for (int i = 0; i < 64; ++i) static_cast<uint32_t*>(locked.pBits)[i] = 0xFF000000u | (i * 0x030507u);
        texture->UnlockRect(0);

        const int count = 6000;
        IDirect3DVertexBuffer8* buffer = RandomTriangles(device, count, 12345, Vec3{500, 500, 600}, 60, 4);
        device->SetStreamSource(0, buffer, 36);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFC8C800, 1.0f, 0);
        device->BeginScene();
        device->SetTexture(0, nullptr);
        device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, count / 2);
        device->SetTexture(0, texture);
        device->DrawPrimitive(D3DPT_TRIANGLELIST, count / 2 * 3, count / 2);
        device->EndScene();
        PictureView frame;
        device->GetBackBufferView(&frame);
        std::vector<uint8_t> pixels(frame.bits, frame.bits + frame.pitch * frame.height);
        texture->Release();
        buffer->Release();
        device->Release();
        return pixels;
    };
    const std::vector<uint8_t> one = render(1);
    EXPECT_EQ(render(2), one);
    EXPECT_EQ(render(0), one);
    EXPECT_GT(DistinctColours(one), 100u);  // the scene really draws
}

// Thousands of draws of one to a few hundred triangles, each with its own world
// matrix and now and then a new view, light, material, ambient, lighting or
// normalisation switch, recorded together (more than one flush's worth of draws)
// give the picture of each draw flushed on its own, at every thread count. The
// material and the culling are set again before every draw, mostly to what they were.
TEST(DeviceThreads, ManySmallDrawsDrawAsEachAlone)
{
    auto render = [](int threads, bool flushEach) {
        SoftwareDeviceSetThreadCount(threads);
        IDirect3DDevice8* device = nullptr;
        CreateOffscreenDevice(203, 157, D3DFMT_X8R8G8B8, &device);
        Matrix4 projection;
        BuildPerspectiveProjection(&projection, 1.0471976f, 1.0f, 1.0f, 1000.0f);
        device->SetTransform(D3DTS_PROJECTION, &projection);
        const D3DLIGHT8 light = PointLight();
        device->SetLight(0, &light);
        device->LightEnable(0, TRUE);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetVertexShader(0x152);

        const int count = 3000;
        IDirect3DVertexBuffer8* buffer = RandomTriangles(device, count, 777, Vec3{400, 300, 400}, 20, 0);
        device->SetStreamSource(0, buffer, 36);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF203040, 1.0f, 0);
        device->BeginScene();
        PictureView frame;
        D3DMATERIAL8 material{};
        for (int d = 0; d < 17000; ++d) {
            if (d % 997 == 0) {
                Matrix4 view;
                const Vec3 eye{static_cast<float>(d % 7) * 5.0f, 1, -250}, at{0, 0, 0}, up{0, 1, 0};
                BuildLookAtView(&view, &eye, &at, &up);
                device->SetTransform(D3DTS_VIEW, &view);
            }
            if (d % 1201 == 600) device->LightEnable(0, (d / 1201) % 2 == 0 ? FALSE : TRUE);
            if (d % 1499 == 700) {
                material.Ambient = D3DCOLORVALUE{0.5f, 0.25f, static_cast<float>(d % 3) * 0.3f, 1};
                material.Emissive = D3DCOLORVALUE{0.1f, 0, 0, 0};
            }
            device->SetMaterial(&material);
            device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
            if (d % 1601 == 800) device->SetRenderState(D3DRS_NORMALIZENORMALS, (d / 1601) % 2 == 0 ? TRUE : FALSE);
            if (d % 1777 == 900)
                device->SetRenderState(D3DRS_AMBIENT, 0xFF000000u | static_cast<uint32_t>(d) * 0x10305u);
            if (d % 2503 == 1300) device->SetRenderState(D3DRS_LIGHTING, (d / 2503) % 2 == 0 ? FALSE : TRUE);
            Matrix4 world;
            BuildRotationY(&world, static_cast<float>(d) * 0.0007f);
            device->SetTransform(D3DTS_WORLD, &world);
            const int triangles = d % 400 == 0 ? 300 : 1 + d % 3;
            const int first = (d * 7) % (count - triangles);
            device->DrawPrimitive(D3DPT_TRIANGLELIST, static_cast<UINT>(first * 3), static_cast<UINT>(triangles));
            if (flushEach) device->GetBackBufferView(&frame);
        }
        device->EndScene();
        device->GetBackBufferView(&frame);
        std::vector<uint8_t> pixels(frame.bits, frame.bits + frame.pitch * frame.height);
        buffer->Release();
        device->Release();
        return pixels;
    };
    const std::vector<uint8_t> alone = render(1, true);
    EXPECT_EQ(render(1, false), alone);
    EXPECT_EQ(render(2, false), alone);
    EXPECT_EQ(render(0, false), alone);
    EXPECT_GT(DistinctColours(alone), 100u);  // the scene really draws
    SoftwareDeviceSetThreadCount(0);
}

TEST(DeviceThreads, DevicesOnTwoThreadsDrawAsAlone)
{
    SoftwareDeviceSetThreadCount(0);
    // a gradient fan over a target of many tiles, drawn repeatedly
    auto render = [](uint32_t tint) {
        IDirect3DDevice8* device = nullptr;
        CreateOffscreenDevice(150, 110, D3DFMT_X8R8G8B8, &device);
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetVertexShader(0x152);
        std::vector<Vertex> vertices;
        for (int i = 0; i < 64; ++i) {
            const float a0 = static_cast<float>(i) * 0.0982f, a1 = static_cast<float>(i + 1) * 0.0982f;
            vertices.push_back(Vertex{0, 0, 0.5f, 0, 0, -1, 0xFF000000u | tint, 0, 0});
            vertices.push_back(Vertex{1.4f * std::cos(a0), 1.4f * std::sin(a0), 0.2f, 0, 0, -1, 0xFFFFFFFFu, 0, 0});
            vertices.push_back(
                Vertex{1.4f * std::cos(a1), 1.4f * std::sin(a1), 0.9f, 0, 0, -1, 0xFF000000u | (i * 0x030201u), 0, 0});
        }
        IDirect3DVertexBuffer8* buffer = MakeVertexBuffer(device, vertices);
        device->SetStreamSource(0, buffer, 36);
        std::vector<uint8_t> pixels;
        for (int frame = 0; frame < 30; ++frame) {
            device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030, 1.0f, 0);
            device->BeginScene();
            device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 64);
            device->EndScene();
            PictureView view;
            device->GetBackBufferView(&view);
            pixels.assign(view.bits, view.bits + view.pitch * view.height);
        }
        buffer->Release();
        device->Release();
        return pixels;
    };
    const std::vector<uint8_t> aloneA = render(0x804020), aloneB = render(0x2040C0);
    std::vector<uint8_t> togetherA, togetherB;
    std::thread other([&] { togetherB = render(0x2040C0); });
    togetherA = render(0x804020);
    other.join();
    EXPECT_EQ(togetherA, aloneA);
    EXPECT_EQ(togetherB, aloneB);
}

// ---- coarse depth ----

// Appends the bytes of the device's back buffer to pictures.
void AppendBackBuffer(IDirect3DDevice8* device, std::vector<uint8_t>* pictures)
{
    PictureView view;
    device->GetBackBufferView(&view);
    pictures->insert(pictures->end(), view.bits, view.bits + view.pitch * view.height);
}

// An off-screen device with the tiles' depth bounds on or off, at a thread count, in
// the coarse depth tests' states: unlit, no culling, depth tested, blending by alpha.
IDirect3DDevice8* CoarseDepthDevice(bool coarse, int threads, int width, int height, D3DFORMAT format)
{
    SoftDevice::UseCoarseDepth(coarse);
    SoftwareDeviceSetThreadCount(threads);
    IDirect3DDevice8* device = nullptr;
    EXPECT_EQ(CreateOffscreenDevice(width, height, format, &device), D3D_OK);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetVertexShader(0x152);
    return device;
}

// Each tile keeps its farthest depth and skips the triangles behind it: the pictures
// must be those of drawing every triangle, over layers in any order, partial and
// full-tile triangles, every depth function, writes on and off, blending, clears of
// part of the target, lines among them and a second frame on the first's depth, at any
// thread count.
TEST(DeviceCoarseDepth, SkippingTrianglesBehindATileChangesNoPixel)
{
    constexpr int WIDTH = 100, HEIGHT = 70;  // tiles of 32, the last ones partial
    auto screen = [&](float sx, float sy, float z, uint32_t colour) {
        return Vertex{sx / (WIDTH / 2.0f) - 1.0f, 1.0f - sy / (HEIGHT / 2.0f), z, 0, 0, -1, colour, 0, 0};
    };
    Random random{11};
    struct Layer {
        std::vector<Vertex> vertices;
        DWORD func, write, blend;
    };
    std::vector<Layer> layers;
    for (int i = 0; i < 24; ++i) {
        Layer layer;
        const float kind = random.Next();
        layer.func = kind < 0.6f    ? D3DCMP_LESSEQUAL
                     : kind < 0.75f ? D3DCMP_LESS
                     : kind < 0.85f ? D3DCMP_GREATER
                     : kind < 0.92f ? D3DCMP_EQUAL
                                    : D3DCMP_ALWAYS;
        layer.write = random.Next() < 0.85f;
        layer.blend = random.Next() < 0.15f;
        for (int n = 0; n < 30; ++n) {
            const uint32_t colour = 0x80000000u | static_cast<uint32_t>(random.Next() * 0xFFFFFF);
            if (random.Next() < 0.3f) {
                // past the whole target, at one depth or sloping
                const float z0 = random.Range(0.05f, 0.95f), z1 = z0 + random.Range(-0.05f, 0.05f);
                for (const Vertex& v :
                     {screen(-20, -20, z0, colour), screen(WIDTH + 20, -20, z1, colour),
                      screen(WIDTH + 20, HEIGHT + 20, z0, colour), screen(-20, -20, z0, colour),
                      screen(WIDTH + 20, HEIGHT + 20, z0, colour), screen(-20, HEIGHT + 20, z1, colour)})
                    layer.vertices.push_back(v);
                continue;
            }
            const float cx = random.Range(-10, WIDTH + 10), cy = random.Range(-10, HEIGHT + 10);
            const float size = random.Next() < 0.5f ? random.Range(1, 8) : random.Range(8, 80);
            for (int corner = 0; corner < 3; ++corner)
                layer.vertices.push_back(screen(cx + random.Range(-size, size), cy + random.Range(-size, size),
                                                random.Range(0.0f, 1.0f), colour));
        }
        layers.push_back(std::move(layer));
    }
    auto render = [&](bool coarse, int threads) {
        IDirect3DDevice8* device = CoarseDepthDevice(coarse, threads, WIDTH, HEIGHT, D3DFMT_X8R8G8B8);
        std::vector<IDirect3DVertexBuffer8*> buffers;
        for (const Layer& layer : layers) buffers.push_back(MakeVertexBuffer(device, layer.vertices));
        std::vector<uint8_t> pictures;
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        for (int frame = 0; frame < 2; ++frame) {
            device->BeginScene();
            for (size_t i = 0; i < layers.size(); ++i) {
                if (i == layers.size() / 2) {
                    // part of the target's depth cleared between draws
                    const D3DRECT rect{frame * 20 + 5, 10, 70, 50};
                    device->Clear(1, &rect, D3DCLEAR_ZBUFFER, 0, 0.4f, 0);
                }
                device->SetRenderState(D3DRS_ZFUNC, layers[i].func);
                device->SetRenderState(D3DRS_ZWRITEENABLE, layers[i].write);
                device->SetRenderState(D3DRS_ALPHABLENDENABLE, layers[i].blend);
                device->SetStreamSource(0, buffers[i], sizeof(Vertex));
                device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(layers[i].vertices.size() / 3));
                // and every third layer's corners as lines too, which write depth like it
                if (i % 3 == 0)
                    device->DrawPrimitive(D3DPT_LINELIST, 0, static_cast<UINT>(layers[i].vertices.size() / 2));
            }
            device->EndScene();
            AppendBackBuffer(device, &pictures);
        }
        for (IDirect3DVertexBuffer8* buffer : buffers) buffer->Release();
        device->Release();
        return pictures;
    };
    const std::vector<uint8_t> reference = render(false, 1);
    for (const int threads : {1, 2, 0}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(render(true, threads), reference);
    }
    SoftDevice::UseCoarseDepth(true);
    SoftwareDeviceSetThreadCount(0);
}

// Triangles whose boxes touch many tiles are kept once and a tile starts after the
// last one that hides everything before it: the pictures must be those of drawing
// every triangle, at any thread count, on 32- and 16-bit targets, over the previous
// frame's depth (the second frame draws the same with other colours).
TEST(DeviceCoarseDepth, StartingAfterHiddenTrianglesChangesNoPixel)
{
    constexpr int WIDTH = 230, HEIGHT = 150;  // 8 x 5 tiles, the last ones partial
    auto screen = [&](float sx, float sy, float z, uint32_t colour) {
        return Vertex{sx / (WIDTH / 2.0f) - 1.0f, 1.0f - sy / (HEIGHT / 2.0f), z, 0, 0, -1, colour, 0, 0};
    };
    // past the whole target (clipped into two pieces across a shared edge), at depth z
    // on its left and z + slope on its right
    auto cover = [&](std::vector<Vertex>& out, float z, uint32_t colour, float slope = 0.0f, float margin = 20.0f) {
        const float m = margin, z1 = z + slope;
        for (const Vertex& v :
             {screen(-m, -m, z, colour), screen(WIDTH + m, -m, z1, colour), screen(WIDTH + m, HEIGHT + m, z1, colour),
              screen(-m, -m, z, colour), screen(WIDTH + m, HEIGHT + m, z1, colour), screen(-m, HEIGHT + m, z, colour)})
            out.push_back(v);
    };
    struct Draw {
        std::vector<Vertex> vertices;
        DWORD func = D3DCMP_LESSEQUAL, write = TRUE, blend = FALSE;
        bool lines = false;
        const D3DRECT* clearDepth = nullptr;  // to 0.2 before the draw
    };
    struct Case {
        const char* name;
        std::vector<Draw> draws;
    };
    std::vector<Case> cases;
    // the same triangles again: less keeps the first, less-or-equal takes the last
    for (const DWORD func : {D3DCMP_LESS, D3DCMP_LESSEQUAL}) {
        Draw draw;
        draw.func = func;
        for (int i = 0; i < 12; ++i) cover(draw.vertices, 0.5f, 0xFF000000u | (0x1327u * (i + 1)));
        cases.push_back({func == D3DCMP_LESS ? "repeated, less" : "repeated, less-or-equal", {draw}});
    }
    {
        // nearer and nearer, the last only partly nearer than a sloping one before it
        Draw draw;
        for (int i = 0; i < 10; ++i) cover(draw.vertices, 0.9f - 0.05f * i, 0xFF102030u * (i + 1));
        cover(draw.vertices, 0.3f, 0xFF00FF00u, -0.25f);
        cover(draw.vertices, 0.2f, 0xFFFF0000u);
        cases.push_back({"back to front, then a slope", {draw}});
    }
    {
        // over the whole target, then nearer ones that cover part of it: wide, but hiding
        // only some tiles
        Draw draw;
        cover(draw.vertices, 0.8f, 0xFF2040FFu);
        for (const Vertex& v : {screen(-40, -30, 0.5f, 0xFFFF8000u), screen(200, 40, 0.5f, 0xFFFF8000u),
                                screen(30, 190, 0.5f, 0xFFFF8000u), screen(240, -10, 0.4f, 0xFF80FF00u),
                                screen(250, 160, 0.4f, 0xFF80FF00u), screen(60, 100, 0.4f, 0xFF80FF00u)})
            draw.vertices.push_back(v);
        cases.push_back({"partly covering", {draw}});
    }
    {
        // part of the depth nearer than what follows, by a clear or by the last frame
        static const D3DRECT rect{40, 30, 170, 110};
        Draw far, near, covering;
        cover(far.vertices, 0.6f, 0xFF405060u);
        cover(near.vertices, 0.1f, 0xFFFFFF00u, 0.0f, -60.0f);  // inside the target
        near.clearDepth = &rect;
        cover(covering.vertices, 0.4f, 0xFF00C0C0u);
        cases.push_back({"nearer depth in memory", {far, near, covering}});
    }
    for (const DWORD func : {D3DCMP_LESS, D3DCMP_LESSEQUAL}) {
        // farther depths written over the memory by another test, then one nearer than
        // them that is no nearer than the memory (the last frame's depth, or a clear)
        static const D3DRECT rect{40, 30, 170, 110};
        Draw always, covering;
        cover(always.vertices, 0.8f, 0xFF0000FFu);
        always.func = D3DCMP_ALWAYS;
        if (func == D3DCMP_LESSEQUAL) always.clearDepth = &rect;
        cover(covering.vertices, 0.5f, 0xFFFFFF00u);
        covering.func = func;
        cases.push_back({func == D3DCMP_LESS ? "over farther depths, less" : "over farther depths, less-or-equal",
                         {always, covering}});
    }
    {
        // states that hide nothing: writes off, blending, another test; lines between
        Draw first, unwritten, blended, greater, lined;
        cover(first.vertices, 0.7f, 0xFF808080u);
        cover(unwritten.vertices, 0.3f, 0xFFFF0000u);
        unwritten.write = FALSE;
        cover(blended.vertices, 0.5f, 0x80FF00FFu);
        blended.blend = TRUE;
        cover(greater.vertices, 0.9f, 0xFF0000FFu);
        greater.func = D3DCMP_GREATER;
        cover(lined.vertices, 0.6f, 0xFF00FF00u);
        lined.lines = true;
        Draw last;
        cover(last.vertices, 0.65f, 0xFFFFFFFFu, 0.1f);
        cases.push_back({"states that hide nothing", {first, unwritten, blended, greater, lined, last}});
    }
    {
        // every order and state at random, small triangles among them
        Random random{23};
        Case soup{"at random", {}};
        for (int i = 0; i < 24; ++i) {
            Draw draw;
            const float kind = random.Next();
            draw.func = kind < 0.6f   ? D3DCMP_LESSEQUAL
                        : kind < 0.8f ? D3DCMP_LESS
                        : kind < 0.9f ? D3DCMP_GREATER
                                      : D3DCMP_ALWAYS;
            draw.write = random.Next() < 0.85f;
            draw.blend = random.Next() < 0.1f;
            draw.lines = random.Next() < 0.15f;
            for (int n = 0; n < 20; ++n) {
                const uint32_t colour = 0x80000000u | static_cast<uint32_t>(random.Next() * 0xFFFFFF);
                const float z = i < 6 ? 0.9f - 0.005f * (i * 20 + n) : random.Range(0.1f, 0.9f);
                const float which = random.Next();
                if (which < 0.75f) {
                    const int copies = random.Next() < 0.5f ? 3 : 1;
                    const float slope = random.Next() < 0.3f ? random.Range(-0.002f, 0.002f) : 0.0f;
                    for (int copy = 0; copy < copies; ++copy) cover(draw.vertices, z, colour + copy * 0x10101, slope);
                    continue;
                }
                const float cx = random.Range(0, WIDTH), cy = random.Range(0, HEIGHT);
                const float size = which < 0.9f ? 150.0f : 6.0f;
                for (int corner = 0; corner < 3; ++corner)
                    draw.vertices.push_back(
                        screen(cx + random.Range(-size, size), cy + random.Range(-size, size), z, colour));
            }
            soup.draws.push_back(std::move(draw));
        }
        cases.push_back(std::move(soup));
    }
    auto render = [&](const Case& c, bool coarse, int threads, D3DFORMAT format) {
        IDirect3DDevice8* device = CoarseDepthDevice(coarse, threads, WIDTH, HEIGHT, format);
        std::vector<uint8_t> pictures;
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        for (int frame = 0; frame < 2; ++frame) {
            std::vector<IDirect3DVertexBuffer8*> buffers;
            for (const Draw& draw : c.draws) {
                std::vector<Vertex> vertices = draw.vertices;
                for (Vertex& v : vertices) v.diffuse ^= static_cast<uint32_t>(frame) * 0x00A5A5A5u;
                buffers.push_back(MakeVertexBuffer(device, vertices));
            }
            device->BeginScene();
            for (size_t i = 0; i < c.draws.size(); ++i) {
                const Draw& draw = c.draws[i];
                if (draw.clearDepth) device->Clear(1, draw.clearDepth, D3DCLEAR_ZBUFFER, 0, 0.2f, 0);
                device->SetRenderState(D3DRS_ZFUNC, draw.func);
                device->SetRenderState(D3DRS_ZWRITEENABLE, draw.write);
                device->SetRenderState(D3DRS_ALPHABLENDENABLE, draw.blend);
                device->SetStreamSource(0, buffers[i], sizeof(Vertex));
                device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(draw.vertices.size() / 3));
                if (draw.lines) device->DrawPrimitive(D3DPT_LINELIST, 0, static_cast<UINT>(draw.vertices.size() / 2));
            }
            device->EndScene();
            AppendBackBuffer(device, &pictures);
            for (IDirect3DVertexBuffer8* buffer : buffers) buffer->Release();
        }
        device->Release();
        return pictures;
    };
    for (const Case& c : cases)
        for (const D3DFORMAT format : {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5}) {
            SCOPED_TRACE(testing::Message() << c.name << ", format " << format);
            const std::vector<uint8_t> reference = render(c, false, 1, format);
            for (const int threads : {1, 2, 0}) {
                SCOPED_TRACE(threads);
                EXPECT_EQ(render(c, true, threads, format), reference);
            }
        }
    SoftDevice::UseCoarseDepth(true);
    SoftwareDeviceSetThreadCount(0);
}

// A line drawn under another test writes farther depths over a nearer surface: a
// surface behind the first but before the line shows on the line's pixels.
TEST_F(DeviceDraw, LineWritingFartherDepthsLetsASurfaceBehindShowThrough)
{
    const uint32_t red = 0xFFFF0000, green = 0xFF00FF00, blue = 0xFF0000FF;
    // one triangle over the whole target
    auto cover = [](float z, uint32_t colour) {
        return std::vector<Vertex>{At(0, 0, z, colour), At(64, 0, z, colour), At(0, 64, z, colour)};
    };
    device->SetRenderState(D3DRS_ZENABLE, TRUE);
    ClearTo(0xFF000000);
    IDirect3DVertexBuffer8* near = MakeVertexBuffer(device, cover(0.2f, red));
    IDirect3DVertexBuffer8* line = MakeVertexBuffer(device, {At(0, 16.5f, 0.9f, green), At(32, 16.5f, 0.9f, green)});
    IDirect3DVertexBuffer8* behind = MakeVertexBuffer(device, cover(0.5f, blue));
    device->BeginScene();
    device->SetStreamSource(0, near, sizeof(Vertex));
    // drawn again and again, so that the tile reads the depth it left back
    for (int i = 0; i < 20; ++i) device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    device->SetStreamSource(0, line, sizeof(Vertex));
    device->DrawPrimitive(D3DPT_LINELIST, 0, 1);
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    device->SetStreamSource(0, behind, sizeof(Vertex));
    device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
    device->EndScene();
    device->SetStreamSource(0, nullptr, 0);
    for (IDirect3DVertexBuffer8* buffer : {near, line, behind}) buffer->Release();
    // the line's pixel of each column is blue, the rest red
    for (int x = 0; x < SIZE; ++x) {
        int blueRows = 0;
        for (int y = 0; y < SIZE; ++y) {
            const uint32_t pixel = Pixel(x, y);
            blueRows += pixel == (blue & 0xFFFFFF);
            EXPECT_TRUE(pixel == (blue & 0xFFFFFF) || pixel == (red & 0xFFFFFF)) << x << ", " << y;
        }
        EXPECT_EQ(blueRows, 1) << x;
    }
}

}  // namespace
