// Lines through the software pipeline: the segments of a line list and the edges
// of wireframe triangles, from vertices to pixels.
//
// Front end: the vertices are shaded as a triangle's are (transform and lighting).
// A wireframe triangle's edges are drawn when its face would be: the faces' own
// first stage (CullTriangles) picks the triangles, and only their corners are
// shaded; one that crosses the view volume is culled by the winding of its visible
// part, as its face is. Each segment or edge is clipped against the view volume in
// homogeneous space and set up.
//
// Fragments: a line steps along its major axis (x when |dx| >= |dy|), one pixel
// for each pixel centre m with start <= m < end along it (the last end is left
// out, so that lines meeting end to start draw their shared end once, and a line
// shorter than a pixel may draw nothing, as a face that covers no pixel centre
// does), the minor coordinate rounded half up. Depth z/w is interpolated linearly
// along the line, or for the edge of a wireframe triangle whose corners all lie in
// front of the eye (w > 0) taken from the triangle's depth plane at the pixel
// centre, as its face's pixels are (so that edges drawn over their faces pass a
// less-or-equal test); less the draw's depth bias in both cases. Colour and
// texture coordinates are interpolated perspective-correctly, and the fragment
// gets the fast path's colour: point-sampled texture times colour, packed for the
// target. The front end makes the fragments, so that a pixel's value depends on
// the line alone; the back end depth-tests and writes them in order, opaque.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "raster/PipelineFrontEnd.h"
#include "raster/PipelineTypes.h"
#include "raster/RasterTriangle.h"

// Depth, in z/w, that one step of the device's depth bias moves a fragment towards
// the eye: sixteen steps of the 16-bit depth buffer.
constexpr float LINE_DEPTH_BIAS_STEP = 16.0f / 65535.0f;

// A triangle's depth plane on screen: z(px, py) = z0 + dzdx (px - x0) + dzdy (py - y0).
struct DepthPlane {
    float x0 = 0.0f, y0 = 0.0f, z0 = 0.0f, dzdx = 0.0f, dzdy = 0.0f;
};

// The depth plane of the screen triangle v[0..2]; false when it has none (no area).
bool TriangleDepthPlane(const ScreenVertex v[3], DepthPlane* plane);

// A line ready for its fragments, its ends ordered along the major axis.
struct SetupLine {
    ScreenVertex a, b;
    bool xMajor = true;
    int32_t first = 0, last = 0;  // the major axis' pixel range, inclusive, inside the target
    // pixel m of the major axis lies at t = clamp((m - start) * inverseSpan, 0, 1)
    // along the line, at minor coordinate minorStart + t * minorSpan
    float start = 0.0f, inverseSpan = 0.0f, minorStart = 0.0f, minorSpan = 0.0f;
    float depthBias = 0.0f;             // subtracted from the interpolated z/w
    const DepthPlane* plane = nullptr;  // the depth of a wireframe edge; null: along the line
    // Both ends of one colour (levels 0..255, whole numbers as the vertex stage gives them).
    bool flat = false;
    RgbColour flatColour{};
};

// One pixel of a line: where, its depth, the draw it belongs to and its colour as
// the target's word (X8R8G8B8, or R5G6B5 in the low half). run is set by the
// binning: the first fragment of a run of fragments of one draw in one tile holds
// the run's length.
struct LineFragment {
    uint16_t x, y;
    uint16_t depth;
    uint16_t draw;
    uint16_t run;
    uint32_t colour;
};
// Fragments in order; grown without writing what is appended until it is filled.
using LineFragmentList = std::vector<LineFragment, GrowUnwrittenAllocator<LineFragment>>;

// Clips the segment a-b against the view volume (-w <= x, y <= w, 0 <= z <= w);
// false when nothing of it is left or a coordinate is not finite. New ends are
// computed from the inside end and put exactly on the plane they were cut at.
bool ClipLine(ShadedVertex* a, ShadedVertex* b);

// Sets up the screen segment a-b on a width x height target (all but its depth
// bias and plane); false when it covers no pixel centre of it along its major axis
// or a coordinate is not finite.
bool SetupScreenLine(const ScreenVertex& a, const ScreenVertex& b, int width, int height, SetupLine* out);

// The run of fragments that starts at first, with its draw's depth test and write,
// then the colour.
inline void DrawLineFragments(const LineFragment* first, const FragmentState& state, const RasterTarget& target)
{
    const bool depthTest = state.depthTest && target.depth;
    for (const LineFragment* f = first; f != first + first->run; ++f) {
        if (depthTest) {
            uint16_t* stored = DepthRow(target, f->y) + f->x;
            if (!DepthPasses(state.depthFunc, f->depth, *stored)) continue;
            if (state.depthWrite) *stored = f->depth;
        }
        uint8_t* row = target.colour + static_cast<size_t>(f->y) * target.pitch;
        if (target.bitsPerPixel == 16)
            reinterpret_cast<uint16_t*>(row)[f->x] = static_cast<uint16_t>(f->colour);
        else
            reinterpret_cast<uint32_t*>(row)[f->x] = f->colour;
    }
}

struct LineInput {
    const VertexStageState* state = nullptr;
    const FragmentState* fragment = nullptr;  // the draw's (its texture)
    const RasterTarget* target = nullptr;     // its size and format
    const uint8_t* vertices = nullptr;        // 2 (segments) or 3 (triangles) vertices per primitive, format 0x152
    size_t stride = 0;
    uint32_t count = 0;                         // primitives
    bool triangles = false;                     // wireframe triangles; otherwise a line list
    WindingFilter filter = WindingFilter::Any;  // triangles only
    float depthBias = 0.0f;
    uint16_t draw = 0;
    // Wireframe triangles whose first stage is known (CullTriangles' survivors for
    // these triangles and this state): kept of them; null: it is run here.
    const uint32_t* survivors = nullptr;
    size_t kept = 0;
};

// What the line front end keeps between calls (grown as an allocation point).
struct LineScratch {
    FrontEndScratch cull;  // wireframe triangles: the faces' first stage
    std::vector<ShadedVertex> shaded;
    std::vector<ScreenVertex> screen;
    std::vector<uint32_t> codes;
};

// For tests: false sets every wireframe edge up one by one, as if no triangle were
// of one colour (the picture is the same either way).
void UseEdgeLanes(bool use);

// Appends the fragments of in's lines to out, in order (a triangle's edges in the
// order of its corners). May throw std::bad_alloc, leaving out with what was appended.
void SetUpLines(const LineInput& in, LineScratch* scratch, LineFragmentList* out);
