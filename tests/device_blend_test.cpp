// The device's extended path: alpha blending, draws without depth writes, texel
// alpha and fixed-function specular light. Draws with blending and specular off
// never take it; with them on but neutral (factors ONE/ZERO, black specular) it must
// give the fast path's picture exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "d3d8/D3D8.h"
#include "raster/PipelineExtended.h"
#include "tests/support/DeviceVertex.h"

namespace {

constexpr int SIZE = 32;

// Two triangles covering the screen rectangle [x0, x1) x [y0, y1) at depth z.
std::vector<Vertex> Quad(float x0, float y0, float x1, float y1, float z, uint32_t colour)
{
    return {At(x0, y0, z, colour, 0, 0), At(x1, y0, z, colour, 1, 0), At(x1, y1, z, colour, 1, 1),
            At(x0, y0, z, colour, 0, 0), At(x1, y1, z, colour, 1, 1), At(x0, y1, z, colour, 0, 1)};
}

class DeviceBlend : public ::testing::Test {
protected:
    void SetUp() override { Open(D3DFMT_X8R8G8B8); }
    void TearDown() override { Close(); }
    void Open(D3DFORMAT format)
    {
        ASSERT_EQ(CreateOffscreenDevice(SIZE, SIZE, format, &device), D3D_OK);
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetVertexShader(0x152);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    }
    void Close()
    {
        if (texture) texture->Release();
        texture = nullptr;
        if (device) device->Release();
        device = nullptr;
    }
    void Draw(const std::vector<Vertex>& vertices)
    {
        IDirect3DVertexBuffer8* buffer = MakeVertexBuffer(device, vertices);
        ASSERT_NE(buffer, nullptr);
        device->SetStreamSource(0, buffer, sizeof(Vertex));
        device->BeginScene();
        EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(vertices.size() / 3)), D3D_OK);
        device->EndScene();
        device->SetStreamSource(0, nullptr, 0);
        buffer->Release();
    }
    void Bind(UINT width, UINT height, const std::vector<uint32_t>& texels, D3DFORMAT format = D3DFMT_A8R8G8B8)
    {
        ASSERT_EQ(device->CreateTexture(width, height, 1, 0, format, D3DPOOL_MANAGED, &texture), D3D_OK);
        D3DLOCKED_RECT locked{};
        texture->LockRect(0, &locked, nullptr, 0);
        std::memcpy(locked.pBits, texels.data(), texels.size() * 4);
        texture->UnlockRect(0);
        device->SetTexture(0, texture);
    }
    void BlendSourceAlpha()
    {
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    }
    uint32_t Pixel(int x, int y)
    {
        PictureView view;
        device->GetBackBufferView(&view);
        return PicturePixel(view, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
    }
    std::vector<uint8_t> Picture()
    {
        PictureView view;
        device->GetBackBufferView(&view);
        return std::vector<uint8_t>(view.bits, view.bits + size_t(view.pitch) * view.height);
    }

    IDirect3DDevice8* device = nullptr;
    IDirect3DTexture8* texture = nullptr;
};

TEST_F(DeviceBlend, SourceAlphaBlendsOverWhatIsThere)
{
    // red below, then green at alpha 128: round(255 * 127 / 255) red, round(255 * 128 / 255) green
    Draw(Quad(0, 0, 32, 32, 0.5f, 0xFFFF0000));
    BlendSourceAlpha();
    Draw(Quad(8, 8, 24, 24, 0.4f, 0x8000FF00));
    EXPECT_EQ(Pixel(16, 16), 0x7F8000u);
    EXPECT_EQ(Pixel(2, 2), 0xFF0000u);
    // alpha 0 leaves the target, alpha 255 replaces it
    Draw(Quad(0, 0, 8, 8, 0.3f, 0x000000FF));
    EXPECT_EQ(Pixel(2, 2), 0xFF0000u);
    Draw(Quad(24, 24, 32, 32, 0.3f, 0xFF0000FF));
    EXPECT_EQ(Pixel(28, 28), 0x0000FFu);
}

