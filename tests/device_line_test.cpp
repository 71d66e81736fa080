// Line lists and wireframe triangles on the software device, in pictures of small
// hand-made draws. With identity transforms a vertex is its own clip-space
// position: on a 32 x 32 target screen x = (x + 1) * 16 and y = (1 - y) * 16.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "d3d8/D3D8.h"
#include "d3d8/SoftDevice.h"
#include "raster/PipelineVertex.h"
#include "raster/RasterLine.h"
#include "tests/support/DeviceVertex.h"
#include "tests/support/Random.h"

namespace {

constexpr uint32_t WHITE = 0xFFFFFFFF;
constexpr uint32_t RED = 0xFFFF0000;
constexpr uint32_t BLUE = 0xFF0000FF;

using PixelSet = std::set<std::pair<int, int>>;

// The pixels of a picture drawn with '#' (rows top to bottom, '.' for empty).
PixelSet Drawn(const std::vector<const char*>& rows, int x0, int y0)
{
    PixelSet set;
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; rows[y][x] != 0; ++x)
            if (rows[y][x] == '#') set.insert({x0 + static_cast<int>(x), y0 + static_cast<int>(y)});
    return set;
}

class DeviceLines : public ::testing::Test {
protected:
    void SetUp() override { Open(32, 32, D3DFMT_X8R8G8B8); }
    void TearDown() override { Close(); }

    void Open(UINT width, UINT height, D3DFORMAT format)
    {
        ASSERT_EQ(CreateOffscreenDevice(width, height, format, &device), D3D_OK);
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetVertexShader(0x152);
        Clear();
    }
    void Close()
    {
        if (device) device->Release();
        device = nullptr;
    }
    void Clear() { device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0); }

    HRESULT Draw(D3DPRIMITIVETYPE type, const std::vector<Vertex>& vertices)
    {
        return DrawVertices(device, type, vertices);
    }

    uint32_t Pixel(int x, int y)
    {
        PictureView view;
        device->GetBackBufferView(&view);
        return PicturePixel(view, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
    }

    PixelSet Covered()
    {
        PictureView view;
        device->GetBackBufferView(&view);
        const std::vector<uint32_t> pixels = FramePixels(device);
        PixelSet set;
        for (size_t i = 0; i < pixels.size(); ++i)
            if (pixels[i] != 0) set.insert({static_cast<int>(i % view.width), static_cast<int>(i / view.width)});
        return set;
    }

    PixelSet CoveredBy(D3DPRIMITIVETYPE type, const std::vector<Vertex>& vertices)
    {
        Clear();
        EXPECT_EQ(Draw(type, vertices), D3D_OK);
        return Covered();
    }

    IDirect3DDevice8* device = nullptr;
};

struct LineCase {
    const char* name;
    float ax, ay, az, bx, by, bz;  // screen position and depth of each end
    PixelSet expected;
};

