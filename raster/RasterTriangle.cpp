#include "raster/RasterTriangle.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "raster/Lanes.h"
#include "raster/PipelineVertex.h"

using namespace lanes;

ScreenVertex ToScreen(const ShadedVertex& v, int width, int height)
{
    const float q = 1.0f / v.w;  // 1/w
    const float ndcX = v.x * q;  // x/w in [-1, 1]
    const float ndcY = v.y * q;
    const float halfWidth = static_cast<float>(width) * 0.5f;
    const float halfHeight = static_cast<float>(height) * 0.5f;
    ScreenVertex s;
    s.x = (ndcX + 1.0f) * halfWidth;   // -1 -> pixel centre 0
    s.y = (1.0f - ndcY) * halfHeight;  // +1 -> top row, y grows down
    s.z = v.z * q;                     // depth z/w in [0, 1]
    s.q = q;
    s.rq = v.r * q;
    s.gq = v.g * q;
    s.bq = v.b * q;
    s.uq = v.u * q;
    s.vq = v.v * q;
    return s;
}

int ClipSpaceWinding(const ShadedVertex& a, const ShadedVertex& b, const ShadedVertex& c)
{
    // det [x y w] has the sign of the NDC area of the visible part; y flips on screen
    const double det = static_cast<double>(a.x) * (static_cast<double>(b.y) * c.w - static_cast<double>(c.y) * b.w) -
                       static_cast<double>(a.y) * (static_cast<double>(b.x) * c.w - static_cast<double>(c.x) * b.w) +
                       static_cast<double>(a.w) * (static_cast<double>(b.x) * c.y - static_cast<double>(c.x) * b.y);
    if (det > 0.0) return -1;
    if (det < 0.0) return 1;
    return 0;
}

namespace {

// Screen coordinate to 1/256 pixel; false for non-finite input.
__attribute__((always_inline)) inline bool Snap(float value, int limit, int32_t* out)
{
    if (!std::isfinite(value)) return false;
    // clipped vertices sit on the target; allow rounding slack of a pixel
    const float clamped = std::clamp(value, -1.0f, static_cast<float>(limit) + 1.0f);
    // round half up; exact, as |value * 256| < 2^22
    const float scaled = clamped * static_cast<float>(RASTER_SUBPIXEL_ONE) + 0.5f;
    const int32_t truncated = static_cast<int32_t>(scaled);
    *out = truncated - (scaled < static_cast<float>(truncated) ? 1 : 0);
    return true;
}

// The z, q, r, g, b, u, v of a screen vertex in two groups of four lanes.
__attribute__((always_inline)) inline void Attributes(const ScreenVertex& v, F4* low, F4* high)
{
    *low = F4{v.z, v.q, v.rq, v.gq};
    *high = F4{v.bq, v.uq, v.vq, 0.0f};
}

// Every lane of the six vectors finite (v - v is 0 only then).
inline bool AllFinite(F4 a, F4 b, F4 c, F4 d, F4 e, F4 f)
{
    const F4 zero = Splat(0.0f);
    const I4 finite = ((a - a) == zero) & ((b - b) == zero) & ((c - c) == zero) & ((d - d) == zero) &
                      ((e - e) == zero) & ((f - f) == zero);
#if defined(__SSE2__)
    return _mm_movemask_ps(reinterpret_cast<__m128>(finite)) == 0xF;
#else
    return (finite[0] & finite[1] & finite[2] & finite[3]) != 0;
#endif
}

}  // namespace

bool SetupScreenTriangle(const ScreenVertex& v0, const ScreenVertex& v1, const ScreenVertex& v2, WindingFilter filter,
                         int width, int height, SetupTriangle* out)
{
    int32_t x[3], y[3];
    if (!Snap(v0.x, width, &x[0]) || !Snap(v0.y, height, &y[0]) || !Snap(v1.x, width, &x[1]) ||
        !Snap(v1.y, height, &y[1]) || !Snap(v2.x, width, &x[2]) || !Snap(v2.y, height, &y[2]))
        return false;
    return SetupSnappedTriangle(x, y, v0, v1, v2, filter, width, height, out);
}

