// The vertex stage and the front end built on it (PipelineFrontEnd.h): the batch
// bodies of PipelineVertexBatch.h on the lanes of Lanes.h, for SSE2 and for AVX2,
// and the entry points that choose between them.
#include "raster/PipelineVertex.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

#include "raster/AllocationPoints.h"
#include "raster/ClipTriangle.h"
#include "raster/Lanes.h"
#include "raster/PipelineFrontEnd.h"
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
    const float r[3][3] = {
        {c00 * inv, c01 * inv, c02 * inv}, {c10 * inv, c11 * inv, c12 * inv}, {c20 * inv, c21 * inv, c22 * inv}};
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

using namespace lanes;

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

inline V8 ToByteLevel(V8 c) { return V8{ToByteLevel(c.lo), ToByteLevel(c.hi)}; }

// Lane l of in[0..7] as the eight floats at rows[l].
inline void TransposeEight(const V8 in[8], float* const rows[8])
{
    for (int half = 0; half < 2; ++half)
        for (int block = 0; block < 2; ++block) {
            F4 r[4];
            for (int i = 0; i < 4; ++i) r[i] = half ? in[block * 4 + i].hi : in[block * 4 + i].lo;
#if defined(__SSE2__)
            __m128 a0 = reinterpret_cast<__m128>(r[0]), a1 = reinterpret_cast<__m128>(r[1]),
                   a2 = reinterpret_cast<__m128>(r[2]), a3 = reinterpret_cast<__m128>(r[3]);
            _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
            _mm_storeu_ps(rows[half * 4 + 0] + block * 4, a0);
            _mm_storeu_ps(rows[half * 4 + 1] + block * 4, a1);
            _mm_storeu_ps(rows[half * 4 + 2] + block * 4, a2);
            _mm_storeu_ps(rows[half * 4 + 3] + block * 4, a3);
#else
            for (int lane = 0; lane < 4; ++lane)
                for (int i = 0; i < 4; ++i) rows[half * 4 + lane][block * 4 + i] = r[i][lane];
#endif
        }
}

struct ScreenSpace {
    float halfWidth, halfHeight;
    float width, height;
    int32_t lastX, lastY;  // the last pixel column and row
};

ScreenSpace ScreenSpaceOf(int width, int height)
{
    return ScreenSpace{static_cast<float>(width) * 0.5f,
                       static_cast<float>(height) * 0.5f,
                       static_cast<float>(width),
                       static_cast<float>(height),
                       width - 1,
                       height - 1};
}

// The state's numbers spread over the lanes of C once per batch of vertices.
template <class C> struct ShadeConstantsT {
    C worldView[4][4];
    C projection[4][4];
    C normal[3][3];
    C base[3];  // emissive + material ambient * global ambient
    struct Light {
        C position[3], toLight[3];
        C range, attenuation0, attenuation1, attenuation2;
        bool constantAttenuation;  // a1 = a2 = 0: the attenuation is 1 / a0 at every distance in range
        C inverseAttenuation0;
        C ambient[3];  // material ambient * light ambient
        C diffuse[3];
        C spotDirection[3], cosHalfInner, cosHalfOuter;  // a spot light's cone (SpotFactor)
    } lights[PIPELINE_MAX_LIGHTS];
};

// value on every lane of C
template <class C> inline void Broadcast(float value, C* lanes)
{
    for (size_t i = 0; i < sizeof(C) / sizeof(float); ++i) (*lanes)[i] = value;
}

template <class Light> void BroadcastSpot(const ShadeLight& light, Light* out)
{
    Broadcast(light.spotDirection.x, &out->spotDirection[0]);
    Broadcast(light.spotDirection.y, &out->spotDirection[1]);
    Broadcast(light.spotDirection.z, &out->spotDirection[2]);
    Broadcast(light.cosHalfInner, &out->cosHalfInner);
    Broadcast(light.cosHalfOuter, &out->cosHalfOuter);
}

