/*
 * Turns 36-byte vertices into lit clip-space vertices and, on request, into viewport positions
 * with clip codes and subpixel coordinates. The public entry points first spread the state over
 * vector lanes with BuildConstants, then hand groups of up to eight vertices to ShadeEight, which
 * transposes them into columns, transforms, lights and projects them, and transposes the results
 * back into nine-float records. Both the constants and the state must come from the same call,
 * because ShadeEight reads switches such as lighting from the state and numbers from the
 * constants. The matrix and colour helpers at the top work on scalars.
 */
#include "platform/PipelineVertex.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

// Gives the inverse transpose of the upper-left 3x3, which keeps normals perpendicular to surfaces
// under uneven scaling. A diagonal of (2, 1, 1) has determinant 2 and cofactors (1, 2, 2), so the
// result is the diagonal (0.5, 1, 1). If there is no usable inverse, the whole matrix is zero
// rather than partly filled.
void NormalMatrixOf(const Matrix4& m, float out[3][3])
{
    const float a = m.m[0][0], b = m.m[0][1], c = m.m[0][2];
    const float d = m.m[1][0], e = m.m[1][1], f = m.m[1][2];
    const float g = m.m[2][0], h = m.m[2][1], i = m.m[2][2];
    // Cofactors of the 3x3; the inverse transpose is cofactor / determinant.
    const float c00 = e * i - f * h, c01 = f * g - d * i, c02 = d * h - e * g;
    const float c10 = c * h - b * i, c11 = a * i - c * g, c12 = b * g - a * h;
    const float c20 = b * f - c * e, c21 = c * d - a * f, c22 = a * e - b * d;
    // Expansion along the first row, reusing the cofactors already computed for it.
    const float det = a * c00 + b * c01 + c * c02;
    const float inv = 1.0f / det;
    const float r[3][3] = {{c00 * inv, c01 * inv, c02 * inv},
                           {c10 * inv, c11 * inv, c12 * inv},
                           {c20 * inv, c21 * inv, c22 * inv}};
    // A tiny but nonzero determinant can still overflow in 1 / det, so the entries are tested as
    // well as the determinant. One bad entry rejects all nine.
    bool finite = det != 0.0f && std::isfinite(det);
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) finite = finite && std::isfinite(r[row][col]);
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) out[row][col] = finite ? r[row][col] : 0.0f;
}

// Clamps, scales and rounds half up by adding 0.5 before truncating: 0.5 becomes 127.5 + 0.5 =
// 128. ToByteLevel follows the same steps on four lanes, so the two have to change together.
uint8_t ColourChannelToByte(float c)
{
    const float clamped = c > 0.0f ? (c < 1.0f ? c : 1.0f) : 0.0f;  // NaN fails c > 0
    // The largest possible value is 255.5, which truncates to 255, so the cast stays within a
    // byte.
    return static_cast<uint8_t>(clamped * 255.0f + 0.5f);
}

// The results are written through float pointers in steps of nine floats, so a padded or reordered
// record would receive its values in the wrong fields.
static_assert(sizeof(ShadedVertex) == 36 && sizeof(ScreenVertex) == 36, "nine floats, no padding");

namespace {

// Four lanes of floats or 32-bit integers; every operation is the IEEE single
// operation per lane, so a lane gives what the scalar formula gives.
typedef float F4 __attribute__((vector_size(16)));
// Comparisons of F4 values yield this type, with -1 (all bits set) in lanes that hold and 0
// elsewhere. The mask arithmetic below depends on that.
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

// Both alternatives are computed on all lanes before the choice, so a mask discards results but
// does not skip work.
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
    // The scaled value lies between 0.5 and 255.5, so the integer conversion cannot overflow. The
    // result goes back to float because the output records consist of floats only.
    const F4 scaled = Clamp01(c) * Splat(255.0f) + Splat(0.5f);
    return __builtin_convertvector(__builtin_convertvector(scaled, I4), F4);  // truncates
}


inline F4 ToFloat(I4 v)
{
    return __builtin_convertvector(v, F4);
}

