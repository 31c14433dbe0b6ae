#include "modules/effects/guitar_cabinet_2.h"

#include <cstring>

namespace qvn::effects {

void GuitarCabinet2Module::Declare(std::istream& /*in*/) {
    cabinet_.Init(GetSampleRate());
    on_off_.Init(kOnOffId, 1, "OnOff", "Off", "On", static_cast<const char*>(nullptr));
    open_closed_.Init(kOpenClosedId, kOpen, "OpenClosed", "Closed", "Open", static_cast<const char*>(nullptr));
    RegisterParameter(&on_off_, 0);
    RegisterParameter(&open_closed_, 0);
}

void GuitarCabinet2Module::Process(uint32_t frames) {
    const float* in = GetInput(1);
    float* out = GetOutput(1);
    if (!in || !out) return;
    if (on_off_.Index() == 0) {
        if (out != in) std::memmove(out, in, sizeof(float) * frames);
        return;
    }
    const bool open = open_closed_.Index() == kOpen;
    for (uint32_t i = 0; i < frames; ++i) out[i] = cabinet_.Tick(in[i], open);
}

}  // namespace qvn::effects

t_module* create_guitar_cabinet_2(const char* construction) {
    return create_standard_module<qvn::effects::GuitarCabinet2Module>(construction);
}
