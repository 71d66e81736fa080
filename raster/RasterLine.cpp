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

// floor(value + 0.5) of a screen coordinate, clamped well outside any target first.
int32_t RoundHalfUp(float value, int32_t limit)
{
    const float clamped = std::clamp(value, -2.0f, static_cast<float>(limit) + 2.0f);
    return static_cast<int32_t>(std::floor(clamped + 0.5f));
}

float Major(const ScreenVertex& v, bool xMajor) { return xMajor ? v.x : v.y; }
float Minor(const ScreenVertex& v, bool xMajor) { return xMajor ? v.y : v.x; }

// Where along the line pixel m of the major axis lies, 0 at a and 1 at b.
float LineParameter(const SetupLine& line, int32_t m)
{
    const float start = Major(line.a, line.xMajor), span = Major(line.b, line.xMajor) - start;
    if (!(span > 0.0f)) return 0.0f;
    return std::clamp((static_cast<float>(m) - start) / span, 0.0f, 1.0f);
}

int32_t MinorPixel(const SetupLine& line, float t, int32_t limit)
{
    const float start = Minor(line.a, line.xMajor);
    return RoundHalfUp(start + t * (Minor(line.b, line.xMajor) - start), limit);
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
    SetupLine line;
    line.xMajor = std::fabs(b.x - a.x) >= std::fabs(b.y - a.y);
    // the ends in one order whichever way the line was given
    const bool swap = Major(b, line.xMajor) < Major(a, line.xMajor) ||
                      (Major(b, line.xMajor) == Major(a, line.xMajor) && Minor(b, line.xMajor) < Minor(a, line.xMajor));
    line.a = swap ? b : a;
    line.b = swap ? a : b;
    const int32_t majorLimit = line.xMajor ? width : height, minorLimit = line.xMajor ? height : width;
    line.first = std::max(RoundHalfUp(Major(line.a, line.xMajor), majorLimit), 0);
    line.last = std::min(RoundHalfUp(Major(line.b, line.xMajor), majorLimit), majorLimit - 1);
    if (line.first > line.last) return false;
    int32_t low, high;
    if (!LineMinorRange(line, line.first, line.last, minorLimit, &low, &high)) return false;
    *out = line;
    return true;
}

bool SetLineDepthPlane(const ScreenVertex v[3], SetupLine* line)
{
    const float d1x = v[1].x - v[0].x, d1y = v[1].y - v[0].y, d1z = v[1].z - v[0].z;
    const float d2x = v[2].x - v[0].x, d2y = v[2].y - v[0].y, d2z = v[2].z - v[0].z;
    const float area = d1x * d2y - d2x * d1y;  // twice the signed area
    const float dzdx = (d1z * d2y - d2z * d1y) / area, dzdy = (d2z * d1x - d1z * d2x) / area;
    if (area == 0.0f || !std::isfinite(dzdx) || !std::isfinite(dzdy)) return false;
    line->onPlane = true;
    line->x0 = v[0].x;
    line->y0 = v[0].y;
    line->z0 = v[0].z;
    line->dzdx = dzdx;
    line->dzdy = dzdy;
    return true;
}

bool LineMinorRange(const SetupLine& line, int32_t from, int32_t to, int32_t limit, int32_t* low, int32_t* high)
{
    // the minor coordinate is monotonic along the line: its ends bound it
    const int32_t atFrom = MinorPixel(line, LineParameter(line, from), limit);
    const int32_t atTo = MinorPixel(line, LineParameter(line, to), limit);
    *low = std::max(std::min(atFrom, atTo), 0);
    *high = std::min(std::max(atFrom, atTo), limit - 1);
    return *low <= *high;
}

