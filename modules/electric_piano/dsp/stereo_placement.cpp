/*
 * Multiplies two inputs by a left and a right gain that glide toward a balance, and stores, adds
 * or drops the products. Init leaves both gains at rest. Place then alternates between runs at
 * constant gains and single frames, which alone start segments through Aim and advance them.
 */
#include "modules/electric_piano/dsp/stereo_placement.h"

#include <algorithm>

#include "modular/dsp/simd.h"

namespace qvn::electric_piano {

namespace {

// kNothing matches neither branch, so out is left untouched.
template <PlaceInto kInto>
inline void Put(float* out, float x) noexcept {
    if constexpr (kInto == PlaceInto::kStore) *out = x;
    if constexpr (kInto == PlaceInto::kAdd) *out += x;
}

template <PlaceInto kInto>
inline void Put4(float* out, dsp::Float4 x) noexcept {
    if constexpr (kInto == PlaceInto::kStore) dsp::Store4(out, x);
    if constexpr (kInto == PlaceInto::kAdd) dsp::Store4(out, dsp::Load4(out) + x);
}

}  // namespace

void StereoPlacement::Init(int sample_rate) noexcept {
    // Whole frames, rounded down: 44100 gives 88.
    const int32_t segment = sample_rate / 500;
    for (t_smooth_var* r : {&left, &right}) *r = t_smooth_var{1.0f, 1.0f, 0.0f, 0, segment};
    last_modulation = 0.0f;
}

void StereoPlacement::Aim(float balance, float gain) noexcept {
    float l, r;
    GainsFor(balance, gain, &l, &r);
    left.SetTarget(l);
    right.SetTarget(r);
}

template <PlaceInto kInto>
void StereoPlacement::Place(const float* in1, const float* in2, const float* modulation, float scale, float pan,
                            float gain, float* out1, float* out2, uint32_t frames) noexcept {
    uint32_t i = 0;
    while (i < frames) {
        if (Arrived()) {
            // Frames whose balance aims at the gains already reached change
            // nothing: while the modulation holds, they are plain products.
            const float raw = modulation[i];
            const float m = raw * scale;
            float l, r;
            GainsFor(m + pan, gain, &l, &r);
            // Exact equality is enough, as the same inputs give the same gains. Balances beyond
            // the clamp pass too: 1.2 and 1.5 both aim at left 0, right gain.
            if (l == left.current && r == right.current) {
                // The same products (four frames at a time) for this frame
                // and every following one while the modulation holds.
                const float a = left.current, b = right.current;
                const uint32_t first = i;
                for (; i + 4 <= frames && dsp::AllEqual(dsp::Load4(modulation + i), raw); i += 4) {
                    Put4<kInto>(out1 + i, dsp::Load4(in1 + i) * a);
                    Put4<kInto>(out2 + i, dsp::Load4(in2 + i) * b);
                }
                for (; i < frames && (i == first || modulation[i] == raw); ++i) {
                    Put<kInto>(out1 + i, a * in1[i]);
                    Put<kInto>(out2 + i, b * in2[i]);
                }
                // Kept scaled but without the pan, as on the path below.
                last_modulation = m;
                continue;
            }
        }
        last_modulation = modulation[i] * scale;
        // While either side still moves, the new modulation is recorded but not aimed at. With
        // gain 0.8, a balance of 0.25 aims left at 0.6 and right at 0.8.
        if (Arrived()) Aim(last_modulation + pan, gain);
        Put<kInto>(out1 + i, left.current * in1[i]);
        Put<kInto>(out2 + i, right.current * in2[i]);
        // Advancing after the products means this step is first heard in the next frame.
        left.Advance();
        right.Advance();
        ++i;
    }
}

// The template body is visible only here, so each PlaceInto value used elsewhere needs its
// instantiation.
XJ3_STEREO_PLACEMENT_PLACE(PlaceInto::kStore);
XJ3_STEREO_PLACEMENT_PLACE(PlaceInto::kAdd);
XJ3_STEREO_PLACEMENT_PLACE(PlaceInto::kNothing);

}  // namespace qvn::electric_piano
