// Setup, raster and fragment stages. Screen space has pixel centres at integer
// coordinates, y down; vertex positions snap to 1/256 pixel and coverage is
// exact (integer edge functions) with the top-left fill rule. Colour and texture
// coordinates are interpolated perspective-correctly, depth (z/w) linearly.
#pragma once
#include <cstddef>
#include <cstdint>

#include "raster/PipelineTypes.h"

constexpr int RASTER_SUBPIXEL_BITS = 8;
constexpr int RASTER_SUBPIXEL_ONE = 1 << RASTER_SUBPIXEL_BITS;
// Largest back buffer side; keeps the fixed-point edge functions far from overflow.
constexpr int RASTER_MAX_SIZE = 8192;

// Where fragments go. depth may be null (no depth buffer).
struct RasterTarget {
    uint8_t* colour = nullptr;
    size_t pitch = 0;           // bytes per colour row
    int bitsPerPixel = 32;      // 32: X8R8G8B8, 16: R5G6B5
    uint16_t* depth = nullptr;  // rows top to bottom, depthPitch values apart
    size_t depthPitch = 0;      // values per depth row; 0: width
    int width = 0;
    int height = 0;
};

// The depth row py of a target.
inline uint16_t* DepthRow(const RasterTarget& target, int py)
{
    const size_t pitch = target.depthPitch != 0 ? target.depthPitch : static_cast<size_t>(target.width);
    return target.depth + static_cast<size_t>(py) * pitch;
}

// Depth comparisons, numbered as D3DCMPFUNC.
enum class DepthFunc : uint8_t { Never = 1, Less, Equal, LessEqual, Greater, NotEqual, GreaterEqual, Always };

// Blend factors, numbered as D3DBLEND.
enum class BlendFactor : uint8_t { Zero = 1, One = 2, SourceAlpha = 5, InverseSourceAlpha = 6 };

// Per-draw state of the fragment stage.
struct FragmentState {
    const uint32_t* texels = nullptr;  // A8R8G8B8 rows top to bottom; null: untextured
    uint32_t textureWidth = 0;
    uint32_t textureHeight = 0;
    bool depthTest = false;
    bool depthWrite = false;
    DepthFunc depthFunc = DepthFunc::LessEqual;
    // The extended path (RasterTriangleExtended) only: blending of the source colour,
    // whose alpha is the diffuse alpha times the texel's, with the target.
    bool textureAlpha = true;  // the texels' top byte is alpha (else alpha 255)
    bool blend = false;
    BlendFactor sourceBlend = BlendFactor::One;
    BlendFactor destinationBlend = BlendFactor::Zero;
};

// A vertex after the perspective divide and the viewport: screen x, y, depth z/w,
// q = 1/w and the attributes multiplied by q.
struct ScreenVertex {
    float x, y, z, q;
    float rq, gq, bq, uq, vq;
};

// Attribute planes of a set-up triangle, by index:
// value(px, py) = origin + dx * (px - x0) + dy * (py - y0).
enum PlaneIndex { PLANE_Z, PLANE_Q, PLANE_R, PLANE_G, PLANE_B, PLANE_U, PLANE_V, NUM_PLANES };

// Which screen windings are drawn (screen area > 0 is clockwise on screen, y down).
enum class WindingFilter : uint8_t { Any, ClockwiseOnly, CounterClockwiseOnly };

// A triangle ready for the rasteriser (128 bytes: the set-up triangles of a frame
// are written once and read once by the back end).
struct SetupTriangle {
    // depth z/w, q = 1/w, then r, g, b, u, v times q. The planes come first so that a
    // setup writing them eight floats at a time spills only into fields written after.
    float origin[NUM_PLANES];
    float dx[NUM_PLANES];
    float dy[NUM_PLANES];
    float x0, y0;                    // reference point of the planes (corner 0), in pixels
    int32_t x[3], y[3];              // corners snapped to 1/256 pixel, clockwise on screen
    int16_t minX, minY, maxX, maxY;  // pixel bounding box, inclusive, inside the target
    uint16_t fragment;               // index of the draw's FragmentState
    uint8_t outerEdges;              // bit e: edge e (corner e to e + 1) is neither top nor left
    uint8_t unused;
};
static_assert(sizeof(SetupTriangle) == 128, "a set-up triangle is two cache lines");

// The edge functions of a set-up triangle: E(px, py) = c + a * px + b * py at pixel
// centres, the pixel inside when all three are >= 0 (the fill rule folded into c:
// a point on an edge that is neither top nor left is outside).
struct EdgeFunctions {
    int64_t a[3], b[3], c[3];
};
inline EdgeFunctions EdgesOf(const SetupTriangle& t)
{
    EdgeFunctions edges;
    // E(p) = dx (p.y - a.y) - dy (p.x - a.x) at p = pixel * 256 for the edge from a to
    // a + (dx, dy); the differences and a, b fit 32 bits (corners lie within +-2^22)
    const auto edge = [&](int e, int from, int to) {
        const int32_t dx = t.x[to] - t.x[from], dy = t.y[to] - t.y[from];
        edges.a[e] = -dy * RASTER_SUBPIXEL_ONE;
        edges.b[e] = dx * RASTER_SUBPIXEL_ONE;
        edges.c[e] =
            static_cast<int64_t>(dy) * t.x[from] - static_cast<int64_t>(dx) * t.y[from] - ((t.outerEdges >> e) & 1);
    };
    edge(0, 0, 1);
    edge(1, 1, 2);
    edge(2, 2, 0);
    return edges;
}

