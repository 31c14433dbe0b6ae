#pragma once
// Second-order sections in series whose coefficients glide over a fixed
// number of samples, for the string equaliser and low cut.
#include <array>
#include <cstdint>

#include "modular/dsp/ramped_biquad.h"

namespace qvn::chords {

template <int N>
struct RampedSections {
    static constexpr int32_t kRampSamples = 30;

    RampedSections() noexcept {
        for (t_ramped_biquad& s : sections) ramped_biquad_init(s, kRampSamples);
    }
    // After a redesign that should not glide: the coefficients jump and the
    // section forgets its history.
    void Snap(int i) noexcept {
        ramped_biquad_snap(sections[i]);
        history[i].Clear();
    }
    float Tick(float x) noexcept {
        for (int i = 0; i < N; ++i) x = ramped_biquad_tick(sections[i], history[i], x);
        return x;
    }

    std::array<t_ramped_biquad, N> sections{};
    std::array<t_biquad_history, N> history{};
};

}  // namespace qvn::chords