template <class C> void BuildConstants(const VertexStageState& state, ShadeConstantsT<C>* k)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            Broadcast(state.worldView.m[r][c], &k->worldView[r][c]);
            Broadcast(state.projection.m[r][c], &k->projection[r][c]);
        }
    if (!state.lighting) return;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) Broadcast(state.normalMatrix[r][c], &k->normal[r][c]);
    Broadcast(state.emissive.r + state.materialAmbient.r * state.globalAmbient.r, &k->base[0]);
    Broadcast(state.emissive.g + state.materialAmbient.g * state.globalAmbient.g, &k->base[1]);
    Broadcast(state.emissive.b + state.materialAmbient.b * state.globalAmbient.b, &k->base[2]);
    for (int l = 0; l < state.numLights; ++l) {
        const ShadeLight& light = state.lights[l];
        typename ShadeConstantsT<C>::Light& out = k->lights[l];
        Broadcast(light.position.x, &out.position[0]);
        Broadcast(light.position.y, &out.position[1]);
        Broadcast(light.position.z, &out.position[2]);
        Broadcast(light.toLight.x, &out.toLight[0]);
        Broadcast(light.toLight.y, &out.toLight[1]);
        Broadcast(light.toLight.z, &out.toLight[2]);
        Broadcast(light.range, &out.range);
        Broadcast(light.attenuation0, &out.attenuation0);
        Broadcast(light.attenuation1, &out.attenuation1);
        Broadcast(light.attenuation2, &out.attenuation2);
        out.constantAttenuation = light.attenuation1 == 0.0f && light.attenuation2 == 0.0f;
        Broadcast(1.0f / light.attenuation0, &out.inverseAttenuation0);
        Broadcast(state.materialAmbient.r * light.ambient.r, &out.ambient[0]);
        Broadcast(state.materialAmbient.g * light.ambient.g, &out.ambient[1]);
        Broadcast(state.materialAmbient.b * light.ambient.b, &out.ambient[2]);
        Broadcast(light.diffuse.r, &out.diffuse[0]);
        Broadcast(light.diffuse.g, &out.diffuse[1]);
        Broadcast(light.diffuse.b, &out.diffuse[2]);
        if (light.spot) BroadcastSpot(light, &out);
    }
}

// Writes lanes records of nine floats (a b c d e f g h i), 36 bytes apart.
__attribute__((always_inline)) inline void StoreFour(F4 a, F4 b, F4 c, F4 d, F4 e, F4 f, F4 g, F4 h, F4 i, size_t lanes,
                                                     float* out)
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

__attribute__((always_inline)) inline void StoreEight(const V8& a, const V8& b, const V8& c, const V8& d, const V8& e,
                                                      const V8& f, const V8& g, const V8& h, const V8& i, size_t lanes,
                                                      float* out)
{
    StoreFour(a.lo, b.lo, c.lo, d.lo, e.lo, f.lo, g.lo, h.lo, i.lo, std::min<size_t>(lanes, 4), out);
    if (lanes > 4) StoreFour(a.hi, b.hi, c.hi, d.hi, e.hi, f.hi, g.hi, h.hi, i.hi, lanes - 4, out + 36);
}

using Constants = ShadeConstantsT<F4>;

uint64_t Nanoseconds()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Grows scratch to at least size (as an allocation point of the device).
template <class Vector> void GrowScratch(Vector* scratch, size_t size)
{
    CheckDeviceAllocation();
    scratch->resize(std::max(size, scratch->size() * 2));
}

// A triangle that crosses the view volume: its three vertices shaded alone, the
// winding of its visible part, then each piece of the clipped polygon set up.
void ClipAndSetUp(const FrontEndInput& in, uint32_t triangle, SetupList* out)
{
    const VertexStageState& state = *in.state;
    const uint8_t* corner[3];
    for (int i = 0; i < 3; ++i) corner[i] = in.vertices + (static_cast<size_t>(triangle) * 3 + i) * in.stride;
    const ShadedVertex v[3] = {ShadeVertex(state, corner[0]), ShadeVertex(state, corner[1]),
                               ShadeVertex(state, corner[2])};
    // crossing the view volume: the winding of the visible part decides culling
    const int winding = ClipSpaceWinding(v[0], v[1], v[2]);
    if (winding == 0) return;
    if (in.filter == WindingFilter::ClockwiseOnly && winding < 0) return;
    if (in.filter == WindingFilter::CounterClockwiseOnly && winding > 0) return;
    const WindingFilter pieceFilter = winding > 0 ? WindingFilter::ClockwiseOnly : WindingFilter::CounterClockwiseOnly;
    ShadedVertex polygon[CLIP_MAX_VERTICES];
    const int count = ClipTriangle(v, polygon);
    if (count < 3) return;
    ScreenVertex screen[CLIP_MAX_VERTICES];
    for (int i = 0; i < count; ++i) screen[i] = ToScreen(polygon[i], in.width, in.height);
    // the extras clipped alike: the cuts depend on the positions alone, so the pieces match
    VertexExtras pieceExtras[CLIP_MAX_VERTICES];
    if (in.extras) {
        ShadedVertex carried[3], carriedPolygon[CLIP_MAX_VERTICES];
        for (int i = 0; i < 3; ++i) {
            const VertexExtras e = ShadeVertexExtras(state, corner[i]);
            carried[i] = ShadedVertex{v[i].x, v[i].y, v[i].z, v[i].w, e.r, e.g, e.b, e.a, 0.0f};
        }
        ClipTriangle(carried, carriedPolygon);
        for (int i = 0; i < count; ++i) {
            const ShadedVertex& c = carriedPolygon[i];
            pieceExtras[i] = VertexExtras{c.r, c.g, c.b, c.u};
        }
    }
    for (int i = 1; i + 1 < count; ++i) {
        SetupTriangle* setup = &out->triangles[out->count];
        if (!SetupScreenTriangle(screen[0], screen[i], screen[i + 1], pieceFilter, in.width, in.height, setup))
            continue;
        if (in.extras) {
            const ScreenVertex corners[3] = {screen[0], screen[i], screen[i + 1]};
            const VertexExtras values[3] = {pieceExtras[0], pieceExtras[i], pieceExtras[i + 1]};
            out->extras[out->count] = SetupExtraPlanes(*setup, corners, values);
        }
        ++out->count;
    }
}