TEST_F(DeviceLines, SegmentsCoverOnePixelPerColumnOrRow)
{
    const std::vector<LineCase> cases = {
        {"horizontal, the last end left out", 4, 10, 0.5f, 12, 10, 0.5f, Drawn({"########"}, 4, 10)},
        {"vertical", 20, 3, 0.5f, 20, 7, 0.5f, Drawn({"#", "#", "#", "#"}, 20, 3)},
        {"diagonal", 2, 2, 0.5f, 6, 6, 0.5f, Drawn({"#...", ".#..", "..#.", "...#"}, 2, 2)},
        // y = x / 4: rows round half up at x = 2 and 6
        {"shallow", 0, 0, 0.5f, 8, 2, 0.5f, Drawn({"##......", "..####..", "......##"}, 0, 0)},
        {"steep", 5, 0, 0.5f, 7, 8, 0.5f, Drawn({"#..", "#..", ".#.", ".#.", ".#.", ".#.", "..#", "..#"}, 5, 0)},
        {"ends between pixel centres", 3.4f, 5.6f, 0.5f, 6.6f, 5.6f, 0.5f, Drawn({"###"}, 4, 6)},
        {"a point", 9, 9, 0.5f, 9, 9, 0.5f, {}},
        {"shorter than a pixel, over no centre", 9.2f, 9, 0.5f, 9.9f, 9.3f, 0.5f, {}},
        {"shorter than a pixel, over a centre", 9.7f, 9, 0.5f, 10.2f, 9.3f, 0.5f, Drawn({"#"}, 10, 9)},
        // clipped where z = 0, half way
        {"through the near plane", 4, 16, -0.5f, 28, 16, 0.5f, Drawn({"############"}, 16, 16)},
        {"beyond the far plane", 4, 16, 1.5f, 28, 16, 1.5f, {}},
        {"off the left side", -40, 4, 0.5f, 3, 4, 0.5f, Drawn({"###"}, 0, 4)},
        {"off every side", -40, -40, 0.5f, 80, -40, 0.5f, {}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Vertex> forward = {At(c.ax, c.ay, c.az, WHITE), At(c.bx, c.by, c.bz, WHITE)};
        EXPECT_EQ(CoveredBy(D3DPT_LINELIST, forward), c.expected);
        // the other way round: the same pixels
        EXPECT_EQ(CoveredBy(D3DPT_LINELIST, {forward[1], forward[0]}), c.expected);
    }
}

TEST_F(DeviceLines, LongLinesAcrossTilesAreUnbroken)
{
    Close();
    Open(150, 97, D3DFMT_X8R8G8B8);
    // screen (sx, sy) of a 150 x 97 target
    const auto at = [](float sx, float sy) {
        return Vertex{sx / 75.0f - 1.0f, 1.0f - sy / 48.5f, 0.5f, 0, 0, -1, WHITE, 0, 0};
    };
    uint32_t seed = 7;
    const auto pick = [&](float range) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / static_cast<float>(1 << 24) * range;
    };
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        const float ax = pick(149), ay = pick(96), bx = pick(149), by = pick(96);
        const PixelSet pixels = CoveredBy(D3DPT_LINELIST, {at(ax, ay), at(bx, by)});
        const bool xMajor = std::abs(bx - ax) >= std::abs(by - ay);
        // one pixel per pixel centre of the major axis from one end to the other (the
        // last left out), each a neighbour of the one before
        const int from = static_cast<int>(std::ceil(std::min(xMajor ? ax : ay, xMajor ? bx : by)));
        const int to = static_cast<int>(std::ceil(std::max(xMajor ? ax : ay, xMajor ? bx : by))) - 1;
        ASSERT_EQ(pixels.size(), static_cast<size_t>(to - from + 1));
        std::vector<int> minor(static_cast<size_t>(to - from + 1), -1);
        for (const auto& [x, y] : pixels) minor[static_cast<size_t>((xMajor ? x : y) - from)] = xMajor ? y : x;
        for (size_t k = 0; k < minor.size(); ++k) {
            ASSERT_GE(minor[k], 0) << k;
            if (k > 0) {
                EXPECT_LE(std::abs(minor[k] - minor[k - 1]), 1) << k;
            }
        }
    }
}

TEST_F(DeviceLines, ColourAndDepthAlongTheLine)
{
    // red to blue: the ends keep their colours, the middle is a mix
    ASSERT_EQ(Draw(D3DPT_LINELIST, {At(4, 8, 0.5f, RED), At(24, 8, 0.5f, BLUE)}), D3D_OK);
    EXPECT_EQ(Pixel(4, 8), 0xFF0000u);
    EXPECT_EQ(Pixel(23, 8), 0x0D00F2u);  // 19/20 of the way
    EXPECT_EQ(Pixel(24, 8), 0u);
    EXPECT_EQ(Pixel(14, 8), 0x800080u);
    // behind a face the line is hidden, in front of it drawn
    Clear();
    ASSERT_EQ(Draw(D3DPT_TRIANGLELIST, {At(0, 0, 0.5f, WHITE), At(32, 0, 0.5f, WHITE), At(0, 32, 0.5f, WHITE)}),
              D3D_OK);
    ASSERT_EQ(
        Draw(D3DPT_LINELIST, {At(2, 4, 0.6f, RED), At(31, 4, 0.6f, RED), At(2, 6, 0.4f, BLUE), At(20, 6, 0.4f, BLUE)}),
        D3D_OK);
    EXPECT_EQ(Pixel(10, 4), 0xFFFFFFu);
    EXPECT_EQ(Pixel(10, 6), 0x0000FFu);
    EXPECT_EQ(Pixel(30, 4), 0xFF0000u);  // beyond the face's edge nothing hides it
}

