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
    uint16_t* depth = nullptr;  // width * height values, rows top to bottom
    int width = 0;
    int height = 0;
};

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
enum PlaneIndex { PLANE_Z, PLANE_Q, PLANE_R, PLANE_G, PLANE_B, PLANE_U, PLANE_V, NUM_PLANES = 8 };

// Which screen windings are drawn (screen area > 0 is clockwise on screen, y down).
enum class WindingFilter : uint8_t { Any, ClockwiseOnly, CounterClockwiseOnly };

// A triangle ready for the rasteriser.
struct SetupTriangle {
    // Edge i: E(px, py) = c + a * px + b * py, the pixel is inside when all three are >= 0
    // (the fill-rule bias is folded into c).
    int64_t edgeC[3];
    int64_t edgeA[3];
    int64_t edgeB[3];
    int16_t minX, minY, maxX, maxY;  // pixel bounding box, inclusive, inside the target
    float x0, y0;                    // reference point of the planes (vertex 0)
    // depth z/w, q = 1/w, then r, g, b, u, v times q; the eighth entry is unused
    alignas(16) float origin[NUM_PLANES];
    alignas(16) float dx[NUM_PLANES];
    alignas(16) float dy[NUM_PLANES];
    uint32_t fragment;  // index of the draw's FragmentState
};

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

// 16-bit depth of z/w: round(clamp(z, 0, 1) * 65535).
inline uint16_t QuantiseDepth(float z)
{
    const float clamped = z > 0.0f ? (z < 1.0f ? z : 1.0f) : 0.0f;
    return static_cast<uint16_t>(clamped * 65535.0f + 0.5f);
}

// Rasterises the part of t inside the pixel rectangle [x0, x1) x [y0, y1).
void RasterTriangle(const SetupTriangle& t, const FragmentState& state, const RasterTarget& target, int x0, int y0,
                    int x1, int y1);
