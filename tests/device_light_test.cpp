// Spot lights and lights switched off, in pictures of the software device: a cone's
// edge falls between its inner and outer radii, an enabled light that is switched
// off lights nothing, a coloured point light lights the side of a sphere it faces;
// and the cone on the vertex stage's four and eight lanes alike.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "d3d8/D3D8.h"
#include "raster/PipelineVertex.h"
#include "tests/support/DeviceVertex.h"

namespace {

constexpr int SIZE = 64;
constexpr uint32_t WHITE = 0xFFFFFFFF;

// A square grid of cells x cells quads over the whole target at depth z, facing -z,
// so that per-vertex light is sampled finely.
std::vector<Vertex> Grid(int cells, float z)
{
    std::vector<Vertex> v;
    const auto at = [&](int i, int j) {
        const float x = -1.0f + 2.0f * static_cast<float>(i) / static_cast<float>(cells);
        const float y = -1.0f + 2.0f * static_cast<float>(j) / static_cast<float>(cells);
        return Vertex{x, y, z, 0, 0, -1, WHITE, 0, 0};
    };
    for (int j = 0; j < cells; ++j)
        for (int i = 0; i < cells; ++i) {
            v.insert(v.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            v.insert(v.end(), {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    return v;
}

// A sphere of radius r about (0, 0, cz), flattened to depth r / 2 so that it fits the
// view volume's depth, with the sphere's normals, in latitude bands.
std::vector<Vertex> Sphere(float r, float cz, int bands)
{
    std::vector<Vertex> v;
    const float pi = std::numbers::pi_v<float>;
    const auto at = [&](int i, int j) {
        const float theta = pi * static_cast<float>(j) / static_cast<float>(bands);
        const float phi = 2.0f * pi * static_cast<float>(i) / static_cast<float>(bands);
        const float nx = std::sin(theta) * std::cos(phi), ny = std::cos(theta), nz = std::sin(theta) * std::sin(phi);
        return Vertex{r * nx, r * ny, cz + 0.5f * r * nz, nx, ny, nz, WHITE, 0, 0};
    };
    for (int j = 0; j < bands; ++j)
        for (int i = 0; i < bands; ++i) {
            v.insert(v.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            v.insert(v.end(), {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    return v;
}

D3DLIGHT8 Spot(float theta, float phi)
{
    D3DLIGHT8 light = PointLight();
    light.Type = D3DLIGHT_SPOT;
    light.Position = Vec3{0, 0, -1};
    light.Direction = Vec3{0, 0, 2};  // not unit: the device normalises it
    light.Theta = theta;
    light.Phi = phi;
    light.Falloff = 1;
    return light;
}

class DeviceLight : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CreateOffscreenDevice(SIZE, SIZE, D3DFMT_X8R8G8B8, &device), D3D_OK);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetVertexShader(0x152);
        D3DMATERIAL8 material{};
        material.Diffuse = material.Ambient = D3DCOLORVALUE{1, 1, 1, 1};
        device->SetMaterial(&material);
    }
    void TearDown() override { device->Release(); }

    // Draws vertices lit by light (enabled as asked) and returns the picture.
    std::vector<uint32_t> Picture(const std::vector<Vertex>& vertices, const D3DLIGHT8& light, bool enabled = true)
    {
        EXPECT_EQ(device->SetLight(0, &light), D3D_OK);
        device->LightEnable(0, TRUE);
        if (!enabled) device->LightEnable(0, FALSE);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        EXPECT_EQ(DrawVertices(device, D3DPT_TRIANGLELIST, vertices), D3D_OK);
        return FramePixels(device);
    }

    IDirect3DDevice8* device = nullptr;
};

TEST_F(DeviceLight, SpotConeEdgeFallsBetweenInnerAndOuterRadii)
{
    // light 1.5 in front of the grid: inner radius 0.3 (9.6 pixels), outer 0.6 (19.2)
    const float distance = 1.5f;
    const float theta = 2.0f * std::atan(0.3f / distance), phi = 2.0f * std::atan(0.6f / distance);
    const std::vector<Vertex> grid = Grid(32, 0.5f);
    const std::vector<uint32_t> spot = Picture(grid, Spot(theta, phi));
    D3DLIGHT8 pointLight = Spot(theta, phi);
    pointLight.Type = D3DLIGHT_POINT;
    const std::vector<uint32_t> point = Picture(grid, pointLight);
    int inside = 0, between = 0, outside = 0;
    for (int y = 0; y < SIZE; ++y)
        for (int x = 0; x < SIZE; ++x) {
            // radius of the pixel centre in pixels; a grid cell is 2 pixels, so a pixel
            // whose cell corners all lie on one side is 1.5 cells from the edge
            const float r = std::hypot(static_cast<float>(x) - 32.0f, static_cast<float>(y) - 32.0f);
            const size_t i = static_cast<size_t>(y) * SIZE + static_cast<size_t>(x);
            const uint32_t level = spot[i] & 0xFF, full = point[i] & 0xFF;
            EXPECT_EQ(spot[i], level * 0x010101u) << x << "," << y;  // white light: grey
            if (r < 9.6f - 3.0f) {
                EXPECT_EQ(spot[i], point[i]) << x << "," << y;
                ++inside;
            } else if (r > 19.2f + 3.0f) {
                EXPECT_EQ(level, 0u) << x << "," << y;
                ++outside;
            } else if (r > 9.6f + 3.0f && r < 19.2f - 3.0f) {
                EXPECT_GT(level, 0u) << x << "," << y;
                EXPECT_LT(level, full) << x << "," << y;
                ++between;
            }
        }
    EXPECT_GT(inside, 50);
    EXPECT_GT(between, 200);
    EXPECT_GT(outside, 1000);
}

TEST_F(DeviceLight, LightsThatLightNothing)
{
    const std::vector<Vertex> grid = Grid(8, 0.5f);
    const std::vector<uint32_t> black(SIZE * SIZE, 0);
    D3DLIGHT8 away = Spot(0.5f, 1.0f);
    away.Direction = Vec3{0, 0, -1};  // the cone points away from the grid
    D3DLIGHT8 beyondRange = PointLight();
    beyondRange.Range = 1.0f;  // 100 in front of the grid
    struct Case {
        const char* name;
        D3DLIGHT8 light;
        bool enabled;
    };
    for (const Case& c : {Case{"point light switched off", PointLight(), false},
                          Case{"spot light switched off", Spot(0.5f, 1.0f), false},
                          Case{"spot pointing away", away, true}, Case{"beyond its range", beyondRange, true}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Picture(grid, c.light, c.enabled), black);
    }
    // and the same grid is lit when the point light is on
    EXPECT_NE(Picture(grid, PointLight()), black);
}

TEST_F(DeviceLight, RedPointLightLeftOfAWhiteSphereLightsItsLeftSideRed)
{
    D3DLIGHT8 red = PointLight();
    red.Diffuse = D3DCOLORVALUE{1, 0, 0, 0};
    red.Position = Vec3{-10, 0, 0.5f};
    const std::vector<uint32_t> picture = Picture(Sphere(0.8f, 0.5f, 24), red);
    const auto at = [&](int x, int y) { return picture[static_cast<size_t>(y) * SIZE + static_cast<size_t>(x)]; };
    for (int y = 24; y < 40; ++y) {
        SCOPED_TRACE(y);
        for (int x = 8; x < 22; ++x) {
            EXPECT_GT(at(x, y) >> 16, 0x40u) << x;    // lit red
            EXPECT_EQ(at(x, y) & 0xFFFF, 0u) << x;    // and only red
            EXPECT_EQ(at(SIZE - 1 - x, y), 0u) << x;  // the right side is dark
        }
    }
}

TEST_F(DeviceLight, SpotLightsThatAreRefused)
{
    struct Case {
        const char* name;
        void (*change)(D3DLIGHT8&);
    };
    const Case cases[] = {
        {"no direction",
         [](D3DLIGHT8& l) {
             l.Direction = Vec3{0, 0, 0};
         }},
        {"inner angle beyond the outer", [](D3DLIGHT8& l) { l.Theta = l.Phi + 0.1f; }},
        {"outer angle beyond pi", [](D3DLIGHT8& l) { l.Phi = 3.2f; }},
        {"negative inner angle", [](D3DLIGHT8& l) { l.Theta = -0.1f; }},
        {"falloff other than 1", [](D3DLIGHT8& l) { l.Falloff = 2.0f; }},
        {"no attenuation", [](D3DLIGHT8& l) { l.Attenuation0 = 0.0f; }},
        {"not finite", [](D3DLIGHT8& l) { l.Direction.x = std::nanf(""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        D3DLIGHT8 light = Spot(0.5f, 1.0f);
        c.change(light);
        EXPECT_EQ(device->SetLight(1, &light), D3DERR_INVALIDCALL);
    }
    const D3DLIGHT8 narrowest = Spot(0.0f, 0.0f), widest = Spot(std::numbers::pi_v<float>, std::numbers::pi_v<float>);
    EXPECT_EQ(device->SetLight(1, &narrowest), D3D_OK);
    EXPECT_EQ(device->SetLight(1, &widest), D3D_OK);
}

TEST(SpotVertexStage, FourAndEightLanesAgreeWithTheOneVertexFormula)
{
    VertexStageState state;
    Matrix4 identity{};
    identity.m[0][0] = identity.m[1][1] = identity.m[2][2] = identity.m[3][3] = 1.0f;
    state.worldView = state.projection = identity;
    NormalMatrixOf(identity, state.normalMatrix);
    state.lighting = true;
    state.numLights = 1;
    ShadeLight& light = state.lights[0];
    light.point = light.spot = true;
    light.diffuse = RgbColour{1, 1, 1};
    light.position = Vec3{0, 0, -1};
    light.range = 100;
    light.spotDirection = Vec3{0, 0, 1};
    light.cosHalfInner = std::cos(0.2f);
    light.cosHalfOuter = std::cos(0.6f);
    // vertices along x at z = 0 facing the light: inside, across and beyond the cone
    std::vector<Vertex> vertices;
    for (int i = 0; i < 24; ++i) vertices.push_back(Vertex{static_cast<float>(i) * 0.04f, 0, 0, 0, 0, -1, WHITE, 0, 0});
    const auto* bytes = reinterpret_cast<const uint8_t*>(vertices.data());
    std::vector<ShadedVertex> wide(vertices.size()), narrow(vertices.size());
    ShadeVertices(state, bytes, sizeof(Vertex), vertices.size(), wide.data());
    PipelineForceFourLanes(true);
    ShadeVertices(state, bytes, sizeof(Vertex), vertices.size(), narrow.data());
    PipelineForceFourLanes(false);
    for (size_t i = 0; i < vertices.size(); ++i) {
        SCOPED_TRACE(i);
        const Vec3 offset{-vertices[i].x, 0.0f, -1.0f};
        const float distance = std::sqrt(offset.x * offset.x + offset.z * offset.z);
        const Vec3 toLight{offset.x / distance, 0.0f, offset.z / distance};
        const float nDotL = toLight.z * -1.0f;
        const float expected = static_cast<float>(ColourChannelToByte(nDotL * SpotFactor(light, toLight)));
        EXPECT_EQ(wide[i].r, expected);
        EXPECT_EQ(narrow[i].r, expected);
        EXPECT_EQ(narrow[i].g, wide[i].g);
    }
    EXPECT_EQ(wide.front().r, 255.0f);  // on the axis
    EXPECT_EQ(wide.back().r, 0.0f);     // 0.92 off the axis: outside the cone
}

}  // namespace
