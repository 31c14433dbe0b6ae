#pragma once
// "object": a stereo effect whose whole sound is the object block graph (a
// struck modal resonator driven by the input, matched to its loudness and
// limited), run through an embedded synth wrapper in millisecond sub-blocks.
// Seven knobs; the graph's bypass and transport are never driven.
#include "modular/standard_module.h"
#include "modules/metering/nano_dsp/nano_object.h"
#include "modules/metering/nano_dsp/vurazov_synth_wrapper.h"
#include "parameters/direct_parameter.h"

namespace qvn::metering {

class Object : public StandardModule {
public:
    static constexpr const char* kTypeKey = "object";
    static constexpr int32_t kInputs = 2;
    static constexpr int32_t kOutputs = 2;
    enum ParamId { kType = 0, kPitch, kMaterial, kPosition, kTone, kDecay, kMix, kParamCount };

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;
    // The graph keeps ringing across a module reset.
    void Reset() override {}
    void BeforeDestroy() override { wrapper_.Terminate(); }

    const DirectParameter& Param(int id) const noexcept { return params_[id]; }
    VuraZOVSynthWrapper<NanoObject>& Wrapper() noexcept { return wrapper_; }

private:
    DirectParameter params_[kParamCount];
    VuraZOVSynthWrapper<NanoObject> wrapper_;
};

}  // namespace qvn::metering

t_module* create_object(const char* construction);
