// Clip stage: triangles against the whole view volume in homogeneous space,
// -w <= x <= w, -w <= y <= w, 0 <= z <= w.
#pragma once
#include <cstdint>

#include "raster/PipelineTypes.h"

// Each plane adds at most one vertex to the triangle's three.
constexpr int CLIP_MAX_VERTICES = 9;

// One bit per plane the vertex lies outside of (NaN counts as outside).
uint32_t ClipCode(const ShadedVertex& v);

// True when every position coordinate is finite.
bool VertexFinite(const ShadedVertex& v);

// Clips triangle in[0..2] and writes the remaining convex polygon, in the same
// winding, to out. Returns its vertex count: 0 when nothing is left, otherwise
// 3 or more with every vertex finite and w > 0. Colour and texture coordinates
// of new vertices are interpolated linearly in clip space. A new vertex on an
// edge is computed from the edge's inside end, so neighbours sharing an edge get
// the same point.
int ClipTriangle(const ShadedVertex in[3], ShadedVertex out[CLIP_MAX_VERTICES]);
