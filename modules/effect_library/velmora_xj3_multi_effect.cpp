/*
 * Creates the effect slot through the standard module factory, under the base class's type key but
 * with this class's port counts.
 */
#include "modules/effect_library/velmora_xj3_multi_effect.h"

t_module* create_velmora_xj3_multi_effect(const char* construction) {
    using qvn::effect_library::VelmoraXj3MultiEffect;
    return create_standard_module<VelmoraXj3MultiEffect>(construction, qvn::effect_library::MultiEffectModuleBase::kTypeKey,
                                                          VelmoraXj3MultiEffect::kInputs, VelmoraXj3MultiEffect::kOutputs);
}
