/*
 * Software triangle rasteriser that takes shaded clip-space vertices to pixels in a 16 or 32-bit
 * colour buffer, with optional depth testing and texturing. Vertices are first divided by w, then
 * setup snaps them to a subpixel grid and derives integer edge functions, pixel bounds and one
 * linear plane per attribute. The fill loop needs only that setup result, so it must follow a
 * setup call that returned true. Coverage is decided in exact integers, while depth, colour and
 * texture coordinates are evaluated in floating point.
 */
#include "platform/RasterTriangle.h"

#include <algorithm>
#include <cmath>

// Attributes are divided by w along with the position because a/w and 1/w vary linearly across the
// screen, whereas the attributes themselves do not. The fill loop undoes the division per pixel.
// With width 640, an x/w of 0 lands at 320.
ScreenVertex ToScreen(const ShadedVertex& v, int width, int height)
{
    const float q = 1.0f / v.w;                     // 1/w
    const float ndcX = v.x * q;                     // x/w in [-1, 1]
    const float ndcY = v.y * q;
    const float halfWidth = static_cast<float>(width) * 0.5f;
    const float halfHeight = static_cast<float>(height) * 0.5f;
    ScreenVertex s;
    s.x = (ndcX + 1.0f) * halfWidth;                // -1 -> pixel centre 0
    s.y = (1.0f - ndcY) * halfHeight;               // +1 -> top row, y grows down
    s.z = v.z * q;                                  // depth z/w in [0, 1]
    s.q = q;
    s.rq = v.r * q;
    s.gq = v.g * q;
    s.bq = v.b * q;
    s.uq = v.u * q;
    s.vq = v.v * q;
    return s;
}

// Gets the winding without dividing by w, so it also works for vertices with zero or negative w
// that ToScreen could not project. The result is 1 for clockwise on screen, -1 for
// counter-clockwise and 0 for degenerate, matching the sign of the area in SetupScreenTriangle.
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
bool Snap(float value, int limit, int32_t* out)
{
    // Must come before the clamp, which would let NaN through to an integer conversion with no
    // defined result.
    if (!std::isfinite(value)) return false;
    // clipped vertices sit on the target; allow rounding slack of a pixel
    const float clamped = std::clamp(value, -1.0f, static_cast<float>(limit) + 1.0f);
    *out = static_cast<int32_t>(std::lrint(clamped * static_cast<float>(RASTER_SUBPIXEL_ONE)));
    return true;
}

// Solves for the gradient from two edge vectors leaving vertex 0; area must be d1x * d2y - d2x *
// d1y and nonzero. For values 0, 1, 0 with edges (4, 0) and (0, 4), area is 16, dx is 0.25 and dy
// is 0.
bool MakePlane(float a0, float a1, float a2, float d1x, float d1y, float d2x, float d2y, float area,
               AttributePlane* plane)
{
    const float da1 = a1 - a0;
    const float da2 = a2 - a0;
    plane->origin = a0;
    plane->dx = (da1 * d2y - da2 * d1y) / area;  // d value / d x
    plane->dy = (da2 * d1x - da1 * d2x) / area;  // d value / d y
    return std::isfinite(plane->origin) && std::isfinite(plane->dx) && std::isfinite(plane->dy);
}

}  // namespace

