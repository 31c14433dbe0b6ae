#pragma once
// "velmora_xj3_guitar_amplifier_zr3": the instrument's amplifier stage. It is
// "guitar_amplifier_zr3" (the same parameters, state text and sound; its
// records carry that type text, so a state of either loads into the other)
// with one construction word of its own before the name: the switch fade in
// seconds (0..1), over which a switch of "OnOff" by message crossfades
// between the input and the amplifier (guitar_amplifier_module_base.h).
#include "modules/effects/guitar_amplifier_zr3.h"

struct t_module;

namespace qvn::effects {

class VelmoraXj3GuitarAmplifierZr3 final : public GuitarAmplifierZr3Module {
public:
    static constexpr const char* kTypeKey = "velmora_xj3_guitar_amplifier_zr3";
    static constexpr const char* kWords =
        "`fade` (number, required, 0 .. 1): the seconds over which a switch of OnOff crossfades";

    VelmoraXj3GuitarAmplifierZr3() noexcept { fade_factory_ = "create_velmora_xj3_guitar_amplifier_zr3"; }
};

}  // namespace qvn::effects

// "rate block fade-seconds name"; null, with a message, without the fade.
t_module* create_velmora_xj3_guitar_amplifier_zr3(const char* construction);
