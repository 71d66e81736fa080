// The raster's loops against each other: a box of a few pixels tested pixel by
// pixel, rows solved from the edges (eight or four lanes, or single pixels), whole
// or cut into tiles; for every fragment state they apply to, the same pixels and
// depths bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "raster/PipelineVertex.h"
#include "raster/RasterTriangle.h"
#include "tests/support/Random.h"

namespace {

struct Target {
    int width, height, bitsPerPixel;
    std::vector<uint8_t> colour;
    std::vector<uint16_t> depth;
    RasterTarget View()
    {
        RasterTarget target;
        target.colour = colour.data();
        target.pitch = static_cast<size_t>(width) * (bitsPerPixel / 8);
        target.bitsPerPixel = bitsPerPixel;
        target.depth = depth.data();
        target.width = width;
        target.height = height;
        return target;
    }
};

// A target with a pattern in colour and a spread of depths, so that tests pass and fail.
Target MakeTarget(int width, int height, int bitsPerPixel, uint32_t seed)
{
    Target target{width, height, bitsPerPixel, {}, {}};
    Random random{seed};
    target.colour.resize(static_cast<size_t>(width) * height * (bitsPerPixel / 8));
    for (uint8_t& byte : target.colour) byte = static_cast<uint8_t>(random.Next() * 256);
    target.depth.resize(static_cast<size_t>(width) * height);
    for (uint16_t& depth : target.depth) depth = static_cast<uint16_t>(random.Range(0.3f, 1.0f) * 65535);
    return target;
}

ScreenVertex Corner(Random& random, float cx, float cy, float size)
{
    const float q = random.Range(0.2f, 2.0f);
    return ScreenVertex{cx + random.Range(-size, size), cy + random.Range(-size, size),
                        random.Range(0.2f, 0.9f),       q,
                        random.Range(0, 255) * q,       random.Range(0, 255) * q,
                        random.Range(0, 255) * q,       random.Range(-3, 3) * q,
                        random.Range(-3, 3) * q};
}

TEST(RasterLoops, TinyRowsLanesAndTilesDrawTheSamePixels)
{
    std::vector<uint32_t> texels(16 * 8), oddTexels(5 * 3);
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = 0xFF000000u | static_cast<uint32_t>(i * 0x01030507u);
    for (size_t i = 0; i < oddTexels.size(); ++i) oddTexels[i] = 0xFF102030u + static_cast<uint32_t>(i * 0x0A0B0C);
    struct Case {
        const char* what;
        int bitsPerPixel;
        bool depthTest, depthWrite;
        DepthFunc func;
        const uint32_t* texels;
        uint32_t textureWidth, textureHeight;
    };
    const Case cases[] = {
        {"untextured, less-or-equal", 32, true, true, DepthFunc::LessEqual, nullptr, 0, 0},
        {"textured, less-or-equal", 32, true, true, DepthFunc::LessEqual, texels.data(), 16, 8},
        {"no depth test", 32, false, false, DepthFunc::LessEqual, texels.data(), 16, 8},
        {"depth test without writes", 32, true, false, DepthFunc::LessEqual, nullptr, 0, 0},
        {"greater", 32, true, true, DepthFunc::Greater, nullptr, 0, 0},
        {"texture of odd size", 32, true, true, DepthFunc::LessEqual, oddTexels.data(), 5, 3},
        {"16-bit target", 16, true, true, DepthFunc::LessEqual, texels.data(), 16, 8},
    };
    const int width = 75, height = 70;  // tiles of 32, the last ones partial
    for (const bool fourLanes : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.what << (fourLanes ? ", four lanes" : ""));
            PipelineForceFourLanes(fourLanes);
            FragmentState state;
            state.texels = c.texels;
            state.textureWidth = c.textureWidth;
            state.textureHeight = c.textureHeight;
            state.depthTest = c.depthTest;
            state.depthWrite = c.depthWrite;
            state.depthFunc = c.func;
            Random random{7};
            // the same triangles drawn four ways into four copies of one target
            Target targets[4] = {
                MakeTarget(width, height, c.bitsPerPixel, 3), MakeTarget(width, height, c.bitsPerPixel, 3),
                MakeTarget(width, height, c.bitsPerPixel, 3), MakeTarget(width, height, c.bitsPerPixel, 3)};
            const RasterKernel kernel = ChooseRasterKernel(state, targets[0].View());
            int drawn = 0;
            for (int n = 0; n < 600; ++n) {
                // sub-pixel to larger than the target, some long and thin
                const float kind = random.Next();
                const float size = kind < 0.4f   ? random.Range(0.3f, 2.5f)
                                   : kind < 0.8f ? random.Range(2, 20)
                                                 : random.Range(20, 90);
                const float cx = random.Range(-10, width + 10), cy = random.Range(-10, height + 10);
                ScreenVertex v[3] = {Corner(random, cx, cy, size), Corner(random, cx, cy, size),
                                     Corner(random, cx, cy, size)};
                if (kind > 0.9f)
                    v[2] = ScreenVertex{v[0].x + 0.7f, v[0].y + 60.0f, v[0].z,  v[0].q, v[0].rq,
                                        v[0].gq,       v[0].bq,        v[0].uq, v[0].vq};
                SetupTriangle t;
                if (!SetupScreenTriangle(v[0], v[1], v[2], WindingFilter::Any, width, height, &t)) continue;
                ++drawn;
                RasterTarget views[4] = {targets[0].View(), targets[1].View(), targets[2].View(), targets[3].View()};
                // each pixel of the box tested alone
                kernel.tiny(t, state, views[0], t.minX, t.maxX, t.minY, t.maxY, 0, width);
                // rows of the box, in strips of 32 columns
                for (int x0 = 0; x0 < width; x0 += 32) {
                    const int left = std::max<int>(t.minX, x0),
                              right = std::min<int>(t.maxX, std::min(x0 + 32, width) - 1);
                    if (left <= right)
                        kernel.rows(t, state, views[1], left, right, t.minY, t.maxY, x0, std::min(x0 + 32, width));
                }
                // tile by tile, as the device draws, and once over the whole target
                for (int y0 = 0; y0 < height; y0 += 32)
                    for (int x0 = 0; x0 < width; x0 += 32)
                        RasterTriangle(kernel, t, state, views[2], x0, y0, std::min(x0 + 32, width),
                                       std::min(y0 + 32, height));
                RasterTriangle(t, state, views[3], 0, 0, width, height);
            }
            EXPECT_GT(drawn, 300);
            for (int i = 1; i < 4; ++i) {
                EXPECT_EQ(targets[i].colour, targets[0].colour) << i;
                EXPECT_EQ(targets[i].depth, targets[0].depth) << i;
            }
        }
    PipelineForceFourLanes(false);
}

// The eight-lane bodies are the ones that run wherever the processor has AVX2,
// whichever compiler built them, so that the tests above hold them against the rest.
TEST(RasterLoops, EightLanesRunWhereTheProcessorHasAvx2)
{
#if defined(__x86_64__)
    const bool avx2 = __builtin_cpu_supports("avx2");
#else
    const bool avx2 = false;
#endif
    FragmentState state;
    state.depthTest = state.depthWrite = true;
    Target target = MakeTarget(8, 8, 32, 1);
    for (const bool fourLanes : {false, true}) {
        SCOPED_TRACE(fourLanes ? "four lanes forced" : "lanes chosen");
        PipelineForceFourLanes(fourLanes);
        const int expected = avx2 && !fourLanes ? 8 : 4;
        EXPECT_EQ(PipelineLaneWidth(), expected);
        EXPECT_EQ(ChooseRasterKernel(state, target.View()).lanes, expected);
    }
    PipelineForceFourLanes(false);
}

}  // namespace
