#pragma once
// "velmora_xj3_multi_effect": the instrument's effect slot. It is
// "multi_effect" (the same parameters, state text and effects; its records
// carry that type text, so a state of either loads into the other) with two
// construction words of its own before the name: the switch fade in seconds
// (0..1) and the DC blocker's corner in Hz (0..100, 0: none), whose work
// multi_effect.h describes.
#include "modules/effect_library/multi_effect.h"

struct t_module;

namespace qvn::effect_library {

class VelmoraXj3MultiEffect final : public MultiEffectModuleBase {
public:
    static constexpr const char* kTypeKey = "velmora_xj3_multi_effect";
    static constexpr const char* kWords =
        "`fade` (number, required, 0 .. 1): the seconds over which a change of effect or of OnOff crossfades; "
        "`dc` (number, required, 0 .. 100): the DC blocker's corner in Hz (0: none)";

    VelmoraXj3MultiEffect() { fade_factory_ = "create_velmora_xj3_multi_effect"; }
};

}  // namespace qvn::effect_library

// "rate block fade-seconds dc-hz name"; null, with a message, without them.
t_module* create_velmora_xj3_multi_effect(const char* construction);
