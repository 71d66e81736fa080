#include "raster/RasterLine.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "raster/AllocationPoints.h"
#include "raster/ClipTriangle.h"
#include "raster/PipelineVertex.h"

namespace {

// Signed distances of v to the six planes of the view volume (>= 0 inside), in the
// order of the clip-code bits.
void PlaneDistances(const ShadedVertex& v, float d[6])
{
    d[0] = v.w + v.x;
    d[1] = v.w - v.x;
    d[2] = v.w + v.y;
    d[3] = v.w - v.y;
    d[4] = v.z;
    d[5] = v.w - v.z;
}

// The point at t from inside towards outside, every attribute alike, put exactly on plane.
ShadedVertex CutAt(const ShadedVertex& inside, const ShadedVertex& outside, float t, int plane)
{
    const float* from = &inside.x;
    const float* to = &outside.x;
    ShadedVertex cut;
    float* out = &cut.x;
    for (int i = 0; i < 9; ++i) out[i] = from[i] + t * (to[i] - from[i]);
    switch (plane) {
    case 0: cut.x = -cut.w; break;
    case 1: cut.x = cut.w; break;
    case 2: cut.y = -cut.w; break;
    case 3: cut.y = cut.w; break;
    case 4: cut.z = 0.0f; break;
    default: cut.z = cut.w; break;
    }
    return cut;
}

// floor(value + 0.5), ceil(value) and floor(value) of a screen coordinate, clamped well outside
// any target first (so that the sums below stay positive and exact enough).
int32_t RoundHalfUp(float value, int32_t limit)
{
    const float clamped = std::clamp(value, -2.0f, static_cast<float>(limit) + 2.0f);
    return static_cast<int32_t>(clamped + 8.5f) - 8;
}

int32_t Ceiling(float value, int32_t limit)
{
    const float clamped = std::clamp(value, -2.0f, static_cast<float>(limit) + 2.0f) + 8.0f;
    const int32_t truncated = static_cast<int32_t>(clamped);
    return truncated + (static_cast<float>(truncated) < clamped ? 1 : 0) - 8;
}

int32_t Floor(float value, int32_t limit)
{
    return static_cast<int32_t>(std::clamp(value, -2.0f, static_cast<float>(limit) + 2.0f) + 8.0f) - 8;
}

float Major(const ScreenVertex& v, bool xMajor) { return xMajor ? v.x : v.y; }
float Minor(const ScreenVertex& v, bool xMajor) { return xMajor ? v.y : v.x; }

// Where along the line pixel m of the major axis lies, 0 at a and 1 at b.
inline float LineParameter(const SetupLine& line, int32_t m)
{
    return std::clamp((static_cast<float>(m) - line.start) * line.inverseSpan, 0.0f, 1.0f);
}

inline int32_t MinorPixel(const SetupLine& line, float t, int32_t limit)
{
    return RoundHalfUp(line.minorStart + t * line.minorSpan, limit);
}

// Whether the bounding box of the screen triangle v[0..2] holds a pixel centre of
// the target (the faces' own first test).
bool OverPixelCentre(const ScreenVertex v[3], const RasterTarget& target)
{
    const float minX = std::min({v[0].x, v[1].x, v[2].x}), maxX = std::max({v[0].x, v[1].x, v[2].x});
    const float minY = std::min({v[0].y, v[1].y, v[2].y}), maxY = std::max({v[0].y, v[1].y, v[2].y});
    const int32_t left = std::max(Ceiling(minX, target.width), 0), top = std::max(Ceiling(minY, target.height), 0);
    const int32_t right = std::min(Floor(maxX, target.width), target.width - 1);
    const int32_t bottom = std::min(Floor(maxY, target.height), target.height - 1);
    return left <= right && top <= bottom;
}

template <class T> void GrowTo(std::vector<T>* list, size_t size)
{
    if (list->size() >= size) return;
    CheckDeviceAllocation();
    list->resize(std::max(size, list->size() * 2));
}

}  // namespace

bool ClipLine(ShadedVertex* a, ShadedVertex* b)
{
    if (!VertexFinite(*a) || !VertexFinite(*b)) return false;
    for (int plane = 0; plane < 6; ++plane) {
        float da[6], db[6];
        PlaneDistances(*a, da);
        PlaneDistances(*b, db);
        const bool aIn = da[plane] >= 0.0f, bIn = db[plane] >= 0.0f;
        if (!aIn && !bIn) return false;
        if (aIn && bIn) continue;
        if (aIn)
            *b = CutAt(*a, *b, da[plane] / (da[plane] - db[plane]), plane);
        else
            *a = CutAt(*b, *a, db[plane] / (db[plane] - da[plane]), plane);
    }
    return true;
}

