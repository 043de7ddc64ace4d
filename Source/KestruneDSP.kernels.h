#pragma once

// The engine's whole-block passes of logarithms and powers of ten, written once with the
// compiler's vector types and built once per instruction set: KestruneDSP.cpp builds them
// 4 lanes wide for SSE2, KestruneDSP.avx2.cpp 8 lanes wide with AVX2 and FMA. Multiply-adds are
// fused only where madd says so.
//
// This header includes nothing: the AVX2 file must not define any inline function that the rest
// of the program might share (the linker could keep the AVX2 copy for everyone).

namespace KestruneDSP
{
namespace VectorKernels
{
    // levels[i]: a peak level d (0 or more) in, max (20 log10 d, -100) out; -100 where d is not
    // above 0 or is NaN, +inf where d is.
    void levelsToDecibelsSse2 (float* levels, int n) noexcept;
    void levelsToDecibelsAvx2 (float* levels, int n) noexcept;

    // Applies each sample's gain to both channels (right may be null): out = in × makeup × r, with
    // r = 10^(-GR × 0.05), or 0 where GR is 100 or more. An overflowing product saturates at the
    // largest float.
    void applyGainsSse2 (float* left, float* right, const float* reductions, int n, float makeup) noexcept;
    void applyGainsAvx2 (float* left, float* right, const float* reductions, int n, float makeup) noexcept;

    // As above with a makeup in dB per sample: 10^(md × 0.05), or 0 where md is -100 or less.
    void applyGainsGlidingSse2 (float* left, float* right, const float* reductions, const float* makeupDb, int n) noexcept;
    void applyGainsGlidingAvx2 (float* left, float* right, const float* reductions, const float* makeupDb, int n) noexcept;

    // How many lanes wide each build's passes are: 8 where built for AVX2 with FMA.
    int lanesSse2() noexcept;
    int lanesAvx2() noexcept;
} // namespace VectorKernels
} // namespace KestruneDSP

#if defined(KESTRUNE_VECTOR_BYTES) && defined(KESTRUNE_VECTOR_SUFFIX)

#define KESTRUNE_CONCAT_INNER(a, b) a##b
#define KESTRUNE_CONCAT(a, b) KESTRUNE_CONCAT_INNER (a, b)
#define KESTRUNE_KERNEL(name) KESTRUNE_CONCAT (name, KESTRUNE_VECTOR_SUFFIX)

namespace KestruneDSP
{
namespace VectorKernels
{
namespace
{
    typedef float VecF __attribute__ ((vector_size (KESTRUNE_VECTOR_BYTES)));
    typedef int VecI __attribute__ ((vector_size (KESTRUNE_VECTOR_BYTES)));
    constexpr int kLanes = KESTRUNE_VECTOR_BYTES / 4;

    inline VecF splat (float v) noexcept { return VecF {} + v; }
    inline VecI splat (int v) noexcept { return VecI {} + v; }

    // max (lo, v) and min (hi, v) in one instruction each; a NaN v comes out unchanged.
   #if KESTRUNE_VECTOR_BYTES == 32
    inline VecF atLeast (VecF v, VecF lo) noexcept { return __builtin_ia32_maxps256 (lo, v); }
    inline VecF atMost (VecF v, VecF hi) noexcept { return __builtin_ia32_minps256 (hi, v); }
   #else
    inline VecF atLeast (VecF v, VecF lo) noexcept { return __builtin_ia32_maxps (lo, v); }
    inline VecF atMost (VecF v, VecF hi) noexcept { return __builtin_ia32_minps (hi, v); }
   #endif

    inline VecF load (const float* p) noexcept { VecF v; __builtin_memcpy (&v, p, sizeof (v)); return v; }
    inline void store (float* p, VecF v) noexcept { __builtin_memcpy (p, &v, sizeof (v)); }

    // a × b + c: one rounding where the CPU has FMA, two otherwise.
   #if KESTRUNE_VECTOR_BYTES == 32 && defined(__FMA__)
    inline VecF madd (VecF a, VecF b, VecF c) noexcept { return __builtin_ia32_vfmaddps256 (a, b, c); }
   #else
    inline VecF madd (VecF a, VecF b, VecF c) noexcept { return a * b + c; }
   #endif

    // Natural log of m in [0.5, 2) as in Cephes' single-precision logf (about 1 ulp): m folded into
    // [sqrt(1/2), sqrt(2)), a polynomial for log(1 + x), then the parts summed from small to large.
    inline VecF logMantissa (VecF m) noexcept
    {
        const VecI high = m > splat (1.41421356f);  // -1 where true
        const VecI low = m < splat (0.707106781f);
        const VecF folded = (VecF) ((VecI) m + (high << 23) - (low << 23)); // halved or doubled
        const VecF e = __builtin_convertvector (low - high, VecF);

        const VecF x = folded - splat (1.0f);
        const VecF z = x * x;
        VecF p = splat (7.0376836292e-2f);
        p = madd (p, x, splat (-1.1514610310e-1f));
        p = madd (p, x, splat (1.1676998740e-1f));
        p = madd (p, x, splat (-1.2420140846e-1f));
        p = madd (p, x, splat (1.4249322787e-1f));
        p = madd (p, x, splat (-1.6668057665e-1f));
        p = madd (p, x, splat (2.0000714765e-1f));
        p = madd (p, x, splat (-2.4999993993e-1f));
        p = madd (p, x, splat (3.3333331174e-1f));
        VecF y = x * (z * p);
        y = madd (e, splat (-2.12194440e-4f), y);
        y = madd (splat (-0.5f), z, y);
        return madd (e, splat (0.693359375f), x + y);
    }

