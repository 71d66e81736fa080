#include "platform/PipelineVertex.h"

#include <cmath>
#include <cstring>

void NormalMatrixOf(const Matrix4& m, float out[3][3])
{
    const float a = m.m[0][0], b = m.m[0][1], c = m.m[0][2];
    const float d = m.m[1][0], e = m.m[1][1], f = m.m[1][2];
    const float g = m.m[2][0], h = m.m[2][1], i = m.m[2][2];
    // Cofactors of the 3x3; the inverse transpose is cofactor / determinant.
    const float c00 = e * i - f * h, c01 = f * g - d * i, c02 = d * h - e * g;
    const float c10 = c * h - b * i, c11 = a * i - c * g, c12 = b * g - a * h;
    const float c20 = b * f - c * e, c21 = c * d - a * f, c22 = a * e - b * d;
    const float det = a * c00 + b * c01 + c * c02;
    const float inv = 1.0f / det;
    const float r[3][3] = {{c00 * inv, c01 * inv, c02 * inv},
                           {c10 * inv, c11 * inv, c12 * inv},
                           {c20 * inv, c21 * inv, c22 * inv}};
    bool finite = det != 0.0f && std::isfinite(det);
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) finite = finite && std::isfinite(r[row][col]);
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) out[row][col] = finite ? r[row][col] : 0.0f;
}

uint8_t ColourChannelToByte(float c)
{
    const float clamped = c > 0.0f ? (c < 1.0f ? c : 1.0f) : 0.0f;  // NaN fails c > 0
    return static_cast<uint8_t>(clamped * 255.0f + 0.5f);
}

namespace {

float Clamp01(float c)
{
    return c > 0.0f ? (c < 1.0f ? c : 1.0f) : 0.0f;
}

RgbColour Light(const VertexStageState& state, const Vec3& position, const Vec3& normal,
                const RgbColour& vertexDiffuse)
{
    // emissive + material ambient * global ambient
    RgbColour sum{state.emissive.r + state.materialAmbient.r * state.globalAmbient.r,
                  state.emissive.g + state.materialAmbient.g * state.globalAmbient.g,
                  state.emissive.b + state.materialAmbient.b * state.globalAmbient.b};
    for (int l = 0; l < state.numLights; ++l) {
        const ShadeLight& light = state.lights[l];
        Vec3 toLight = light.toLight;
        float attenuation = 1.0f;
        if (light.point) {
            const Vec3 offset{light.position.x - position.x, light.position.y - position.y,
                              light.position.z - position.z};
            const float distanceSquared = offset.x * offset.x + offset.y * offset.y + offset.z * offset.z;
            const float distance = std::sqrt(distanceSquared);
            if (!(distance <= light.range)) continue;  // beyond the range (or NaN): no light at all
            // 1 / (a0 + a1 d + a2 d^2)
            attenuation = 1.0f / (light.attenuation0 + light.attenuation1 * distance +
                                  light.attenuation2 * distanceSquared);
            toLight = distance > 0.0f ? Vec3{offset.x / distance, offset.y / distance, offset.z / distance}
                                      : Vec3{0.0f, 0.0f, 0.0f};
        }
        // N . L, clamped at 0; the normal is not renormalised unless asked
        const float nDotL = normal.x * toLight.x + normal.y * toLight.y + normal.z * toLight.z;
        const float lambert = nDotL > 0.0f ? nDotL : 0.0f;
        sum.r = sum.r + state.materialAmbient.r * light.ambient.r;
        sum.g = sum.g + state.materialAmbient.g * light.ambient.g;
        sum.b = sum.b + state.materialAmbient.b * light.ambient.b;
        sum.r = sum.r + vertexDiffuse.r * light.diffuse.r * lambert * attenuation;
        sum.g = sum.g + vertexDiffuse.g * light.diffuse.g * lambert * attenuation;
        sum.b = sum.b + vertexDiffuse.b * light.diffuse.b * lambert * attenuation;
    }
    return RgbColour{Clamp01(sum.r), Clamp01(sum.g), Clamp01(sum.b)};
}

}  // namespace

ShadedVertex ShadeVertex(const VertexStageState& state, const uint8_t* vertex)
{
    float f[8];
    uint32_t diffuse;
    std::memcpy(f, vertex, 24);
    std::memcpy(&diffuse, vertex + 24, 4);
    std::memcpy(f + 6, vertex + 28, 8);
    const Matrix4& wv = state.worldView;
    const Matrix4& p = state.projection;
    // view-space position: (x, y, z, 1) * worldView
    const float vx = f[0] * wv.m[0][0] + f[1] * wv.m[1][0] + f[2] * wv.m[2][0] + wv.m[3][0];
    const float vy = f[0] * wv.m[0][1] + f[1] * wv.m[1][1] + f[2] * wv.m[2][1] + wv.m[3][1];
    const float vz = f[0] * wv.m[0][2] + f[1] * wv.m[1][2] + f[2] * wv.m[2][2] + wv.m[3][2];
    const float vw = f[0] * wv.m[0][3] + f[1] * wv.m[1][3] + f[2] * wv.m[2][3] + wv.m[3][3];

    ShadedVertex out;
    // clip-space position: view * projection
    out.x = vx * p.m[0][0] + vy * p.m[1][0] + vz * p.m[2][0] + vw * p.m[3][0];
    out.y = vx * p.m[0][1] + vy * p.m[1][1] + vz * p.m[2][1] + vw * p.m[3][1];
    out.z = vx * p.m[0][2] + vy * p.m[1][2] + vz * p.m[2][2] + vw * p.m[3][2];
    out.w = vx * p.m[0][3] + vy * p.m[1][3] + vz * p.m[2][3] + vw * p.m[3][3];
    out.u = f[6];
    out.v = f[7];

    const float red = static_cast<float>((diffuse >> 16) & 0xFF);
    const float green = static_cast<float>((diffuse >> 8) & 0xFF);
    const float blue = static_cast<float>(diffuse & 0xFF);
    if (!state.lighting) {
        out.r = red;
        out.g = green;
        out.b = blue;
        return out;
    }
    const float(*nm)[3] = state.normalMatrix;
    // view-space normal: n * inverse transpose of worldView
    Vec3 normal{f[3] * nm[0][0] + f[4] * nm[1][0] + f[5] * nm[2][0],
                f[3] * nm[0][1] + f[4] * nm[1][1] + f[5] * nm[2][1],
                f[3] * nm[0][2] + f[4] * nm[1][2] + f[5] * nm[2][2]};
    if (state.normalizeNormals) NormalizeVec3(&normal, &normal);
    const RgbColour vertexDiffuse{red / 255.0f, green / 255.0f, blue / 255.0f};
    const RgbColour lit = Light(state, Vec3{vx, vy, vz}, normal, vertexDiffuse);
    out.r = static_cast<float>(ColourChannelToByte(lit.r));
    out.g = static_cast<float>(ColourChannelToByte(lit.g));
    out.b = static_cast<float>(ColourChannelToByte(lit.b));
    return out;
}

void ShadeVertices(const VertexStageState& state, const uint8_t* data, size_t stride, size_t count,
                   ShadedVertex* out)
{
    for (size_t i = 0; i < count; ++i) out[i] = ShadeVertex(state, data + i * stride);
}