bool SetupScreenLine(const ScreenVertex& a, const ScreenVertex& b, int width, int height, SetupLine* out)
{
    for (const ScreenVertex* v : {&a, &b})
        if (!std::isfinite(v->x) || !std::isfinite(v->y) || !std::isfinite(v->z) || !std::isfinite(v->q)) return false;
    const bool xMajor = std::fabs(b.x - a.x) >= std::fabs(b.y - a.y);
    // the ends in one order whichever way the line was given
    const bool swap = Major(b, xMajor) < Major(a, xMajor) ||
                      (Major(b, xMajor) == Major(a, xMajor) && Minor(b, xMajor) < Minor(a, xMajor));
    const ScreenVertex& from = swap ? b : a;
    const ScreenVertex& to = swap ? a : b;
    const int32_t majorLimit = xMajor ? width : height;
    const float start = Major(from, xMajor), end = Major(to, xMajor);
    // the pixel centres m with start <= m < end, inside the target
    const int32_t first = std::max(Ceiling(start, majorLimit), 0);
    const int32_t last = std::min(Ceiling(end, majorLimit) - 1, majorLimit - 1);
    if (first > last) return false;
    out->xMajor = xMajor;
    out->first = first;
    out->last = last;
    out->start = start;
    out->inverseSpan = 1.0f / (end - start);
    out->minorStart = Minor(from, xMajor);
    out->minorSpan = Minor(to, xMajor) - out->minorStart;
    if (!std::isfinite(out->inverseSpan)) return false;
    out->a = from;
    out->b = to;
    out->plane = nullptr;
    return true;
}

bool TriangleDepthPlane(const ScreenVertex v[3], DepthPlane* plane)
{
    const float d1x = v[1].x - v[0].x, d1y = v[1].y - v[0].y, d1z = v[1].z - v[0].z;
    const float d2x = v[2].x - v[0].x, d2y = v[2].y - v[0].y, d2z = v[2].z - v[0].z;
    const float area = d1x * d2y - d2x * d1y;  // twice the signed area
    const float dzdx = (d1z * d2y - d2z * d1y) / area, dzdy = (d2z * d1x - d1z * d2x) / area;
    if (area == 0.0f || !std::isfinite(dzdx) || !std::isfinite(dzdy)) return false;
    *plane = DepthPlane{v[0].x, v[0].y, v[0].z, dzdx, dzdy};
    return true;
}

void LineFragments(const SetupLine& line, const FragmentState& state, const RasterTarget& target, uint16_t draw,
                   LineFragmentList* out)
{
    const int32_t minorLimit = line.xMajor ? target.height : target.width;
    const ScreenVertex& a = line.a;
    const ScreenVertex& b = line.b;
    // room for one fragment per step, written in place, the rest given back at the end
    const size_t most = static_cast<size_t>(line.last - line.first + 1), before = out->size();
    if (out->capacity() - before < most) {
        CheckDeviceAllocation();
        out->reserve(std::max(before + most, out->capacity() * 2));
    }
    out->resize(before + most);
    LineFragment* write = out->data() + before;
    // One colour along the line, untextured: the interpolation of whole levels gives
    // that level back at every pixel, so it is packed once.
    const bool flat = line.flat && !state.texels;
    const uint32_t flatRed = ColourByte(line.flatColour.r), flatGreen = ColourByte(line.flatColour.g),
                   flatBlue = ColourByte(line.flatColour.b);
    const uint32_t flatWord = target.bitsPerPixel == 16 ? PackR5G6B5(flatRed, flatGreen, flatBlue)
                                                        : PackX8R8G8B8(flatRed, flatGreen, flatBlue);
    for (int32_t m = line.first; m <= line.last; ++m) {
        const float t = LineParameter(line, m);
        const int32_t n = MinorPixel(line, t, minorLimit);
        if (n < 0 || n >= minorLimit) continue;
        const int px = line.xMajor ? m : n, py = line.xMajor ? n : m;
        // depth linear on screen, the other attributes through 1/w
        const DepthPlane* plane = line.plane;
        const float z = plane ? plane->z0 + plane->dzdx * (static_cast<float>(px) - plane->x0) +
                                    plane->dzdy * (static_cast<float>(py) - plane->y0)
                              : a.z + t * (b.z - a.z);
        const uint16_t depth = QuantiseDepth(z - line.depthBias);
        if (flat) {
            *write++ = LineFragment{static_cast<uint16_t>(px), static_cast<uint16_t>(py), depth, draw, 1, flatWord};
            continue;
        }
        const float w = 1.0f / (a.q + t * (b.q - a.q));
        uint32_t red = ColourByte((a.rq + t * (b.rq - a.rq)) * w);
        uint32_t green = ColourByte((a.gq + t * (b.gq - a.gq)) * w);
        uint32_t blue = ColourByte((a.bq + t * (b.bq - a.bq)) * w);
        if (state.texels) {
            const uint32_t texel = SampleWrap(state, (a.uq + t * (b.uq - a.uq)) * w, (a.vq + t * (b.vq - a.vq)) * w);
            red = Modulate((texel >> 16) & 0xFF, red);
            green = Modulate((texel >> 8) & 0xFF, green);
            blue = Modulate(texel & 0xFF, blue);
        }
        *write++ =
            LineFragment{static_cast<uint16_t>(px),
                         static_cast<uint16_t>(py),
                         depth,
                         draw,
                         1,
                         target.bitsPerPixel == 16 ? PackR5G6B5(red, green, blue) : PackX8R8G8B8(red, green, blue)};
    }
    out->resize(static_cast<size_t>(write - out->data()));
}