// A false result means there is nothing to draw, and out may then be only partly filled.
bool SetupScreenTriangle(const ScreenVertex& v0, const ScreenVertex& v1, const ScreenVertex& v2,
                         WindingFilter filter, int width, int height, SetupTriangle* out)
{
    int32_t x[3], y[3];
    if (!Snap(v0.x, width, &x[0]) || !Snap(v0.y, height, &y[0]) || !Snap(v1.x, width, &x[1]) ||
        !Snap(v1.y, height, &y[1]) || !Snap(v2.x, width, &x[2]) || !Snap(v2.y, height, &y[2]))
        return false;
    // twice the signed area in 1/256-pixel units; > 0 is clockwise on screen (y down)
    int64_t area = static_cast<int64_t>(x[1] - x[0]) * (y[2] - y[0]) -
                   static_cast<int64_t>(x[2] - x[0]) * (y[1] - y[0]);
    // Slivers can collapse to zero area through snapping; rejecting them here also protects the
    // division in MakePlane.
    if (area == 0) return false;
    // The filter has to look at the sign before the swap below makes every area positive.
    if (filter == WindingFilter::ClockwiseOnly && area < 0) return false;
    if (filter == WindingFilter::CounterClockwiseOnly && area > 0) return false;

    // Swapping pointers together with the coordinates keeps each corner's attributes with its
    // position.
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
    // Minimum rounds up and maximum rounds down, as pixel centres sit on whole coordinates. A span
    // of 300 to 700 subpixels covers only pixel 2, at 512.
    const int minX = std::max(0, (minXf + RASTER_SUBPIXEL_ONE - 1) >> RASTER_SUBPIXEL_BITS);
    const int maxX = std::min(width - 1, maxXf >> RASTER_SUBPIXEL_BITS);
    const int minY = std::max(0, (minYf + RASTER_SUBPIXEL_ONE - 1) >> RASTER_SUBPIXEL_BITS);
    const int maxY = std::min(height - 1, maxYf >> RASTER_SUBPIXEL_BITS);
    if (minX > maxX || minY > maxY) return false;

    for (int e = 0; e < 3; ++e) {
        const int a = e, b = (e + 1) % 3;
        const int64_t dx = x[b] - x[a];
        const int64_t dy = y[b] - y[a];
        // top edge: horizontal with the inside below; left edge: going up
        const bool topLeft = dy < 0 || (dy == 0 && dx > 0);
        // E(p) = dx (p.y - a.y) - dy (p.x - a.x) at p = pixel * 256
        out->edgeA[e] = -dy * RASTER_SUBPIXEL_ONE;
        out->edgeB[e] = dx * RASTER_SUBPIXEL_ONE;
        // Edge values at pixel centres are integers, so subtracting 1 changes the outcome only for
        // a centre exactly on the edge. Such a centre counts as inside for a top or left edge and
        // outside otherwise, so two triangles sharing an edge do not both draw it.
        out->edgeC[e] = dy * x[a] - dx * y[a] - (topLeft ? 0 : 1);
    }
    // The bounds are stored in 16 bits, so target dimensions must not exceed 32768.
    out->minX = static_cast<int16_t>(minX);
    out->maxX = static_cast<int16_t>(maxX);
    out->minY = static_cast<int16_t>(minY);
    out->maxY = static_cast<int16_t>(maxY);

    // attribute planes over the snapped positions, in pixels
    const float scale = 1.0f / static_cast<float>(RASTER_SUBPIXEL_ONE);
    // Gradients use the snapped corners, the same ones the edge functions use, so attributes agree
    // with coverage.
    const float px0 = static_cast<float>(x[0]) * scale, py0 = static_cast<float>(y[0]) * scale;
    const float d1x = static_cast<float>(x[1] - x[0]) * scale, d1y = static_cast<float>(y[1] - y[0]) * scale;
    const float d2x = static_cast<float>(x[2] - x[0]) * scale, d2y = static_cast<float>(y[2] - y[0]) * scale;
    const float areaPixels = static_cast<float>(area) * (scale * scale);
    out->x0 = px0;
    out->y0 = py0;
    const ScreenVertex& a = *v[0];
    const ScreenVertex& b = *v[1];
    const ScreenVertex& c = *v[2];
    return MakePlane(a.z, b.z, c.z, d1x, d1y, d2x, d2y, areaPixels, &out->z) &&
           MakePlane(a.q, b.q, c.q, d1x, d1y, d2x, d2y, areaPixels, &out->q) &&
           MakePlane(a.rq, b.rq, c.rq, d1x, d1y, d2x, d2y, areaPixels, &out->rq) &&
           MakePlane(a.gq, b.gq, c.gq, d1x, d1y, d2x, d2y, areaPixels, &out->gq) &&
           MakePlane(a.bq, b.bq, c.bq, d1x, d1y, d2x, d2y, areaPixels, &out->bq) &&
           MakePlane(a.uq, b.uq, c.uq, d1x, d1y, d2x, d2y, areaPixels, &out->uq) &&
           MakePlane(a.vq, b.vq, c.vq, d1x, d1y, d2x, d2y, areaPixels, &out->vq);
}

namespace {

// Texel index along one axis for coordinate c over size texels, wrapping.
uint32_t WrapTexel(float c, uint32_t size)
{
    const float fraction = c - std::floor(c);  // in [0, 1]; NaN for NaN or infinite c
    // Written as a negated comparison so that NaN also takes this exit, before the integer
    // conversion.
    if (!(fraction >= 0.0f)) return 0;
    const uint32_t texel = static_cast<uint32_t>(fraction * static_cast<float>(size));
    // A tiny negative coordinate can round to a fraction of exactly 1, giving texel == size.
    // Ordinary negatives wrap: -0.25 over 8 texels has fraction 0.75 and gives texel 6.
    return texel < size ? texel : size - 1;
}

// fx and fy are pixel offsets from the setup's x0, y0, not absolute positions.
float Evaluate(const AttributePlane& p, float fx, float fy)
{
    return p.origin + p.dx * fx + p.dy * fy;
}

uint32_t ColourByte(float value)
{
    // NaN fails the first comparison and becomes 0, so the conversion below only sees 0 to 255.5.
    const float clamped = value > 0.0f ? (value < 255.0f ? value : 255.0f) : 0.0f;
    return static_cast<uint32_t>(clamped + 0.5f);
}

bool DepthPasses(DepthFunc func, uint16_t incoming, uint16_t stored)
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

}  // namespace

