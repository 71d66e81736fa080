// Lines through the software pipeline: the segments of a line list and the edges
// of wireframe triangles, from vertices to pixels.
//
// Front end: the vertices are shaded as a triangle's are (ShadeVertices: transform
// and lighting); a wireframe triangle is culled by its winding as the same solid
// triangle would be (a triangle with a non-finite corner, or wholly outside one
// plane of the view volume, is dropped); each segment or edge is clipped against
// the view volume in homogeneous space and set up.
//
// Raster: a line steps along its major axis (x when |dx| >= |dy|), one pixel per
// pixel centre from the one nearest its first end to the one nearest its last
// (both ends drawn), the minor coordinate rounded half up. Depth z/w is
// interpolated linearly along the line, or for the edge of a wireframe triangle
// whose corners all lie in front of the eye (w > 0) taken from the triangle's depth plane at the
// pixel centre, as its face's pixels are (so that edges drawn over their faces
// pass a less-or-equal test); less the draw's depth bias in both cases. Colour and
// texture coordinates are interpolated perspective-correctly. The fragment is the fast path's: depth test
// and write, point-sampled texture times colour, opaque write. A pixel's value
// depends on the line alone, not on which tile draws it, and a line drawn from
// either end gives the same pixels.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "raster/PipelineTypes.h"
#include "raster/RasterTriangle.h"

// Depth, in z/w, that one step of the device's depth bias moves a fragment towards
// the eye: sixteen steps of the 16-bit depth buffer.
constexpr float LINE_DEPTH_BIAS_STEP = 16.0f / 65535.0f;

// A line ready for the rasteriser, its ends ordered along the major axis.
struct SetupLine {
    ScreenVertex a, b;
    bool xMajor = true;
    int32_t first = 0, last = 0;  // the major axis' pixel range, inclusive, inside the target
    float depthBias = 0.0f;       // subtracted from the interpolated z/w
    uint32_t draw = 0;            // the draw it came from
    // A triangle's depth plane, when onPlane: z(px, py) = z0 + dzdx (px - x0) + dzdy (py - y0).
    bool onPlane = false;
    float x0 = 0.0f, y0 = 0.0f, z0 = 0.0f, dzdx = 0.0f, dzdy = 0.0f;
};

// Puts the line's depth on the plane of the screen triangle v[0..2]; false (the
// line unchanged) when the triangle has no usable plane.
bool SetLineDepthPlane(const ScreenVertex v[3], SetupLine* line);

// Clips the segment a-b against the view volume (-w <= x, y <= w, 0 <= z <= w);
// false when nothing of it is left or a coordinate is not finite. New ends are
// computed from the inside end and put exactly on the plane they were cut at.
bool ClipLine(ShadedVertex* a, ShadedVertex* b);

// Sets up the screen segment a-b on a width x height target; false when it covers
// no pixel of it or a coordinate is not finite.
bool SetupScreenLine(const ScreenVertex& a, const ScreenVertex& b, int width, int height, SetupLine* out);

// The inclusive range of pixel rows (xMajor) or columns the line covers within the
// major-axis pixels [from, to], clamped to [0, limit - 1]; false when none.
bool LineMinorRange(const SetupLine& line, int32_t from, int32_t to, int32_t limit, int32_t* low, int32_t* high);

// Draws the part of the line inside the pixel rectangle [x0, x1) x [y0, y1).
void RasterLine(const SetupLine& line, const FragmentState& state, const RasterTarget& target, int x0, int y0, int x1,
                int y1);

struct LineInput {
    const VertexStageState* state = nullptr;
    const uint8_t* vertices = nullptr;  // 2 (segments) or 3 (triangles) vertices per primitive, format 0x152
    size_t stride = 0;
    uint32_t count = 0;                         // primitives
    bool triangles = false;                     // wireframe triangles; otherwise a line list
    WindingFilter filter = WindingFilter::Any;  // triangles only
    int width = 0, height = 0;
    float depthBias = 0.0f;
    uint32_t draw = 0;
};

// What the line front end keeps between calls (grown as an allocation point).
struct LineScratch {
    std::vector<ShadedVertex> shaded;
    std::vector<ScreenVertex> screen;
    std::vector<uint32_t> codes;
};

// Appends the set-up lines of in to out, in order (a triangle's edges in the order
// of its corners). May throw std::bad_alloc, leaving out with what was appended.
void SetUpLines(const LineInput& in, LineScratch* scratch, std::vector<SetupLine>* out);