#define LANE_TARGET
#include "raster/PipelineVertexBatch.h"
#undef LANE_TARGET

#if defined(LANES_AVX2)
// The same batch with eight lanes in one 256-bit register, for processors with
// AVX2 (no fused multiply-add: each lane still does the single operations above).
namespace avx2 {

using V8 = F8;
using M8 = I8;
using Constants = ShadeConstantsT<F8>;

LANES_AVX2_TARGET inline F8 Splat(float v) { return F8{v, v, v, v, v, v, v, v}; }
LANES_AVX2_TARGET inline F8 Wide(float v) { return Splat(v); }
LANES_AVX2_TARGET inline F8 Both(F8 v) { return v; }
LANES_AVX2_TARGET inline F8 Join(F4 lo, F4 hi) { return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7); }
LANES_AVX2_TARGET inline I8 Join(I4 lo, I4 hi) { return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7); }
LANES_AVX2_TARGET inline F4 Lo(F8 v) { return __builtin_shufflevector(v, v, 0, 1, 2, 3); }
LANES_AVX2_TARGET inline F4 Hi(F8 v) { return __builtin_shufflevector(v, v, 4, 5, 6, 7); }
LANES_AVX2_TARGET inline I4 Lo(I8 m) { return __builtin_shufflevector(m, m, 0, 1, 2, 3); }
LANES_AVX2_TARGET inline I4 Hi(I8 m) { return __builtin_shufflevector(m, m, 4, 5, 6, 7); }
LANES_AVX2_TARGET inline float First(F8 v) { return v[0]; }
LANES_AVX2_TARGET inline bool AllSet(I8 m) { return _mm256_movemask_ps(reinterpret_cast<__m256>(m)) == 0xFF; }
LANES_AVX2_TARGET inline I8 TrueMask() { return I8{-1, -1, -1, -1, -1, -1, -1, -1}; }
LANES_AVX2_TARGET inline F8 Select(I8 mask, F8 yes, F8 no) { return mask ? yes : no; }
LANES_AVX2_TARGET inline F8 Sqrt(F8 v) { return reinterpret_cast<F8>(_mm256_sqrt_ps(reinterpret_cast<__m256>(v))); }
LANES_AVX2_TARGET inline F8 ToFloat(I8 v) { return __builtin_convertvector(v, F8); }
LANES_AVX2_TARGET inline int32_t Lane(I8 m, size_t i) { return m[i]; }
LANES_AVX2_TARGET inline float Lane(F8 v, size_t i) { return v[i]; }
LANES_AVX2_TARGET inline I8 Ints(int32_t v) { return I8{v, v, v, v, v, v, v, v}; }
LANES_AVX2_TARGET inline I8 Select(I8 mask, I8 yes, I8 no) { return mask ? yes : no; }
LANES_AVX2_TARGET inline I8 Min(I8 a, I8 b) { return a > b ? b : a; }
LANES_AVX2_TARGET inline I8 Max(I8 a, I8 b) { return a > b ? a : b; }
LANES_AVX2_TARGET inline unsigned Bits(I8 m)
{
    return static_cast<unsigned>(_mm256_movemask_ps(reinterpret_cast<__m256>(m)));
}
LANES_AVX2_TARGET inline void StoreLanes(F8 v, float* out) { std::memcpy(out, &v, 32); }
LANES_AVX2_TARGET inline void StoreLanes(I8 m, int32_t* out) { std::memcpy(out, &m, 32); }
// Lane l of in[0..7] as the eight floats at rows[l].
LANES_AVX2_TARGET inline void TransposeEight(const F8 in[8], float* const rows[8])
{
    __m256 r[8];
    for (int i = 0; i < 8; ++i) r[i] = reinterpret_cast<__m256>(in[i]);
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 s0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    _mm256_storeu_ps(rows[0], _mm256_permute2f128_ps(s0, s4, 0x20));
    _mm256_storeu_ps(rows[1], _mm256_permute2f128_ps(s1, s5, 0x20));
    _mm256_storeu_ps(rows[2], _mm256_permute2f128_ps(s2, s6, 0x20));
    _mm256_storeu_ps(rows[3], _mm256_permute2f128_ps(s3, s7, 0x20));
    _mm256_storeu_ps(rows[4], _mm256_permute2f128_ps(s0, s4, 0x31));
    _mm256_storeu_ps(rows[5], _mm256_permute2f128_ps(s1, s5, 0x31));
    _mm256_storeu_ps(rows[6], _mm256_permute2f128_ps(s2, s6, 0x31));
    _mm256_storeu_ps(rows[7], _mm256_permute2f128_ps(s3, s7, 0x31));
}