void RasterLine(const SetupLine& line, const FragmentState& state, const RasterTarget& target, int x0, int y0, int x1,
                int y1)
{
    const int32_t majorLow = line.xMajor ? x0 : y0, majorHigh = line.xMajor ? x1 : y1;
    const int32_t minorLow = line.xMajor ? y0 : x0, minorHigh = line.xMajor ? y1 : x1;
    const int32_t minorLimit = line.xMajor ? target.height : target.width;
    const bool depthTest = state.depthTest && target.depth != nullptr;
    const ScreenVertex& a = line.a;
    const ScreenVertex& b = line.b;
    for (int32_t m = std::max(line.first, majorLow); m <= std::min(line.last, majorHigh - 1); ++m) {
        const float t = LineParameter(line, m);
        const int32_t n = MinorPixel(line, t, minorLimit);
        if (n < minorLow || n >= minorHigh) continue;
        const int px = line.xMajor ? m : n, py = line.xMajor ? n : m;
        // depth linear on screen, the other attributes through 1/w
        const float z = line.onPlane ? line.z0 + line.dzdx * (static_cast<float>(px) - line.x0) +
                                           line.dzdy * (static_cast<float>(py) - line.y0)
                                     : a.z + t * (b.z - a.z);
        const uint16_t depth = QuantiseDepth(z - line.depthBias);
        if (depthTest) {
            uint16_t* stored = DepthRow(target, py) + px;
            if (!DepthPasses(state.depthFunc, depth, *stored)) continue;
            if (state.depthWrite) *stored = depth;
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
        uint8_t* row = target.colour + static_cast<size_t>(py) * target.pitch;
        if (target.bitsPerPixel == 16)
            reinterpret_cast<uint16_t*>(row)[px] = PackR5G6B5(red, green, blue);
        else
            reinterpret_cast<uint32_t*>(row)[px] = PackX8R8G8B8(red, green, blue);
    }
}

void SetUpLines(const LineInput& in, LineScratch* scratch, std::vector<SetupLine>* out)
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
        if (scratch->codes[i] == 0) scratch->screen[i] = ToScreen(shaded[i], in.width, in.height);
    }
    const uint32_t* codes = scratch->codes.data();
    const ScreenVertex* plane = nullptr;  // the depth plane of the triangle whose edges are set up
    const auto segment = [&](size_t i, size_t j) {
        if ((codes[i] & codes[j]) != 0) return;  // both outside one plane (or not finite)
        SetupLine line;
        bool kept;
        if ((codes[i] | codes[j]) == 0) {
            kept = SetupScreenLine(scratch->screen[i], scratch->screen[j], in.width, in.height, &line);
        } else {
            ShadedVertex a = shaded[i], b = shaded[j];
            kept = ClipLine(&a, &b) && SetupScreenLine(ToScreen(a, in.width, in.height),
                                                       ToScreen(b, in.width, in.height), in.width, in.height, &line);
        }
        if (!kept) return;
        if (plane) SetLineDepthPlane(plane, &line);
        line.depthBias = in.depthBias;
        line.draw = in.draw;
        if (out->size() == out->capacity()) CheckDeviceAllocation();
        out->push_back(line);
    };
    for (size_t p = 0; p < in.count; ++p) {
        const size_t v = p * perPrimitive;
        if (!in.triangles) {
            segment(v, v + 1);
            continue;
        }
        // a triangle's edges are drawn when its face would be: not culled, not wholly outside
        if (codes[v] == ~0u || codes[v + 1] == ~0u || codes[v + 2] == ~0u) continue;
        if ((codes[v] & codes[v + 1] & codes[v + 2]) != 0) continue;
        const int winding = ClipSpaceWinding(shaded[v], shaded[v + 1], shaded[v + 2]);
        if (winding == 0) continue;
        if (in.filter == WindingFilter::ClockwiseOnly && winding < 0) continue;
        if (in.filter == WindingFilter::CounterClockwiseOnly && winding > 0) continue;
        // the face's depth plane, when all of it lies in front of the eye
        ScreenVertex corners[3];
        plane = corners;
        for (size_t k = 0; k < 3 && plane; ++k) {
            if (!(shaded[v + k].w > 0.0f))
                plane = nullptr;
            else
                corners[k] = codes[v + k] == 0 ? scratch->screen[v + k] : ToScreen(shaded[v + k], in.width, in.height);
        }
        segment(v, v + 1);
        segment(v + 1, v + 2);
        segment(v + 2, v);
    }
}