TEST_F(DeviceLines, WireframeOverItsFacesShowsEveryEdgePixel)
{
    // sloping faces whose edges miss most pixel centres; a wireframe edge takes its
    // face's depth at the pixel, so that a small bias shows it whole over the face
    const std::vector<Vertex> faces = {At(0, 0, 0.2f, WHITE),  At(32, 3, 0.9f, WHITE),  At(1, 30, 0.5f, WHITE),
                                       At(32, 3, 0.9f, WHITE), At(30, 31, 0.1f, WHITE), At(1, 30, 0.5f, WHITE)};
    std::vector<Vertex> red = faces;
    for (Vertex& v : red) v.diffuse = RED;
    const auto redPixels = [&](DWORD bias) {
        Clear();
        device->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
        device->SetRenderState(D3DRS_ZBIAS, 0);
        Draw(D3DPT_TRIANGLELIST, faces);
        device->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
        device->SetRenderState(D3DRS_ZBIAS, bias);
        Draw(D3DPT_TRIANGLELIST, red);
        PixelSet set;
        for (const auto& p : Covered())
            if (Pixel(p.first, p.second) == 0xFF0000u) set.insert(p);
        device->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
        device->SetRenderState(D3DRS_ZBIAS, 0);
        return set;
    };
    device->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
    const PixelSet edges = CoveredBy(D3DPT_TRIANGLELIST, red);
    EXPECT_EQ(redPixels(1), edges);
    // the same edge as a line list, interpolated along the line, is partly hidden
    device->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
    const std::vector<Vertex> diagonal = {red[1], red[2]};  // the edge the two faces share
    const PixelSet line = CoveredBy(D3DPT_LINELIST, diagonal);
    Draw(D3DPT_TRIANGLELIST, faces);
    Draw(D3DPT_LINELIST, diagonal);
    size_t shown = 0;
    for (const auto& p : line) shown += Pixel(p.first, p.second) == 0xFF0000u ? 1 : 0;
    EXPECT_LT(shown, line.size());
    EXPECT_EQ(device->SetRenderState(D3DRS_ZBIAS, 16), D3D_OK);
    EXPECT_EQ(device->SetRenderState(D3DRS_ZBIAS, 17), D3DERR_INVALIDCALL);
}

TEST_F(DeviceLines, WireframeDrawsTheEdgesOfTheFacesThatShow)
{
    const std::vector<Vertex> clockwise = {At(4, 4, 0.5f, WHITE), At(20, 8, 0.5f, WHITE), At(8, 26, 0.5f, WHITE)};
    const std::vector<Vertex> edges = {clockwise[0], clockwise[1], clockwise[1],
                                       clockwise[2], clockwise[2], clockwise[0]};
    const PixelSet outline = CoveredBy(D3DPT_LINELIST, edges);
    const PixelSet solid = CoveredBy(D3DPT_TRIANGLELIST, clockwise);
    ASSERT_EQ(device->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME), D3D_OK);
    EXPECT_EQ(CoveredBy(D3DPT_TRIANGLELIST, clockwise), outline);
    EXPECT_FALSE(outline.count({10, 12}));  // inside
    EXPECT_TRUE(solid.count({10, 12}));
    // culled as the face is: clockwise culling drops it, counter-clockwise keeps it
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    EXPECT_EQ(CoveredBy(D3DPT_TRIANGLELIST, clockwise), PixelSet{});
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    EXPECT_EQ(CoveredBy(D3DPT_TRIANGLELIST, clockwise), outline);
    // a triangle wholly outside, or degenerate, draws nothing
    EXPECT_EQ(CoveredBy(D3DPT_TRIANGLELIST, {At(4, 4, 1.5f, WHITE), At(20, 8, 1.5f, WHITE), At(8, 26, 1.5f, WHITE)}),
              PixelSet{});
    EXPECT_EQ(CoveredBy(D3DPT_TRIANGLELIST, {At(4, 4, 0.5f, WHITE), At(8, 8, 0.5f, WHITE), At(12, 12, 0.5f, WHITE)}),
              PixelSet{});
    // nor one whose corners, snapped to the raster's grid, lie on one line, as its face draws none
    EXPECT_EQ(CoveredBy(D3DPT_TRIANGLELIST,
                        {At(4, 4, 0.5f, WHITE), At(20, 4.001f, 0.5f, WHITE), At(12, 4.0005f, 0.5f, WHITE)}),
              PixelSet{});
    // nor does one whose box holds no pixel centre, as its face draws none
    EXPECT_EQ(CoveredBy(D3DPT_TRIANGLELIST,
                        {At(4.1f, 4.1f, 0.5f, WHITE), At(4.9f, 4.2f, 0.5f, WHITE), At(4.2f, 12.9f, 0.5f, WHITE)}),
              PixelSet{});
    // solid again: the whole face
    device->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
    EXPECT_EQ(CoveredBy(D3DPT_TRIANGLELIST, clockwise), solid);
}

