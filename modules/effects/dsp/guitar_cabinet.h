#pragma once
// Loudspeaker-cabinet colouring for guitar signals. The input gets a short,
// inverted and low-passed copy of itself added (the wave coming back from the
// cabinet's back wall) and then runs through a fixed band-shaping chain.
//
// GuitarCabinetKernel: reflection 2 ms through 600 Hz; high-passes 151 Hz,
// four 4300 Hz low-passes; plus four early "air" reflections (7..10 ms, read
// from the same ring) weighted differently for the left and right outputs.
// GuitarCabinet2Kernel: reflection 1.06 ms through 887 Hz (open back only);
// high-pass 96 Hz, presence shelf 6401 Hz x4, low-passes 3500 Hz.
//
// The filters are designed once, at Init, and never move.
#include <cstdint>

#include "modular/dsp/ramped_biquad.h"

namespace qvn::effects {

// One fixed filter section and its history.
struct CabinetSection {
    t_ramped_biquad rb{};
    t_biquad_history h{};
    float Tick(float x) noexcept { return ramped_biquad_tick(rb, h, x); }
    float TickFirstOrder(float x) noexcept { return ramped_biquad_tick_first_order(rb, h, x); }
    // Coefficients at their targets, history cleared.
    void Settle() noexcept {
        ramped_biquad_snap(rb);
        h.Clear();
    }
};

// The inverted input, delayed in a 4096-sample ring and low-passed.
class CabinetReflection {
public:
    static constexpr int kRingSize = 4096;
    static constexpr int kMask = kRingSize - 1;

    void Init(int sample_rate, float seconds, float lowpass_hz) noexcept;
    // Ring and low-pass cleared; the indices keep their distance.
    void Clear() noexcept;
    // Writes -x, returns the low-passed ring value written `Delay()` samples
    // earlier, and advances the indices.
    float Tick(float x) noexcept;
    // The ring value written `delay` samples before the latest write (1..4095).
    float Past(int delay) const noexcept { return ring_[(write_ - delay) & kMask]; }
    int Delay() const noexcept { return delay_; }

private:
    float ring_[kRingSize] = {};
    int write_ = 0;
    int delay_ = 1;
    CabinetSection lowpass_;
};

class GuitarCabinetKernel {
public:
    static constexpr int kAirTaps = 4;
    static constexpr float kAirLeft[kAirTaps] = {0.9058469f, 0.7501478f, 0.9313345f, 0.6578631f};
    static constexpr float kAirRight[kAirTaps] = {0.7861011f, 0.92657757f, 0.7406791f, 0.9634084f};

    void Init(int sample_rate) noexcept;
    void Reset() noexcept;
    // The mono cabinet sound of one input sample (reflection, then the chain).
    float Tick(float x) noexcept { return Chain(x + 0.5f * reflection_.Tick(x)); }
    // The band-shaping chain alone.
    float Chain(float u) noexcept;
    // The two air sums of the latest sample (before the 0.5 weight).
    float AirLeft() const noexcept;
    float AirRight() const noexcept;
    int AirDelay(int k) const noexcept { return air_delay_[k]; }
    int ReflectionDelay() const noexcept { return reflection_.Delay(); }

private:
    CabinetReflection reflection_;
    int air_delay_[kAirTaps] = {};
    CabinetSection body_a_;         // HP1 151 Hz
    CabinetSection body_b_;         // HP2 151 Hz
    CabinetSection speaker_[4];     // LP2 4300 Hz each
};

class GuitarCabinet2Kernel {
public:
    void Init(int sample_rate) noexcept;
    void Reset() noexcept;
    // With an open back the reflection is added; closed, only the chain runs
    // (the ring still turns so opening it later stays in time).
    float Tick(float x, bool open) noexcept {
        const float e = reflection_.Tick(x);
        return Chain(open ? x + 0.5f * e : x);
    }
    float Chain(float u) noexcept;
    int ReflectionDelay() const noexcept { return reflection_.Delay(); }

private:
    CabinetReflection reflection_;
    CabinetSection body_;      // HP2 96 Hz
    CabinetSection presence_;  // high shelf 6401 Hz, x4
    CabinetSection lowpass_a_; // LP1 3500 Hz
    CabinetSection lowpass_b_; // LP2 3500 Hz
};

}  // namespace qvn::effects
