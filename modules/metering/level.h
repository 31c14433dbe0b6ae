#pragma once
// "level" (built-in catalog, In/Out > Outputs): a plain record that drives a
// fifteen-segment LED bar (ids 1..15), a 0..127 RMS meter (id 20), a clip
// LED (id 21) and a 0..127 peak meter (id 22) by posting integer events to
// the interface queue, each only when it changed. Construction text:
// "rate block name". It posts nothing until it takes part in a synth graph
// (its saved flag), and loading a state posts the three meters as 0.
#include "modular/module.h"

namespace qvn::metering {

// The scales of the "level" record, shared by its per-frame and block modes.
struct LevelLeds {
    // Segments lit by a level: one per 3 dB, 14 at 1.0; 0..14.
    static int Segment(float level) noexcept;
    // 80 steps per decade, 127 at 1.0, 0 at about -31.75 dB.
    static int Meter(float level) noexcept;
};

}  // namespace qvn::metering

t_module* create_level(const char* construction);