// Needs non-null texels and nonzero dimensions. Texels are stored row by row: column 3 of row 2 in
// an 8-wide texture is index 19.
uint32_t SampleWrap(const FragmentState& state, float u, float v)
{
    const uint32_t tx = WrapTexel(u, state.textureWidth);
    const uint32_t ty = WrapTexel(v, state.textureHeight);
    return state.texels[static_cast<size_t>(ty) * state.textureWidth + tx];
}

// x1 and y1 are exclusive, so calls over adjoining rectangles touch separate pixels.
void RasterTriangle(const SetupTriangle& t, const FragmentState& state, const RasterTarget& target, int x0,
                    int y0, int x1, int y1)
{
    const int minX = std::max<int>(t.minX, x0), maxX = std::min<int>(t.maxX, x1 - 1);
    const int minY = std::max<int>(t.minY, y0), maxY = std::min<int>(t.maxY, y1 - 1);
    if (minX > maxX || minY > maxY) return;
    // Without a depth buffer the test is off, which keeps the null depthRow from being read;
    // turning the test off also stops depth writes.
    const bool depthTest = state.depthTest && target.depth != nullptr;
    const bool depthWrite = depthTest && state.depthWrite;
    const bool textured = state.texels != nullptr;
    for (int py = minY; py <= maxY; ++py) {
        // edge values at the row's first pixel centre
        int64_t e0 = t.edgeC[0] + t.edgeA[0] * minX + t.edgeB[0] * py;
        int64_t e1 = t.edgeC[1] + t.edgeA[1] * minX + t.edgeB[1] * py;
        int64_t e2 = t.edgeC[2] + t.edgeA[2] * minX + t.edgeB[2] * py;
        uint16_t* depthRow = target.depth ? target.depth + static_cast<size_t>(py) * target.width : nullptr;
        uint8_t* colourRow = target.colour + static_cast<size_t>(py) * target.pitch;
        const float fy = static_cast<float>(py) - t.y0;
        // Stepping sits in the loop header so that it still runs when continue skips a pixel;
        // integer addition keeps the edge values exact along the row.
        for (int px = minX; px <= maxX; ++px, e0 += t.edgeA[0], e1 += t.edgeA[1], e2 += t.edgeA[2]) {
            // The OR is negative exactly when at least one value has its sign bit set.
            if ((e0 | e1 | e2) < 0) continue;  // outside some edge
            const float fx = static_cast<float>(px) - t.x0;
            const uint16_t depth = QuantiseDepth(Evaluate(t.z, fx, fy));
            if (depthTest) {
                if (!DepthPasses(state.depthFunc, depth, depthRow[px])) continue;
                if (depthWrite) depthRow[px] = depth;
            }
            // perspective-correct attributes: (a/w) / (1/w)
            const float w = 1.0f / Evaluate(t.q, fx, fy);
            // Midway between w = 1, u = 0 and w = 4, u = 1, the planes give 0.125 for u/w and
            // 0.625 for 1/w, so u is 0.2 rather than 0.5.
            uint32_t r = ColourByte(Evaluate(t.rq, fx, fy) * w);
            uint32_t g = ColourByte(Evaluate(t.gq, fx, fy) * w);
            uint32_t b = ColourByte(Evaluate(t.bq, fx, fy) * w);
            if (textured) {
                const uint32_t texel = SampleWrap(state, Evaluate(t.uq, fx, fy) * w, Evaluate(t.vq, fx, fy) * w);
                r = Modulate((texel >> 16) & 0xFF, r);
                g = Modulate((texel >> 8) & 0xFF, g);
                b = Modulate(texel & 0xFF, b);
            }
            // Every depth other than 16 is written as 32-bit pixels.
            if (target.bitsPerPixel == 16)
                reinterpret_cast<uint16_t*>(colourRow)[px] = PackR5G6B5(r, g, b);
            else
                reinterpret_cast<uint32_t*>(colourRow)[px] = PackX8R8G8B8(r, g, b);
        }
    }
}