namespace {

// SetupSnappedTriangle's body, built for both instruction sets below.
__attribute__((always_inline)) inline bool SetupSnapped(const int32_t xIn[3], const int32_t yIn[3],
                                                        const ScreenVertex& v0, const ScreenVertex& v1,
                                                        const ScreenVertex& v2, WindingFilter filter, int width,
                                                        int height, SetupTriangle* out)
{
    int32_t x[3] = {xIn[0], xIn[1], xIn[2]}, y[3] = {yIn[0], yIn[1], yIn[2]};
    // twice the signed area in 1/256-pixel units; > 0 is clockwise on screen (y down)
    int64_t area =
        static_cast<int64_t>(x[1] - x[0]) * (y[2] - y[0]) - static_cast<int64_t>(x[2] - x[0]) * (y[1] - y[0]);
    if (area == 0) return false;
    if (filter == WindingFilter::ClockwiseOnly && area < 0) return false;
    if (filter == WindingFilter::CounterClockwiseOnly && area > 0) return false;

    const ScreenVertex* v[3] = {&v0, &v1, &v2};
    if (area < 0) {  // make the winding clockwise so that inside means E >= 0
        std::swap(x[1], x[2]);
        std::swap(y[1], y[2]);
        std::swap(v[1], v[2]);
        area = -area;
    }

    // pixel centres inside the bounding box, clamped to the target
    const int32_t minXf = std::min({x[0], x[1], x[2]}), maxXf = std::max({x[0], x[1], x[2]});
    const int32_t minYf = std::min({y[0], y[1], y[2]}), maxYf = std::max({y[0], y[1], y[2]});
    const int minX = std::max(0, (minXf + RASTER_SUBPIXEL_ONE - 1) >> RASTER_SUBPIXEL_BITS);
    const int maxX = std::min(width - 1, maxXf >> RASTER_SUBPIXEL_BITS);
    const int minY = std::max(0, (minYf + RASTER_SUBPIXEL_ONE - 1) >> RASTER_SUBPIXEL_BITS);
    const int maxY = std::min(height - 1, maxYf >> RASTER_SUBPIXEL_BITS);
    if (minX > maxX || minY > maxY) return false;

    out->outerEdges = 0;
    for (int e = 0; e < 3; ++e) {
        out->x[e] = x[e];
        out->y[e] = y[e];
        // edge e runs from corner e to corner e + 1; a top edge is horizontal with the
        // inside below, a left edge goes up: the others leave E = 0 outside
        const int next = e == 2 ? 0 : e + 1;
        const int64_t dx = x[next] - x[e], dy = y[next] - y[e];
        const bool topLeft = dy < 0 || (dy == 0 && dx > 0);
        out->outerEdges = static_cast<uint8_t>(out->outerEdges | (topLeft ? 0 : 1) << e);
    }
    out->minX = static_cast<int16_t>(minX);
    out->maxX = static_cast<int16_t>(maxX);
    out->minY = static_cast<int16_t>(minY);
    out->maxY = static_cast<int16_t>(maxY);

    // attribute planes over the snapped positions, in pixels
    const float scale = 1.0f / static_cast<float>(RASTER_SUBPIXEL_ONE);
    const float px0 = static_cast<float>(x[0]) * scale, py0 = static_cast<float>(y[0]) * scale;
    const float d1x = static_cast<float>(x[1] - x[0]) * scale, d1y = static_cast<float>(y[1] - y[0]) * scale;
    const float d2x = static_cast<float>(x[2] - x[0]) * scale, d2y = static_cast<float>(y[2] - y[0]) * scale;
    const float areaPixels = 1.0f / (static_cast<float>(area) * (scale * scale));  // 1 / twice the area
    out->x0 = px0;
    out->y0 = py0;
    // per attribute: d/dx = (da1 d2y - da2 d1y) / area, d/dy = (da2 d1x - da1 d2x) / area
    F4 aLow, aHigh, bLow, bHigh, cLow, cHigh;
    Attributes(*v[0], &aLow, &aHigh);
    Attributes(*v[1], &bLow, &bHigh);
    Attributes(*v[2], &cLow, &cHigh);
    const F4 da1Low = bLow - aLow, da1High = bHigh - aHigh;
    const F4 da2Low = cLow - aLow, da2High = cHigh - aHigh;
    const F4 dxLow = (da1Low * d2y - da2Low * d1y) * areaPixels, dxHigh = (da1High * d2y - da2High * d1y) * areaPixels;
    const F4 dyLow = (da2Low * d1x - da1Low * d2x) * areaPixels, dyHigh = (da2High * d1x - da1High * d2x) * areaPixels;
    // z, q, r, g in the low lanes; b, u, v in the high ones
    std::memcpy(out->origin, &aLow, 16);
    std::memcpy(out->origin + 4, &aHigh, 12);
    std::memcpy(out->dx, &dxLow, 16);
    std::memcpy(out->dx + 4, &dxHigh, 12);
    std::memcpy(out->dy, &dyLow, 16);
    std::memcpy(out->dy + 4, &dyHigh, 12);
    return AllFinite(aLow, aHigh, dxLow, dxHigh, dyLow, dyHigh);
}

#if defined(LANES_AVX2)
// The same for AVX2 processors (no fused multiply-add; the same single operations).
LANES_AVX2_TARGET bool SetupSnappedAvx2(const int32_t x[3], const int32_t y[3], const ScreenVertex& v0,
                                        const ScreenVertex& v1, const ScreenVertex& v2, WindingFilter filter, int width,
                                        int height, SetupTriangle* out)
{
    return SetupSnapped(x, y, v0, v1, v2, filter, width, height, out);
}
#endif

}  // namespace