void SetUpLines(const LineInput& in, LineScratch* scratch, LineFragmentList* out)
{
    const size_t perPrimitive = in.triangles ? 3 : 2;
    const size_t vertices = static_cast<size_t>(in.count) * perPrimitive;
    if (vertices == 0) return;
    GrowTo(&scratch->shaded, vertices);
    GrowTo(&scratch->screen, vertices);
    GrowTo(&scratch->codes, vertices);
    ShadedVertex* shaded = scratch->shaded.data();
    ShadeVertices(*in.state, in.vertices, in.stride, vertices, shaded);
    for (size_t i = 0; i < vertices; ++i) {
        scratch->codes[i] = VertexFinite(shaded[i]) ? ClipCode(shaded[i]) : ~0u;
        if (scratch->codes[i] == 0) scratch->screen[i] = ToScreen(shaded[i], in.target->width, in.target->height);
    }
    const uint32_t* codes = scratch->codes.data();
    DepthPlane face;
    const DepthPlane* plane = nullptr;  // the depth plane of the triangle whose edges are set up
    const RasterTarget& target = *in.target;
    const auto segment = [&](size_t i, size_t j) {
        if ((codes[i] & codes[j]) != 0) return;  // both outside one plane (or not finite)
        SetupLine line;
        bool kept;
        if ((codes[i] | codes[j]) == 0) {
            kept = SetupScreenLine(scratch->screen[i], scratch->screen[j], target.width, target.height, &line);
        } else {
            ShadedVertex a = shaded[i], b = shaded[j];
            kept = ClipLine(&a, &b) &&
                   SetupScreenLine(ToScreen(a, target.width, target.height), ToScreen(b, target.width, target.height),
                                   target.width, target.height, &line);
        }
        if (!kept) return;
        line.plane = plane;
        const ShadedVertex& from = shaded[i];
        const ShadedVertex& to = shaded[j];
        line.flat = from.r == to.r && from.g == to.g && from.b == to.b;
        line.flatColour = RgbColour{from.r, from.g, from.b};
        line.depthBias = in.depthBias;
        LineFragments(line, *in.fragment, target, in.draw, out);
    };
    for (size_t p = 0; p < in.count; ++p) {
        const size_t v = p * perPrimitive;
        if (!in.triangles) {
            segment(v, v + 1);
            continue;
        }
        // a triangle's edges are drawn when its face would be: not wholly outside, over
        // a pixel centre, not culled
        if (codes[v] == ~0u || codes[v + 1] == ~0u || codes[v + 2] == ~0u) continue;
        if ((codes[v] & codes[v + 1] & codes[v + 2]) != 0) continue;
        if ((codes[v] | codes[v + 1] | codes[v + 2]) == 0 && !OverPixelCentre(&scratch->screen[v], target)) continue;
        const int winding = ClipSpaceWinding(shaded[v], shaded[v + 1], shaded[v + 2]);
        if (winding == 0) continue;
        if (in.filter == WindingFilter::ClockwiseOnly && winding < 0) continue;
        if (in.filter == WindingFilter::CounterClockwiseOnly && winding > 0) continue;
        // the face's depth plane, when all of it lies in front of the eye
        ScreenVertex corners[3];
        bool inFront = true;
        for (size_t k = 0; k < 3 && inFront; ++k) {
            inFront = shaded[v + k].w > 0.0f;
            if (inFront)
                corners[k] = codes[v + k] == 0 ? scratch->screen[v + k]
                                               : ToScreen(shaded[v + k], in.target->width, in.target->height);
        }
        plane = inFront && TriangleDepthPlane(corners, &face) ? &face : nullptr;
        segment(v, v + 1);
        segment(v + 1, v + 2);
        segment(v + 2, v);
    }
}
