// The vertex of format 0x152 as the device tests write it, and a vertex placed by its
// screen position on a 32 x 32 target under identity transforms (screen x = (x + 1) * 16,
// y = (1 - y) * 16); and the point light of the lit device tests.
#pragma once
#include <cstdint>

#include "d3d8/D3D8.h"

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

// A white point light 100 in front of the origin, reaching 400.
inline D3DLIGHT8 PointLight()
{
    D3DLIGHT8 light{};
    light.Type = D3DLIGHT_POINT;
    light.Diffuse = D3DCOLORVALUE{1, 1, 1, 0};
    light.Position = Vec3{0, 0, -100};
    light.Range = 400.0f;
    light.Attenuation0 = 1.0f;
    return light;
}
