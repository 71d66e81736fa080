#include "raster/RasterTriangle.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

typedef float F4 __attribute__((vector_size(16)));
typedef int32_t I4 __attribute__((vector_size(16)));

inline F4 Splat(float v) { return F4{v, v, v, v}; }

}  // namespace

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

// Also built for AVX2 processors (no fused multiply-add; the same single operations).
// GCC only: clang wants the clones on the header's declaration.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
bool SetupSnappedTriangle(const int32_t xIn[3], const int32_t yIn[3], const ScreenVertex& v0, const ScreenVertex& v1,
                          const ScreenVertex& v2, WindingFilter filter, int width, int height, SetupTriangle* out)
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

    // edge e runs from vertex e to vertex e + 1
    auto edge = [&](int e, int a, int b) {
        const int64_t dx = x[b] - x[a];
        const int64_t dy = y[b] - y[a];
        // top edge: horizontal with the inside below; left edge: going up
        const bool topLeft = dy < 0 || (dy == 0 && dx > 0);
        // E(p) = dx (p.y - a.y) - dy (p.x - a.x) at p = pixel * 256
        out->edgeA[e] = -dy * RASTER_SUBPIXEL_ONE;
        out->edgeB[e] = dx * RASTER_SUBPIXEL_ONE;
        out->edgeC[e] = dy * x[a] - dx * y[a] - (topLeft ? 0 : 1);
    };
    edge(0, 0, 1);
    edge(1, 1, 2);
    edge(2, 2, 0);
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
    std::memcpy(out->origin, &aLow, 16);
    std::memcpy(out->origin + 4, &aHigh, 16);
    std::memcpy(out->dx, &dxLow, 16);
    std::memcpy(out->dx + 4, &dxHigh, 16);
    std::memcpy(out->dy, &dyLow, 16);
    std::memcpy(out->dy + 4, &dyHigh, 16);
    return AllFinite(aLow, aHigh, dxLow, dxHigh, dyLow, dyHigh);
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

// ceil(n / d) and floor(n / d) for d > 0.
inline int64_t CeilDiv(int64_t n, int64_t d)
{
    const int64_t q = n / d;
    return q + ((n % d != 0 && n > 0) ? 1 : 0);
}
inline int64_t FloorDiv(int64_t n, int64_t d)
{
    const int64_t q = n / d;
    return q - ((n % d != 0 && n < 0) ? 1 : 0);
}

// Plane values along one row: value(px) = row[i] + dx[i] * (px - x0).
using RowPlanes = float[NUM_PLANES];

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