    // log10 d for positive d in the C library's way: d = 2^k m with m in [1, 2), or in [0.5, 1) when
    // k is negative; log10 d = k log10(2), split in two, plus log(m) / ln(10), each product rounded
    // on its own. With a logarithm of m that is right to about an ulp, the result equals the
    // library's for all but a few percent of levels, which keeps the engine close to the plain reading.
    inline VecF log10Positive (VecF d) noexcept
    {
        const VecI bits = (VecI) d;
        const VecI k = ((bits >> 23) & splat (0xff)) - splat (127);
        const VecI negative = (k >> 31) & splat (1);
        const VecF m = (VecF) ((bits & splat (0x007fffff)) | ((splat (0x7f) - negative) << 23));
        const VecF y = __builtin_convertvector (k + negative, VecF);

        const VecF z = y * splat (7.9034151668e-07f) + splat (4.3429449201e-01f) * logMantissa (m);
        return z + y * splat (3.0102920532e-01f);
    }

    // 10^x to about 1 ulp: x = n log10(2) + r with |r| <= log10(2) / 2, 10^r by its Taylor series
    // (degree 7 leaves 5e-9), then 2^n into the exponent. 10^0 is exactly 1. x is taken within the
    // range of normal results; callers decide about NaN.
    inline VecF exp10 (VecF x) noexcept
    {
        const VecF xc = atMost (atLeast (x, splat (-37.9f)), splat (38.53f));

        const VecF shifter = splat (12582912.0f); // 1.5 × 2^23: adding it rounds to an integer
        const VecF t = madd (xc, splat (3.32192802f), shifter);
        const VecF n = t - shifter;
        const VecI scale = ((VecI) t - (VecI) shifter) << 23;

        VecF r = madd (-n, splat (0.301025390625f), xc);
        r = madd (-n, splat (4.60503906651865e-6f), r);

        VecF p = splat (0.0680893659591674805f);
        p = madd (p, r, splat (0.206995844841003418f));
        p = madd (p, r, splat (0.539382934570312500f));
        p = madd (p, r, splat (1.17125511169433594f));
        p = madd (p, r, splat (2.03467869758605957f));
        p = madd (p, r, splat (2.65094900131225586f));
        p = madd (p, r, splat (2.30258512496948242f));
        p = madd (p, r, splat (1.0f));

        return (VecF) ((VecI) p + scale);
    }

    inline VecF decibelsOf (VecF d) noexcept
    {
        VecF db = atLeast (splat (20.0f) * log10Positive (d), splat (-100.0f));
        db = d == splat (__builtin_inff()) ? d : db;
        return d > splat (0.0f) ? db : splat (-100.0f);
    }

    inline VecF reductionGain (VecF gr) noexcept
    {
        return gr < splat (100.0f) ? exp10 (-gr * splat (0.05f)) : splat (0.0f);
    }

    inline VecF makeupGain (VecF md) noexcept
    {
        return md > splat (-100.0f) ? exp10 (md * splat (0.05f)) : splat (0.0f);
    }

    // Runs f over whole vectors, then once over the part-filled tail.
    template <typename Kernel>
    inline void forEachVector (int n, Kernel&& f) noexcept
    {
        int i = 0;
        for (; i + kLanes <= n; i += kLanes)
            f (i, kLanes);

        if (i < n)
            f (i, n - i);
    }

    inline VecF loadPart (const float* p, int count, float pad) noexcept
    {
        if (count == kLanes)
            return load (p);

        float lanes[kLanes];
        for (int k = 0; k < kLanes; ++k)
            lanes[k] = k < count ? p[k] : pad;
        return load (lanes);
    }

    inline void storePart (float* p, int count, VecF v) noexcept
    {
        if (count == kLanes)
        {
            store (p, v);
            return;
        }

        float lanes[kLanes];
        store (lanes, v);
        for (int k = 0; k < count; ++k)
            p[k] = lanes[k];
    }
} // namespace

void KESTRUNE_KERNEL (levelsToDecibels) (float* levels, int n) noexcept
{
    forEachVector (n, [levels] (int i, int count)
    {
        storePart (levels + i, count, decibelsOf (loadPart (levels + i, count, 1.0f)));
    });
}

namespace
{
    inline VecF saturate (VecF v) noexcept
    {
        return atMost (atLeast (v, splat (-3.40282347e+38f)), splat (3.40282347e+38f));
    }

    template <typename GainAt>
    inline void applyToChannels (float* left, float* right, int n, GainAt&& gainAt) noexcept
    {
        forEachVector (n, [=] (int i, int count)
        {
            const VecF g = gainAt (i, count);
            storePart (left + i, count, saturate (loadPart (left + i, count, 0.0f) * g));
            if (right != nullptr)
                storePart (right + i, count, saturate (loadPart (right + i, count, 0.0f) * g));
        });
    }
} // namespace

void KESTRUNE_KERNEL (applyGains) (float* left, float* right, const float* reductions, int n, float makeup) noexcept
{
    const VecF g = splat (makeup);
    applyToChannels (left, right, n, [=] (int i, int count)
    {
        return g * reductionGain (loadPart (reductions + i, count, 0.0f));
    });
}

void KESTRUNE_KERNEL (applyGainsGliding) (float* left, float* right, const float* reductions, const float* makeupDb, int n) noexcept
{
    applyToChannels (left, right, n, [=] (int i, int count)
    {
        return makeupGain (loadPart (makeupDb + i, count, 0.0f)) * reductionGain (loadPart (reductions + i, count, 0.0f));
    });
}

int KESTRUNE_KERNEL (lanes)() noexcept
{
    return kLanes;
}

} // namespace VectorKernels
} // namespace KestruneDSP

#undef KESTRUNE_KERNEL
#undef KESTRUNE_CONCAT
#undef KESTRUNE_CONCAT_INNER

#endif
