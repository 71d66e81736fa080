// The extended path of the pipeline, taken only by draws with alpha blending or
// specular light on; every other draw keeps the fast path and costs nothing more.
// Beside what the fast path shades, a vertex gets its specular colour and its
// diffuse alpha; a set-up triangle gets their planes; the raster adds the specular
// colour after texturing and blends the result with the target.
#pragma once
#include <cstdint>

#include "raster/PipelineTypes.h"
#include "raster/RasterTriangle.h"

// Specular colour and diffuse alpha of a vertex, as byte levels 0..255 in floats.
struct VertexExtras {
    float r, g, b, a;
};

// For a vertex of format 0x152: its diffuse alpha, and with lighting and specular on
// the sum over the lights of light specular * (N.H)^power * attenuation (where N.L
// and N.H are positive; H halfway between the light and the eye at the origin of view
// space), times the material's specular colour, clamped to [0, 1].
VertexExtras ShadeVertexExtras(const VertexStageState& state, const uint8_t* vertex);

// Planes of the extras times q over the screen triangle v[0..2], taken at t's
// reference point: value(px, py) = origin + dx * (px - x0) + dy * (py - y0).
struct ExtraPlanes {
    float origin[4];
    float dx[4];
    float dy[4];
};
ExtraPlanes SetupExtraPlanes(const SetupTriangle& t, const ScreenVertex v[3], const VertexExtras e[3]);

// RasterTriangle with the extras: colour = diffuse (times the texel), plus the
// specular colour, each channel clamped to 255; alpha = diffuse alpha times texel
// alpha; with blending on, result = source * sourceBlend + target * destinationBlend,
// rounded to the nearest level.
void RasterTriangleExtended(const SetupTriangle& t, const ExtraPlanes& extras, const FragmentState& state,
                            const RasterTarget& target, int x0, int y0, int x1, int y1);