// Eight lanes as two independent halves, so that the processor can overlap the
// long square-root and division chains of one half with the other's.
struct V8 {
    // Lanes 0 to 3 are in lo and 4 to 7 in hi, in vertex order.
    F4 lo, hi;
};
// Integer counterpart of V8, used for comparison masks, packed colours, clip codes and fixed-point
// coordinates.
struct M8 {
    I4 lo, hi;
};
// The forms that take one F4 apply the same four lanes to both halves, which suits splatted
// constants.
#define PAIR_ARITHMETIC(op)                                                                    \
    [[maybe_unused]] inline V8 operator op(V8 a, V8 b) { return V8{a.lo op b.lo, a.hi op b.hi}; }              \
    [[maybe_unused]] inline V8 operator op(V8 a, F4 b) { return V8{a.lo op b, a.hi op b}; }                    \
    [[maybe_unused]] inline V8 operator op(F4 a, V8 b) { return V8{a op b.lo, a op b.hi}; }
PAIR_ARITHMETIC(+)
PAIR_ARITHMETIC(-)
PAIR_ARITHMETIC(*)
PAIR_ARITHMETIC(/)
#undef PAIR_ARITHMETIC
#define PAIR_COMPARE(op)                                                                       \
    [[maybe_unused]] inline M8 operator op(V8 a, V8 b) { return M8{a.lo op b.lo, a.hi op b.hi}; }              \
    [[maybe_unused]] inline M8 operator op(V8 a, F4 b) { return M8{a.lo op b, a.hi op b}; }
PAIR_COMPARE(<)
PAIR_COMPARE(<=)
PAIR_COMPARE(>)
PAIR_COMPARE(>=)
PAIR_COMPARE(==)
PAIR_COMPARE(!=)
#undef PAIR_COMPARE
inline M8 operator&(M8 a, M8 b) { return M8{a.lo & b.lo, a.hi & b.hi}; }
inline M8 operator|(M8 a, M8 b) { return M8{a.lo | b.lo, a.hi | b.hi}; }
inline M8 operator&(M8 a, int32_t b) { return M8{a.lo & b, a.hi & b}; }
// The lanes are signed, so this shift copies the sign bit downwards; mask the result when
// extracting a bit field.
inline M8 operator>>(M8 a, int b) { return M8{a.lo >> b, a.hi >> b}; }
inline M8 operator~(M8 a) { return M8{~a.lo, ~a.hi}; }
inline V8 Both(F4 v) { return V8{v, v}; }
inline V8 operator*(V8 a, float b) { return V8{a.lo * b, a.hi * b}; }
inline V8 ToFloat(M8 v) { return V8{ToFloat(v.lo), ToFloat(v.hi)}; }
inline V8 Select(M8 mask, V8 yes, V8 no) { return V8{Select(mask.lo, yes.lo, no.lo), Select(mask.hi, yes.hi, no.hi)}; }
inline V8 Select(M8 mask, V8 yes, F4 no) { return V8{Select(mask.lo, yes.lo, no), Select(mask.hi, yes.hi, no)}; }
[[maybe_unused]] inline V8 Select(M8 mask, F4 yes, V8 no) { return V8{Select(mask.lo, yes, no.lo), Select(mask.hi, yes, no.hi)}; }
inline V8 Sqrt(V8 v) { return V8{Sqrt(v.lo), Sqrt(v.hi)}; }
inline V8 ToByteLevel(V8 c) { return V8{ToByteLevel(c.lo), ToByteLevel(c.hi)}; }
// Reads one lane by vertex index, 0 to 7.
inline int32_t Lane(const M8& m, size_t i) { return i < 4 ? m.lo[i] : m.hi[i - 4]; }

// The half sizes scale the viewport transform, while the full sizes are the limits for snapping.
struct ScreenSpace {
    float halfWidth, halfHeight;
    float width, height;
};

// Snap of RasterTriangle.cpp on four lanes: clamp to [-1, limit + 1], times 256, round half up.
inline I4 SnapLanes(F4 value, float limit)
{
    // The clamp comes before the integer conversion so that huge values cannot overflow it. NaN
    // fails the first comparison and becomes -1, which keeps the conversion defined for positions
    // that are flagged as unusable elsewhere.
    const F4 low = Splat(-1.0f), high = Splat(limit + 1.0f);
    const F4 clamped = value > low ? (value < high ? value : high) : low;
    const F4 scaled = clamped * Splat(static_cast<float>(RASTER_SUBPIXEL_ONE)) + Splat(0.5f);
    const I4 truncated = __builtin_convertvector(scaled, I4);
    // Conversion truncates towards zero, which is one too high for negative fractions, so adding
    // the mask turns it into a floor. For -0.75 the scaled value is -192 + 0.5 = -191.5; it
    // truncates to -191, the comparison is true, and adding -1 gives -192.
    return truncated + (scaled < __builtin_convertvector(truncated, F4));  // true lanes are -1
}

