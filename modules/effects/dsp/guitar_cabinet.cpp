/*
 * Colours guitar samples with an inverted, delayed echo and a fixed chain of filters.
 * CabinetReflection advances its ring once per sample; the kernels mix what it returns into the
 * input and pass the sum through Chain. Init designs the filters and then settles them, so it must
 * run before audio and again when the sample rate changes. The air sums read the same ring, after
 * Tick has stored the current sample.
 */
#include "modules/effects/dsp/guitar_cabinet.h"

#include <algorithm>
#include <cstring>

namespace qvn::effects {

namespace {

constexpr int32_t kFilterRamp = 30;

// Zero and negative rates fall back to 44100, so delay lengths and designs never start from them.
int Rate(int sample_rate) noexcept { return sample_rate > 0 ? sample_rate : 44100; }

float W(int rate, float hz) noexcept { return ramped_biquad_w(hz, static_cast<float>(rate)); }

void Start(CabinetSection& s) noexcept { ramped_biquad_init(s.rb, kFilterRamp); }

}  // namespace

void CabinetReflection::Init(int sample_rate, float seconds, float lowpass_hz) noexcept {
    const int rate = Rate(sample_rate);
    // Truncates to whole samples: 0.002 s at 44100 Hz is 88.2, giving 88. Tick reads before it
    // writes, so a delay of 0 would return a value 4096 samples old; hence the minimum of 1.
    delay_ = std::clamp(static_cast<int>(seconds * static_cast<float>(rate)), 1, kRingSize - 1);
    write_ = 0;
    Start(lowpass_);
    ramped_biquad_set_one_pole_lowpass(lowpass_.rb, W(rate, lowpass_hz));
    Clear();
}

void CabinetReflection::Clear() noexcept {
    std::memset(ring_, 0, sizeof(ring_));
    lowpass_.Settle();
}

float CabinetReflection::Tick(float x) noexcept {
    // The mask also wraps negative indices: write_ 0 with delay_ 88 gives -88 & 4095 = 4008.
    const float r = ring_[(write_ - delay_) & kMask];
    ring_[write_] = -x;
    write_ = (write_ + 1) & kMask;
    return lowpass_.TickFirstOrder(r);
}

void GuitarCabinetKernel::Init(int sample_rate) noexcept {
    const int rate = Rate(sample_rate);
    reflection_.Init(rate, 0.002f, 600.0f);
    static constexpr double kAirSeconds[kAirTaps] = {0.007, 0.008, 0.009, 0.010};
    for (int k = 0; k < kAirTaps; ++k)
        air_delay_[k] = std::clamp(static_cast<int>(rate * kAirSeconds[k]), 1, CabinetReflection::kRingSize - 1);
    Start(body_a_);
    Start(body_b_);
    ramped_biquad_set_one_pole_highpass(body_a_.rb, W(rate, 151.0f));
    ramped_biquad_set_highpass(body_b_.rb, W(rate, 151.0f), 0.0f, 1.47936f, 0.0f);
    for (CabinetSection& s : speaker_) {
        Start(s);
        ramped_biquad_set_lowpass(s.rb, W(rate, 4300.0f), 0.0f, 1.129918f, 0.0f);
    }
    // Snaps the designs above to their targets, so the first sample does not ramp.
    Reset();
}

void GuitarCabinetKernel::Reset() noexcept {
    reflection_.Clear();
    body_a_.Settle();
    body_b_.Settle();
    for (CabinetSection& s : speaker_) s.Settle();
}

float GuitarCabinetKernel::Chain(float u) noexcept {
    float c = body_b_.Tick(body_a_.TickFirstOrder(u));
    for (CabinetSection& s : speaker_) c = s.Tick(c);
    return c;
}

// The tap k reads what was written air_delay_[k] samples before the sample
// being processed (the latest write is that sample's own).
float GuitarCabinetKernel::AirLeft() const noexcept {
    float sum = 0.0f;
    // Tick has already moved write_ on, so Past(1) is the current sample; the extra 1 makes a
    // delay of 308 reach exactly 308 samples back.
    for (int k = 0; k < kAirTaps; ++k) sum += kAirLeft[k] * reflection_.Past(air_delay_[k] + 1);
    return sum;
}

float GuitarCabinetKernel::AirRight() const noexcept {
    float sum = 0.0f;
    for (int k = 0; k < kAirTaps; ++k) sum += kAirRight[k] * reflection_.Past(air_delay_[k] + 1);
    return sum;
}

void GuitarCabinet2Kernel::Init(int sample_rate) noexcept {
    const int rate = Rate(sample_rate);
    reflection_.Init(rate, 0.00106f, 887.0f);
    for (CabinetSection* s : {&body_, &presence_, &lowpass_a_, &lowpass_b_}) Start(*s);
    ramped_biquad_set_highpass(body_.rb, W(rate, 96.0f), 0.0f, 1.39f, 0.0f);
    ramped_biquad_set_high_shelf(presence_.rb, W(rate, 6401.0f), 4.0f, 0.707f);
    ramped_biquad_set_one_pole_lowpass(lowpass_a_.rb, W(rate, 3500.0f));
    ramped_biquad_set_lowpass(lowpass_b_.rb, W(rate, 3500.0f), 0.0f, 0.757628f, 0.0f);
    Reset();
}

void GuitarCabinet2Kernel::Reset() noexcept {
    reflection_.Clear();
    for (CabinetSection* s : {&body_, &presence_, &lowpass_a_, &lowpass_b_}) s->Settle();
}

float GuitarCabinet2Kernel::Chain(float u) noexcept {
    float c = body_.Tick(u);
    c = presence_.Tick(c);
    // The one-pole section takes the first-order tick; with lowpass_b_ it makes a third-order
    // roll-off.
    c = lowpass_a_.TickFirstOrder(c);
    return lowpass_b_.Tick(c);
}

}  // namespace qvn::effects
