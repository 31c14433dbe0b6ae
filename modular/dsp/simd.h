#pragma once
// Small fixed-width vectors for DSP kernels that update several filters or
// modes side by side. They use the compiler's vector extensions, so the
// baseline build (SSE2 on x86-64) and other targets get the widest plain
// instructions they have; nothing here needs a particular CPU at run time.
#include <cstddef>
#include <cstring>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qvn::dsp {

typedef double Double2 __attribute__((vector_size(16)));
typedef float Float4 __attribute__((vector_size(16)));
typedef int Int4 __attribute__((vector_size(16)));
typedef short Short8 __attribute__((vector_size(16)));

// Lane by lane the lesser.
inline Short8 Min(Short8 a, Short8 b) noexcept {
#if defined(__SSE2__)
    return reinterpret_cast<Short8>(_mm_min_epi16(reinterpret_cast<__m128i>(a), reinterpret_cast<__m128i>(b)));
#else
    return a < b ? a : b;
#endif
}

inline Double2 Splat2(double x) noexcept { return Double2{x, x}; }
inline double Sum(Double2 v) noexcept { return v[0] + v[1]; }

inline Float4 Splat4(float x) noexcept { return Float4{x, x, x, x}; }
inline float Sum(Float4 v) noexcept { return (v[0] + v[2]) + (v[1] + v[3]); }

// Four floats from or to any address (no alignment needed, no aliasing assumed).
inline Float4 Load4(const float* p) noexcept {
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void Store4(float* p, Float4 v) noexcept { std::memcpy(p, &v, sizeof v); }

// {*a, *b, 0, 0}: one frame of two channels in the low lanes.
inline Float4 LoadPair(const float* a, const float* b) noexcept {
#if defined(__SSE__)
    return reinterpret_cast<Float4>(_mm_unpacklo_ps(_mm_load_ss(a), _mm_load_ss(b)));
#else
    return Float4{*a, *b, 0.0f, 0.0f};
#endif
}
// *a = v[0], *b = v[1].
inline void StorePair(float* a, float* b, Float4 v) noexcept {
#if defined(__SSE__)
    const __m128 m = reinterpret_cast<__m128>(v);
    _mm_store_ss(a, m);
    _mm_store_ss(b, _mm_shuffle_ps(m, m, 0x55));
#else
    *a = v[0];
    *b = v[1];
#endif
}

// Two frames of two channels: {a[0], b[0], a[1], b[1]} (frame 0 in the low
// lanes, frame 1 in the high ones).
inline Float4 LoadPairs(const float* a, const float* b) noexcept {
#if defined(__SSE2__)
    const __m128 l = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)));
    const __m128 r = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
    return reinterpret_cast<Float4>(_mm_unpacklo_ps(l, r));
#else
    return Float4{a[0], b[0], a[1], b[1]};
#endif
}
// The high lanes in the low ones: {v[2], v[3], v[2], v[3]}.
inline Float4 HighPair(Float4 v) noexcept { return __builtin_shufflevector(v, v, 2, 3, 2, 3); }
// The low lanes twice: {v[0], v[1], v[0], v[1]}.
inline Float4 LowPair(Float4 v) noexcept { return __builtin_shufflevector(v, v, 0, 1, 0, 1); }
// a[0] = f0[0], b[0] = f0[1], a[1] = f1[0], b[1] = f1[1]: two frames of two
// channels from the low lanes of f0 and f1.
inline void StorePairs(float* a, float* b, Float4 f0, Float4 f1) noexcept {
#if defined(__SSE__)
    const __m128 s = _mm_unpacklo_ps(reinterpret_cast<__m128>(f0), reinterpret_cast<__m128>(f1));
    _mm_storel_pi(reinterpret_cast<__m64*>(a), s);
    _mm_storeh_pi(reinterpret_cast<__m64*>(b), s);
#else
    a[0] = f0[0];
    b[0] = f0[1];
    a[1] = f1[0];
    b[1] = f1[1];
#endif
}