inline M8 SnapLanes(V8 value, float limit)
{
    return M8{SnapLanes(value.lo, limit), SnapLanes(value.hi, limit)};
}

// The state's numbers spread over four lanes once per batch of vertices.
struct ShadeConstants {
    F4 worldView[4][4];
    F4 projection[4][4];
    // This member and those after it are filled only when lighting is on.
    F4 normal[3][3];
    F4 base[3];  // emissive + material ambient * global ambient
    struct Light {
        F4 position[3], toLight[3];
        F4 range, attenuation0, attenuation1, attenuation2;
        bool constantAttenuation;  // a1 = a2 = 0: the attenuation is 1 / a0 at every distance in range
        // Read only when constantAttenuation is set, where it saves a division per lane.
        F4 inverseAttenuation0;
        F4 ambient[3];  // material ambient * light ambient
        F4 diffuse[3];
    } lights[PIPELINE_MAX_LIGHTS];
};

// Runs once per call of a public function, so the cost of spreading the state is shared by the
// whole batch. With lighting on, state.numLights must not exceed PIPELINE_MAX_LIGHTS, the size of
// the lights array.
void BuildConstants(const VertexStageState& state, ShadeConstants* k)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            k->worldView[r][c] = Splat(state.worldView.m[r][c]);
            k->projection[r][c] = Splat(state.projection.m[r][c]);
        }
    // The lighting members stay uninitialised here; ShadeEight reads them only under the same
    // flag.
    if (!state.lighting) return;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) k->normal[r][c] = Splat(state.normalMatrix[r][c]);
    // This part of the colour depends on neither vertex nor light, so it is the starting value of
    // each lighting sum.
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
        out.constantAttenuation = light.attenuation1 == 0.0f && light.attenuation2 == 0.0f;
        out.inverseAttenuation0 = Splat(1.0f / light.attenuation0);
        out.ambient[0] = Splat(state.materialAmbient.r * light.ambient.r);
        out.ambient[1] = Splat(state.materialAmbient.g * light.ambient.g);
        out.ambient[2] = Splat(state.materialAmbient.b * light.ambient.b);
        // The light's colour alone, unlike ambient above: the diffuse material comes from each
        // vertex and is multiplied in later.
        out.diffuse[0] = Splat(light.diffuse.r), out.diffuse[1] = Splat(light.diffuse.g),
        out.diffuse[2] = Splat(light.diffuse.b);
    }
}

// Writes lanes records of nine floats (a b c d e f g h i), 36 bytes apart.
__attribute__((always_inline)) inline void StoreFour(F4 a, F4 b, F4 c, F4 d, F4 e, F4 f, F4 g, F4 h, F4 i, size_t lanes, float* out)
{
    // Holds whole records when fewer than four lanes are wanted, so that nothing is written beyond
    // the caller's last vertex.
    float block[4][9];
#if defined(__SSE2__)
    __m128 a0 = reinterpret_cast<__m128>(a), a1 = reinterpret_cast<__m128>(b), a2 = reinterpret_cast<__m128>(c),
           a3 = reinterpret_cast<__m128>(d);
    // Afterwards a0 holds a, b, c, d of lane 0, a1 those of lane 1, and so on. The second
    // transpose does the same for e to h, leaving i to be stored on its own.
    _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
    __m128 b0 = reinterpret_cast<__m128>(e), b1 = reinterpret_cast<__m128>(f), b2 = reinterpret_cast<__m128>(g),
           b3 = reinterpret_cast<__m128>(h);
    _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
    // A full group goes straight to the output. Records start at floats 0, 9, 18 and 27, each
    // written as four floats, four floats and one.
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
    // Copies only the requested records; the remaining lanes are padding.
    std::memcpy(out, block, lanes * 36);
}