bool SetupSnappedTriangle(const int32_t x[3], const int32_t y[3], const ScreenVertex& v0, const ScreenVertex& v1,
                          const ScreenVertex& v2, WindingFilter filter, int width, int height, SetupTriangle* out)
{
#if defined(LANES_AVX2)
    if (ProcessorHasAvx2()) return SetupSnappedAvx2(x, y, v0, v1, v2, filter, width, height, out);
#endif
    return SetupSnapped(x, y, v0, v1, v2, filter, width, height, out);
}

namespace {

// floor(v) as an integer for |v| < 2^31.
inline int32_t FloorToInt(float v)
{
    const int32_t i = static_cast<int32_t>(v);
    return i - (v < static_cast<float>(i) ? 1 : 0);
}

constexpr float INT_SAFE = 2147483520.0f;  // largest float below 2^31

// Texel index along one axis for coordinate c over size texels, wrapping:
// floor(frac(c) * size).
inline uint32_t WrapTexel(float c, uint32_t size)
{
    if (!(std::fabs(c) < INT_SAFE)) {
        const float fraction = c - std::floor(c);  // NaN for NaN or infinite c
        if (!(fraction >= 0.0f)) return 0;
        const uint32_t texel = static_cast<uint32_t>(fraction * static_cast<float>(size));
        return texel < size ? texel : size - 1;
    }
    const float fraction = c - static_cast<float>(FloorToInt(c));  // exact
    const uint32_t texel = static_cast<uint32_t>(fraction * static_cast<float>(size));
    return texel < size ? texel : size - 1;
}

// The same for a power-of-two size: frac(c) * size == c * size - floor(c) * size exactly.
inline uint32_t WrapTexelPow2(float c, uint32_t size)
{
    const float scaled = c * static_cast<float>(size);
    if (!(std::fabs(scaled) < INT_SAFE)) return WrapTexel(c, size);
    return static_cast<uint32_t>(FloorToInt(scaled)) & (size - 1);
}

// Plane values along one row: value(px) = row[i] + dx[i] * (px - x0).
using RowPlanes = float[NUM_PLANES];

// ---- coverage: the pixels of a row inside all three edges, as bits ----

#define COVERED_ROWS_TARGET
#include "raster/RasterCoveredRows.h"
#undef COVERED_ROWS_TARGET

// ---- the fragment: one pixel at a time, for every state ----

// LessEqual: the depth function is known to be less-or-equal.
template <bool Textured, bool Pow2, int Bpp, bool DepthTest, bool LessEqual = false>
__attribute__((always_inline)) inline void ShadePixel(const SetupTriangle& t, const FragmentState& state,
                                                      const RowPlanes& row, int px, uint16_t* depthRow,
                                                      uint8_t* colourRow)
{
    const float fx = static_cast<float>(px) - t.x0;
    const uint16_t depth = QuantiseDepth(row[PLANE_Z] + t.dx[PLANE_Z] * fx);
    if (DepthTest) {
        if (LessEqual ? !(depth <= depthRow[px]) : !DepthPasses(state.depthFunc, depth, depthRow[px])) return;
        if (state.depthWrite) depthRow[px] = depth;
    }
    // perspective-correct attributes: (a/w) / (1/w)
    const float w = 1.0f / (row[PLANE_Q] + t.dx[PLANE_Q] * fx);
    uint32_t r = ColourByte((row[PLANE_R] + t.dx[PLANE_R] * fx) * w);
    uint32_t g = ColourByte((row[PLANE_G] + t.dx[PLANE_G] * fx) * w);
    uint32_t b = ColourByte((row[PLANE_B] + t.dx[PLANE_B] * fx) * w);
    if (Textured) {
        const float u = (row[PLANE_U] + t.dx[PLANE_U] * fx) * w;
        const float v = (row[PLANE_V] + t.dx[PLANE_V] * fx) * w;
        const uint32_t tx = Pow2 ? WrapTexelPow2(u, state.textureWidth) : WrapTexel(u, state.textureWidth);
        const uint32_t ty = Pow2 ? WrapTexelPow2(v, state.textureHeight) : WrapTexel(v, state.textureHeight);
        const uint32_t texel = state.texels[static_cast<size_t>(ty) * state.textureWidth + tx];
        r = Modulate((texel >> 16) & 0xFF, r);
        g = Modulate((texel >> 8) & 0xFF, g);
        b = Modulate(texel & 0xFF, b);
    }
    if (Bpp == 16)
        reinterpret_cast<uint16_t*>(colourRow)[px] = PackR5G6B5(r, g, b);
    else
        reinterpret_cast<uint32_t*>(colourRow)[px] = PackX8R8G8B8(r, g, b);
}

// ColourByte on four lanes.
inline I4 ColourBytes(F4 value)
{
    const F4 zero = Splat(0.0f), top = Splat(255.0f);
    const F4 clamped = value > zero ? (value < top ? value : top) : zero;
    return __builtin_convertvector(clamped + Splat(0.5f), I4);
}

// Modulate on four lanes of values 0..255: the products fit in 16 bits, so the
// 16-bit multiply gives them exactly.
inline I4 ModulateLanes(I4 texture, I4 colour)
{
#if defined(__SSE2__)
    const I4 product =
        reinterpret_cast<I4>(_mm_mullo_epi16(reinterpret_cast<__m128i>(texture), reinterpret_cast<__m128i>(colour)));
#else
    const I4 product = texture * colour;
#endif
    const I4 rounded = product + 128;
    return (rounded + (rounded >> 8)) >> 8;
}

// Four pixels from px (a multiple of 4) for 32-bit targets with no depth test or a
// less-or-equal one; lane k is drawn when bit k of lanes is set. Each lane computes
// exactly what ShadePixel does.
template <bool Textured, bool DepthTest>
__attribute__((always_inline)) inline void ShadeFour(const SetupTriangle& t, const FragmentState& state,
                                                     const RowPlanes& row, int px, unsigned lanes, uint16_t* depthRow,
                                                     uint32_t* colourRow)
{
    const float start = static_cast<float>(px);
    const F4 fx = F4{start, start + 1.0f, start + 2.0f, start + 3.0f} - Splat(t.x0);
    // QuantiseDepth per lane
    const F4 z = Splat(row[PLANE_Z]) + Splat(t.dx[PLANE_Z]) * fx;
    const F4 zClamped = z > Splat(0.0f) ? (z < Splat(1.0f) ? z : Splat(1.0f)) : Splat(0.0f);
    const I4 depth = __builtin_convertvector(zClamped * Splat(65535.0f) + Splat(0.5f), I4);
    I4 pass = (I4{1, 2, 4, 8} & static_cast<int32_t>(lanes)) != 0;
    if (DepthTest) {
        uint16_t four[4];
        std::memcpy(four, depthRow + px, sizeof four);
        const I4 stored = I4{four[0], four[1], four[2], four[3]};
        pass = pass & (depth <= stored);
        if (!(pass[0] | pass[1] | pass[2] | pass[3])) return;  // every lane behind: nothing else computed
        if (state.depthWrite) {
            const I4 kept = pass ? depth : stored;
            const uint16_t out[4] = {static_cast<uint16_t>(kept[0]), static_cast<uint16_t>(kept[1]),
                                     static_cast<uint16_t>(kept[2]), static_cast<uint16_t>(kept[3])};
            std::memcpy(depthRow + px, out, sizeof out);
        }
    }
    const F4 w = Splat(1.0f) / (Splat(row[PLANE_Q]) + Splat(t.dx[PLANE_Q]) * fx);
    I4 r = ColourBytes((Splat(row[PLANE_R]) + Splat(t.dx[PLANE_R]) * fx) * w);
    I4 g = ColourBytes((Splat(row[PLANE_G]) + Splat(t.dx[PLANE_G]) * fx) * w);
    I4 b = ColourBytes((Splat(row[PLANE_B]) + Splat(t.dx[PLANE_B]) * fx) * w);
    if (Textured) {
        const uint32_t widthMask = state.textureWidth - 1, heightMask = state.textureHeight - 1;
        const int widthShift = __builtin_ctz(state.textureWidth);
        const F4 u = (Splat(row[PLANE_U]) + Splat(t.dx[PLANE_U]) * fx) * w;
        const F4 v = (Splat(row[PLANE_V]) + Splat(t.dx[PLANE_V]) * fx) * w;
        const F4 su = u * Splat(static_cast<float>(state.textureWidth));
        const F4 sv = v * Splat(static_cast<float>(state.textureHeight));
        I4 texel;
        const F4 limit = Splat(INT_SAFE);
        const I4 safe = (su < limit) & (su > -limit) & (sv < limit) & (sv > -limit);
        if (safe[0] & safe[1] & safe[2] & safe[3]) {
            // floor by truncation and a step down where truncation went up
            I4 iu = __builtin_convertvector(su, I4), iv = __builtin_convertvector(sv, I4);
            iu = iu + (su < __builtin_convertvector(iu, F4));  // true lanes are -1
            iv = iv + (sv < __builtin_convertvector(iv, F4));
            const I4 index =
                ((iv & static_cast<int32_t>(heightMask)) << widthShift) | (iu & static_cast<int32_t>(widthMask));
            texel = I4{static_cast<int32_t>(state.texels[index[0]]), static_cast<int32_t>(state.texels[index[1]]),
                       static_cast<int32_t>(state.texels[index[2]]), static_cast<int32_t>(state.texels[index[3]])};
        } else {
            for (int lane = 0; lane < 4; ++lane)
                texel[lane] = static_cast<int32_t>(
                    state.texels[static_cast<size_t>(WrapTexelPow2(v[lane], state.textureHeight)) * state.textureWidth +
                                 WrapTexelPow2(u[lane], state.textureWidth)]);
        }
        r = ModulateLanes((texel >> 16) & 0xFF, r);
        g = ModulateLanes((texel >> 8) & 0xFF, g);
        b = ModulateLanes(texel & 0xFF, b);
    }
    const I4 packed = I4{-16777216, -16777216, -16777216, -16777216} | (r << 16) | (g << 8) | b;  // 0xFF000000 | ...
    I4 before;
    std::memcpy(&before, colourRow + px, sizeof before);
    const I4 after = pass ? packed : before;
    std::memcpy(colourRow + px, &after, sizeof after);
}

// The rectangle's rows with four-lane chunks where they apply (32-bit targets with
// no depth test or a less-or-equal one, untextured or with a power-of-two texture)
// and single pixels otherwise. A chunk is written whole (its uncovered lanes with
// what they held), so it is taken only when it lies inside [rectX0, rectX1): the
// rectangle is this thread's alone.
template <bool Textured, bool Pow2, int Bpp, bool DepthTest>
void RasterRows(const SetupTriangle& t, const FragmentState& state, const RasterTarget& target, int minX, int maxX,
                int minY, int maxY, int rectX0, int rectX1)
{
    const bool four = Bpp == 32 && (Pow2 || !Textured) && (!DepthTest || state.depthFunc == DepthFunc::LessEqual);
    ForEachCoveredRow(t, minX, maxX, minY, maxY, [&](int py, int base, uint64_t bits) {
        const float fy = static_cast<float>(py) - t.y0;
        // each plane's value at the start of the row: origin + dy * (py - y0)
        alignas(16) RowPlanes row;
        for (int i = 0; i < NUM_PLANES; ++i) row[i] = t.origin[i] + t.dy[i] * fy;
        uint16_t* depthRow = DepthTest ? DepthRow(target, py) : nullptr;
        uint8_t* colourRow = target.colour + static_cast<size_t>(py) * target.pitch;
        for (int px = base; bits != 0; px += 4, bits >>= 4) {
            const unsigned lanes = static_cast<unsigned>(bits & 0xF);
            if (lanes == 0) continue;
            if (four && px >= rectX0 && px + 4 <= rectX1) {
                ShadeFour<Textured, DepthTest>(t, state, row, px, lanes, depthRow,
                                               reinterpret_cast<uint32_t*>(colourRow));
                continue;
            }
            for (int lane = 0; lane < 4; ++lane)
                if ((lanes >> lane) & 1)
                    ShadePixel<Textured, Pow2, Bpp, DepthTest>(t, state, row, px + lane, depthRow, colourRow);
        }
    });
}

// A box of at most TINY_PIXELS pixel centres (most triangles of a dense model):
// each pixel tested and shaded alone, with no setup of rows or lanes.
constexpr int TINY_PIXELS = 4;

template <bool Textured, bool Pow2, int Bpp, bool DepthTest, bool LessEqual>
void RasterTiny(const SetupTriangle& t, const FragmentState& state, const RasterTarget& target, int minX, int maxX,
                int minY, int maxY, int, int)
{
    const EdgeFunctions e = EdgesOf(t);
    for (int py = minY; py <= maxY; ++py) {
        const int64_t base0 = e.c[0] + e.b[0] * py, base1 = e.c[1] + e.b[1] * py, base2 = e.c[2] + e.b[2] * py;
        bool rowReady = false;
        alignas(16) RowPlanes row;
        for (int px = minX; px <= maxX; ++px) {
            if (((base0 + e.a[0] * px) | (base1 + e.a[1] * px) | (base2 + e.a[2] * px)) < 0) continue;
            if (!rowReady) {
                // each plane's value at the start of the row: origin + dy * (py - y0)
                const float fy = static_cast<float>(py) - t.y0;
                for (int i = 0; i < (Textured ? NUM_PLANES : PLANE_U); ++i) row[i] = t.origin[i] + t.dy[i] * fy;
                rowReady = true;
            }
            ShadePixel<Textured, Pow2, Bpp, DepthTest, LessEqual>(
                t, state, row, px, DepthTest ? DepthRow(target, py) : nullptr,
                target.colour + static_cast<size_t>(py) * target.pitch);
        }
    }
}

template <bool Textured, bool Pow2, int Bpp> RasterKernel PickDepth(bool depthTest, bool lessEqual)
{
    RasterKernel kernel;
    if (!depthTest) {
        kernel.tiny = &RasterTiny<Textured, Pow2, Bpp, false, false>;
        kernel.rows = &RasterRows<Textured, Pow2, Bpp, false>;
    } else {
        kernel.tiny =
            lessEqual ? &RasterTiny<Textured, Pow2, Bpp, true, true> : &RasterTiny<Textured, Pow2, Bpp, true, false>;
        kernel.rows = &RasterRows<Textured, Pow2, Bpp, true>;
    }
    return kernel;
}

template <bool Textured, bool Pow2> RasterKernel PickFormat(int bitsPerPixel, bool depthTest, bool lessEqual)
{
    return bitsPerPixel == 16 ? PickDepth<Textured, Pow2, 16>(depthTest, lessEqual)
                              : PickDepth<Textured, Pow2, 32>(depthTest, lessEqual);
}

#if defined(LANES_AVX2)
// The same rows with eight-lane chunks on processors with AVX2 (no fused
// multiply-add: each lane does the single operations of ShadePixel).
namespace wide {

#define COVERED_ROWS_TARGET LANES_AVX2_TARGET
#include "raster/RasterCoveredRows.h"
#undef COVERED_ROWS_TARGET

LANES_AVX2_TARGET inline F8 Splat8(float v) { return F8{v, v, v, v, v, v, v, v}; }

// value clamped to [low, high], NaN to low: the comparisons of ColourByte and
// QuantiseDepth, as minps (the second operand where either is NaN) and maxps do them
LANES_AVX2_TARGET inline F8 Clamp8(F8 value, F8 low, F8 high)
{
    const __m256 below = _mm256_min_ps(reinterpret_cast<__m256>(high), reinterpret_cast<__m256>(value));
    return reinterpret_cast<F8>(_mm256_max_ps(below, reinterpret_cast<__m256>(low)));
}

// ColourByte on eight lanes
LANES_AVX2_TARGET inline I8 ColourBytes8(F8 value)
{
    return __builtin_convertvector(Clamp8(value, Splat8(0.0f), Splat8(255.0f)) + Splat8(0.5f), I8);
}

// round(texture * colour / 255) on lanes of values 0..255
LANES_AVX2_TARGET inline I8 Modulate8(I8 texture, I8 colour)
{
    const I8 rounded = texture * colour + 128;
    return (rounded + (rounded >> 8)) >> 8;
}

// Eight depths of 0..65535 in 32-bit lanes as 16-bit words.
LANES_AVX2_TARGET inline __m128i Narrow(I8 value)
{
    const __m256i lanes = reinterpret_cast<__m256i>(value);
    return _mm_packus_epi32(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
}

// Chunks of eight columns in a row's coverage word.
constexpr int MAX_CHUNKS = 8;

// The colour words of eight pixels from the planes at the row's pixel 0 and the
// chunk's terms dx * fx.
template <bool Textured>
__attribute__((always_inline)) LANES_AVX2_TARGET inline __m256i Colour8(const F8* row, const F8* term,
                                                                        const FragmentState& state)
{
    const F8 w = Splat8(1.0f) / (row[PLANE_Q] + term[PLANE_Q]);
    I8 r = ColourBytes8((row[PLANE_R] + term[PLANE_R]) * w);
    I8 g = ColourBytes8((row[PLANE_G] + term[PLANE_G]) * w);
    I8 b = ColourBytes8((row[PLANE_B] + term[PLANE_B]) * w);
    if (Textured) {
        const int32_t widthMask = static_cast<int32_t>(state.textureWidth - 1);
        const int32_t heightMask = static_cast<int32_t>(state.textureHeight - 1);
        const int widthShift = __builtin_ctz(state.textureWidth);
        const F8 u = (row[PLANE_U] + term[PLANE_U]) * w;
        const F8 v = (row[PLANE_V] + term[PLANE_V]) * w;
        const F8 su = u * Splat8(static_cast<float>(state.textureWidth));
        const F8 sv = v * Splat8(static_cast<float>(state.textureHeight));
        const F8 limit = Splat8(INT_SAFE);
        const I8 safe = (su < limit) & (su > -limit) & (sv < limit) & (sv > -limit);
        I8 texel;
        if (_mm256_movemask_ps(reinterpret_cast<__m256>(safe)) == 0xFF) {
            // floor by truncation and a step down where truncation went up
            I8 iu = __builtin_convertvector(su, I8), iv = __builtin_convertvector(sv, I8);
            iu = iu + (su < __builtin_convertvector(iu, F8));  // true lanes are -1
            iv = iv + (sv < __builtin_convertvector(iv, F8));
            const I8 index = ((iv & heightMask) << widthShift) | (iu & widthMask);
            texel = reinterpret_cast<I8>(_mm256_i32gather_epi32(reinterpret_cast<const int*>(state.texels),
                                                                reinterpret_cast<__m256i>(index), 4));
        } else {
            for (int lane = 0; lane < 8; ++lane)
                texel[lane] = static_cast<int32_t>(
                    state.texels[static_cast<size_t>(WrapTexelPow2(v[lane], state.textureHeight)) * state.textureWidth +
                                 WrapTexelPow2(u[lane], state.textureWidth)]);
        }
        r = Modulate8((texel >> 16) & 0xFF, r);
        g = Modulate8((texel >> 8) & 0xFF, g);
        b = Modulate8(texel & 0xFF, b);
    }
    // bytes b, g, r, 255 of each word: the 32-bit values narrowed to bytes (all fit) and interleaved
    const __m256i bg = _mm256_packus_epi32(reinterpret_cast<__m256i>(b), reinterpret_cast<__m256i>(g));
    const __m256i ra = _mm256_packus_epi32(reinterpret_cast<__m256i>(r), _mm256_set1_epi32(255));
    const __m256i planar = _mm256_packus_epi16(bg, ra);  // per half: b0-3, g0-3, r0-3, alpha
    const __m256i order = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9,
                                           13, 2, 6, 10, 14, 3, 7, 11, 15);
    return _mm256_shuffle_epi8(planar, order);
}

// Eight pixels of a row (depth and colour from the chunk's first), lane k drawn
// when bit k of lanes is set: the depth test first, nothing else when every lane is
// behind, and no blend with what the pixels held when every lane is drawn.
template <bool Textured, bool DepthTest, bool Full>
__attribute__((always_inline)) LANES_AVX2_TARGET inline void
ShadeEight(const F8* row, const F8* term, const FragmentState& state, bool depthWrite, unsigned lanes, uint16_t* depth,
           uint32_t* colour)
{
    I8 pass = Full ? I8{-1, -1, -1, -1, -1, -1, -1, -1}
                   : (I8{1, 2, 4, 8, 16, 32, 64, 128} & static_cast<int32_t>(lanes)) != 0;
    if (DepthTest) {
        const F8 z = row[PLANE_Z] + term[PLANE_Z];
        const I8 incoming =
            __builtin_convertvector(Clamp8(z, Splat8(0.0f), Splat8(1.0f)) * Splat8(65535.0f) + Splat8(0.5f), I8);
        const I8 stored =
            reinterpret_cast<I8>(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(depth))));
        const I8 behind = incoming > stored;  // the lanes that fail less-or-equal
        if (Full && _mm256_testz_si256(reinterpret_cast<__m256i>(behind), reinterpret_cast<__m256i>(behind))) {
            if (depthWrite) _mm_storeu_si128(reinterpret_cast<__m128i*>(depth), Narrow(incoming));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(colour), Colour8<Textured>(row, term, state));
            return;
        }
        pass = pass & ~behind;
        if (_mm256_testz_si256(reinterpret_cast<__m256i>(pass), reinterpret_cast<__m256i>(pass))) return;
        if (depthWrite) _mm_storeu_si128(reinterpret_cast<__m128i*>(depth), Narrow(pass ? incoming : stored));
    } else if (Full) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(colour), Colour8<Textured>(row, term, state));
        return;
    }
    const __m256i packed = Colour8<Textured>(row, term, state);
    const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(colour));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(colour),
                        _mm256_blendv_epi8(before, packed, reinterpret_cast<__m256i>(pass)));
}

