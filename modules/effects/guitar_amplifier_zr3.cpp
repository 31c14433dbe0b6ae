/*
 * Declares the amplifier whose single three-way channel choice also covers the bite filters, so
 * only the switch and channel are registered before the decibels, and creates its record.
 */
#include "modules/effects/guitar_amplifier_zr3.h"

namespace qvn::effects {

void GuitarAmplifierZr3Module::Declare(std::istream& in) {
    static constexpr const char* kChannels[] = {"Normal", "Bright", "Hot"};
    DeclareChoices(in, kChannels, 3);
    RegisterParameter(&on_off_, 0);
    RegisterParameter(&channel_, 0);
    DeclareDecibels();
}

}  // namespace qvn::effects

t_module* create_guitar_amplifier_zr3(const char* construction) {
    return create_standard_module<qvn::effects::GuitarAmplifierZr3Module>(construction);
}
