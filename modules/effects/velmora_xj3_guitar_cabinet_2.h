#pragma once
// "velmora_xj3_guitar_cabinet_2": the instrument's speaker cabinet. It is
// "guitar_cabinet_2" (the same parameters, state text and sound; its records
// carry that type text, so a state of either loads into the other) with one
// construction word of its own before the name: the switch fade in seconds
// (0..1), over which a switch of "OnOff" by message crossfades between the
// input and the cabinet (guitar_cabinet_2.h).
#include "modules/effects/guitar_cabinet_2.h"

struct t_module;

namespace qvn::effects {

class VelmoraXj3GuitarCabinet2 final : public GuitarCabinet2Module {
public:
    static constexpr const char* kTypeKey = "velmora_xj3_guitar_cabinet_2";
    static constexpr const char* kWords =
        "`fade` (number, required, 0 .. 1): the seconds over which a switch of OnOff crossfades";

    VelmoraXj3GuitarCabinet2() noexcept { fade_factory_ = "create_velmora_xj3_guitar_cabinet_2"; }
};

}  // namespace qvn::effects

// "rate block fade-seconds name"; null, with a message, without the fade.
t_module* create_velmora_xj3_guitar_cabinet_2(const char* construction);