// round(c * 255) of the channel clamped to [0, 1] (NaN to 0), back as a float
LANES_AVX2_TARGET inline F8 ToByteLevel(F8 c)
{
    const F8 zero = Splat(0.0f), one = Splat(1.0f);
    const F8 clamped = Select(c > zero, Select(c < one, c, one), zero);
    const F8 scaled = clamped * Splat(255.0f) + Splat(0.5f);
    return __builtin_convertvector(__builtin_convertvector(scaled, I8), F8);  // truncates
}

__attribute__((always_inline)) LANES_AVX2_TARGET inline void StoreEight(F8 a, F8 b, F8 c, F8 d, F8 e, F8 f, F8 g, F8 h,
                                                                        F8 i, size_t lanes, float* out)
{
    StoreFour(Lo(a), Lo(b), Lo(c), Lo(d), Lo(e), Lo(f), Lo(g), Lo(h), Lo(i), std::min<size_t>(lanes, 4), out);
    if (lanes > 4) StoreFour(Hi(a), Hi(b), Hi(c), Hi(d), Hi(e), Hi(f), Hi(g), Hi(h), Hi(i), lanes - 4, out + 36);
}

#define LANE_TARGET LANES_AVX2_TARGET
#include "raster/PipelineVertexBatch.h"
#undef LANE_TARGET

}  // namespace avx2
#endif

}  // namespace

namespace {

std::atomic<bool> g_forceFourLanes{false};

bool WideLanes()
{
#if defined(LANES_AVX2)
    return ProcessorHasAvx2() && !g_forceFourLanes.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

}  // namespace

void PipelineForceFourLanes(bool force) { g_forceFourLanes = force; }

bool PipelineFourLanesForced() { return g_forceFourLanes.load(std::memory_order_relaxed); }

int PipelineLaneWidth() { return WideLanes() ? 8 : 4; }

uint64_t StageClockNanoseconds() { return Nanoseconds(); }

void SetupList::Reserve(size_t n, bool withExtras)
{
    if (triangles.size() < count + n) GrowScratch(&triangles, std::max<size_t>(64, count + n));
    if (withExtras && extras.size() < triangles.size()) {
        CheckDeviceAllocation();
        extras.resize(triangles.size());
    }
}

size_t SetUpTriangles(const FrontEndInput& in, FrontEndScratch* scratch, SetupList* out)
{
    if (in.numTriangles == 0) return 0;
#if defined(LANES_AVX2)
    if (WideLanes()) return avx2::RunFrontEndBatches(in, scratch, out);
#endif
    return RunFrontEndBatches(in, scratch, out);
}

size_t CullTriangles(const FrontEndInput& in, FrontEndScratch* scratch)
{
    if (in.numTriangles == 0) return 0;
#if defined(LANES_AVX2)
    if (WideLanes()) return avx2::RunCullBatches(in, scratch);
#endif
    return RunCullBatches(in, scratch);
}

void ShadeKeptTriangles(const VertexStageState& state, const uint8_t* vertices, size_t stride,
                        const uint32_t* survivors, size_t kept, bool withTexture, ShadedVertex* out)
{
#if defined(LANES_AVX2)
    if (WideLanes()) {
        avx2::ShadeKeptCorners(state, vertices, stride, survivors, kept, withTexture, out);
        return;
    }
#endif
    ShadeKeptCorners(state, vertices, stride, survivors, kept, withTexture, out);
}

ShadedVertex ShadeVertex(const VertexStageState& state, const uint8_t* vertex)
{
    Constants k;
    BuildConstants(state, &k);
    ShadedVertex out;
    ShadeEight(state, k, vertex, 0, 1, &out);
    return out;
}

void ShadeVertices(const VertexStageState& state, const uint8_t* data, size_t stride, size_t count, ShadedVertex* out)
{
    Constants k;
    BuildConstants(state, &k);
    for (size_t i = 0; i < count; i += 8) ShadeEight(state, k, data + i * stride, stride, count - i, out + i);
}
