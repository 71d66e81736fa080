#include "raster/RasterLine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

#include "raster/AllocationPoints.h"
#include "raster/ClipTriangle.h"
#include "raster/Lanes.h"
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

namespace {

// Pixel m of the line's major axis: where along it (t) and where on the target;
// false when it lies past the target's minor side.
inline bool LinePixel(const SetupLine& line, int32_t m, int32_t minorLimit, float* t, int* px, int* py)
{
    *t = LineParameter(line, m);
    const int32_t n = MinorPixel(line, *t, minorLimit);
    if (n < 0 || n >= minorLimit) return false;
    *px = line.xMajor ? m : n;
    *py = line.xMajor ? n : m;
    return true;
}

// The depth of that pixel: from the face's plane, or linear on screen along the line.
inline uint16_t LineDepth(const SetupLine& line, float t, int px, int py)
{
    const DepthPlane* plane = line.plane;
    const float z = plane ? plane->z0 + plane->dzdx * (static_cast<float>(px) - plane->x0) +
                                plane->dzdy * (static_cast<float>(py) - plane->y0)
                          : line.a.z + t * (line.b.z - line.a.z);
    return QuantiseDepth(z - line.depthBias);
}

// Writes the fragments of the line inside the target from write on (room for one
// per pixel of its major range) and returns the end of what it wrote.
inline LineFragment* WriteFragments(const SetupLine& line, const FragmentState& state, const RasterTarget& target,
                                    uint16_t draw, LineFragment* write)
{
    const int32_t minorLimit = line.xMajor ? target.height : target.width;
    const ScreenVertex& a = line.a;
    const ScreenVertex& b = line.b;
    // One colour along the line, untextured: the interpolation of whole levels gives
    // that level back at every pixel, so it is packed once.
    if (line.flat && !state.texels) {
        const uint32_t red = ColourByte(line.flatColour.r), green = ColourByte(line.flatColour.g),
                       blue = ColourByte(line.flatColour.b);
        const uint32_t word = target.bitsPerPixel == 16 ? PackR5G6B5(red, green, blue) : PackX8R8G8B8(red, green, blue);
        for (int32_t m = line.first; m <= line.last; ++m) {
            float t;
            int px, py;
            if (!LinePixel(line, m, minorLimit, &t, &px, &py)) continue;
            *write++ = LineFragment{
                static_cast<uint16_t>(px), static_cast<uint16_t>(py), LineDepth(line, t, px, py), draw, 1, word};
        }
        return write;
    }
    for (int32_t m = line.first; m <= line.last; ++m) {
        float t;
        int px, py;
        if (!LinePixel(line, m, minorLimit, &t, &px, &py)) continue;
        const uint16_t depth = LineDepth(line, t, px, py);
        // the other attributes through 1/w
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
    return write;
}

// Appends to a fragment list through room made ahead (grown without writing it);
// Finish gives back what was not written, also when a growth throws.
class FragmentWriter {
public:
    explicit FragmentWriter(LineFragmentList* list) : list_(list), end_(list->size()) {}
    ~FragmentWriter() { list_->resize(end_); }
    FragmentWriter(const FragmentWriter&) = delete;
    FragmentWriter& operator=(const FragmentWriter&) = delete;

    // Room for n fragments from the end.
    LineFragment* Room(size_t n)
    {
        if (list_->size() - end_ < n) {
            CheckDeviceAllocation();
            list_->resize(std::max(end_ + n, std::max<size_t>(list_->size() * 2, 1024)));
        }
        return list_->data() + end_;
    }
    void Wrote(const LineFragment* until) { end_ = static_cast<size_t>(until - list_->data()); }

    void Write(const SetupLine& line, const FragmentState& state, const RasterTarget& target, uint16_t draw)
    {
        LineFragment* write = Room(static_cast<size_t>(line.last - line.first + 1));
        Wrote(WriteFragments(line, state, target, draw, write));
    }

private:
    LineFragmentList* list_;
    size_t end_;
};

// One segment of a line draw or edge of a wireframe triangle, shaded vertices a and
// b with their clip codes (and screen positions when both codes are 0), clipped,
// set up and turned into fragments; plane is the depth of the triangle's face.
void Segment(const LineInput& in, const ShadedVertex& a, const ShadedVertex& b, uint32_t codeA, uint32_t codeB,
             const ScreenVertex* screenA, const ScreenVertex* screenB, const DepthPlane* plane, FragmentWriter* out)
{
    if ((codeA & codeB) != 0) return;  // both outside one plane (or not finite)
    const RasterTarget& target = *in.target;
    SetupLine line;
    bool kept;
    if ((codeA | codeB) == 0) {
        kept = SetupScreenLine(*screenA, *screenB, target.width, target.height, &line);
    } else {
        ShadedVertex from = a, to = b;
        kept = ClipLine(&from, &to) &&
               SetupScreenLine(ToScreen(from, target.width, target.height), ToScreen(to, target.width, target.height),
                               target.width, target.height, &line);
    }
    if (!kept) return;
    line.plane = plane;
    line.flat = a.r == b.r && a.g == b.g && a.b == b.b;
    line.flatColour = RgbColour{a.r, a.g, a.b};
    line.depthBias = in.depthBias;
    out->Write(line, *in.fragment, target, in.draw);
}

// The edges of the wireframe triangle whose shaded corners are v[0..2], with
// screen positions s[0..2] when it needs no clipping (null when it does).
void TriangleEdges(const LineInput& in, const ShadedVertex v[3], const ScreenVertex* s, FragmentWriter* out)
{
    const RasterTarget& target = *in.target;
    uint32_t codes[3] = {0, 0, 0};
    ScreenVertex corners[3];
    if (s == nullptr) {
        // crossing the view volume: the winding of the visible part decides, as for the face
        const int winding = ClipSpaceWinding(v[0], v[1], v[2]);
        if (winding == 0) return;
        if (in.filter == WindingFilter::ClockwiseOnly && winding < 0) return;
        if (in.filter == WindingFilter::CounterClockwiseOnly && winding > 0) return;
        for (int k = 0; k < 3; ++k) {
            codes[k] = VertexFinite(v[k]) ? ClipCode(v[k]) : ~0u;
            if (codes[k] == ~0u) return;
        }
        if ((codes[0] & codes[1] & codes[2]) != 0) return;
        for (int k = 0; k < 3; ++k)
            if (codes[k] == 0) corners[k] = ToScreen(v[k], target.width, target.height);
        if ((codes[0] | codes[1] | codes[2]) == 0 && !OverPixelCentre(corners, target)) return;
        s = corners;
    }
    // the face's depth plane, when all of it lies in front of the eye
    ScreenVertex front[3];
    bool inFront = true;
    for (int k = 0; k < 3 && inFront; ++k) {
        inFront = v[k].w > 0.0f;
        if (inFront) front[k] = codes[k] == 0 ? s[k] : ToScreen(v[k], target.width, target.height);
    }
    DepthPlane face;
    const DepthPlane* plane = inFront && TriangleDepthPlane(front, &face) ? &face : nullptr;
    Segment(in, v[0], v[1], codes[0], codes[1], &s[0], &s[1], plane, out);
    Segment(in, v[1], v[2], codes[1], codes[2], &s[1], &s[2], plane, out);
    Segment(in, v[2], v[0], codes[2], codes[0], &s[2], &s[0], plane, out);
}

// A batch of the edge queue's triangles, the lanes' input and output (EdgeQueueBatch.h).
constexpr int EDGE_BATCH = 8;
struct EdgeBatchIn {
    float x[3][EDGE_BATCH], y[3][EDGE_BATCH], z[3][EDGE_BATCH], w[3][EDGE_BATCH];  // clip space, per corner
    int32_t width = 0, height = 0;
    float depthBias = 0.0f;
};
struct EdgeBatchOut {
    struct Edge {
        int32_t drawn[EDGE_BATCH], xMajor[EDGE_BATCH], firstPixel[EDGE_BATCH], lastPixel[EDGE_BATCH];
        float start[EDGE_BATCH], inverseSpan[EDGE_BATCH], minorStart[EDGE_BATCH], minorSpan[EDGE_BATCH];
        int32_t px[2][EDGE_BATCH], py[2][EDGE_BATCH], depth[2][EDGE_BATCH], made[2][EDGE_BATCH];
    };
    int32_t usable[EDGE_BATCH];
    float x0[EDGE_BATCH], y0[EDGE_BATCH], z0[EDGE_BATCH], dzdx[EDGE_BATCH], dzdy[EDGE_BATCH];
    Edge edge[3];
};

namespace plain {
using V = lanes::F4;
using M = lanes::I4;
constexpr int LANES = 4;
#define LANE_TARGET
#include "raster/EdgeQueueBatch.h"
#undef LANE_TARGET
}  // namespace plain

#if defined(LANES_AVX2)
namespace avx2 {
using V = lanes::F8;
using M = lanes::I8;
constexpr int LANES = 8;
#define LANE_TARGET LANES_AVX2_TARGET
#include "raster/EdgeQueueBatch.h"
#undef LANE_TARGET
}  // namespace avx2
#endif

// Triangles that need no clipping, drawn in one colour without a texture (the edge
// pass's usual case), a batch at a time: their corners' screen positions, their
// faces' depth planes, their edges' set-up and the first two fragments of each
// worked out in lanes (EdgeQueueBatch.h), then written in order; the rest of a
// longer edge goes on along the scalar path, and a triangle with a corner that is
// not finite or without a plane takes the scalar path whole.
class EdgeQueue {
public:
    EdgeQueue(const LineInput& in, FragmentWriter* out) : in_(in), out_(out), lanes_(PipelineLaneWidth() == 8 ? 8 : 4)
    {
        lanesIn_.width = in.target->width;
        lanesIn_.height = in.target->height;
        lanesIn_.depthBias = in.depthBias;
    }
    ~EdgeQueue() = default;
    EdgeQueue(const EdgeQueue&) = delete;
    EdgeQueue& operator=(const EdgeQueue&) = delete;

    // A triangle's shaded corners v[0..2] (kept until Flush), its colour and word.
    void Add(const ShadedVertex* v, const RgbColour& colour, uint32_t word)
    {
        corners_[count_] = v;
        colour_[count_] = colour;
        word_[count_] = word;
        if (++count_ == CAPACITY) Flush();
    }

    // Makes the fragments of the triangles queued, in order.
    void Flush()
    {
        for (size_t first = 0; first < count_; first += lanes_) Batch(first, std::min(lanes_, count_ - first));
        count_ = 0;
    }

private:
    static constexpr size_t CAPACITY = 32;  // a multiple of every batch

    // The fragments of edge k of the batch's triangle in lane, queued at index t.
    void Emit(int k, size_t lane, size_t t, const DepthPlane& plane)
    {
        const EdgeBatchOut::Edge& e = lanesOut_.edge[k];
        if (!e.drawn[lane]) return;
        const int32_t pixels = e.lastPixel[lane] - e.firstPixel[lane] + 1;
        LineFragment* write = out_->Room(static_cast<size_t>(pixels));
        for (int f = 0; f < 2; ++f)
            if (e.made[f][lane])
                *write++ = LineFragment{static_cast<uint16_t>(e.px[f][lane]),
                                        static_cast<uint16_t>(e.py[f][lane]),
                                        static_cast<uint16_t>(e.depth[f][lane]),
                                        in_.draw,
                                        1,
                                        word_[t]};
        if (pixels > 2) {
            // the rest of a longer edge along the scalar path
            SetupLine line;
            line.xMajor = e.xMajor[lane] != 0;
            line.first = e.firstPixel[lane] + 2;
            line.last = e.lastPixel[lane];
            line.start = e.start[lane];
            line.inverseSpan = e.inverseSpan[lane];
            line.minorStart = e.minorStart[lane];
            line.minorSpan = e.minorSpan[lane];
            line.depthBias = in_.depthBias;
            line.plane = &plane;
            line.flat = true;
            line.flatColour = colour_[t];
            write = WriteFragments(line, *in_.fragment, *in_.target, in_.draw, write);
        }
        out_->Wrote(write);
    }

    void Batch(size_t first, size_t count)
    {
        for (size_t lane = 0; lane < lanes_; ++lane) {
            const ShadedVertex* v = corners_[first + std::min(lane, count - 1)];
            for (int k = 0; k < 3; ++k) {
                lanesIn_.x[k][lane] = v[k].x, lanesIn_.y[k][lane] = v[k].y;
                lanesIn_.z[k][lane] = v[k].z, lanesIn_.w[k][lane] = v[k].w;
            }
        }
#if defined(LANES_AVX2)
        if (lanes_ == 8)
            avx2::EdgeBatchLanes(lanesIn_, &lanesOut_);
        else
#endif
            plain::EdgeBatchLanes(lanesIn_, &lanesOut_);
        const RasterTarget& target = *in_.target;
        for (size_t lane = 0; lane < count; ++lane) {
            const size_t t = first + lane;
            if (lanesOut_.usable[lane] == 0) {
                const ShadedVertex* v = corners_[t];
                const ScreenVertex s[3] = {ToScreen(v[0], target.width, target.height),
                                           ToScreen(v[1], target.width, target.height),
                                           ToScreen(v[2], target.width, target.height)};
                TriangleEdges(in_, v, s, out_);
                continue;
            }
            const DepthPlane face{lanesOut_.x0[lane], lanesOut_.y0[lane], lanesOut_.z0[lane], lanesOut_.dzdx[lane],
                                  lanesOut_.dzdy[lane]};
            for (int k = 0; k < 3; ++k) Emit(k, lane, t, face);
        }
    }

    const LineInput& in_;
    FragmentWriter* out_;
    size_t lanes_;
    size_t count_ = 0;
    const ShadedVertex* corners_[CAPACITY];
    RgbColour colour_[CAPACITY];
    uint32_t word_[CAPACITY];
    EdgeBatchIn lanesIn_;
    EdgeBatchOut lanesOut_;
};

std::atomic<bool> g_edgeLanes{true};

// Wireframe triangles: the faces' own first stage picks the triangles whose faces
// would be drawn, and only their corners are shaded.
void SetUpWireframe(const LineInput& in, LineScratch* scratch, LineFragmentList* list)
{
    size_t kept = in.kept;
    const uint32_t* survivors = in.survivors;
    if (survivors == nullptr) {
        FrontEndInput cull;
        cull.state = in.state;
        cull.vertices = in.vertices;
        cull.stride = in.stride;
        cull.numTriangles = in.count;
        cull.filter = in.filter;
        cull.width = in.target->width;
        cull.height = in.target->height;
        kept = CullTriangles(cull, &scratch->cull);
        survivors = scratch->cull.survivors.data();
    }
    if (kept == 0) return;
    GrowTo(&scratch->shaded, kept * 3);
    ShadedVertex* shaded = scratch->shaded.data();
    FragmentWriter out(list);
    ShadeKeptTriangles(*in.state, in.vertices, in.stride, survivors, kept, in.fragment->texels != nullptr, shaded);
    const RasterTarget& target = *in.target;
    EdgeQueue queue(in, &out);
    const bool lanes = g_edgeLanes.load(std::memory_order_relaxed);
    for (size_t i = 0; i < kept; ++i) {
        const ShadedVertex* v = shaded + i * 3;
        if (survivors[i] & 1) {
            queue.Flush();  // the edges in order
            TriangleEdges(in, v, nullptr, &out);
            continue;
        }
        // one colour, untextured, in front of the eye: the queue's case
        const bool oneColour = v[0].r == v[1].r && v[0].g == v[1].g && v[0].b == v[1].b && v[1].r == v[2].r &&
                               v[1].g == v[2].g && v[1].b == v[2].b;
        if (lanes && oneColour && !in.fragment->texels && v[0].w > 0.0f && v[1].w > 0.0f && v[2].w > 0.0f) {
            const uint32_t red = ColourByte(v[0].r), green = ColourByte(v[0].g), blue = ColourByte(v[0].b);
            const uint32_t word =
                target.bitsPerPixel == 16 ? PackR5G6B5(red, green, blue) : PackX8R8G8B8(red, green, blue);
            queue.Add(v, RgbColour{v[0].r, v[0].g, v[0].b}, word);
            continue;
        }
        queue.Flush();
        const ScreenVertex s[3] = {ToScreen(v[0], target.width, target.height),
                                   ToScreen(v[1], target.width, target.height),
                                   ToScreen(v[2], target.width, target.height)};
        TriangleEdges(in, v, s, &out);
    }
    queue.Flush();
}

}  // namespace

void UseEdgeLanes(bool use) { g_edgeLanes = use; }

void SetUpLines(const LineInput& in, LineScratch* scratch, LineFragmentList* out)
{
    if (in.count == 0) return;
    if (in.triangles) {
        SetUpWireframe(in, scratch, out);
        return;
    }
    const size_t vertices = static_cast<size_t>(in.count) * 2;
    GrowTo(&scratch->shaded, vertices);
    GrowTo(&scratch->screen, vertices);
    GrowTo(&scratch->codes, vertices);
    ShadedVertex* shaded = scratch->shaded.data();
    ShadeVertices(*in.state, in.vertices, in.stride, vertices, shaded);
    for (size_t i = 0; i < vertices; ++i) {
        scratch->codes[i] = VertexFinite(shaded[i]) ? ClipCode(shaded[i]) : ~0u;
        if (scratch->codes[i] == 0) scratch->screen[i] = ToScreen(shaded[i], in.target->width, in.target->height);
    }
    FragmentWriter writer(out);
    for (size_t v = 0; v < vertices; v += 2)
        Segment(in, shaded[v], shaded[v + 1], scratch->codes[v], scratch->codes[v + 1], &scratch->screen[v],
                &scratch->screen[v + 1], nullptr, &writer);
}
