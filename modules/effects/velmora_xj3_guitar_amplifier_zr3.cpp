/*
 * Builds the amplifier record under the base class's type key, not the derived class's own, so the
 * record's type text stays the one both kinds share.
 */
#include "modules/effects/velmora_xj3_guitar_amplifier_zr3.h"

t_module* create_velmora_xj3_guitar_amplifier_zr3(const char* construction) {
    using qvn::effects::VelmoraXj3GuitarAmplifierZr3;
    return create_standard_module<VelmoraXj3GuitarAmplifierZr3>(construction,
                                                                 qvn::effects::GuitarAmplifierZr3Module::kTypeKey,
                                                                 VelmoraXj3GuitarAmplifierZr3::kInputs,
                                                                 VelmoraXj3GuitarAmplifierZr3::kOutputs);
}