// Splits the record count over the halves: six lanes give four records from lo and two from hi.
// The second half starts at float 36, which is four records of nine.
__attribute__((always_inline)) inline void StoreEight(const V8& a, const V8& b, const V8& c, const V8& d, const V8& e, const V8& f, const V8& g,
                       const V8& h, const V8& i, size_t lanes, float* out)
{
    StoreFour(a.lo, b.lo, c.lo, d.lo, e.lo, f.lo, g.lo, h.lo, i.lo, std::min<size_t>(lanes, 4), out);
    if (lanes > 4) StoreFour(a.hi, b.hi, c.hi, d.hi, e.hi, f.hi, g.hi, h.hi, i.hi, lanes - 4, out + 36);
}

// Shades up to eight vertices; lanes past count repeat the last vertex.
void ShadeEight(const VertexStageState& state, const ShadeConstants& k, const uint8_t* data, size_t stride, size_t count, ShadedVertex* out,
               const ScreenSpace* screenSpace, ScreenVertex* screen, uint8_t* codes, int32_t* fixed)
{
    // eight vertices as nine floats each; a short tail is padded with copies of its last vertex
    float block[8][9];
    // The index stops at the last vertex, so a tail is padded without reading past the input: with
    // count 3, lanes 3 to 7 repeat vertex 2. The count must be at least 1, since count - 1 would
    // wrap for 0. Copying bytes also puts no alignment demand on the data.
    for (int lane = 0; lane < 8; ++lane)
        std::memcpy(block[lane], data + std::min<size_t>(static_cast<size_t>(lane), count - 1) * stride, 36);
    // column[half][n] holds float n of four vertices; colour keeps the raw bits of float 6.
    F4 column[2][9];
    I4 colour[2];
    for (int half = 0; half < 2; ++half) {
        const float(*rows)[9] = block + half * 4;
        F4* c = column[half];
#if defined(__SSE2__)
        // rows of (x, y, z, nx) and (ny, nz, diffuse, u) turned into columns
        __m128 a0 = _mm_loadu_ps(rows[0]), a1 = _mm_loadu_ps(rows[1]), a2 = _mm_loadu_ps(rows[2]),
               a3 = _mm_loadu_ps(rows[3]);
        _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
        __m128 b0 = _mm_loadu_ps(rows[0] + 4), b1 = _mm_loadu_ps(rows[1] + 4), b2 = _mm_loadu_ps(rows[2] + 4),
               b3 = _mm_loadu_ps(rows[3] + 4);
        _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
        c[0] = reinterpret_cast<F4>(a0), c[1] = reinterpret_cast<F4>(a1);
        c[2] = reinterpret_cast<F4>(a2), c[3] = reinterpret_cast<F4>(a3);
        c[4] = reinterpret_cast<F4>(b0), c[5] = reinterpret_cast<F4>(b1);
        c[6] = reinterpret_cast<F4>(b2), c[7] = reinterpret_cast<F4>(b3);
        c[8] = F4{rows[0][8], rows[1][8], rows[2][8], rows[3][8]};
        // The diffuse slot carries a packed integer, so its bits are reinterpreted, not converted
        // from a float value.
        colour[half] = reinterpret_cast<I4>(b2);
#else
        for (int lane = 0; lane < 4; ++lane) {
            for (int k = 0; k < 9; ++k) c[k][lane] = rows[lane][k];
            uint32_t bits;
            std::memcpy(&bits, &rows[lane][6], 4);
            colour[half][lane] = static_cast<int32_t>(bits);
        }
#endif
    }
    const V8 px{column[0][0], column[1][0]}, py{column[0][1], column[1][1]}, pz{column[0][2], column[1][2]};
    const V8 nx{column[0][3], column[1][3]}, ny{column[0][4], column[1][4]}, nz{column[0][5], column[1][5]};
    const V8 u{column[0][7], column[1][7]}, v{column[0][8], column[1][8]};
    const M8 diffuse{colour[0], colour[1]};
    // Red is in bits 16 to 23, green in 8 to 15 and blue in 0 to 7; the top byte is not used.
    // 0xFF804020 gives 128, 64 and 32. The mask after the shift also removes copied sign bits.
    const V8 red = ToFloat((diffuse >> 16) & 0xFF);
    const V8 green = ToFloat((diffuse >> 8) & 0xFF);
    const V8 blue = ToFloat(diffuse & 0xFF);
    const auto& wv = k.worldView;
    const auto& p = k.projection;
    // view-space position: (x, y, z, 1) * worldView
    const V8 vx = px * wv[0][0] + py * wv[1][0] + pz * wv[2][0] + wv[3][0];
    const V8 vy = px * wv[0][1] + py * wv[1][1] + pz * wv[2][1] + wv[3][1];
    const V8 vz = px * wv[0][2] + py * wv[1][2] + pz * wv[2][2] + wv[3][2];
    // The fourth component is computed rather than taken as 1, so a worldView matrix with a
    // nontrivial last column still projects correctly.
    const V8 vw = px * wv[0][3] + py * wv[1][3] + pz * wv[2][3] + wv[3][3];
    // clip-space position: view * projection
    const V8 cx = vx * p[0][0] + vy * p[1][0] + vz * p[2][0] + vw * p[3][0];
    const V8 cy = vx * p[0][1] + vy * p[1][1] + vz * p[2][1] + vw * p[3][1];
    const V8 cz = vx * p[0][2] + vy * p[1][2] + vz * p[2][2] + vw * p[3][2];
    const V8 cw = vx * p[0][3] + vy * p[1][3] + vz * p[2][3] + vw * p[3][3];

    // Without lighting the vertex bytes pass through as floats from 0 to 255, the same scale that
    // ToByteLevel produces at the end of the lit path.
    V8 r = red, g = green, b = blue;
    if (state.lighting) {
        const auto& nm = k.normal;
        // view-space normal: n * inverse transpose of worldView
        V8 tx = nx * nm[0][0] + ny * nm[1][0] + nz * nm[2][0];
        V8 ty = nx * nm[0][1] + ny * nm[1][1] + nz * nm[2][1];
        V8 tz = nx * nm[0][2] + ny * nm[1][2] + nz * nm[2][2];
        if (state.normalizeNormals) {
            // as NormalizeVec3: zero when the squared length is at most 2^-126
            const V8 lengthSquared = tx * tx + ty * ty + tz * tz;
            const M8 usable = lengthSquared > Splat(0x1p-126f);
            // Unusable lanes take the root of 1 instead, so their divisor stays harmless until the
            // selects below set the normal to zero. A zero normal then receives ambient light but
            // no diffuse.
            const V8 length = Sqrt(Select(usable, lengthSquared, Splat(1.0f)));
            tx = Select(usable, tx / length, Splat(0.0f));
            ty = Select(usable, ty / length, Splat(0.0f));
            tz = Select(usable, tz / length, Splat(0.0f));
        }
        // the vertex colour as the diffuse material: byte / 255
        V8 diffuseR, diffuseG, diffuseB;
        // Compares the whole packed colour. Padding lanes repeat a real vertex, so a short tail
        // does not defeat the test.
        const I4 firstColour = I4{colour[0][0], colour[0][0], colour[0][0], colour[0][0]};
        const M8 sameColour{colour[0] == firstColour, colour[1] == firstColour};
        if ((sameColour.lo[0] & sameColour.lo[1] & sameColour.lo[2] & sameColour.lo[3] & sameColour.hi[0] &
             sameColour.hi[1] & sameColour.hi[2] & sameColour.hi[3]) != 0) {
            // one colour on every lane (the usual case): its three quotients once
            const F4 one = F4{red.lo[0], green.lo[0], blue.lo[0], 0.0f} / Splat(255.0f);
            // Every lane would have performed the same division, so sharing the quotient gives the
            // same values as the other branch.
            diffuseR = Both(Splat(one[0]));
            diffuseG = Both(Splat(one[1]));
            diffuseB = Both(Splat(one[2]));
        } else {
            diffuseR = red / Splat(255.0f);
            diffuseG = green / Splat(255.0f);
            diffuseB = blue / Splat(255.0f);
        }
        V8 sumR = Both(k.base[0]), sumG = Both(k.base[1]), sumB = Both(k.base[2]);
        for (int l = 0; l < state.numLights; ++l) {
            const ShadeConstants::Light& light = k.lights[l];
            // The defaults describe a light without a position: fixed direction, no falloff, and
            // all lanes reached. Point lights replace all of them below.
            V8 lx = Both(light.toLight[0]), ly = Both(light.toLight[1]), lz = Both(light.toLight[2]);
            V8 attenuation = Both(Splat(1.0f));
            M8 reached = M8{I4{-1, -1, -1, -1}, I4{-1, -1, -1, -1}};
            if (state.lights[l].point) {
                // The offset is taken from the view-space vertex, so light positions must be in
                // view space too, as must the toLight directions.
                const V8 ox = light.position[0] - vx, oy = light.position[1] - vy, oz = light.position[2] - vz;
                const V8 distanceSquared = ox * ox + oy * oy + oz * oz;
                const V8 distance = Sqrt(distanceSquared);
                reached = distance <= light.range;  // beyond the range (or NaN): no light at all
                // 1 / (a0 + a1 d + a2 d^2); with a1 = a2 = 0 both terms are 0 wherever the light reaches
                attenuation = light.constantAttenuation
                                  ? Both(light.inverseAttenuation0)
                                  : Splat(1.0f) / (light.attenuation0 + light.attenuation1 * distance +
                                                   light.attenuation2 * distanceSquared);
                // A vertex exactly at the light has no direction. It gets a zero vector, and so
                // only the ambient part, instead of a division by zero.
                const M8 apart = distance > Splat(0.0f);
                const V8 safe = Select(apart, distance, Splat(1.0f));
                lx = Select(apart, ox / safe, Splat(0.0f));
                ly = Select(apart, oy / safe, Splat(0.0f));
                lz = Select(apart, oz / safe, Splat(0.0f));
            }
            // N . L, clamped at 0; the normal is not renormalised unless asked
            const V8 nDotL = tx * lx + ty * ly + tz * lz;
            const V8 lambert = Select(nDotL > Splat(0.0f), nDotL, Splat(0.0f));
            // The light's ambient part is not attenuated, but it is still subject to the range
            // test below.
            V8 litR = sumR + light.ambient[0];
            V8 litG = sumG + light.ambient[1];
            V8 litB = sumB + light.ambient[2];
            litR = litR + diffuseR * light.diffuse[0] * lambert * attenuation;
            litG = litG + diffuseG * light.diffuse[1] * lambert * attenuation;
            litB = litB + diffuseB * light.diffuse[2] * lambert * attenuation;
            // Lanes out of range keep their earlier sum, which also discards whatever the
            // attenuation formula produced there.
            sumR = Select(reached, litR, sumR);
            sumG = Select(reached, litG, sumG);
            sumB = Select(reached, litB, sumB);
        }
        // Clamping waits until all lights are added, so intermediate sums may exceed 1; a final
        // 1.4 becomes 255.
        r = ToByteLevel(sumR);
        g = ToByteLevel(sumG);
        b = ToByteLevel(sumB);
    }
    // Callers pass the number of vertices still to do, which can exceed eight.
    const size_t lanes = std::min<size_t>(count, 8);
    // A caller interested only in screen data may pass null here.
    if (out) StoreEight(cx, cy, cz, cw, r, g, b, u, v, lanes, reinterpret_cast<float*>(out));
    // Without a screen space the remaining output pointers are not touched and may be null.
    if (!screenSpace) return;
    // clip codes as ClipCode gives them, plus CLIP_NOT_FINITE
    const F4 zero = Splat(0.0f);
    // x - x is 0 for finite x and NaN for infinities and NaN, and NaN compares unequal to 0. A
    // build that assumes finite maths could remove this test.
    const M8 notFinite = ((cx - cx) != zero) | ((cy - cy) != zero) | ((cz - cz) != zero) | ((cw - cw) != zero);
    // Negating >= instead of using < makes NaN count as outside. For cx = -3 and cw = 2, cw + cx
    // is -1 and sets bit 1, while cw - cx is 5 and leaves bit 2 clear.
    const M8 code = (~(cw + cx >= zero) & 1) | (~(cw - cx >= zero) & 2) | (~(cw + cy >= zero) & 4) |
                    (~(cw - cy >= zero) & 8) | (~(cz >= zero) & 16) | (~(cw - cz >= zero) & 32) |
                    (notFinite & CLIP_NOT_FINITE);
    // perspective divide and viewport, as ToScreen does them
    const V8 q = Splat(1.0f) / cw;
    // Maps -1..1 to 0..width, with y flipped so that it grows downwards. At 640 by 480, x = 0.5
    // gives 1.5 * 320 = 480 and y = 0.5 gives 0.5 * 240 = 120.
    const V8 sx = (cx * q + Splat(1.0f)) * screenSpace->halfWidth;
    const V8 sy = (Splat(1.0f) - cy * q) * screenSpace->halfHeight;
    const V8 sz = cz * q;
    // Colour and texture coordinates divided by w vary linearly across the screen; q is stored
    // with them so that dividing by it recovers the original values.
    const V8 rq = r * q, gq = g * q, bq = b * q, uq = u * q, vq = v * q;
    // snapped to 1/256 pixel as the setup's Snap does it; unusable positions get CLIP_SCREEN_BAD
    const M8 usable = ((sx - sx) == zero) & ((sy - sy) == zero);
    const M8 fixedX = SnapLanes(sx, screenSpace->width), fixedY = SnapLanes(sy, screenSpace->height);
    const M8 allCodes = code | (~usable & CLIP_SCREEN_BAD);
#if defined(__SSE2__)
    // Only a full group may use the wide stores, which write sixteen integers and eight bytes
    // regardless of the count.
    if (lanes == 8) {
        // x, y pairs interleaved, and the codes narrowed to bytes (all below 256)
        const __m128i xLo = reinterpret_cast<__m128i>(fixedX.lo), xHi = reinterpret_cast<__m128i>(fixedX.hi);
        const __m128i yLo = reinterpret_cast<__m128i>(fixedY.lo), yHi = reinterpret_cast<__m128i>(fixedY.hi);
        // The low unpack gives x0 y0 x1 y1 and the high one x2 y2 x3 y3, matching the pair layout
        // of the scalar loop below.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(fixed), _mm_unpacklo_epi32(xLo, yLo));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(fixed + 4), _mm_unpackhi_epi32(xLo, yLo));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(fixed + 8), _mm_unpacklo_epi32(xHi, yHi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(fixed + 12), _mm_unpackhi_epi32(xHi, yHi));
        // Both packs saturate rather than wrap, which leaves these small nonnegative codes
        // unchanged. Only the low eight bytes are stored, so the duplicated operand does not
        // matter.
        const __m128i words = _mm_packs_epi32(reinterpret_cast<__m128i>(allCodes.lo), reinterpret_cast<__m128i>(allCodes.hi));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(codes), _mm_packus_epi16(words, words));
    } else