TEST_F(DeviceBlend, SixteenBitTargetBlendsItsExpandedWords)
{
    Close();
    Open(D3DFMT_R5G6B5);
    Draw(Quad(0, 0, 32, 32, 0.5f, 0xFFFF0000));
    BlendSourceAlpha();
    Draw(Quad(0, 0, 32, 32, 0.4f, 0x8000FF00));
    // red 31 reads back as 255; blended 127 red and 128 green pack as round(127*31/255), round(128*63/255)
    PictureView view;
    device->GetBackBufferView(&view);
    uint16_t word;
    std::memcpy(&word, view.bits + 16 * view.pitch + 16 * 2, 2);
    EXPECT_EQ(word, (15u << 11) | (32u << 5));
}

TEST_F(DeviceBlend, WithoutDepthWritesAFaceBehindStillShows)
{
    // a transparent quad in front drawn first without depth writes: the opaque one behind,
    // drawn after it, is not hidden by it
    BlendSourceAlpha();
    device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    Draw(Quad(0, 0, 32, 32, 0.2f, 0x80FFFFFF));
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    Draw(Quad(0, 0, 32, 32, 0.6f, 0xFF0000FF));
    EXPECT_EQ(Pixel(16, 16), 0x0000FFu);
    // with depth writes it would have been hidden
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    BlendSourceAlpha();
    Draw(Quad(0, 0, 32, 32, 0.2f, 0x80FFFFFF));
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    Draw(Quad(0, 0, 32, 32, 0.6f, 0xFF0000FF));
    EXPECT_EQ(Pixel(16, 16), 0x808080u);
}

TEST_F(DeviceBlend, TexelAlphaModulatesTheDiffuseAlpha)
{
    // left texel opaque white, right texel alpha 0; a second texture without alpha is opaque
    Draw(Quad(0, 0, 32, 32, 0.5f, 0xFF0000FF));
    Bind(2, 1, {0xFFFFFFFFu, 0x00FFFFFFu});
    BlendSourceAlpha();
    Draw(Quad(0, 0, 32, 32, 0.4f, 0xFFFFFFFF));
    EXPECT_EQ(Pixel(4, 16), 0xFFFFFFu);
    EXPECT_EQ(Pixel(28, 16), 0x0000FFu);
    texture->Release();
    Bind(2, 1, {0xFFFFFFFFu, 0x00FFFFFFu}, D3DFMT_X8R8G8B8);
    Draw(Quad(0, 0, 32, 32, 0.3f, 0xFFFFFFFF));
    EXPECT_EQ(Pixel(28, 16), 0xFFFFFFu);
}

TEST_F(DeviceBlend, NeutralExtendedPathDrawsTheFastPathsPicture)
{
    // a lit, textured, perspective grid that crosses the near plane: with specular on but a
    // black specular material, or blending with ONE/ZERO, the picture is the fast path's
    Matrix4 projection, world;
    BuildPerspectiveProjection(&projection, 1.2f, 1.0f, 1.0f, 100.0f);
    BuildRotationY(&world, 0.7f);
    world.m[3][2] = 3.0f;
    device->SetTransform(D3DTS_PROJECTION, &projection);
    device->SetTransform(D3DTS_WORLD, &world);
    D3DLIGHT8 light{};
    light.Type = D3DLIGHT_POINT;
    light.Diffuse = D3DCOLORVALUE{1, 0.9f, 0.8f, 0};
    light.Specular = D3DCOLORVALUE{1, 1, 1, 0};
    light.Range = 50.0f;
    light.Attenuation0 = 0.5f;
    device->SetLight(0, &light);
    device->LightEnable(0, TRUE);
    device->SetRenderState(D3DRS_LIGHTING, TRUE);
    D3DMATERIAL8 material{};
    material.Power = 20.0f;
    device->SetMaterial(&material);
    std::vector<uint32_t> texels(16);
    for (int i = 0; i < 16; ++i) texels[i] = 0xFF000000u | (i * 0x0F0D0Bu);
    Bind(4, 4, texels);
    std::vector<Vertex> grid;
    const int n = 8;
    auto point = [&](int i, int j) {
        const float x = -4.0f + 8.0f * i / n, y = -3.0f + 6.0f * j / n;
        return Vertex{
            x,        y,       0.3f * std::sin(x), 0.1f, -0.2f, -1.0f, 0xFF000000u | (i * 0x110000u) | (j * 0x1100u),
            x * 0.6f, y * 0.8f};
    };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            for (auto [a, b] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}})
                grid.push_back(point(i + a, j + b));
    auto picture = [&](DWORD specular, DWORD blend) {
        device->SetRenderState(D3DRS_SPECULARENABLE, specular);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, blend);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF203040, 1.0f, 0);
        Draw(grid);
        return Picture();
    };
    const std::vector<uint8_t> fast = picture(FALSE, FALSE);
    EXPECT_EQ(picture(TRUE, FALSE), fast);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
    EXPECT_EQ(picture(FALSE, TRUE), fast);
    // and a white specular material does change it
    material.Specular = D3DCOLORVALUE{1, 1, 1, 0};
    device->SetMaterial(&material);
    EXPECT_NE(picture(TRUE, FALSE), fast);
}

