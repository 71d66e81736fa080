#include "platform/PipelineVertex.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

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

static_assert(sizeof(ShadedVertex) == 36 && sizeof(ScreenVertex) == 36, "nine floats, no padding");

namespace {

// Four lanes of floats or 32-bit integers; every operation is the IEEE single
// operation per lane, so a lane gives what the scalar formula gives.
typedef float F4 __attribute__((vector_size(16)));
typedef int32_t I4 __attribute__((vector_size(16)));

inline F4 Splat(float v)
{
    return F4{v, v, v, v};
}

inline F4 Sqrt(F4 v)
{
#if defined(__SSE2__)
    return reinterpret_cast<F4>(_mm_sqrt_ps(reinterpret_cast<__m128>(v)));
#else
    return F4{std::sqrt(v[0]), std::sqrt(v[1]), std::sqrt(v[2]), std::sqrt(v[3])};
#endif
}

inline F4 Select(I4 mask, F4 yes, F4 no)
{
    return mask ? yes : no;
}

// c clamped to [0, 1], NaN to 0.
inline F4 Clamp01(F4 c)
{
    const F4 zero = Splat(0.0f), one = Splat(1.0f);
    return Select(c > zero, Select(c < one, c, one), zero);
}

// round(c * 255) of the clamped channel, back as a float.
inline F4 ToByteLevel(F4 c)
{
    const F4 scaled = Clamp01(c) * Splat(255.0f) + Splat(0.5f);
    return __builtin_convertvector(__builtin_convertvector(scaled, I4), F4);  // truncates
}


struct ScreenSpace {
    float halfWidth, halfHeight;
    float width, height;
};

// Snap of RasterTriangle.cpp on four lanes: clamp to [-1, limit + 1], times 256, round half up.
inline I4 SnapLanes(F4 value, float limit)
{
    const F4 low = Splat(-1.0f), high = Splat(limit + 1.0f);
    const F4 clamped = value > low ? (value < high ? value : high) : low;
    const F4 scaled = clamped * Splat(static_cast<float>(RASTER_SUBPIXEL_ONE)) + Splat(0.5f);
    const I4 truncated = __builtin_convertvector(scaled, I4);
    return truncated + (scaled < __builtin_convertvector(truncated, F4));  // true lanes are -1
}

// The state's numbers spread over four lanes once per batch of vertices.
struct ShadeConstants {
    F4 worldView[4][4];
    F4 projection[4][4];
    F4 normal[3][3];
    F4 base[3];  // emissive + material ambient * global ambient
    struct Light {
        F4 position[3], toLight[3];
        F4 range, attenuation0, attenuation1, attenuation2;
        F4 ambient[3];  // material ambient * light ambient
        F4 diffuse[3];
    } lights[PIPELINE_MAX_LIGHTS];
};

void BuildConstants(const VertexStageState& state, ShadeConstants* k)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            k->worldView[r][c] = Splat(state.worldView.m[r][c]);
            k->projection[r][c] = Splat(state.projection.m[r][c]);
        }
    if (!state.lighting) return;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) k->normal[r][c] = Splat(state.normalMatrix[r][c]);
    k->base[0] = Splat(state.emissive.r + state.materialAmbient.r * state.globalAmbient.r);
    k->base[1] = Splat(state.emissive.g + state.materialAmbient.g * state.globalAmbient.g);
    k->base[2] = Splat(state.emissive.b + state.materialAmbient.b * state.globalAmbient.b);
    for (int l = 0; l < state.numLights; ++l) {
        const ShadeLight& light = state.lights[l];
        ShadeConstants::Light& out = k->lights[l];
        out.position[0] = Splat(light.position.x), out.position[1] = Splat(light.position.y),
        out.position[2] = Splat(light.position.z);
        out.toLight[0] = Splat(light.toLight.x), out.toLight[1] = Splat(light.toLight.y),
        out.toLight[2] = Splat(light.toLight.z);
        out.range = Splat(light.range);
        out.attenuation0 = Splat(light.attenuation0);
        out.attenuation1 = Splat(light.attenuation1);
        out.attenuation2 = Splat(light.attenuation2);
        out.ambient[0] = Splat(state.materialAmbient.r * light.ambient.r);
        out.ambient[1] = Splat(state.materialAmbient.g * light.ambient.g);
        out.ambient[2] = Splat(state.materialAmbient.b * light.ambient.b);
        out.diffuse[0] = Splat(light.diffuse.r), out.diffuse[1] = Splat(light.diffuse.g),
        out.diffuse[2] = Splat(light.diffuse.b);
    }
}

