// Vertex stage: fetch of the 0x152 vertex, transform to clip space and the
// fixed-function lighting. Lighting runs in view space.
#pragma once
#include <cstddef>
#include <cstdint>

#include "raster/PipelineTypes.h"
#include "raster/RasterTriangle.h"

// Inverse transpose of the upper 3x3 of m (for row vectors: n' = n * result).
// A singular or non-finite matrix gives all zeros, so normals become zero.
void NormalMatrixOf(const Matrix4& m, float out[3][3]);

// Float channel in [0, 1] (clamped; NaN gives 0) to the byte round(c * 255).
uint8_t ColourChannelToByte(float c);

// Shades one vertex of format 0x152 read from bytes.
ShadedVertex ShadeVertex(const VertexStageState& state, const uint8_t* vertex);

// Shades count vertices starting at data, stride bytes apart.
void ShadeVertices(const VertexStageState& state, const uint8_t* data, size_t stride, size_t count, ShadedVertex* out);

// Clip-code bit for a vertex with a NaN or infinite position coordinate.
constexpr uint8_t CLIP_NOT_FINITE = 64;
// Clip-code bit for a vertex whose screen position is not finite (w = 0).
constexpr uint8_t CLIP_SCREEN_BAD = 128;

// For tests: true makes the vertex stage, the front end and the raster (kernels
// chosen from then on) run their four-lane bodies even on processors with AVX2
// (the results are the same either way).
void PipelineForceFourLanes(bool force);
// Whether they do.
bool PipelineFourLanesForced();
// The lanes the vertex stage and the front end run on: 8 on processors with AVX2
// (unless four are forced), else 4.
int PipelineLaneWidth();
