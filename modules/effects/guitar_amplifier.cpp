/*
 * Declares the catalog amplifier's parameters and creates its record; DeclareChoices comes first
 * because it initialises the switch and channel registered below.
 */
#include "modules/effects/guitar_amplifier.h"

namespace qvn::effects {

void GuitarAmplifierModule::Declare(std::istream& in) {
    static constexpr const char* kChannels[] = {"Channel 1", "Channel 2"};
    DeclareChoices(in, kChannels, 2);
    bite_.Init(kBiteId, 1, "Channel1Bite", "Off", "On", static_cast<const char*>(nullptr));
    // Bite is registered between the channel and the decibels, matching its id 2.
    RegisterParameter(&on_off_, 0);
    RegisterParameter(&channel_, 0);
    RegisterParameter(&bite_, 0);
    DeclareDecibels();
}

}  // namespace qvn::effects

t_module* create_guitar_amplifier(const char* construction) {
    return create_standard_module<qvn::effects::GuitarAmplifierModule>(construction);
}