#endif
    {
        for (size_t lane = 0; lane < lanes; ++lane) {
            codes[lane] = static_cast<uint8_t>(Lane(allCodes, lane));
            fixed[lane * 2] = Lane(fixedX, lane);
            fixed[lane * 2 + 1] = Lane(fixedY, lane);
        }
    }
    StoreEight(sx, sy, sz, q, rq, gq, bq, uq, vq, lanes, reinterpret_cast<float*>(screen));
}

}  // namespace

// Sends a single vertex through the batch path, so both share one set of formulas. Stride 0 is
// enough because with count 1 all lanes read index 0. The constants are rebuilt on each call,
// which makes ShadeVertices the better choice for many vertices.
ShadedVertex ShadeVertex(const VertexStageState& state, const uint8_t* vertex)
{
    ShadeConstants k;
    BuildConstants(state, &k);
    ShadedVertex out;
    ShadeEight(state, k, vertex, 0, 1, &out, nullptr, nullptr, nullptr, nullptr);
    return out;
}

void ShadeVertices(const VertexStageState& state, const uint8_t* data, size_t stride, size_t count,
                   ShadedVertex* out)
{
    ShadeConstants k;
    BuildConstants(state, &k);
    // Passes the remaining count, so 20 vertices lead to calls with 20, 12 and 4, the last writing
    // four records. A count of 0 does nothing.
    for (size_t i = 0; i < count; i += 8)
        ShadeEight(state, k, data + i * stride, stride, count - i, out + i, nullptr, nullptr, nullptr, nullptr);
}

// Does the work of ShadeVertices and the projection in one pass. The caller provides count entries
// in screen and codes and twice as many in fixed, stored as x, y pairs; out may be null.
void ShadeAndProjectVertices(const VertexStageState& state, const uint8_t* data, size_t stride, size_t count,
                             int width, int height, ShadedVertex* out, ScreenVertex* screen, uint8_t* codes,
                             int32_t* fixed)
{
    const ScreenSpace space{static_cast<float>(width) * 0.5f, static_cast<float>(height) * 0.5f,
                            static_cast<float>(width), static_cast<float>(height)};
    ShadeConstants k;
    BuildConstants(state, &k);
    // Null is passed on unchanged, since offsetting it would hide it from the test in ShadeEight.
    for (size_t i = 0; i < count; i += 8)
        ShadeEight(state, k, data + i * stride, stride, count - i, out ? out + i : nullptr, &space, screen + i, codes + i,
                  fixed + 2 * i);
}
