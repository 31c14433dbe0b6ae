#pragma once
// "reverb" ("Tube Reverb"): three acoustic tubes joined at one end in a
// junction, each open at its far end; the source is injected at the
// junction and the output is the pressure there. Construction text "rate
// block r1 l1 r2 l2 r3 l3 name" (radius and length of each tube, metres).
// Message 1 "decay" (0..127) sets the damping of the waves returning through
// the tubes; 0 (as built) lets almost only the input through. The tube
// geometry is fixed at construction.
#include <cstdint>
#include <span>

#include "modules/wave_guide/dsp/network.h"

struct t_module;

namespace qvn::effect_library {
struct TubeReverbType {
    static constexpr const char* kTypeKey = "reverb";
    static constexpr int32_t kInputs = 1, kOutputs = 1;
    // What the factory takes for its three tubes' radius and length, the
    // lengths at the module's rate.
    static constexpr std::span<const TakenRange> kTaken = std::span(wave_guide::kSectionWords).first<6>();
};
}  // namespace qvn::effect_library

t_module* create_reverb(const char* construction);
