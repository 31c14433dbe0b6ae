#pragma once
// Shared set-up of the string tests: a string held ready to play.
#include <cstdint>

#include "tests/support/module_rig.h"

namespace strings_test {

using xj3test::Rig;

// Palm mute and finger lifted (inputs 1 and 2 high), the fret at `pitch`
// octaves, neutral velocity.
inline void HoldString(Rig& rig, float pitch) {
    rig.input_fn[1] = [](int64_t) { return 1.0f; };
    rig.input_fn[2] = [](int64_t) { return 1.0f; };
    rig.input_fn[5] = [pitch](int64_t) { return pitch; };
    rig.input_fn[7] = [](int64_t) { return 0.5f; };
}

// A pluck trigger from frame `at` for 100 frames.
inline void PluckStringAt(Rig& rig, int64_t at) {
    rig.input_fn[3] = [at](int64_t f) { return f >= at && f < at + 100 ? 1.0f : 0.0f; };
}

}  // namespace strings_test