// Perspective divide and viewport over a target of width x height pixels.
ScreenVertex ToScreen(const ShadedVertex& v, int width, int height);

// Snaps, culls by winding and sets up. False when the triangle is culled,
// degenerate or covers no pixel centre of the target.
bool SetupScreenTriangle(const ScreenVertex& v0, const ScreenVertex& v1, const ScreenVertex& v2, WindingFilter filter,
                         int width, int height, SetupTriangle* out);

// The same for positions already snapped to 1/256 pixel (x[i], y[i] of vertex i).
bool SetupSnappedTriangle(const int32_t x[3], const int32_t y[3], const ScreenVertex& v0, const ScreenVertex& v1,
                          const ScreenVertex& v2, WindingFilter filter, int width, int height, SetupTriangle* out);

// Signed screen area sign (+1 clockwise on screen, -1 counter-clockwise, 0 degenerate)
// of the visible part of a clip-space triangle, valid however it crosses w = 0.
int ClipSpaceWinding(const ShadedVertex& a, const ShadedVertex& b, const ShadedVertex& c);

// Point sampling with wrap addressing; NaN and infinite coordinates sample texel 0.
uint32_t SampleWrap(const FragmentState& state, float u, float v);

// round(texture * colour / 255) per channel.
inline uint32_t Modulate(uint32_t texture, uint32_t colour)
{
    const uint32_t rounded = texture * colour + 128;
    return (rounded + (rounded >> 8)) >> 8;
}

// Back-buffer words for an opaque colour (bytes 0..255).
inline uint32_t PackX8R8G8B8(uint32_t r, uint32_t g, uint32_t b) { return 0xFF000000u | (r << 16) | (g << 8) | b; }
inline uint16_t PackR5G6B5(uint32_t r, uint32_t g, uint32_t b)
{
    // round(c * 31 / 255), round(c * 63 / 255)
    return static_cast<uint16_t>((((r * 31 + 127) / 255) << 11) | (((g * 63 + 127) / 255) << 5) |
                                 ((b * 31 + 127) / 255));
}

// A colour channel 0..255 (interpolated) to its byte: clamped, NaN to 0, rounded.
inline uint32_t ColourByte(float value)
{
    const float clamped = value > 0.0f ? (value < 255.0f ? value : 255.0f) : 0.0f;
    return static_cast<uint32_t>(clamped + 0.5f);
}

inline bool DepthPasses(DepthFunc func, uint16_t incoming, uint16_t stored)
{
    switch (func) {
    case DepthFunc::Never: return false;
    case DepthFunc::Less: return incoming < stored;
    case DepthFunc::Equal: return incoming == stored;
    case DepthFunc::LessEqual: return incoming <= stored;
    case DepthFunc::Greater: return incoming > stored;
    case DepthFunc::NotEqual: return incoming != stored;
    case DepthFunc::GreaterEqual: return incoming >= stored;
    default: return true;
    }
}

// 16-bit depth of z/w: round(clamp(z, 0, 1) * 65535).
inline uint16_t QuantiseDepth(float z)
{
    const float clamped = z > 0.0f ? (z < 1.0f ? z : 1.0f) : 0.0f;
    return static_cast<uint16_t>(clamped * 65535.0f + 0.5f);
}

// The rasteriser's loops for one draw's fragment state on one target, chosen once
// for all the draw's triangles: one for boxes of a few pixel centres, one for the rest.
using RasterRowsFunction = void (*)(const SetupTriangle& t, const FragmentState& state, const RasterTarget& target,
                                    int minX, int maxX, int minY, int maxY, int rectX0, int rectX1);
struct RasterKernel {
    RasterRowsFunction tiny = nullptr;
    RasterRowsFunction rows = nullptr;
    int lanes = 4;  // the rows' widest chunk: 8 for the AVX2 rows
};
RasterKernel ChooseRasterKernel(const FragmentState& state, const RasterTarget& target);

// Rasterises the part of t inside the pixel rectangle [x0, x1) x [y0, y1) with the
// kernel chosen for state and target.
void RasterTriangle(const RasterKernel& kernel, const SetupTriangle& t, const FragmentState& state,
                    const RasterTarget& target, int x0, int y0, int x1, int y1);

// The same, choosing the kernel for this one triangle.
void RasterTriangle(const SetupTriangle& t, const FragmentState& state, const RasterTarget& target, int x0, int y0,
                    int x1, int y1);
