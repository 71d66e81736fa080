// Plain data passed between the stages of the software pipeline:
// fetch -> vertex shade/light -> clip -> cull -> setup -> raster -> fragment.
//
// Numeric conventions, the same everywhere:
// - lighting runs in view space; the lit colour of a vertex is clamped to [0, 1]
//   and rounded to a byte as (uint8)(c * 255 + 0.5);
// - colour and texture coordinates are interpolated perspective-correctly and a
//   fragment channel is rounded the same way, (uint8)(value + 0.5);
// - depth is z/w interpolated in screen space, stored as (uint16)(z * 65535 + 0.5);
// - texturing multiplies per channel in 8 bits, round(texel * colour / 255);
// - 16-bit targets take round(c * 31 / 255) and round(c * 63 / 255).
#pragma once
#include <cstdint>

#include "base/Math3D.h"

// The vertex layout of format 0x152: position, normal, diffuse ARGB, u, v (36 bytes).
constexpr uint32_t PIPELINE_FVF = 0x152;
constexpr uint32_t PIPELINE_VERTEX_SIZE = 36;
constexpr int PIPELINE_MAX_LIGHTS = 8;

struct RgbColour {
    float r, g, b;
};

// One light as the vertex stage uses it, in view space.
struct ShadeLight {
    bool point = false;  // point light (or spot); otherwise directional
    RgbColour diffuse{};
    RgbColour ambient{};
    Vec3 position{};  // point: position in view space
    Vec3 toLight{};   // directional: unit vector towards the light, view space
    float range = 0.0f;
    float attenuation0 = 1.0f, attenuation1 = 0.0f, attenuation2 = 0.0f;
    RgbColour specular{};
    // A spot light is a point light whose light is cut to a cone (SpotFactor).
    bool spot = false;
    Vec3 spotDirection{};        // unit vector the cone points along, view space
    float cosHalfInner = 1.0f;   // cos(theta / 2): full light inside
    float cosHalfOuter = -1.0f;  // cos(phi / 2): no light outside
};

// The cone of a spot light at a vertex, with falloff exponent 1: rho, the cosine of
// the angle between the cone's axis and the ray from the light to the vertex
// (toLight is the unit vector from the vertex to the light), gives 1 inside the
// inner cone, 0 outside the outer one and (rho - cos(phi/2)) / (cos(theta/2) -
// cos(phi/2)) between. The vertex stage's lanes do these operations in this order.
inline float SpotFactor(const ShadeLight& light, const Vec3& toLight)
{
    const float rho = 0.0f - (light.spotDirection.x * toLight.x + light.spotDirection.y * toLight.y +
                              light.spotDirection.z * toLight.z);
    if (rho > light.cosHalfInner) return 1.0f;
    if (!(rho > light.cosHalfOuter)) return 0.0f;
    return (rho - light.cosHalfOuter) / (light.cosHalfInner - light.cosHalfOuter);
}

// Everything the vertex stage needs for one draw.
struct VertexStageState {
    Matrix4 worldView{};  // world * view
    Matrix4 projection{};
    float normalMatrix[3][3]{};  // inverse transpose of the 3x3 of worldView, for row vectors
    bool lighting = false;
    bool normalizeNormals = false;
    RgbColour emissive{};         // material emissive
    RgbColour materialAmbient{};  // material ambient
    RgbColour globalAmbient{};    // D3DRS_AMBIENT
    int numLights = 0;
    ShadeLight lights[PIPELINE_MAX_LIGHTS];
    // Specular light, shaded by ShadeVertexExtras on the extended path only:
    // material specular colour times (N.H)^power, local viewer.
    bool specular = false;
    RgbColour materialSpecular{};
    float power = 0.0f;
};

// A vertex after the vertex stage: clip-space position, colour as whole numbers
// 0..255 held in floats, texture coordinates.
struct ShadedVertex {
    float x, y, z, w;
    float r, g, b;
    float u, v;
};
