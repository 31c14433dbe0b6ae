#pragma once
// Places a signal pair in the stereo field: a gain and a linear balance law.
// A balance p (clamped to -1..1) keeps the near side at the gain and takes
// the far side down to gain * (1 - |p|). The channel gains move in straight
// 2 ms segments, and a new balance is taken only once both have arrived, so
// a balance that moves every frame is followed in steps.
//
// The balance of a frame is its modulation (one value per frame, times a
// fixed scale) plus a fixed offset (the pan). The stereo amp places one voice with it; the voice
// mix places every voice of the keyboard with one placement each and adds
// the placed frames into its sums (PlaceInto::kAdd), or only keeps the
// placement's own course while a voice sounds nothing (kNothing).
#include <algorithm>
#include <cstdint>

#include "parameters/smooth_var.h"

namespace qvn::electric_piano {

// What Place does with the placed frames.
enum class PlaceInto { kStore, kAdd, kNothing };

// The channel gains a balance and a gain aim at.
inline void GainsFor(float balance, float gain, float* left, float* right) noexcept {
    const float p = std::clamp(balance, -1.0f, 1.0f);
    *left = p <= 0.0f ? gain : gain * (1.0f - p);
    *right = p >= 0.0f ? gain : gain * (1.0f + p);
}

struct StereoPlacement {
    t_smooth_var left{1.0f, 1.0f, 0.0f, 0, 0};
    t_smooth_var right{1.0f, 1.0f, 0.0f, 0, 0};
    float last_modulation = 0.0f;  // the modulation of the last frame placed

    // Gains 1 at rest, segments of 2 ms at the rate.
    void Init(int sample_rate) noexcept;
    // Starts segments toward the gains of balance (modulation + pan) and gain.
    void Aim(float balance, float gain) noexcept;
    void Snap() noexcept {
        left.Snap();
        right.Snap();
    }
    bool Arrived() const noexcept { return left.current == left.target && right.current == right.target; }

    // True when Place would give the frames from here plain products with
    // the gains reached for as long as the modulation holds at `held` (the
    // segments have arrived and its balance aims at them): a caller may
    // apply left.current and right.current itself over those frames, set
    // last_modulation to held x scale and hand Place the frames after them.
    bool Steady(float held, float scale, float pan, float gain) const noexcept {
        if (!Arrived()) return false;
        float l, r;
        GainsFor(held * scale + pan, gain, &l, &r);
        return l == left.current && r == right.current;
    }

    // out1 = left gain x in1, out2 = right gain x in2, frame by frame.
    template <PlaceInto kInto>
    void Place(const float* in1, const float* in2, const float* modulation, float scale, float pan, float gain,
               float* out1, float* out2, uint32_t frames) noexcept;
};

#define XJ3_STEREO_PLACEMENT_PLACE(into)                                                                     \
    template void StereoPlacement::Place<into>(const float*, const float*, const float*, float, float, float, \
                                               float*, float*, uint32_t) noexcept
extern XJ3_STEREO_PLACEMENT_PLACE(PlaceInto::kStore);
extern XJ3_STEREO_PLACEMENT_PLACE(PlaceInto::kAdd);
extern XJ3_STEREO_PLACEMENT_PLACE(PlaceInto::kNothing);

}  // namespace qvn::electric_piano