// The span loop four pixels at a time for 32-bit targets with no depth test or a
// less-or-equal one; each lane computes exactly what the scalar loop does.
template <bool Textured, bool DepthTest>
void ShadeSpanFour(const SetupTriangle& t, const FragmentState& state, const RowPlanes& row, int left, int right,
                   uint16_t* depthRow, uint32_t* colourRow)
{
    const bool depthWrite = state.depthWrite;
    const uint32_t widthMask = state.textureWidth - 1, heightMask = state.textureHeight - 1;
    const int widthShift = Textured ? __builtin_ctz(state.textureWidth) : 0;
    const F4 textureWidth = Splat(static_cast<float>(state.textureWidth));
    const F4 textureHeight = Splat(static_cast<float>(state.textureHeight));
    for (int px = left; px <= right; px += 4) {
        const int lanes = std::min(4, right - px + 1);
        const float start = static_cast<float>(px);
        const F4 fx = F4{start, start + 1.0f, start + 2.0f, start + 3.0f} - Splat(t.x0);
        // QuantiseDepth per lane
        const F4 z = Splat(row[PLANE_Z]) + Splat(t.dx[PLANE_Z]) * fx;
        const F4 zClamped = z > Splat(0.0f) ? (z < Splat(1.0f) ? z : Splat(1.0f)) : Splat(0.0f);
        const I4 depth = __builtin_convertvector(zClamped * Splat(65535.0f) + Splat(0.5f), I4);
        I4 pass = I4{0, 1, 2, 3} < I4{lanes, lanes, lanes, lanes};
        if (DepthTest) {
            I4 stored;
            if (lanes == 4) {
                uint16_t four[4];
                std::memcpy(four, depthRow + px, sizeof four);
                stored = I4{four[0], four[1], four[2], four[3]};
            } else {
                stored = I4{depthRow[px], lanes > 1 ? depthRow[px + 1] : 0, lanes > 2 ? depthRow[px + 2] : 0, 0};
            }
            pass = pass & (depth <= stored);
            if (!(pass[0] | pass[1] | pass[2] | pass[3])) continue;
            if (depthWrite) {
                const I4 kept = pass ? depth : stored;
                if (lanes == 4) {
                    const uint16_t four[4] = {static_cast<uint16_t>(kept[0]), static_cast<uint16_t>(kept[1]),
                                              static_cast<uint16_t>(kept[2]), static_cast<uint16_t>(kept[3])};
                    std::memcpy(depthRow + px, four, sizeof four);
                } else {
                    for (int lane = 0; lane < lanes; ++lane) depthRow[px + lane] = static_cast<uint16_t>(kept[lane]);
                }
            }
        }
        const F4 w = Splat(1.0f) / (Splat(row[PLANE_Q]) + Splat(t.dx[PLANE_Q]) * fx);
        I4 r = ColourBytes((Splat(row[PLANE_R]) + Splat(t.dx[PLANE_R]) * fx) * w);
        I4 g = ColourBytes((Splat(row[PLANE_G]) + Splat(t.dx[PLANE_G]) * fx) * w);
        I4 b = ColourBytes((Splat(row[PLANE_B]) + Splat(t.dx[PLANE_B]) * fx) * w);
        if (Textured) {
            const F4 u = (Splat(row[PLANE_U]) + Splat(t.dx[PLANE_U]) * fx) * w;
            const F4 v = (Splat(row[PLANE_V]) + Splat(t.dx[PLANE_V]) * fx) * w;
            const F4 su = u * textureWidth, sv = v * textureHeight;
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
                        state.texels[static_cast<size_t>(WrapTexelPow2(v[lane], state.textureHeight)) *
                                         state.textureWidth +
                                     WrapTexelPow2(u[lane], state.textureWidth)]);
            }
            r = ModulateLanes((texel >> 16) & 0xFF, r);
            g = ModulateLanes((texel >> 8) & 0xFF, g);
            b = ModulateLanes(texel & 0xFF, b);
        }
        const I4 packed =
            I4{-16777216, -16777216, -16777216, -16777216} | (r << 16) | (g << 8) | b;  // 0xFF000000 | ...
        if (lanes == 4) {
            I4 before;
            std::memcpy(&before, colourRow + px, sizeof before);
            const I4 after = pass ? packed : before;
            std::memcpy(colourRow + px, &after, sizeof after);
        } else {
            for (int lane = 0; lane < lanes; ++lane)
                if (pass[lane]) colourRow[px + lane] = static_cast<uint32_t>(packed[lane]);
        }
    }
}

// Below this bounding-box width each pixel is tested; above it each row's span is solved.
constexpr int SPAN_MIN_WIDTH = 8;

