#pragma once
// What the effect family's records (tremolos, phaser, distortion, the
// channel strip's equaliser and compressor, the chorus, the auto-wah) share
// on top of the record adapter (modular/record_install.h, which makes every
// family's records).
#include "modular/record_install.h"

namespace qvn::effects {

inline float Clamp(float v, float lo, float hi) noexcept { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace qvn::effects
