// The vertex of format 0x152 as the device tests write it, and a vertex placed by its
// screen position on a 32 x 32 target under identity transforms (screen x = (x + 1) * 16,
// y = (1 - y) * 16).
#pragma once
#include <cstdint>

struct Vertex {
    float x, y, z;
    float nx, ny, nz;
    uint32_t diffuse;
    float u, v;
};
static_assert(sizeof(Vertex) == 36);

// A vertex at screen position (sx, sy) of a 32 x 32 target, depth z, facing -z.
inline Vertex At(float sx, float sy, float z, uint32_t diffuse, float u = 0, float v = 0)
{
    return Vertex{sx / 16.0f - 1.0f, 1.0f - sy / 16.0f, z, 0, 0, -1, diffuse, u, v};
}