// A vertex of format 0x152 as bytes.
std::vector<uint8_t> VertexBytes(const Vertex& v)
{
    std::vector<uint8_t> bytes(sizeof v);
    std::memcpy(bytes.data(), &v, sizeof v);
    return bytes;
}

TEST(DeviceSpecular, HighlightFollowsTheHalfwayVector)
{
    // view space = world; eye at the origin; a surface at z = 10 facing the eye (N = -z)
    VertexStageState state;
    state.worldView = Matrix4{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    for (int i = 0; i < 3; ++i) state.normalMatrix[i][i] = 1.0f;
    state.lighting = true;
    state.specular = true;
    state.materialSpecular = RgbColour{1.0f, 0.5f, 0.25f};
    state.power = 10.0f;
    state.numLights = 1;
    ShadeLight& light = state.lights[0];
    light.point = true;
    light.range = 100.0f;
    light.specular = RgbColour{1, 1, 1};
    const std::vector<uint8_t> facing = VertexBytes(Vertex{0, 0, 10, 0, 0, -1, 0x40FFFFFF, 0, 0});

    struct Case {
        const char* name;
        Vec3 lightAt;
        float expected;  // (N.H)^10 of the white specular channel
    };
    const float slant = std::cos(std::atan(1.0f) / 2);  // the light 45 degrees off the view: H halfway
    for (const Case& c :
         {Case{"light at the eye", {0, 0, 0}, 1.0f}, Case{"light 45 degrees aside", {10, 0, 0}, std::pow(slant, 10.0f)},
          Case{"light behind the surface", {0, 0, 20}, 0.0f}}) {
        SCOPED_TRACE(c.name);
        light.position = c.lightAt;
        const VertexExtras extras = ShadeVertexExtras(state, facing.data());
        EXPECT_EQ(extras.r, std::floor(c.expected * 255 + 0.5f));
        EXPECT_EQ(extras.g, std::floor(c.expected * 0.5f * 255 + 0.5f));
        EXPECT_EQ(extras.a, 0x40);  // the diffuse alpha rides along
    }
    // without specular only the alpha is there
    state.specular = false;
    light.position = Vec3{0, 0, 0};
    EXPECT_EQ(ShadeVertexExtras(state, facing.data()).r, 0.0f);
}

TEST_F(DeviceBlend, SpecularIsAddedAfterTheTexture)
{
    // a black texture under a highlight: the picture shows the specular colour alone
    Bind(1, 1, {0xFF000000u});
    device->SetRenderState(D3DRS_LIGHTING, TRUE);
    device->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
    D3DLIGHT8 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Specular = D3DCOLORVALUE{1, 1, 1, 0};
    light.Direction = Vec3{0, 0, 1};
    device->SetLight(0, &light);
    device->LightEnable(0, TRUE);
    D3DMATERIAL8 material{};
    material.Specular = D3DCOLORVALUE{0.5f, 0.5f, 0.5f, 0};
    material.Power = 4.0f;
    device->SetMaterial(&material);
    // the quad at z = 0.5 faces the light; at each corner (+-1, +-1, 0.5) the eye lies along
    // -(1, 1, 0.5) / 1.5, so N.H = 2 / sqrt(6) and the highlight is 0.5 * (4 / 9) = 2 / 9 of white
    Draw(Quad(0, 0, 32, 32, 0.5f, 0xFFFFFFFF));
    EXPECT_EQ(Pixel(16, 16), 0x393939u);
}

}  // namespace
