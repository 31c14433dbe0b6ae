/*
 * Builds the cabinet record under the base class's type key while taking the class and port counts
 * from the derived type.
 */
#include "modules/effects/velmora_xj3_guitar_cabinet_2.h"

t_module* create_velmora_xj3_guitar_cabinet_2(const char* construction) {
    using qvn::effects::VelmoraXj3GuitarCabinet2;
    return create_standard_module<VelmoraXj3GuitarCabinet2>(construction, qvn::effects::GuitarCabinet2Module::kTypeKey,
                                                             VelmoraXj3GuitarCabinet2::kInputs,
                                                             VelmoraXj3GuitarCabinet2::kOutputs);
}