// RasterRows for 32-bit targets with no depth test or a less-or-equal one,
// untextured or with a power-of-two texture, eight pixels at a time.
template <bool Textured, bool DepthTest>
LANES_AVX2_TARGET void RasterRowsWide(const SetupTriangle& t, const FragmentState& state, const RasterTarget& target,
                                      int minX, int maxX, int minY, int maxY, int rectX0, int rectX1)
{
    constexpr int PLANES = Textured ? NUM_PLANES : PLANE_U;
    // the terms dx * fx of each chunk's columns (fx = (px + k) - x0, the pixel's float
    // exactly as ShadePixel forms it), the same in every row
    const int base = minX & ~7;  // where the rows' coverage words start
    const int chunks = ((maxX - base) >> 3) + 1;
    F8 terms[MAX_CHUNKS][PLANES];
    for (int c = 0; c < chunks; ++c) {
        const F8 fx = (Splat8(static_cast<float>(base + 8 * c)) + F8{0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f}) -
                      Splat8(t.x0);
        for (int i = 0; i < PLANES; ++i) terms[c][i] = Splat8(t.dx[i]) * fx;
    }
    // origin and dy as eight floats each (the eighth is the next field's, unused)
    F8 origin, slope;
    std::memcpy(&origin, t.origin, sizeof origin);
    std::memcpy(&slope, t.dy, sizeof slope);
    const bool depthWrite = state.depthWrite;
    // the row body inlined into each of the loop's row sources
    ForEachCoveredRow(
        t, minX, maxX, minY, maxY, [&](int py, int, uint64_t bits) __attribute__((always_inline)) LANES_AVX2_TARGET {
            const float fy = static_cast<float>(py) - t.y0;
            // each plane's value at the start of the row, origin + dy * (py - y0), on every lane
            alignas(32) float values[8];
            const F8 sum = origin + slope * fy;
            std::memcpy(values, &sum, sizeof values);
            F8 row[PLANES];
            for (int i = 0; i < PLANES; ++i) row[i] = Splat8(values[i]);
            uint16_t* depthRow = DepthTest ? DepthRow(target, py) : nullptr;
            uint8_t* colourRow = target.colour + static_cast<size_t>(py) * target.pitch;
            uint32_t* colour = reinterpret_cast<uint32_t*>(colourRow);
            for (int c = 0, px = base; bits != 0; ++c, px += 8, bits >>= 8) {
                const unsigned lanes = static_cast<unsigned>(bits & 0xFF);
                if (lanes == 0) continue;
                if (px >= rectX0 && px + 8 <= rectX1) {
                    uint16_t* depth = DepthTest ? depthRow + px : nullptr;
                    if (lanes == 0xFF)
                        ShadeEight<Textured, DepthTest, true>(row, terms[c], state, depthWrite, lanes, depth,
                                                              colour + px);
                    else
                        ShadeEight<Textured, DepthTest, false>(row, terms[c], state, depthWrite, lanes, depth,
                                                               colour + px);
                    continue;
                }
                alignas(16) RowPlanes scalar;
                for (int i = 0; i < NUM_PLANES; ++i) scalar[i] = t.origin[i] + t.dy[i] * fy;
                for (int lane = 0; lane < 8; ++lane)
                    if ((lanes >> lane) & 1)
                        ShadePixel<Textured, true, 32, DepthTest>(t, state, scalar, px + lane, depthRow, colourRow);
            }
        });
}

}  // namespace wide
#endif