// Writes lanes records of nine floats (a b c d e f g h i), 36 bytes apart.
inline void StoreFour(F4 a, F4 b, F4 c, F4 d, F4 e, F4 f, F4 g, F4 h, F4 i, size_t lanes, float* out)
{
    float block[4][9];
#if defined(__SSE2__)
    __m128 a0 = reinterpret_cast<__m128>(a), a1 = reinterpret_cast<__m128>(b), a2 = reinterpret_cast<__m128>(c),
           a3 = reinterpret_cast<__m128>(d);
    _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
    __m128 b0 = reinterpret_cast<__m128>(e), b1 = reinterpret_cast<__m128>(f), b2 = reinterpret_cast<__m128>(g),
           b3 = reinterpret_cast<__m128>(h);
    _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
    if (lanes == 4) {
        _mm_storeu_ps(out, a0), _mm_storeu_ps(out + 4, b0), out[8] = i[0];
        _mm_storeu_ps(out + 9, a1), _mm_storeu_ps(out + 13, b1), out[17] = i[1];
        _mm_storeu_ps(out + 18, a2), _mm_storeu_ps(out + 22, b2), out[26] = i[2];
        _mm_storeu_ps(out + 27, a3), _mm_storeu_ps(out + 31, b3), out[35] = i[3];
        return;
    }
    _mm_storeu_ps(block[0], a0), _mm_storeu_ps(block[0] + 4, b0), block[0][8] = i[0];
    _mm_storeu_ps(block[1], a1), _mm_storeu_ps(block[1] + 4, b1), block[1][8] = i[1];
    _mm_storeu_ps(block[2], a2), _mm_storeu_ps(block[2] + 4, b2), block[2][8] = i[2];
    _mm_storeu_ps(block[3], a3), _mm_storeu_ps(block[3] + 4, b3), block[3][8] = i[3];
#else
    for (int lane = 0; lane < 4; ++lane) {
        const float values[9] = {a[lane], b[lane], c[lane], d[lane], e[lane], f[lane], g[lane], h[lane], i[lane]};
        std::memcpy(block[lane], values, 36);
    }
#endif
    std::memcpy(out, block, lanes * 36);
}

