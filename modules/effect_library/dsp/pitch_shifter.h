#pragma once
// A pitch shifter in the manner of a tape loop read by two heads: the input
// goes into a short ring, two read heads one pitch period apart slide through
// it at a speed set by the transposition, and a linear crossfade between them
// hides the jump when a head wraps. The period follows a pitch estimate in
// volts (one volt per octave, 0 V = 261.626 Hz), which keeps the splice
// inside one period of the input.
#include <array>
#include <cstdint>

namespace qvn::effect_library {

class PitchShifter {
public:
    static constexpr int32_t kRing = 8192;

    void Init(float sample_rate) noexcept { rate_ = sample_rate; }
    void SetSampleRate(float sample_rate) noexcept { rate_ = sample_rate; }

    // Transposition in octaves, and the octaves per unit of each modulation input.
    float total = 0.0f;
    float modulation1 = 0.0f, modulation2 = 0.0f;

    // The head spacing, in samples, for a pitch estimate in volts.
    float Period(float volts) const noexcept;
    // The transposition ratio for these modulation values.
    float Ratio(float mod1, float mod2) const noexcept;
    float offset() const noexcept { return offset_; }

    void Process(const float* in, const float* pitch, const float* mod1, const float* mod2, float* out,
                 int32_t n) noexcept;

private:
    float Read(int32_t w, float distance) const noexcept;

    float rate_ = 44100.0f;
    std::array<float, kRing> ring_{};
    int32_t write_ = 0;
    float offset_ = 0.0f;  // head 1 behind the writer; head 2 one period further
};

}  // namespace qvn::effect_library