// The eight-lane rows where the processor has AVX2 and they apply, else null.
RasterRowsFunction PickWide([[maybe_unused]] bool textured, [[maybe_unused]] bool depthTest)
{
#if defined(LANES_AVX2)
    if (!ProcessorHasAvx2() || PipelineFourLanesForced()) return nullptr;
    if (textured) return depthTest ? &wide::RasterRowsWide<true, true> : &wide::RasterRowsWide<true, false>;
    return depthTest ? &wide::RasterRowsWide<false, true> : &wide::RasterRowsWide<false, false>;
#else
    return nullptr;
#endif
}

bool PowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

uint32_t SampleWrap(const FragmentState& state, float u, float v)
{
    const uint32_t tx = WrapTexel(u, state.textureWidth);
    const uint32_t ty = WrapTexel(v, state.textureHeight);
    return state.texels[static_cast<size_t>(ty) * state.textureWidth + tx];
}

RasterKernel ChooseRasterKernel(const FragmentState& state, const RasterTarget& target)
{
    const bool depthTest = state.depthTest && target.depth != nullptr;
    const bool lessEqual = state.depthFunc == DepthFunc::LessEqual;
    const bool pow2 = state.texels && PowerOfTwo(state.textureWidth) && PowerOfTwo(state.textureHeight);
    RasterKernel kernel = !state.texels ? PickFormat<false, false>(target.bitsPerPixel, depthTest, lessEqual)
                          : pow2        ? PickFormat<true, true>(target.bitsPerPixel, depthTest, lessEqual)
                                        : PickFormat<true, false>(target.bitsPerPixel, depthTest, lessEqual);
    if (target.bitsPerPixel == 32 && (!state.texels || pow2) && (!depthTest || lessEqual)) {
        if (RasterRowsFunction wide = PickWide(state.texels != nullptr, depthTest)) {
            kernel.rows = wide;
            kernel.lanes = 8;
        }
    }
    return kernel;
}