// Shades up to four vertices; lanes past count repeat the last vertex.
void ShadeFour(const VertexStageState& state, const ShadeConstants& k, const uint8_t* data, size_t stride, size_t count, ShadedVertex* out,
               const ScreenSpace* screenSpace, ScreenVertex* screen, uint8_t* codes, int32_t* fixed)
{
    // four vertices as nine floats each; a short tail is padded with copies of its last vertex
    float block[4][9];
    for (int lane = 0; lane < 4; ++lane)
        std::memcpy(block[lane], data + std::min<size_t>(static_cast<size_t>(lane), count - 1) * stride, 36);
    F4 px, py, pz, nx, ny, nz, u, v;
    I4 diffuse;
#if defined(__SSE2__)
    {
        // rows of (x, y, z, nx) and (ny, nz, diffuse, u) turned into columns
        __m128 a0 = _mm_loadu_ps(block[0]), a1 = _mm_loadu_ps(block[1]), a2 = _mm_loadu_ps(block[2]),
               a3 = _mm_loadu_ps(block[3]);
        _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
        px = reinterpret_cast<F4>(a0), py = reinterpret_cast<F4>(a1), pz = reinterpret_cast<F4>(a2),
        nx = reinterpret_cast<F4>(a3);
        __m128 b0 = _mm_loadu_ps(block[0] + 4), b1 = _mm_loadu_ps(block[1] + 4), b2 = _mm_loadu_ps(block[2] + 4),
               b3 = _mm_loadu_ps(block[3] + 4);
        _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
        ny = reinterpret_cast<F4>(b0), nz = reinterpret_cast<F4>(b1), diffuse = reinterpret_cast<I4>(b2),
        u = reinterpret_cast<F4>(b3);
        v = F4{block[0][8], block[1][8], block[2][8], block[3][8]};
    }
#else
    for (int lane = 0; lane < 4; ++lane) {
        px[lane] = block[lane][0], py[lane] = block[lane][1], pz[lane] = block[lane][2];
        nx[lane] = block[lane][3], ny[lane] = block[lane][4], nz[lane] = block[lane][5];
        uint32_t bits;
        std::memcpy(&bits, &block[lane][6], 4);
        diffuse[lane] = static_cast<int32_t>(bits);
        u[lane] = block[lane][7], v[lane] = block[lane][8];
    }
#endif
    const F4 red = __builtin_convertvector((diffuse >> 16) & 0xFF, F4);
    const F4 green = __builtin_convertvector((diffuse >> 8) & 0xFF, F4);
    const F4 blue = __builtin_convertvector(diffuse & 0xFF, F4);
    const auto& wv = k.worldView;
    const auto& p = k.projection;
    // view-space position: (x, y, z, 1) * worldView
    const F4 vx = px * wv[0][0] + py * wv[1][0] + pz * wv[2][0] + wv[3][0];
    const F4 vy = px * wv[0][1] + py * wv[1][1] + pz * wv[2][1] + wv[3][1];
    const F4 vz = px * wv[0][2] + py * wv[1][2] + pz * wv[2][2] + wv[3][2];
    const F4 vw = px * wv[0][3] + py * wv[1][3] + pz * wv[2][3] + wv[3][3];
    // clip-space position: view * projection
    const F4 cx = vx * p[0][0] + vy * p[1][0] + vz * p[2][0] + vw * p[3][0];
    const F4 cy = vx * p[0][1] + vy * p[1][1] + vz * p[2][1] + vw * p[3][1];
    const F4 cz = vx * p[0][2] + vy * p[1][2] + vz * p[2][2] + vw * p[3][2];
    const F4 cw = vx * p[0][3] + vy * p[1][3] + vz * p[2][3] + vw * p[3][3];

    F4 r = red, g = green, b = blue;
    if (state.lighting) {
        const auto& nm = k.normal;
        // view-space normal: n * inverse transpose of worldView
        F4 tx = nx * nm[0][0] + ny * nm[1][0] + nz * nm[2][0];
        F4 ty = nx * nm[0][1] + ny * nm[1][1] + nz * nm[2][1];
        F4 tz = nx * nm[0][2] + ny * nm[1][2] + nz * nm[2][2];
        if (state.normalizeNormals) {
            // as NormalizeVec3: zero when the squared length is at most 2^-126
            const F4 lengthSquared = tx * tx + ty * ty + tz * tz;
            const I4 usable = lengthSquared > Splat(0x1p-126f);
            const F4 length = Sqrt(Select(usable, lengthSquared, Splat(1.0f)));
            tx = Select(usable, tx / length, Splat(0.0f));
            ty = Select(usable, ty / length, Splat(0.0f));
            tz = Select(usable, tz / length, Splat(0.0f));
        }
        // the vertex colour as the diffuse material: byte / 255
        const F4 diffuseR = red / Splat(255.0f), diffuseG = green / Splat(255.0f), diffuseB = blue / Splat(255.0f);
        F4 sumR = k.base[0], sumG = k.base[1], sumB = k.base[2];
        for (int l = 0; l < state.numLights; ++l) {
            const ShadeConstants::Light& light = k.lights[l];
            F4 lx = light.toLight[0], ly = light.toLight[1], lz = light.toLight[2];
            F4 attenuation = Splat(1.0f);
            I4 reached = I4{-1, -1, -1, -1};
            if (state.lights[l].point) {
                const F4 ox = light.position[0] - vx, oy = light.position[1] - vy, oz = light.position[2] - vz;
                const F4 distanceSquared = ox * ox + oy * oy + oz * oz;
                const F4 distance = Sqrt(distanceSquared);
                reached = distance <= light.range;  // beyond the range (or NaN): no light at all
                // 1 / (a0 + a1 d + a2 d^2)
                attenuation = Splat(1.0f) / (light.attenuation0 + light.attenuation1 * distance +
                                             light.attenuation2 * distanceSquared);
                const I4 apart = distance > Splat(0.0f);
                const F4 safe = Select(apart, distance, Splat(1.0f));
                lx = Select(apart, ox / safe, Splat(0.0f));
                ly = Select(apart, oy / safe, Splat(0.0f));
                lz = Select(apart, oz / safe, Splat(0.0f));
            }
            // N . L, clamped at 0; the normal is not renormalised unless asked
            const F4 nDotL = tx * lx + ty * ly + tz * lz;
            const F4 lambert = Select(nDotL > Splat(0.0f), nDotL, Splat(0.0f));
            F4 litR = sumR + light.ambient[0];
            F4 litG = sumG + light.ambient[1];
            F4 litB = sumB + light.ambient[2];
            litR = litR + diffuseR * light.diffuse[0] * lambert * attenuation;
            litG = litG + diffuseG * light.diffuse[1] * lambert * attenuation;
            litB = litB + diffuseB * light.diffuse[2] * lambert * attenuation;
            sumR = Select(reached, litR, sumR);
            sumG = Select(reached, litG, sumG);
            sumB = Select(reached, litB, sumB);
        }
        r = ToByteLevel(sumR);
        g = ToByteLevel(sumG);
        b = ToByteLevel(sumB);
    }
    const size_t lanes = std::min<size_t>(count, 4);
    if (out) StoreFour(cx, cy, cz, cw, r, g, b, u, v, lanes, reinterpret_cast<float*>(out));
    if (!screenSpace) return;
    // clip codes as ClipCode gives them, plus CLIP_NOT_FINITE
    const F4 zero = Splat(0.0f);
    const I4 notFinite = ((cx - cx) != zero) | ((cy - cy) != zero) | ((cz - cz) != zero) | ((cw - cw) != zero);
    const I4 code = (~(cw + cx >= zero) & 1) | (~(cw - cx >= zero) & 2) | (~(cw + cy >= zero) & 4) |
                    (~(cw - cy >= zero) & 8) | (~(cz >= zero) & 16) | (~(cw - cz >= zero) & 32) |
                    (notFinite & CLIP_NOT_FINITE);
    // perspective divide and viewport, as ToScreen does them
    const F4 q = Splat(1.0f) / cw;
    const F4 sx = (cx * q + Splat(1.0f)) * screenSpace->halfWidth;
    const F4 sy = (Splat(1.0f) - cy * q) * screenSpace->halfHeight;
    const F4 sz = cz * q;
    const F4 rq = r * q, gq = g * q, bq = b * q, uq = u * q, vq = v * q;
    // snapped to 1/256 pixel as the setup's Snap does it; unusable positions get CLIP_SCREEN_BAD
    const I4 usable = ((sx - sx) == zero) & ((sy - sy) == zero);
    const I4 fixedX = SnapLanes(sx, screenSpace->width), fixedY = SnapLanes(sy, screenSpace->height);
    for (size_t lane = 0; lane < lanes; ++lane) {
        codes[lane] = static_cast<uint8_t>(code[lane] | (usable[lane] ? 0 : CLIP_SCREEN_BAD));
        fixed[lane * 2] = fixedX[lane];
        fixed[lane * 2 + 1] = fixedY[lane];
    }
    StoreFour(sx, sy, sz, q, rq, gq, bq, uq, vq, lanes, reinterpret_cast<float*>(screen));
}

}  // namespace