// Eight floats side by side, for kernels that run eight samples at a time
// (two registers on the baseline instruction set, one with wider units). The
// helpers are always inlined: no call passes these vectors, so the compiler's
// note about their calling convention does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
typedef float Float8 __attribute__((vector_size(32)));
inline __attribute__((always_inline)) Float8 Load8(const float* p) noexcept {
    Float8 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
inline __attribute__((always_inline)) void Store8(float* p, Float8 v) noexcept { __builtin_memcpy(p, &v, sizeof v); }
#pragma GCC diagnostic pop

// True when all four lanes equal x (NaN equals nothing, -0 equals +0).
inline bool AllEqual(Float4 v, float x) noexcept {
#if defined(__SSE__)
    return _mm_movemask_ps(_mm_cmpeq_ps(v, _mm_set1_ps(x))) == 0xF;
#else
    const Int4 eq = v == Splat4(x);
    return (eq[0] & eq[1] & eq[2] & eq[3]) != 0;
#endif
}

// True when a lane of v is infinite or NaN.
inline bool AnyNotFinite(Float4 v) noexcept {
    const Float4 zero = v - v;  // NaN where v is not finite
#if defined(__SSE__)
    return _mm_movemask_ps(_mm_cmpunord_ps(zero, zero)) != 0;
#else
    const Int4 bad = zero != zero;
    return (bad[0] | bad[1] | bad[2] | bad[3]) != 0;
#endif
}

// True when every value of x[0, n) is finite. x * 0 is 0 for finite values
// and NaN otherwise; eight independent sums keep the adds off one long chain.
inline bool AllFinite(const float* x, size_t n) noexcept {
    Float4 a = {}, b = {};
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        a += Load4(x + i) * 0.0f;
        b += Load4(x + i + 4) * 0.0f;
    }
    float acc = Sum(a + b);
    for (; i < n; ++i) acc += x[i] * 0.0f;
    return acc == 0.0f;
}

// True when every value of x[0, n) has the bits of x[0] (a constant signal:
// -0 differs from +0, a NaN matches only the same NaN). Eight values at a
// time, so a changing signal is found after the first group.
inline bool AllSameBits(const float* x, size_t n) noexcept {
    if (n == 0) return true;
    int bits;
    std::memcpy(&bits, x, sizeof bits);
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi32(bits);
    for (; i + 8 <= n; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i + 4));
        const __m128i same = _mm_and_si128(_mm_cmpeq_epi32(a, first), _mm_cmpeq_epi32(b, first));
        if (_mm_movemask_epi8(same) != 0xFFFF) return false;
    }
#endif
    for (; i < n; ++i) {
        int other;
        std::memcpy(&other, x + i, sizeof other);
        if (other != bits) return false;
    }
    return true;
}

// x[0, n) = v, four at a time (the last four overlap the ones before).
inline void Fill(float* x, size_t n, float v) noexcept {
    if (n < 4) {
        for (size_t i = 0; i < n; ++i) x[i] = v;
        return;
    }
    const Float4 s = Splat4(v);
    for (size_t i = 0; i + 4 <= n; i += 4) Store4(x + i, s);
    Store4(x + n - 4, s);
}

// out[i] = in[i] * g for i in [0, n), four at a time (the same product per
// frame); out and in are either the same buffer or separate ones.
inline void Scale(float* out, const float* in, size_t n, float g) noexcept {
    const Float4 gv = Splat4(g);
    size_t i = 0;
    for (; i + 4 <= n; i += 4) Store4(out + i, Load4(in + i) * gv);
    for (; i < n; ++i) out[i] = in[i] * g;
}

// The bits of a float, for comparisons that must tell -0 from +0.
inline int BitsOf(float v) noexcept {
    int bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

}  // namespace qvn::dsp