void RasterTriangle(const RasterKernel& kernel, const SetupTriangle& t, const FragmentState& state,
                    const RasterTarget& target, int x0, int y0, int x1, int y1)
{
    const int minY = std::max<int>(t.minY, y0), maxY = std::min<int>(t.maxY, y1 - 1);
    const int minX = std::max<int>(t.minX, x0), maxX = std::min<int>(t.maxX, x1 - 1);
    if (minY > maxY || minX > maxX) return;
    if ((maxX - minX + 1) * (maxY - minY + 1) <= TINY_PIXELS) {
        kernel.tiny(t, state, target, minX, maxX, minY, maxY, x0, x1);
        return;
    }
    // strips of at most 32 columns, as the rows' coverage words hold
    for (int stripX0 = x0; stripX0 < x1; stripX0 += 32) {
        const int stripX1 = std::min(stripX0 + 32, x1);
        const int left = std::max(minX, stripX0), right = std::min(maxX, stripX1 - 1);
        if (left <= right) kernel.rows(t, state, target, left, right, minY, maxY, stripX0, stripX1);
    }
}

void RasterTriangle(const SetupTriangle& t, const FragmentState& state, const RasterTarget& target, int x0, int y0,
                    int x1, int y1)
{
    RasterTriangle(ChooseRasterKernel(state, target), t, state, target, x0, y0, x1, y1);
}