template <bool Textured, bool Pow2, int Bpp, bool DepthTest>
void RasterRows(const SetupTriangle& t, const FragmentState& state, const RasterTarget& target, int minX, int maxX,
                int minY, int maxY)
{
    const bool depthWrite = state.depthWrite;
    const DepthFunc depthFunc = state.depthFunc;
    const bool testEachPixel = maxX - minX < SPAN_MIN_WIDTH;
    for (int py = minY; py <= maxY; ++py) {
        // edge values at pixel (0, py) of each edge
        const int64_t base0 = t.edgeC[0] + t.edgeB[0] * py;
        const int64_t base1 = t.edgeC[1] + t.edgeB[1] * py;
        const int64_t base2 = t.edgeC[2] + t.edgeB[2] * py;
        int64_t left = minX, right = maxX;
        if (!testEachPixel) {
            // E = base + a * px >= 0 solved for px on every edge
            const int64_t bases[3] = {base0, base1, base2};
            for (int e = 0; e < 3; ++e) {
                const int64_t a = t.edgeA[e];
                if (a > 0)
                    left = std::max(left, CeilDiv(-bases[e], a));
                else if (a < 0)
                    right = std::min(right, FloorDiv(bases[e], -a));
                else if (bases[e] < 0)
                    right = left - 1;
            }
            if (left > right) continue;
        }
        const float fy = static_cast<float>(py) - t.y0;
        // each plane's value at the start of the row: origin + dy * (py - y0)
        alignas(16) RowPlanes row;
        for (int i = 0; i < NUM_PLANES; ++i) row[i] = t.origin[i] + t.dy[i] * fy;
        uint16_t* depthRow = DepthTest ? target.depth + static_cast<size_t>(py) * target.width : nullptr;
        uint8_t* colourRow = target.colour + static_cast<size_t>(py) * target.pitch;
        if (!testEachPixel && Bpp == 32 && (Pow2 || !Textured) && (!DepthTest || depthFunc == DepthFunc::LessEqual)) {
            ShadeSpanFour<Textured, DepthTest>(t, state, row, static_cast<int>(left), static_cast<int>(right), depthRow,
                                               reinterpret_cast<uint32_t*>(colourRow));
            continue;
        }
        int64_t e0 = base0 + t.edgeA[0] * left, e1 = base1 + t.edgeA[1] * left, e2 = base2 + t.edgeA[2] * left;
        for (int px = static_cast<int>(left); px <= right; ++px) {
            if (testEachPixel) {
                const bool outside = (e0 | e1 | e2) < 0;
                e0 += t.edgeA[0];
                e1 += t.edgeA[1];
                e2 += t.edgeA[2];
                if (outside) continue;
            }
            const float fx = static_cast<float>(px) - t.x0;
            const uint16_t depth = QuantiseDepth(row[PLANE_Z] + t.dx[PLANE_Z] * fx);
            if (DepthTest) {
                if (!DepthPasses(depthFunc, depth, depthRow[px])) continue;
                if (depthWrite) depthRow[px] = depth;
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
    }
}

using RowsFunction = void (*)(const SetupTriangle&, const FragmentState&, const RasterTarget&, int, int, int, int);

template <bool Textured, bool Pow2, int Bpp> RowsFunction PickDepth(bool depthTest)
{
    return depthTest ? &RasterRows<Textured, Pow2, Bpp, true> : &RasterRows<Textured, Pow2, Bpp, false>;
}

template <bool Textured, bool Pow2> RowsFunction PickFormat(int bitsPerPixel, bool depthTest)
{
    return bitsPerPixel == 16 ? PickDepth<Textured, Pow2, 16>(depthTest) : PickDepth<Textured, Pow2, 32>(depthTest);
}

bool PowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

uint32_t SampleWrap(const FragmentState& state, float u, float v)
{
    const uint32_t tx = WrapTexel(u, state.textureWidth);
    const uint32_t ty = WrapTexel(v, state.textureHeight);
    return state.texels[static_cast<size_t>(ty) * state.textureWidth + tx];
}

void RasterTriangle(const SetupTriangle& t, const FragmentState& state, const RasterTarget& target, int x0, int y0,
                    int x1, int y1)
{
    const int minX = std::max<int>(t.minX, x0), maxX = std::min<int>(t.maxX, x1 - 1);
    const int minY = std::max<int>(t.minY, y0), maxY = std::min<int>(t.maxY, y1 - 1);
    if (minX > maxX || minY > maxY) return;
    const bool depthTest = state.depthTest && target.depth != nullptr;
    RowsFunction rows;
    if (!state.texels)
        rows = PickFormat<false, false>(target.bitsPerPixel, depthTest);
    else if (PowerOfTwo(state.textureWidth) && PowerOfTwo(state.textureHeight))
        rows = PickFormat<true, true>(target.bitsPerPixel, depthTest);
    else
        rows = PickFormat<true, false>(target.bitsPerPixel, depthTest);
    rows(t, state, target, minX, maxX, minY, maxY);
}