TEST_F(DeviceLines, WireframeOfAClippedFaceHasNoClipEdges)
{
    // a face reaching past the left side: its edges, cut at the side, and no line along it
    ASSERT_EQ(device->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME), D3D_OK);
    const PixelSet pixels =
        CoveredBy(D3DPT_TRIANGLELIST, {At(-16, 16, 0.5f, WHITE), At(16, 2, 0.5f, WHITE), At(16, 30, 0.5f, WHITE)});
    EXPECT_FALSE(pixels.empty());
    int leftColumn = 0;
    for (const auto& p : pixels) leftColumn += p.first == 0 ? 1 : 0;
    EXPECT_LE(leftColumn, 2);                                              // where the two edges leave the target
    for (int y = 2; y < 30; ++y) EXPECT_TRUE(pixels.count({16, y})) << y;  // the edge inside
}

TEST_F(DeviceLines, LitLinesAndTexturedLines)
{
    // lit as a vertex of a face is: a point light straight in front of the line
    device->SetRenderState(D3DRS_LIGHTING, TRUE);
    D3DMATERIAL8 material{};
    material.Diffuse = material.Ambient = D3DCOLORVALUE{1, 1, 1, 1};
    device->SetMaterial(&material);
    D3DLIGHT8 light = PointLight();
    light.Diffuse = D3DCOLORVALUE{0.5f, 0.5f, 0.5f, 0};
    device->SetLight(0, &light);
    device->LightEnable(0, TRUE);
    ASSERT_EQ(Draw(D3DPT_TRIANGLELIST, {At(0, 20, 0.5f, WHITE), At(32, 20, 0.5f, WHITE), At(0, 32, 0.5f, WHITE)}),
              D3D_OK);
    const uint32_t litFace = Pixel(2, 21);
    ASSERT_EQ(Draw(D3DPT_LINELIST, {At(0, 5, 0.5f, WHITE), At(31, 5, 0.5f, WHITE)}), D3D_OK);
    EXPECT_EQ(Pixel(2, 5), litFace);
    EXPECT_NE(litFace, 0xFFFFFFu);
    // specular light is refused for lines, as is blending
    device->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
    EXPECT_EQ(Draw(D3DPT_LINELIST, {At(0, 5, 0.5f, WHITE), At(31, 5, 0.5f, WHITE)}), D3DERR_INVALIDCALL);
    device->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    EXPECT_EQ(Draw(D3DPT_LINELIST, {At(0, 5, 0.5f, WHITE), At(31, 5, 0.5f, WHITE)}), D3DERR_INVALIDCALL);
    device->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
    EXPECT_EQ(Draw(D3DPT_TRIANGLELIST, {At(4, 4, 0.5f, WHITE), At(20, 8, 0.5f, WHITE), At(8, 26, 0.5f, WHITE)}),
              D3DERR_INVALIDCALL);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
    // a 2 x 1 texture, red then green, sampled along the line
    IDirect3DTexture8* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(2, 1, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture), D3D_OK);
    D3DLOCKED_RECT locked;
    texture->LockRect(0, &locked, nullptr, 0);
    static_cast<uint32_t*>(locked.pBits)[0] = 0xFFFF0000;
    static_cast<uint32_t*>(locked.pBits)[1] = 0xFF00FF00;
    texture->UnlockRect(0);
    device->SetTexture(0, texture);
    Clear();
    ASSERT_EQ(Draw(D3DPT_LINELIST, {At(0, 9, 0.5f, WHITE, 0.0f, 0.0f), At(31, 9, 0.5f, WHITE, 0.99f, 0.0f)}), D3D_OK);
    EXPECT_EQ(Pixel(3, 9), 0xFF0000u);
    EXPECT_EQ(Pixel(28, 9), 0x00FF00u);
    device->SetTexture(0, nullptr);
    texture->Release();
}