ShadedVertex ShadeVertex(const VertexStageState& state, const uint8_t* vertex)
{
    ShadeConstants k;
    BuildConstants(state, &k);
    ShadedVertex out;
    ShadeFour(state, k, vertex, 0, 1, &out, nullptr, nullptr, nullptr, nullptr);
    return out;
}

void ShadeVertices(const VertexStageState& state, const uint8_t* data, size_t stride, size_t count,
                   ShadedVertex* out)
{
    ShadeConstants k;
    BuildConstants(state, &k);
    for (size_t i = 0; i < count; i += 4)
        ShadeFour(state, k, data + i * stride, stride, count - i, out + i, nullptr, nullptr, nullptr, nullptr);
}

void ShadeAndProjectVertices(const VertexStageState& state, const uint8_t* data, size_t stride, size_t count,
                             int width, int height, ShadedVertex* out, ScreenVertex* screen, uint8_t* codes,
                             int32_t* fixed)
{
    const ScreenSpace space{static_cast<float>(width) * 0.5f, static_cast<float>(height) * 0.5f,
                            static_cast<float>(width), static_cast<float>(height)};
    ShadeConstants k;
    BuildConstants(state, &k);
    for (size_t i = 0; i < count; i += 4)
        ShadeFour(state, k, data + i * stride, stride, count - i, out ? out + i : nullptr, &space, screen + i, codes + i,
                  fixed + 2 * i);
}
