/*
 * Turns angle and modulation into the two gain targets that Run ramps towards.
 */
#include "modules/effect_library/dsp/panpot.h"

#include "parameters/balance_cubic.h"

namespace qvn::effect_library {

void Panpot::Retarget(float mod) noexcept {
    const float dm = modulation * mod;
    // The swing narrows towards either end: with dm from -1 to 1, angle 0.25 covers 0 to 0.5 and
    // 0.75 covers 0.5 to 1.
    const float b = angle < 0.5f ? (dm + 1.0f) * angle : (1.0f - angle) * dm + angle;
    gain2_.SetTarget(BalanceCubic(b * 0.25f));
    gain1_.SetTarget(BalanceCubic(0.25f - b * 0.25f));
}

}  // namespace qvn::effect_library
