/*
 * Wraps a two-shelf equalizer kernel as a module: Declare prepares the kernel and its two
 * parameters, ParameterChanged forwards the gains, and Process runs a block.
 */
#include "modules/effects/vm3_eq3.h"

#include "modular/module.h"

namespace qvn::effects {

void VM3Equalizer3::Declare(std::istream& /*in*/) {
    eq_.Init(static_cast<float>(GetSampleRate()));
    eq_.SetCorners(1000.0f, 100.0f);
    high_.Init(kHighId, -kUnboundedParameter, kUnboundedParameter, 0.0f, "high");
    RegisterParameter(&high_, 0);
    low_.Init(kLowId, -kUnboundedParameter, kUnboundedParameter, 0.0f, "low");
    RegisterParameter(&low_, 0);
    // The gains are set by a jump before the state is cleared, so the first block does not start
    // with a glide.
    eq_.SetGains(high_.GetInternalValue(), low_.GetInternalValue(), true);
    eq_.Reset();
}

void VM3Equalizer3::Process(uint32_t frames) {
    const float* in = GetInput(1);
    float* out = GetOutput(1);
    if (!in || !out) return;
    eq_.Process(in, out, frames);
}

// The id is ignored because SetGains takes both gains, so either change sends the pair.
void VM3Equalizer3::ParameterChanged(int /*param_id*/, int cause) {
    eq_.SetGains(high_.GetInternalValue(), low_.GetInternalValue(), cause == PARAM_CHANGED_LOADED);
}

void VM3Equalizer3::Reset() {
    StandardModule::Reset();
    eq_.Reset();
}

}  // namespace qvn::effects

t_module* create_vm3_eq3(const char* construction) { return create_standard_module<qvn::effects::VM3Equalizer3>(construction); }