TEST_F(DeviceLines, TargetFormats)
{
    struct Case {
        const char* name;
        D3DFORMAT format;
        uint32_t drawn;  // as PicturePixel reads it
    };
    for (const Case& c :
         {Case{"16-bit", D3DFMT_R5G6B5, 0xFF0000u}, Case{"coverage alpha", D3DFMT_A8R8G8B8, 0xFF0000u}}) {
        SCOPED_TRACE(c.name);
        Close();
        Open(32, 32, c.format);
        ASSERT_EQ(Draw(D3DPT_LINELIST, {At(2, 3, 0.5f, RED), At(12, 3, 0.5f, RED)}), D3D_OK);
        EXPECT_EQ(Pixel(5, 3), c.drawn);
        PictureView view;
        device->GetBackBufferView(&view);
        if (view.alpha) {
            EXPECT_EQ(view.bits[3 * view.pitch + 5 * 4 + 3], 0xFF);  // drawn
            EXPECT_EQ(view.bits[4 * view.pitch + 5 * 4 + 3], 0x00);  // cleared
        }
    }
}

TEST_F(DeviceLines, LineDrawsThatAreRefused)
{
    IDirect3DVertexBuffer8* buffer =
        MakeVertexBuffer(device, {At(2, 3, 0.5f, RED), At(12, 3, 0.5f, RED), At(1, 1, 0.5f, RED)});
    device->SetStreamSource(0, buffer, sizeof(Vertex));
    device->BeginScene();
    EXPECT_EQ(device->DrawPrimitive(D3DPT_LINELIST, 0, 1), D3D_OK);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_LINELIST, 1, 1), D3D_OK);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_LINELIST, 2, 1), D3DERR_INVALIDCALL);  // past the buffer
    EXPECT_EQ(device->DrawPrimitive(D3DPT_LINELIST, 0, 2), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_LINESTRIP, 0, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_POINTLIST, 0, 1), D3DERR_INVALIDCALL);
    device->EndScene();
    EXPECT_EQ(device->SetRenderState(D3DRS_FILLMODE, 1), D3DERR_INVALIDCALL);  // points
    EXPECT_EQ(device->SetRenderState(D3DRS_FILLMODE, 4), D3DERR_INVALIDCALL);
    device->SetStreamSource(0, nullptr, 0);
    buffer->Release();
}

}  // namespace

namespace {

// A 150 x 97 device under a perspective camera from z = -30, unlit.
IDirect3DDevice8* PerspectiveDevice()
{
    IDirect3DDevice8* device = nullptr;
    CreateOffscreenDevice(150, 97, D3DFMT_X8R8G8B8, &device);
    Matrix4 view, projection;
    const Vec3 eye{0, 0, -30}, at{0, 0, 0}, up{0, 1, 0};
    BuildLookAtView(&view, &eye, &at, &up);
    BuildPerspectiveProjection(&projection, 1.0f, 1.5f, 1.0f, 100.0f);
    device->SetTransform(D3DTS_VIEW, &view);
    device->SetTransform(D3DTS_PROJECTION, &projection);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetVertexShader(0x152);
    return device;
}

// Random lines and wireframe faces under a perspective camera, some crossing the near
// plane, drawn over faces: the picture is the same for every thread count.
TEST(DeviceLinesThreads, PictureIsTheSameForEveryThreadCount)
{
    Random random{12345};
    const auto next = [&] { return random.Next(); };
    std::vector<Vertex> vertices;
    for (int i = 0; i < 6000; ++i)
        vertices.push_back(Vertex{next() * 40 - 20, next() * 40 - 20, next() * 40 - 5, 0, 0, -1,
                                  0xFF000000u | static_cast<uint32_t>(next() * 16777215.0f), next(), next()});
    const auto render = [&](int threads) {
        SoftwareDeviceSetThreadCount(threads);
        IDirect3DDevice8* device = PerspectiveDevice();
        IDirect3DVertexBuffer8* buffer = MakeVertexBuffer(device, vertices);
        device->SetStreamSource(0, buffer, 36);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        device->BeginScene();
        EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1000), D3D_OK);
        device->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
        device->SetRenderState(D3DRS_ZBIAS, 1);
        EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2000), D3D_OK);
        device->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
        EXPECT_EQ(device->DrawPrimitive(D3DPT_LINELIST, 0, 3000), D3D_OK);
        device->EndScene();
        PictureView frame;
        device->GetBackBufferView(&frame);
        std::vector<uint8_t> pixels(frame.bits, frame.bits + frame.pitch * frame.height);
        buffer->Release();
        device->Release();
        return pixels;
    };
    const std::vector<uint8_t> one = render(1);
    for (const int threads : {2, 3, 8}) EXPECT_EQ(render(threads), one) << threads;
    SoftwareDeviceSetThreadCount(0);
}

