// The pipeline stages on their own: vertex shading and lighting, clipping, setup.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "raster/ClipTriangle.h"
#include "raster/PipelineVertex.h"
#include "raster/RasterTriangle.h"

namespace {

// Feeds small hand-worked inputs to one stage at a time: raw vertex bytes to shading, clip-space
// triangles to clipping, screen triangles to setup, and single values to the colour, depth and
// texel functions. Matrices follow the row-vector convention, with translation in row 3, and start
// as identity, so object, world and eye space coincide and a case can be checked on paper. Each
// test builds its own state, so their order does not matter. Results are compared exactly, floats
// included, so a change in rounding shows up as a failure.
Matrix4 Identity()
{
    Matrix4 m{};
    m.m[0][0] = m.m[1][1] = m.m[2][2] = m.m[3][3] = 1.0f;
    return m;
}

// The 36-byte vertex of format 0x152.
std::array<uint8_t, 36> VertexBytes(Vec3 position, Vec3 normal, uint32_t diffuse, float u = 0, float v = 0)
{
    // Position at 0, normal at 12, diffuse at 24, u at 28, v at 32. Copying 12 bytes of a Vec3
    // relies on it being three packed floats.
    std::array<uint8_t, 36> bytes{};
    std::memcpy(bytes.data(), &position, 12);
    std::memcpy(bytes.data() + 12, &normal, 12);
    std::memcpy(bytes.data() + 24, &diffuse, 4);
    std::memcpy(bytes.data() + 28, &u, 4);
    std::memcpy(bytes.data() + 32, &v, 4);
    return bytes;
}

VertexStageState LitState()
{
    VertexStageState s;
    s.worldView = Identity();
    s.projection = Identity();
    // The normal matrix is derived from worldView and does not follow it: a test that changes
    // worldView has to call NormalMatrixOf again.
    NormalMatrixOf(s.worldView, s.normalMatrix);
    s.lighting = true;
    return s;
}

ShadeLight PointLight(Vec3 position, float range, float a0, float a1, float a2)
{
    ShadeLight light;
    light.point = true;
    light.diffuse = RgbColour{1, 1, 1};
    light.position = position;
    light.range = range;
    light.attenuation0 = a0;
    light.attenuation1 = a1;
    light.attenuation2 = a2;
    return light;
}

struct LitCase {
    const char* name;
    Vec3 position, normal;
    uint32_t diffuse;
    ShadeLight light;
    RgbColour emissive, materialAmbient, globalAmbient;
    float expectedR, expectedG, expectedB;
};

TEST(VertexStage, LightingTable)
{
    ShadeLight directional;
    directional.diffuse = RgbColour{1.0f, 0.5f, 0.25f};
    // Points from the surface towards the light, so a normal of (0, 0, -1) faces it fully, with
    // N.L = 1, wherever the vertex is.
    directional.toLight = Vec3{0, 0, -1};
    ShadeLight withAmbient = PointLight({0, 0, 0}, 10, 1, 0, 0);
    withAmbient.ambient = RgbColour{0.5f, 0.5f, 0.5f};
    // Expected values are channels from 0 to 255 after rounding: 255 / 1.75 = 145.7 gives 146, and
    // 128 * 0.7071 = 90.5 gives 91. In the ambient case the normal faces away, so no diffuse light
    // is added: red is 0.2 + 1.0 * (0.1 + 0.5) = 0.8, or 204; green is 0.4 * 0.6 = 0.24, or 61;
    // blue passes 1 and clamps to 255.
    const LitCase cases[] = {
        // N.L = 1, attenuation 1 / (1 + 0.1 * 5 + 0.01 * 25) = 1 / 1.75
        {"point, attenuated",
         {0, 0, 5},
         {0, 0, -1},
         0xFFFFFFFF,
         PointLight({0, 0, 0}, 10, 1, 0.1f, 0.01f),
         {},
         {},
         {},
         146,
         146,
         146},
        // light at 45 degrees: N.L = 0.7071
        {"point, oblique",
         {0, 0, 5},
         {0, 0, -1},
         0xFF808080,
         PointLight({5, 0, 0}, 10, 1, 0, 0),
         {},
         {},
         {},
         91,
         91,
         91},
        // distance 5 > range 4: no light at all, ambient of the light included
        {"beyond the range", {0, 0, 5}, {0, 0, -1}, 0xFFFFFFFF, PointLight({0, 0, 0}, 4, 1, 0, 0), {}, {}, {}, 0, 0, 0},
        {"exactly at the range",
         {0, 0, 5},
         {0, 0, -1},
         0xFFFFFFFF,
         PointLight({0, 0, 0}, 5, 1, 0, 0),
         {},
         {},
         {},
         255,
         255,
         255},
        // facing away: N.L clamped at 0
        {"facing away", {0, 0, 5}, {0, 0, 1}, 0xFFFFFFFF, PointLight({0, 0, 0}, 10, 1, 0, 0), {}, {}, {}, 0, 0, 0},
        // normals are not renormalised: half length gives half the light
        {"short normal",
         {0, 0, 5},
         {0, 0, -0.5f},
         0xFFFFFFFF,
         PointLight({0, 0, 0}, 10, 1, 0, 0),
         {},
         {},
         {},
         128,
         128,
         128},
        // the vertex colour is the diffuse material, times the light's colour
        {"directional, coloured", {3, 4, 5}, {0, 0, -1}, 0xFF804020, directional, {}, {}, {}, 128, 32, 8},
        // emissive + material ambient * (global ambient + light ambient), clamped at 1
        {"ambient and emissive",
         {0, 0, 5},
         {0, 0, 1},
         0xFFFFFFFF,
         withAmbient,
         {0.2f, 0.0f, 0.9f},
         {1.0f, 0.4f, 1.0f},
         {0.1f, 0.1f, 0.1f},
         204,
         61,
         255},
        {"over-bright clamps",
         {0, 0, 1},
         {0, 0, -4},
         0xFFFFFFFF,
         PointLight({0, 0, 0}, 10, 1, 0, 0),
         {},
         {},
         {},
         255,
         255,
         255},
    };
    for (const LitCase& c : cases) {
        SCOPED_TRACE(c.name);
        VertexStageState s = LitState();
        s.lights[0] = c.light;
        s.numLights = 1;
        s.emissive = c.emissive;
        s.materialAmbient = c.materialAmbient;
        s.globalAmbient = c.globalAmbient;
        const auto bytes = VertexBytes(c.position, c.normal, c.diffuse);
        const ShadedVertex v = ShadeVertex(s, bytes.data());
        EXPECT_EQ(v.r, c.expectedR);
        EXPECT_EQ(v.g, c.expectedG);
        EXPECT_EQ(v.b, c.expectedB);
    }
}

// A batch of vertices of one colour, of mixed colours, near and far from lights
// with and without distance terms shades each vertex as it does alone.
TEST(VertexStage, BatchesShadeEachVertexAsAlone)
{
    struct Case {
        const char* name;
        bool mixedColours;
        ShadeLight light;
    };
    for (const Case& c : {Case{"one colour, constant attenuation", false, PointLight({0, 0, 0}, 9, 2, 0, 0)},
                          Case{"mixed colours, constant attenuation", true, PointLight({0, 0, 0}, 9, 2, 0, 0)},
                          Case{"one colour, distance terms", false, PointLight({0, 0, 0}, 9, 0, 0.3f, 0.02f)},
                          Case{"mixed colours, distance terms", true, PointLight({1, 0, 0}, 9, 1, 0.1f, 0)}}) {
        SCOPED_TRACE(c.name);
        VertexStageState s = LitState();
        s.lights[0] = c.light;
        s.numLights = 1;
        std::vector<uint8_t> data;
        // Eleven is a multiple of neither four nor eight, so a batch worked in groups of either
        // size has vertices left over.
        for (int i = 0; i < 11; ++i) {
            // distances 1 to 11 from the origin: the last ones are beyond the range
            const uint32_t colour =
                c.mixedColours ? 0xFF000000u | (0x1F3A57u * static_cast<uint32_t>(i + 1)) : 0xFFC08040u;
            const auto bytes = VertexBytes({0, 0, static_cast<float>(i + 1)}, {0, 0.6f, -0.8f}, colour);
            data.insert(data.end(), bytes.begin(), bytes.end());
        }
        std::vector<ShadedVertex> batch(11);
        ShadeVertices(s, data.data(), 36, 11, batch.data());
        for (int i = 0; i < 11; ++i) {
            SCOPED_TRACE(i);
            const ShadedVertex alone = ShadeVertex(s, data.data() + i * 36);
            // Compares bits, not values: 0.0 and -0.0 would count as different, and a difference
            // in the last place is enough to fail.
            EXPECT_EQ(std::memcmp(&alone, &batch[i], sizeof alone), 0);
            // At i = 8 the distance from the origin is 9, exactly at the range and still lit, so
            // only i = 9 and 10 are dark in all four cases.
            if (i >= 9) {
                EXPECT_EQ(batch[i].r + batch[i].g + batch[i].b, 0.0f);  // beyond the range
            }
        }
        // Without a lit vertex, a batch and a single call that both gave black would pass.
        EXPECT_GT(batch[0].r + batch[0].g + batch[0].b, 0.0f);
    }
    // a0 alone: the light is divided by it at every distance in range
    VertexStageState s = LitState();
    s.lights[0] = PointLight({0, 0, 0}, 10, 2, 0, 0);
    s.numLights = 1;
    const auto bytes = VertexBytes({0, 0, 5}, {0, 0, -1}, 0xFFFFFFFF);
    EXPECT_EQ(ShadeVertex(s, bytes.data()).r, 128.0f);  // round(255 / 2)
}

TEST(VertexStage, NormalsGoThroughTheInverseTransposeOfWorldView)
{
    VertexStageState s = LitState();
    // world scales x by 4: a normal (1, 0, 0) shrinks to (0.25, 0, 0) and is not renormalised
    s.worldView.m[0][0] = 4.0f;
    // The inverse transpose of a scale by 4 is a scale by 0.25, so N.L becomes 0.25 and the
    // channel 63.75, which rounds to 64.
    NormalMatrixOf(s.worldView, s.normalMatrix);
    ShadeLight light;
    light.diffuse = RgbColour{1, 1, 1};
    light.toLight = Vec3{1, 0, 0};
    s.lights[0] = light;
    s.numLights = 1;
    const auto bytes = VertexBytes({0, 0, 0}, {1, 0, 0}, 0xFFFFFFFF);
    EXPECT_EQ(ShadeVertex(s, bytes.data()).r, 64.0f);  // 0.25 * 255 rounded
    s.normalizeNormals = true;
    EXPECT_EQ(ShadeVertex(s, bytes.data()).r, 255.0f);
    // a singular world gives zero normals rather than NaN
    s.worldView.m[0][0] = 0.0f;
    NormalMatrixOf(s.worldView, s.normalMatrix);
    // Normalising is switched off again so that the zero normal itself reaches the lighting: N.L
    // is 0 and the result black.
    s.normalizeNormals = false;
    EXPECT_EQ(ShadeVertex(s, bytes.data()).r, 0.0f);
}

TEST(VertexStage, LightingOffKeepsColourAndTransformsPosition)
{
    // No normal matrix or light is set: this test counts on lighting being off in a new state,
    // where the normal plays no part.
    VertexStageState s;
    s.worldView = Identity();
    s.worldView.m[3][0] = 2.0f;  // translate x by 2
    s.projection = Identity();
    s.projection.m[2][3] = 1.0f;  // w = z
    s.projection.m[3][3] = 0.0f;
    const auto bytes = VertexBytes({1, 2, 3}, {0, 0, 1}, 0xFF123456, 0.25f, 0.75f);
    const ShadedVertex v = ShadeVertex(s, bytes.data());
    // The result stays in clip space, not divided by w: x is 1 + 2 = 3 and w is 3, where a divided
    // x would be 1.
    EXPECT_EQ(v.x, 3.0f);
    EXPECT_EQ(v.y, 2.0f);
    EXPECT_EQ(v.z, 3.0f);
    EXPECT_EQ(v.w, 3.0f);
    EXPECT_EQ(v.r, 0x12);
    EXPECT_EQ(v.g, 0x34);
    EXPECT_EQ(v.b, 0x56);
    EXPECT_EQ(v.u, 0.25f);
    EXPECT_EQ(v.v, 0.75f);
}

TEST(VertexStage, ColourRounding)
{
    // Input is clamped to 0..1, scaled by 255 and rounded: 0.5 gives 127.5 and so 128, while 0.4 /
    // 255 gives 0.4 and so 0. NaN needs a defined result, because converting it to an integer is
    // undefined in C++.
    const struct {
        float in;
        uint8_t out;
    } cases[] = {{0.0f, 0},   {1.0f, 255},        {-3.0f, 0},         {7.0f, 255},
                 {0.5f, 128}, {1.0f / 255.0f, 1}, {0.4f / 255.0f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const auto& c : cases) EXPECT_EQ(ColourChannelToByte(c.in), c.out) << c.in;
}

// Red is the one attribute a test can set; it stands for all of them when interpolation is
// checked.
ShadedVertex Clip(float x, float y, float z, float w, float r = 0) { return ShadedVertex{x, y, z, w, r, 0, 0, 0, 0}; }

TEST(ClipStage, Codes)
{
    // One bit per plane: 1 for x < -w, 2 for x > w, 4 for y < -w, 8 for y > w, 16 for z < 0, 32
    // for z > w. A NaN x lies inside neither x plane, so it sets both bits, 1 + 2 = 3.
    EXPECT_EQ(ClipCode(Clip(0, 0, 0.5f, 1)), 0u);
    EXPECT_EQ(ClipCode(Clip(-1, 1, 0, 1)), 0u);  // on the planes is inside
    EXPECT_EQ(ClipCode(Clip(-2, 0, 0.5f, 1)), 1u);
    EXPECT_EQ(ClipCode(Clip(2, 0, 0.5f, 1)), 2u);
    EXPECT_EQ(ClipCode(Clip(0, -2, 0.5f, 1)), 4u);
    EXPECT_EQ(ClipCode(Clip(0, 2, 0.5f, 1)), 8u);
    EXPECT_EQ(ClipCode(Clip(0, 0, -0.1f, 1)), 16u);
    EXPECT_EQ(ClipCode(Clip(0, 0, 1.1f, 1)), 32u);
    EXPECT_EQ(ClipCode(Clip(std::numeric_limits<float>::quiet_NaN(), 0, 0.5f, 1)), 3u);
}

TEST(ClipStage, NearPlaneCutInterpolatesAttributes)
{
    // one vertex behind z = 0: the two cut points carry colour interpolated in clip space
    const ShadedVertex in[3] = {Clip(0, 0, -1, 1, 0), Clip(0.5f, 0, 1, 1, 200), Clip(0, 0.5f, 1, 1, 100)};
    // Each of the six planes can add one vertex to a convex polygon, so a triangle may grow to
    // nine.
    ShadedVertex out[CLIP_MAX_VERTICES];
    // Both cut edges run between z = -1 and z = 1, so each is cut halfway. The output keeps the
    // input order: cut on edge 0-1, vertex 1, vertex 2, cut on edge 2-0, whose red is halfway from
    // 100 to 0.
    ASSERT_EQ(ClipTriangle(in, out), 4);
    EXPECT_EQ(out[0].x, 0.25f);  // halfway from vertex 0 to 1
    EXPECT_EQ(out[0].z, 0.0f);
    EXPECT_EQ(out[0].r, 100.0f);
    EXPECT_EQ(out[1].r, 200.0f);
    EXPECT_EQ(out[2].r, 100.0f);
    EXPECT_EQ(out[3].y, 0.25f);
    EXPECT_EQ(out[3].r, 50.0f);
}

TEST(ClipStage, RejectsWhatCannotBeDrawn)
{
    ShadedVertex out[CLIP_MAX_VERTICES];
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The plane comparisons alone do not reject the last two cases: with w infinite every finite
    // coordinate is within -w..w, and with all coordinates 0 the vertex lies on every plane, which
    // counts as inside. Clipping has to drop them for other reasons.
    const ShadedVertex cases[][3] = {
        {Clip(2, 0, 0.5f, 1), Clip(3, 0, 0.5f, 1), Clip(2, 1, 0.5f, 1)},           // wholly outside x <= w
        {Clip(0, 0, 0.5f, -1), Clip(0.5f, 0, 0.5f, -1), Clip(0, 0.5f, 0.5f, -1)},  // behind the eye
        {Clip(nan, 0, 0.5f, 1), Clip(0.5f, 0, 0.5f, 1), Clip(0, 0.5f, 0.5f, 1)},
        {Clip(0, 0, 0.5f, inf), Clip(0.5f, 0, 0.5f, 1), Clip(0, 0.5f, 0.5f, 1)},
        {Clip(0, 0, 0, 0), Clip(0, 0, 0, 0), Clip(0, 0, 0, 0)},  // w = 0 point
    };
    for (const auto& triangle : cases) EXPECT_EQ(ClipTriangle(triangle, out), 0);
}

TEST(ClipStage, HugeCoordinatesGiveFiniteVerticesOnThePlanes)
{
    // The product of two such coordinates, 1e60, is beyond the range of a float, so a careless
    // intermediate would turn into infinity or NaN.
    const ShadedVertex in[3] = {Clip(-1e30f, -1e30f, 0.5f, 1), Clip(1e30f, -1e30f, 0.5f, 1),
                                Clip(1e30f, 1e30f, 0.5f, 1)};
    ShadedVertex out[CLIP_MAX_VERTICES];
    const int count = ClipTriangle(in, out);
    ASSERT_GE(count, 3);
    for (int i = 0; i < count; ++i) {
        EXPECT_TRUE(VertexFinite(out[i]));
        // Exact: a cut point that rounding left just outside a plane would fail here.
        EXPECT_EQ(ClipCode(out[i]), 0u);
    }
}

TEST(SetupStage, WindingFilterAndPixelBounds)
{
    // Depth 0.5, q = 1 and no colour or texture, since only the position decides winding and
    // bounds.
    auto s = [](float x, float y) { return ScreenVertex{x, y, 0.5f, 1, 0, 0, 0, 0, 0}; };
    SetupTriangle t;
    // (2, 2) (10, 2) (2, 10) is clockwise on screen
    EXPECT_TRUE(SetupScreenTriangle(s(2, 2), s(10, 2), s(2, 10), WindingFilter::ClockwiseOnly, 32, 32, &t));
    EXPECT_FALSE(SetupScreenTriangle(s(2, 2), s(10, 2), s(2, 10), WindingFilter::CounterClockwiseOnly, 32, 32, &t));
    // Swapping the last two corners reverses the winding. The bounds checked next come from this
    // call.
    EXPECT_TRUE(SetupScreenTriangle(s(2, 2), s(2, 10), s(10, 2), WindingFilter::CounterClockwiseOnly, 32, 32, &t));
    EXPECT_EQ(t.minX, 2);
    EXPECT_EQ(t.maxX, 10);
    EXPECT_EQ(t.minY, 2);
    EXPECT_EQ(t.maxY, 10);
    // bounds are clamped to the target
    EXPECT_TRUE(SetupScreenTriangle(s(-5, -5), s(40, -5), s(-5, 40), WindingFilter::Any, 32, 32, &t));
    EXPECT_EQ(t.minX, 0);
    // The maximum is inclusive: a target 32 wide ends at pixel 31, although the triangle reaches x
    // = 40.
    EXPECT_EQ(t.maxX, 32 - 1);
    // degenerate and non-finite triangles are dropped
    EXPECT_FALSE(SetupScreenTriangle(s(2, 2), s(6, 6), s(10, 10), WindingFilter::Any, 32, 32, &t));
    // NaN compares unequal to everything, so a check for zero area alone would let this triangle
    // through.
    EXPECT_FALSE(SetupScreenTriangle(s(2, 2), s(std::numeric_limits<float>::quiet_NaN(), 2), s(2, 10),
                                     WindingFilter::Any, 32, 32, &t));
}

TEST(SetupStage, ClipSpaceWindingMatchesTheScreen)
{
    // with w = 1 the screen winding; with all w negated (the same points) the same winding
    const ShadedVertex a = Clip(-0.5f, 0.5f, 0.5f, 1), b = Clip(0.5f, 0.5f, 0.5f, 1), c = Clip(-0.5f, -0.5f, 0.5f, 1);
    // Clip y points up and screen y down. With y up, the cross product of a to b, (1, 0), and a to
    // c, (0, -1), is -1; that is clockwise on screen and is reported as 1.
    EXPECT_EQ(ClipSpaceWinding(a, b, c), 1);  // top-left, top-right, bottom-left: clockwise on screen
    EXPECT_EQ(ClipSpaceWinding(a, c, b), -1);
    // A repeated corner leaves no area, so there is no winding to report.
    EXPECT_EQ(ClipSpaceWinding(a, a, b), 0);
}

TEST(FragmentStage, ModulateRoundsToNearest)
{
    // Covers all 65536 pairs. The nearest value is never in doubt: 255 is odd, so t * c / 255
    // cannot fall exactly halfway between two integers.
    for (uint32_t t = 0; t < 256; ++t)
        for (uint32_t c = 0; c < 256; ++c)
            ASSERT_EQ(Modulate(t, c), static_cast<uint32_t>(std::lround(t * c / 255.0))) << t << " " << c;
}

TEST(FragmentStage, DepthQuantisation)
{
    // Depth is clamped to 0..1 and scaled to 16 bits with rounding: 0.5 * 65535 = 32767.5 gives
    // 32768. NaN maps to 0, the same as the smallest depth.
    EXPECT_EQ(QuantiseDepth(0.0f), 0);
    EXPECT_EQ(QuantiseDepth(1.0f), 65535);
    EXPECT_EQ(QuantiseDepth(-0.5f), 0);
    EXPECT_EQ(QuantiseDepth(2.0f), 65535);
    EXPECT_EQ(QuantiseDepth(0.5f), 32768);
    EXPECT_EQ(QuantiseDepth(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(FragmentStage, SampleWrap)
{
    // Each value is row * 10 + column, so a wrong result names the texel that was read. Neither 3
    // nor a negative coordinate would come out right by masking bits of a truncated index.
    const uint32_t texels[6] = {0, 1, 2, 10, 11, 12};  // 3 x 2
    FragmentState state;
    state.texels = texels;
    state.textureWidth = 3;
    state.textureHeight = 2;
    // Only the fraction above the floor counts, scaled by the size and truncated: u = -1.5 wraps
    // to 0.5, and 0.5 * 3 = 1.5 is column 1; v = -0.25 wraps to 0.75, and 0.75 * 2 = 1.5 is row 1,
    // hence 11. Floats near 1e20 have no fraction, so that case gives column 0. NaN and infinity
    // also give column 0, while v still chooses the row, hence 10.
    const struct {
        float u, v;
        uint32_t expected;
    } cases[] = {{0.0f, 0.0f, 0},
                 {0.34f, 0.0f, 1},
                 {0.99f, 0.6f, 12},
                 {1.0f, 1.0f, 0},
                 {-0.01f, 0.0f, 2},
                 {-1.5f, -0.25f, 11},
                 {3.7f, 2.5f, 12},
                 {std::numeric_limits<float>::quiet_NaN(), 0.0f, 0},
                 {std::numeric_limits<float>::infinity(), 0.6f, 10},
                 {1e20f, 0.0f, 0}};
    for (const auto& c : cases) EXPECT_EQ(SampleWrap(state, c.u, c.v), c.expected) << c.u << " " << c.v;
}

}  // namespace
