#pragma once
// A magnetic pickup coil in front of a vibrating object: the input is the
// object's displacement, the coil sits at a vertical offset a (symmetry) and
// a horizontal distance b, and its response falls off with the inverse
// square of the distance. Model 0 takes that flux term through a one-pole
// DC blocker (about 70 Hz); model 1 the rate of change of the scaled
// displacement weighted by a rational function of the offset.
#include <cstdint>

namespace qvn::effect_library {

class PickUpCoil {
public:
    // The smallest distance kept: at b = 0 the flux term divides by zero.
    static constexpr float kMinDistance = 0.1f;

    void Init(float sample_rate) noexcept {
        rate_ = sample_rate;
        r_ = 1.0f / (439.6f / sample_rate + 1.0f);
        Derive();
    }
    // Later rates reach model 1 only; the DC blocker keeps its first corner.
    void SetSampleRate(float sample_rate) noexcept { rate_ = sample_rate; }
    void SetSymmetry(float a) noexcept {
        a_ = a;
        Derive();
    }
    void SetDistance(float b) noexcept;
    // Model 1 when true; `clear` starts the new model from empty memories.
    void SetModel(bool model1, bool clear) noexcept {
        model1_ = model1;
        if (clear) p_ = q_ = 0.0f;
    }

    float amp_in = 1.0f;
    float amp_out = 1.0f;

    float symmetry() const noexcept { return a_; }
    float distance() const noexcept { return b_; }
    bool model1() const noexcept { return model1_; }
    float sample_rate() const noexcept { return rate_; }

    // The flux term: 0 for an input at rest.
    float Flux(float x) const noexcept {
        const float e = amp_in * x + a_;
        return 1.0f / (e * e + b2_) - rest_;
    }
    // One sample of the flux alone, without the model's memory.
    float Tick(float x) const noexcept { return amp_out * Flux(x); }
    void Process(const float* in, float* out, int32_t n) noexcept;

private:
    void Derive() noexcept {
        b2_ = b_ * b_;
        rest_ = 1.0f / (a_ * a_ + b2_);
    }

    float rate_ = 44100.0f;
    float a_ = 0.0f, b_ = 1.0f, b2_ = 1.0f, rest_ = 1.0f;
    float r_ = 0.0f;
    bool model1_ = false;
    float p_ = 0.0f, q_ = 0.0f;
};

}  // namespace qvn::effect_library
