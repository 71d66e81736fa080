// The front end that culls on positions before it shades (SetUpTriangles) against
// the plain path that shades every vertex alone and sets each triangle up by
// itself: the same set-up triangles, bit for bit and in the same order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

#include "raster/ClipTriangle.h"
#include "raster/PipelineFrontEnd.h"
#include "raster/PipelineVertex.h"
#include "raster/RasterTriangle.h"
#include "tests/support/Random.h"

namespace {

// A soup of triangles for a camera at the origin looking along +z: small and
// large, in front, crossing the near plane and behind, off screen, degenerate,
// and a few with NaN or infinite corners; stride bytes per vertex.
std::vector<uint8_t> Soup(int triangles, size_t stride, uint32_t seed)
{
    // The seed fixes the whole soup, so a failing triangle index can be reproduced. The order of
    // the draws matters: adding or moving a random.Next or random.Range call changes every value
    // drawn after it.
    Random random{seed};
    // Each vertex uses its first 36 bytes, so stride must be at least 36. With a stride of 44 the
    // last 8 bytes of each vertex keep the 0xAB fill, and code that stepped by 36 instead would
    // read that as vertex data.
    std::vector<uint8_t> bytes(static_cast<size_t>(triangles) * 3 * stride, 0xAB);
    for (int t = 0; t < triangles; ++t) {
        const float kind = random.Next();
        const Vec3 centre{random.Range(-6, 6), random.Range(-5, 5),
                          kind < 0.1f ? random.Range(-3, 2) : random.Range(1, 30)};
        // The same draw picks depth and size, so the triangles centred at z -3 to 2 (kind below
        // 0.1) are also tiny. The large ones, with kind from 0.9 up, have centres at z 1 to 30 but
        // reach up to 20 units from them, so they too can cross the near plane.
        const float size = kind < 0.5f   ? random.Range(0.001f, 0.05f)
                           : kind < 0.9f ? random.Range(0.05f, 1)
                                         : random.Range(1, 20);
        const uint32_t colour = 0xFF000000u | (static_cast<uint32_t>(random.Next() * 16777215.0f));
        for (int corner = 0; corner < 3; ++corner) {
            Vec3 p{centre.x + random.Range(-size, size), centre.y + random.Range(-size, size),
                   centre.z + random.Range(-size, size)};
            // Above 0.985 this condition holds as well as the next one, so such a triangle has a
            // NaN in corner 1 and an infinity in corner 2. Between 0.97 and 0.985 it has the NaN
            // alone.
            if (kind > 0.97f && corner == 1) p.y = std::numeric_limits<float>::quiet_NaN();
            if (kind > 0.985f && corner == 2) p.x = std::numeric_limits<float>::infinity();
            // Corner 0 was stored earlier in this same loop, so its position can be read back from
            // the buffer. Corner 2 then coincides with it and the triangle has no area.
            if (kind > 0.95f && kind < 0.96f && corner == 2) {
                std::memcpy(&p, bytes.data() + (static_cast<size_t>(t) * 3) * stride, 12);  // degenerate
            }
            const Vec3 normal{random.Range(-1, 1), random.Range(-1, 1), random.Range(-1, 0.2f)};
            // one colour per triangle mostly, each corner its own sometimes
            const uint32_t diffuse = kind > 0.8f ? colour ^ (static_cast<uint32_t>(corner) * 0x00102030u) : colour;
            const float u = random.Range(-2, 2), v = random.Range(-2, 2);
            // Layout within a vertex: position at 0, normal at 12, diffuse at 24, u at 28 and v at
            // 32, which makes 36 bytes.
            uint8_t* out = bytes.data() + (static_cast<size_t>(t) * 3 + corner) * stride;
            std::memcpy(out, &p, 12);
            std::memcpy(out + 12, &normal, 12);
            std::memcpy(out + 24, &diffuse, 4);
            std::memcpy(out + 28, &u, 4);
            std::memcpy(out + 32, &v, 4);
        }
    }
    return bytes;
}

Matrix4 Identity()
{
    Matrix4 m{};
    m.m[0][0] = m.m[1][1] = m.m[2][2] = m.m[3][3] = 1.0f;
    return m;
}

// The set-up triangles as the plain path gives them: every vertex shaded alone.
void PlainFrontEnd(const FrontEndInput& in, std::vector<SetupTriangle>* triangles, std::vector<ExtraPlanes>* extras)
{
    const VertexStageState& state = *in.state;
    for (uint32_t t = 0; t < in.numTriangles; ++t) {
        const uint8_t* corner[3];
        ShadedVertex v[3];
        ScreenVertex s[3];
        uint32_t code[3];
        VertexExtras e[3];
        for (int i = 0; i < 3; ++i) {
            corner[i] = in.vertices + (static_cast<size_t>(t) * 3 + i) * in.stride;
            v[i] = ShadeVertex(state, corner[i]);
            s[i] = ToScreen(v[i], in.width, in.height);
            e[i] = ShadeVertexExtras(state, corner[i]);
            // One word per corner holds the clip plane bits plus two flags of its own. The screen
            // flag is kept apart from the finite flag because a vertex can be finite in clip space
            // and still have no finite screen position after the projection.
            code[i] = ClipCode(v[i]) | (VertexFinite(v[i]) ? 0u : CLIP_NOT_FINITE) |
                      (std::isfinite(s[i].x) && std::isfinite(s[i].y) ? 0u : CLIP_SCREEN_BAD);
        }
        const uint32_t any = code[0] | code[1] | code[2];
        // One non-finite corner drops the whole triangle. A bit set in all three codes means that
        // no corner passes that test, so nothing of the triangle is left to draw.
        if ((any & CLIP_NOT_FINITE) || (code[0] & code[1] & code[2])) continue;
        // With the screen flag masked out, zero means that no corner is outside a clip plane, so
        // the triangle goes to set-up whole.
        if ((any & ~CLIP_SCREEN_BAD) == 0) {
            if (any & CLIP_SCREEN_BAD) continue;
            SetupTriangle setup;
            if (!SetupScreenTriangle(s[0], s[1], s[2], in.filter, in.width, in.height, &setup)) continue;
            triangles->push_back(setup);
            // Extras are pushed only after their triangle was accepted, so extras[i] belongs to
            // triangles[i].
            if (in.extras) extras->push_back(SetupExtraPlanes(setup, s, e));
            continue;
        }
        // The winding is taken from the clip space corners, before clipping, because a corner that
        // needs clipping may have no usable screen position. Zero means no area to draw under any
        // filter.
        const int winding = ClipSpaceWinding(v[0], v[1], v[2]);
        if (winding == 0 || (in.filter == WindingFilter::ClockwiseOnly && winding < 0) ||
            (in.filter == WindingFilter::CounterClockwiseOnly && winding > 0))
            continue;
        // The extra colour has to be cut at the same points as the triangle. It travels through a
        // second clip in the slots of a ShadedVertex, its a value coming back out of u.
        ShadedVertex polygon[CLIP_MAX_VERTICES], carried[3], carriedPolygon[CLIP_MAX_VERTICES];
        const int count = ClipTriangle(v, polygon);
        for (int i = 0; i < 3; ++i)
            carried[i] = ShadedVertex{v[i].x, v[i].y, v[i].z, v[i].w, e[i].r, e[i].g, e[i].b, e[i].a, 0};
        // The positions are the same as in the first clip, so the cuts and the vertex order match
        // and one index serves both polygons. The count from the first call is used for both.
        ClipTriangle(carried, carriedPolygon);
        // The polygon is cut into a fan around vertex 0: a count of 5 gives (0,1,2), (0,2,3) and
        // (0,3,4). A count below 3 gives no pieces.
        for (int i = 1; i + 1 < count; ++i) {
            const int k[3] = {0, i, i + 1};
            ScreenVertex piece[3];
            VertexExtras pieceExtras[3];
            for (int j = 0; j < 3; ++j) {
                piece[j] = ToScreen(polygon[k[j]], in.width, in.height);
                const ShadedVertex& c = carriedPolygon[k[j]];
                pieceExtras[j] = VertexExtras{c.r, c.g, c.b, c.u};
            }
            SetupTriangle setup;
            // Each piece must keep the winding of the whole triangle, even when the caller's
            // filter is Any. A sliver that turns the other way once on the screen is refused here.
            if (!SetupScreenTriangle(piece[0], piece[1], piece[2],
                                     winding > 0 ? WindingFilter::ClockwiseOnly : WindingFilter::CounterClockwiseOnly,
                                     in.width, in.height, &setup))
                continue;
            triangles->push_back(setup);
            if (in.extras) extras->push_back(SetupExtraPlanes(setup, piece, pieceExtras));
        }
    }
}

// Every field the raster reads: all of them but the draw's index, which the device sets.
::testing::AssertionResult SameSetup(const SetupTriangle& a, const SetupTriangle& b)
{
    // The byte compare stops just before the fragment field, and outerEdges is compared by itself.
    // Being bitwise, it tells 0 from -0, which a float comparison would not.
    const bool same = std::memcmp(&a, &b, offsetof(SetupTriangle, fragment)) == 0 && a.outerEdges == b.outerEdges;
    if (same) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "box " << a.minX << "," << a.minY << " " << a.maxX << "," << a.maxY
                                         << " vs " << b.minX << "," << b.minY << " " << b.maxX << "," << b.maxY
                                         << ", z " << a.origin[0] << " vs " << b.origin[0];
}

VertexStageState Lit(bool normalize, bool specular)
{
    VertexStageState s;
    s.lighting = true;
    s.normalizeNormals = normalize;
    s.emissive = {0.05f, 0.0f, 0.1f};
    s.materialAmbient = {0.4f, 0.5f, 0.6f};
    s.globalAmbient = {0.2f, 0.2f, 0.2f};
    ShadeLight point;
    point.point = true;
    point.diffuse = {1.0f, 0.9f, 0.8f};
    point.ambient = {0.1f, 0.1f, 0.1f};
    point.specular = {1.0f, 1.0f, 1.0f};
    point.position = {2.0f, 3.0f, 4.0f};
    point.range = 25.0f;
    point.attenuation0 = 0.5f;
    // The light is copied into the array, so point can be changed and added again below. The
    // second light keeps the colours, the range and attenuation0 of the first.
    s.lights[s.numLights++] = point;
    if (normalize) {
        point.position = {-3.0f, 1.0f, 9.0f};
        point.attenuation1 = 0.1f;
        point.attenuation2 = 0.01f;
        s.lights[s.numLights++] = point;
        ShadeLight directional;
        directional.diffuse = {0.3f, 0.6f, 0.9f};
        // Already of unit length: 0.36 + 0.64 = 1.
        directional.toLight = {0.0f, 0.6f, -0.8f};
        directional.specular = {0.5f, 0.5f, 0.5f};
        s.lights[s.numLights++] = directional;
    }
    s.specular = specular;
    s.materialSpecular = {0.9f, 0.8f, 0.7f};
    s.power = 12.0f;
    return s;
}

TEST(FrontEnd, CullingBeforeShadingGivesThePlainPathsTriangles)
{
    struct Case {
        const char* what;
        VertexStageState state;
        bool extras;
        int width, height;
        size_t stride;
    };
    VertexStageState unlit;
    unlit.lighting = false;
    const Case cases[] = {
        {"unlit", unlit, false, 584, 561, 36},
        {"one point light, constant attenuation", Lit(false, false), false, 584, 561, 36},
        {"three lights, normalised, a wider stride", Lit(true, false), false, 64, 48, 44},
        {"specular on the extended path", Lit(true, true), true, 320, 200, 36},
    };
    const WindingFilter filters[] = {WindingFilter::Any, WindingFilter::ClockwiseOnly,
                                     WindingFilter::CounterClockwiseOnly};
    for (const bool fourLanes : {false, true})
        for (const Case& c : cases) {
            PipelineForceFourLanes(fourLanes);
            // A copy, since the cases are const and the matrices below depend on the width and
            // height of the case.
            VertexStageState state = c.state;
            const Vec3 eye{0, 0, -1}, at{0, 0, 10}, up{0, 1, 0};
            Matrix4 world = Identity(), view;
            // The eye is at z = -1 and the near distance is 0.5, so the near plane lies at world z
            // = -0.5, inside the range of the nearest soup centres.
            BuildLookAtView(&view, &eye, &at, &up);
            MultiplyMatrices(&state.worldView, &world, &view);
            BuildPerspectiveProjection(&state.projection, 0.8f, static_cast<float>(c.width) / c.height, 0.5f, 40.0f);
            NormalMatrixOf(state.worldView, state.normalMatrix);
            // 7, 8 and 9 lie on both sides of a multiple of four and of eight, so full and partly
            // filled groups of lanes both occur.
            for (const int count : {1, 7, 8, 9, 4000}) {
                // Built outside the filter loop, so the three filters see the same triangles.
                const std::vector<uint8_t> soup = Soup(count, c.stride, 17u + static_cast<uint32_t>(count));
                for (const WindingFilter filter : filters) {
                    SCOPED_TRACE(::testing::Message()
                                 << c.what << ", " << count << " triangles, filter " << static_cast<int>(filter));
                    FrontEndInput in;
                    in.state = &state;
                    in.vertices = soup.data();
                    in.stride = c.stride;
                    in.numTriangles = static_cast<uint32_t>(count);
                    in.filter = filter;
                    in.width = c.width;
                    in.height = c.height;
                    in.extras = c.extras;
                    std::vector<SetupTriangle> expected;
                    std::vector<ExtraPlanes> expectedExtras;
                    PlainFrontEnd(in, &expected, &expectedExtras);
                    // in two ranges appended to one list, with scratch from an earlier, larger run
                    static FrontEndScratch scratch;
                    SetupList list;
                    FrontEndInput first = in, second = in;
                    // A count of 1 makes the first range empty, 7 splits into 2 and 5, and 4000
                    // into 1333 and 2667. The second range therefore seldom starts on a multiple
                    // of four.
                    first.numTriangles = static_cast<uint32_t>(count) / 3;
                    second.vertices += static_cast<size_t>(first.numTriangles) * 3 * c.stride;
                    second.numTriangles -= first.numTriangles;
                    SetUpTriangles(first, &scratch, &list);
                    SetUpTriangles(second, &scratch, &list);
                    // The counts must agree before the loop, which indexes the list up to the
                    // expected size.
                    ASSERT_EQ(list.count, expected.size());
                    for (size_t i = 0; i < expected.size(); ++i) {
                        ASSERT_TRUE(SameSetup(list.triangles[i], expected[i])) << "triangle " << i;
                        if (c.extras) {
                            ASSERT_EQ(std::memcmp(&list.extras[i], &expectedExtras[i], sizeof(ExtraPlanes)), 0) << i;
                        }
                    }
                    if (count == 4000) {
                        // the soup holds every kind: kept, dropped and clipped
                        EXPECT_GT(expected.size(), 400u);
                        // The bounds are a tenth and nine tenths of 4000 and are checked for each
                        // filter. The size counts set-up pieces, so one clipped triangle may add
                        // several.
                        EXPECT_LT(expected.size(), 3600u);
                    }
                }
            }
        }
    // The lane choice outlives the test body, so it is put back for the tests that run later in
    // the same process.
    PipelineForceFourLanes(false);
}

}  // namespace
