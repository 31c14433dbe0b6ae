#pragma once
// Waveshapers: a fixed, memoryless transfer curve evaluated at a multiple of
// the sample rate. A shaper is a curve family bound to an oversampler class
// and its factor, e.g. Asym3Waveshaper<VantrelOversampler4x, 4>. The curve
// constants are given at construction and never change; the oversampler's
// history is the only state, so Reset returns a shaper to how it was built.
//
// Owners keep their shapers as members and call them from the audio thread:
// Process allocates nothing, uses no tables and no transcendental functions.
#include <cstdint>

#include "modules/effects/dsp/oversamplers.h"
#include "modules/effects/dsp/vantrel_oversampler.h"

namespace qvn::effects {

class Waveshaper {
public:
    // Shapes n samples; in and out may be the same array; n <= 0 does nothing.
    virtual void Process(const float* in, float* out, int n) noexcept = 0;
    // Clears the oversampler history; the curve constants stay.
    virtual void Reset() noexcept = 0;
    virtual ~Waveshaper() = default;
};

// Polynomial soft clip with its own order per half-wave: slope 1 at 0, flat
// from +-1 on, clip levels -a/(a+1) and b/(b+1). An order of 0 silences that
// side. The first test is written so that a NaN lands on the low clip level.
inline float Asym3Curve(float x, int32_t low_order, int32_t high_order) noexcept {
    if (!(x >= -1.0f)) return 1.0f / static_cast<float>(low_order + 1) - 1.0f;
    if (x > 1.0f) return 1.0f - 1.0f / static_cast<float>(high_order + 1);
    if (x <= 0.0f) {
        const float m = -x;
        float p = m;
        for (int32_t i = 0; i < low_order; ++i) p *= m;
        return x + p / static_cast<float>(low_order + 1);
    }
    float p = x;
    for (int32_t i = 0; i < high_order; ++i) p *= x;
    return x - p / static_cast<float>(high_order + 1);
}

// Identity between the knees; beyond them an inverse power of the given order
// that leaves each knee with slope 1 and approaches the limit on that side
// without reaching it. The powers are repeated products (orders >= 1).
inline float Asym2Curve(float x, float low_knee, float high_knee, float low_limit, float high_limit, int32_t low_order,
                        int32_t high_order) noexcept {
    if (x < low_knee) {
        const float span = low_knee - low_limit;
        const float t = (low_knee - x) / (span * static_cast<float>(low_order)) + 1.0f;
        float tp = t;
        for (int32_t i = 1; i < low_order; ++i) tp *= t;
        return low_limit + span / tp;
    }
    if (x > high_knee) {
        const float span = high_limit - high_knee;
        const float t = (x - high_knee) / (span * static_cast<float>(high_order)) + 1.0f;
        float tp = t;
        for (int32_t i = 1; i < high_order; ++i) tp *= t;
        return high_limit - span / tp;
    }
    return x;
}

// The inverse-cube member of the same family.
inline float Asym1Curve(float x, float low_knee, float high_knee, float low_limit, float high_limit) noexcept {
    return Asym2Curve(x, low_knee, high_knee, low_limit, high_limit, 3, 3);
}

// Copies the block: the "no distortion" choice of a shaper table.
class IdentityWaveshaper final : public Waveshaper {
public:
    void Process(const float* in, float* out, int n) noexcept override {
        if (n <= 0 || in == out) return;
        for (int i = 0; i < n; ++i) out[i] = in[i];
    }
    void Reset() noexcept override {}
};

// Per input sample: N sub-samples from the oversampler, the curve on each,
// one output sample back through the oversampler.
template <class O, int N, class Curve>
class OversampledWaveshaper : public Waveshaper {
    static_assert(N == O::kFactor, "the factor is the oversampler's");

public:
    void Process(const float* in, float* out, int n) noexcept override {
        const Curve& curve = static_cast<const Curve&>(*this);
        for (int i = 0; i < n; ++i) {
            float sub[N];
            oversampler_.Upsample(in[i], sub);
            for (int k = 0; k < N; ++k) scratch_[k] = curve.Shape(sub[k]);
            out[i] = oversampler_.Downsample(scratch_);
        }
    }
    void Reset() noexcept override { oversampler_.Reset(); }

    const O& Oversampler() const noexcept { return oversampler_; }

protected:
    OversampledWaveshaper() noexcept = default;

private:
    O oversampler_;
    float scratch_[N] = {};  // the shaped sub-samples of the last input sample
};

template <class O, int N>
class Asym3Waveshaper final : public OversampledWaveshaper<O, N, Asym3Waveshaper<O, N>> {
public:
    Asym3Waveshaper(int32_t low_order, int32_t high_order) noexcept : low_order_(low_order), high_order_(high_order) {}
    float Shape(float x) const noexcept { return Asym3Curve(x, low_order_, high_order_); }
    int32_t LowOrder() const noexcept { return low_order_; }
    int32_t HighOrder() const noexcept { return high_order_; }

private:
    int32_t low_order_;
    int32_t high_order_;
};

template <class O, int N>
class Asym1Waveshaper final : public OversampledWaveshaper<O, N, Asym1Waveshaper<O, N>> {
public:
    Asym1Waveshaper(float low_knee, float high_knee, float low_limit, float high_limit) noexcept
        : low_knee_(low_knee), high_knee_(high_knee), low_limit_(low_limit), high_limit_(high_limit) {}
    float Shape(float x) const noexcept { return Asym1Curve(x, low_knee_, high_knee_, low_limit_, high_limit_); }
    float LowKnee() const noexcept { return low_knee_; }
    float HighKnee() const noexcept { return high_knee_; }
    float LowLimit() const noexcept { return low_limit_; }
    float HighLimit() const noexcept { return high_limit_; }

private:
    float low_knee_;
    float high_knee_;
    float low_limit_;
    float high_limit_;
};

template <class O, int N>
class Asym2Waveshaper final : public OversampledWaveshaper<O, N, Asym2Waveshaper<O, N>> {
public:
    Asym2Waveshaper(float low_knee, float high_knee, float low_limit, float high_limit, int32_t low_order,
                    int32_t high_order) noexcept
        : low_knee_(low_knee), high_knee_(high_knee), low_limit_(low_limit), high_limit_(high_limit),
          low_order_(low_order), high_order_(high_order) {}
    float Shape(float x) const noexcept {
        return Asym2Curve(x, low_knee_, high_knee_, low_limit_, high_limit_, low_order_, high_order_);
    }

private:
    float low_knee_;
    float high_knee_;
    float low_limit_;
    float high_limit_;
    int32_t low_order_;
    int32_t high_order_;
};

}  // namespace qvn::effects
