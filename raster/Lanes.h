// Lanes of floats and 32-bit integers for the SIMD bodies of the vertex stage, the
// front end and the raster. Every operation is the IEEE single operation per lane,
// so that a lane gives what the scalar formula gives.
//
// Eight-lane bodies in one 256-bit register are built, by GCC and clang alike, as
// functions of their own target (LANES_AVX2_TARGET, no fused multiply-add) and run
// only where the processor has AVX2; the rest of a file stays plain x86-64.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "raster/RasterTriangle.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LANES_AVX2 1
#define LANES_AVX2_TARGET __attribute__((target("avx2")))
#endif

namespace lanes {

typedef float F4 __attribute__((vector_size(16)));
typedef int32_t I4 __attribute__((vector_size(16)));
typedef float F8 __attribute__((vector_size(32)));  // only in LANES_AVX2_TARGET functions
typedef int32_t I8 __attribute__((vector_size(32)));
// Four doubles, for exact products of snapped coordinates.
typedef double D4 __attribute__((vector_size(32)));

inline F4 Splat(float v) { return F4{v, v, v, v}; }

inline F4 Sqrt(F4 v)
{
#if defined(__SSE2__)
    return reinterpret_cast<F4>(_mm_sqrt_ps(reinterpret_cast<__m128>(v)));
#else
    return F4{__builtin_sqrtf(v[0]), __builtin_sqrtf(v[1]), __builtin_sqrtf(v[2]), __builtin_sqrtf(v[3])};
#endif
}

inline F4 Select(I4 mask, F4 yes, F4 no) { return mask ? yes : no; }
inline F4 ToFloat(I4 v) { return __builtin_convertvector(v, F4); }

// Eight lanes as two independent halves, so that the processor can overlap the
// long square-root and division chains of one half with the other's.
struct V8 {
    F4 lo, hi;
};
struct M8 {
    I4 lo, hi;
};
#define LANES_PAIR_ARITHMETIC(op)                                                                                      \
    inline V8 operator op(V8 a, V8 b) { return V8{a.lo op b.lo, a.hi op b.hi}; }                                       \
    inline V8 operator op(V8 a, F4 b) { return V8{a.lo op b, a.hi op b}; }                                             \
    inline V8 operator op(F4 a, V8 b) { return V8{a op b.lo, a op b.hi}; }
LANES_PAIR_ARITHMETIC(+)
LANES_PAIR_ARITHMETIC(-)
LANES_PAIR_ARITHMETIC(*)
LANES_PAIR_ARITHMETIC(/)
#undef LANES_PAIR_ARITHMETIC
#define LANES_PAIR_COMPARE(op)                                                                                         \
    inline M8 operator op(V8 a, V8 b) { return M8{a.lo op b.lo, a.hi op b.hi}; }                                       \
    inline M8 operator op(V8 a, F4 b) { return M8{a.lo op b, a.hi op b}; }
LANES_PAIR_COMPARE(<)
LANES_PAIR_COMPARE(<=)
LANES_PAIR_COMPARE(>)
LANES_PAIR_COMPARE(>=)
LANES_PAIR_COMPARE(==)
LANES_PAIR_COMPARE(!=)
#undef LANES_PAIR_COMPARE
inline M8 operator&(M8 a, M8 b) { return M8{a.lo & b.lo, a.hi & b.hi}; }
inline M8 operator|(M8 a, M8 b) { return M8{a.lo | b.lo, a.hi | b.hi}; }
inline M8 operator&(M8 a, int32_t b) { return M8{a.lo & b, a.hi & b}; }
inline M8 operator>>(M8 a, int b) { return M8{a.lo >> b, a.hi >> b}; }
inline M8 operator~(M8 a) { return M8{~a.lo, ~a.hi}; }
inline M8 operator==(M8 a, M8 b) { return M8{a.lo == b.lo, a.hi == b.hi}; }
inline M8 operator>(M8 a, M8 b) { return M8{a.lo > b.lo, a.hi > b.hi}; }
inline M8 operator+(M8 a, int32_t b) { return M8{a.lo + b, a.hi + b}; }
inline M8 operator-(M8 a, M8 b) { return M8{a.lo - b.lo, a.hi - b.hi}; }
inline V8 operator*(V8 a, float b) { return V8{a.lo * b, a.hi * b}; }
inline V8 Both(F4 v) { return V8{v, v}; }
inline V8 Wide(float v) { return Both(Splat(v)); }
inline V8 ToFloat(M8 v) { return V8{ToFloat(v.lo), ToFloat(v.hi)}; }
inline V8 Select(M8 mask, V8 yes, V8 no) { return V8{Select(mask.lo, yes.lo, no.lo), Select(mask.hi, yes.hi, no.hi)}; }
inline V8 Select(M8 mask, V8 yes, F4 no) { return V8{Select(mask.lo, yes.lo, no), Select(mask.hi, yes.hi, no)}; }
inline V8 Select(M8 mask, F4 yes, V8 no) { return V8{Select(mask.lo, yes, no.lo), Select(mask.hi, yes, no.hi)}; }
inline M8 Select(M8 mask, M8 yes, M8 no) { return M8{mask.lo ? yes.lo : no.lo, mask.hi ? yes.hi : no.hi}; }
inline V8 Sqrt(V8 v) { return V8{Sqrt(v.lo), Sqrt(v.hi)}; }
inline V8 Join(F4 lo, F4 hi) { return V8{lo, hi}; }
inline M8 Join(I4 lo, I4 hi) { return M8{lo, hi}; }
inline I4 Lo(const M8& m) { return m.lo; }
inline I4 Hi(const M8& m) { return m.hi; }
inline float First(const V8& v) { return v.lo[0]; }
inline float Lane(const V8& v, size_t i) { return i < 4 ? v.lo[i] : v.hi[i - 4]; }
inline int32_t Lane(const M8& m, size_t i) { return i < 4 ? m.lo[i] : m.hi[i - 4]; }
inline bool AllSet(const M8& m)
{
    return (m.lo[0] & m.lo[1] & m.lo[2] & m.lo[3] & m.hi[0] & m.hi[1] & m.hi[2] & m.hi[3]) != 0;
}
inline M8 TrueMask() { return M8{I4{-1, -1, -1, -1}, I4{-1, -1, -1, -1}}; }
inline M8 Ints(int32_t v) { return M8{I4{v, v, v, v}, I4{v, v, v, v}}; }
inline M8 Min(M8 a, M8 b) { return Select(a > b, b, a); }
inline M8 Max(M8 a, M8 b) { return Select(a > b, a, b); }
// One bit per lane whose mask is set.
inline unsigned Bits(const M8& m)
{
#if defined(__SSE2__)
    return static_cast<unsigned>(_mm_movemask_ps(reinterpret_cast<__m128>(m.lo)) |
                                 (_mm_movemask_ps(reinterpret_cast<__m128>(m.hi)) << 4));
#else
    unsigned bits = 0;
    for (size_t i = 0; i < 8; ++i) bits |= (Lane(m, i) < 0 ? 1u : 0u) << i;
    return bits;
#endif
}
inline void StoreLanes(const V8& v, float* out)
{
    std::memcpy(out, &v.lo, 16);
    std::memcpy(out + 4, &v.hi, 16);
}
inline void StoreLanes(const M8& m, int32_t* out)
{
    std::memcpy(out, &m.lo, 16);
    std::memcpy(out + 4, &m.hi, 16);
}

// The setup's snap on every lane of value: clamped to [-1, limit + 1], times 256,
// rounded half up. Written once for every lane width: by reference, so that no
// vector crosses a call of a function built without the lanes' instruction set.
template <class F, class I>
__attribute__((always_inline)) inline void SnapLanesInto(const F& value, float limit, I* out)
{
    F low, high, one, half;
    for (size_t i = 0; i < sizeof(F) / sizeof(float); ++i)
        low[i] = -1.0f, high[i] = limit + 1.0f, one[i] = static_cast<float>(RASTER_SUBPIXEL_ONE), half[i] = 0.5f;
    const F clamped = value > low ? (value < high ? value : high) : low;
    const F scaled = clamped * one + half;
    const I truncated = __builtin_convertvector(scaled, I);
    *out = truncated + (scaled < __builtin_convertvector(truncated, F));  // true lanes are -1
}

inline I4 SnapLanes(F4 value, float limit)
{
    I4 out;
    SnapLanesInto(value, limit, &out);
    return out;
}
inline M8 SnapLanes(V8 value, float limit) { return M8{SnapLanes(value.lo, limit), SnapLanes(value.hi, limit)}; }
#if defined(LANES_AVX2)
LANES_AVX2_TARGET inline I8 SnapLanes(F8 value, float limit)
{
    I8 out;
    SnapLanesInto(value, limit, &out);
    return out;
}
#endif

// Whether the processor runs the eight-lane bodies.
inline bool ProcessorHasAvx2()
{
#if defined(LANES_AVX2)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
#else
    return false;
#endif
}

}  // namespace lanes