// Edges drawn over their faces take the faces' first stage (which triangles show)
// from the solid draw: in the same flush or an earlier one of the scene, and not
// once the buffer has been written again or the draw differs; and the edges of
// one-colour triangles are set up in lanes. The pictures are those of edges set
// up one by one that run the first stage themselves, at any thread count and lane
// width, over two frames.
TEST(DeviceLinesThreads, EdgesOverFacesAreTheSameWithTheFacesFirstStageShared)
{
    Random random{777};
    const auto next = [&] { return random.Next(); };
    std::vector<Vertex> vertices;
    // some across the near plane and the sides, to be clipped; most of one colour
    // each (as edges are drawn), some not
    uint32_t colour = 0;
    for (int i = 0; i < 9000; ++i) {
        if (i % 3 == 0 || i % 7 == 0) colour = 0xFF000000u | static_cast<uint32_t>(next() * 16777215.0f);
        vertices.push_back(
            Vertex{next() * 40 - 20, next() * 40 - 20, next() * 40 - 25, 0, 0, -1, colour, next(), next()});
    }
    std::vector<Vertex> mirrored = vertices;
    for (Vertex& v : mirrored) v.x = -v.x;  // the other winding: other triangles culled
    const auto render = [&](bool share, int threads) {
        SoftDevice::ShareFirstStages(share);
        SoftwareDeviceSetThreadCount(threads);
        IDirect3DDevice8* device = PerspectiveDevice();
        Matrix4 moved;
        BuildTranslation(&moved, 0.5f, 0, 0);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        IDirect3DVertexBuffer8* buffer = MakeVertexBuffer(device, vertices);
        IDirect3DVertexBuffer8* rewritten = MakeVertexBuffer(device, vertices);
        const auto edges = [&](UINT first, UINT count) {
            device->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
            device->SetRenderState(D3DRS_ZBIAS, 1);
            EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, first, count), D3D_OK);
            device->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
            device->SetRenderState(D3DRS_ZBIAS, 0);
        };
        std::vector<uint8_t> pixels;
        for (int frame = 0; frame < 2; ++frame) {
            Matrix4 world;
            BuildTranslation(&world, 0, 0, 0);
            device->SetTransform(D3DTS_WORLD, &world);
            device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
            device->BeginScene();
            device->SetStreamSource(0, buffer, 36);
            EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2000), D3D_OK);
            edges(0, 2000);  // the same flush
            EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 2000, 1000), D3D_OK);
            const D3DRECT corner{0, 0, 8, 8};
            device->Clear(1, &corner, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);  // a flush between
            edges(2000, 1000);                                        // an earlier flush
            edges(2000, 500);                                         // not the same triangles
            device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
            edges(0, 2000);  // not the same culling
            device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
            device->SetTransform(D3DTS_WORLD, &moved);
            edges(0, 2000);  // nor the same world
            device->SetTransform(D3DTS_WORLD, &world);
            // the buffer written again between its faces and its edges
            device->SetStreamSource(0, rewritten, 36);
            EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 3000), D3D_OK);
            BYTE* bytes = nullptr;
            const UINT length = static_cast<UINT>(vertices.size() * sizeof(Vertex));
            EXPECT_EQ(rewritten->Lock(0, length, &bytes, 0), D3D_OK);
            const std::vector<Vertex>& now = frame == 0 ? mirrored : vertices;
            std::memcpy(bytes, now.data(), now.size() * sizeof(Vertex));
            rewritten->Unlock();
            edges(0, 3000);
            device->EndScene();
            PictureView picture;
            device->GetBackBufferView(&picture);
            pixels.insert(pixels.end(), picture.bits, picture.bits + picture.pitch * picture.height);
        }
        buffer->Release();
        rewritten->Release();
        device->Release();
        return pixels;
    };
    // the reference: every edge set up one by one, each draw running its own first stage
    UseEdgeLanes(false);
    const std::vector<uint8_t> reference = render(false, 1);
    UseEdgeLanes(true);
    for (const int threads : {1, 3, 0}) EXPECT_EQ(render(true, threads), reference) << threads;
    EXPECT_EQ(render(false, 1), reference);
    // and the four-lane bodies give what the eight-lane ones do
    PipelineForceFourLanes(true);
    EXPECT_EQ(render(true, 1), reference);
    PipelineForceFourLanes(false);
    SoftDevice::ShareFirstStages(true);
    SoftwareDeviceSetThreadCount(0);
}

}  // namespace
