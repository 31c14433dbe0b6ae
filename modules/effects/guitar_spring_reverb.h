#pragma once
// "guitar_spring_reverb": a mono spring reverberator. "on_off" (id 65535;
// switching it off empties the springs) and "mix" (id 1, dry/wet up to an
// even mix of 0.5, gains gliding over a millisecond). At mix 0 the module
// passes its input untouched and the springs rest.
#include <cstdint>
#include <iosfwd>

#include "modular/standard_module.h"
#include "modules/effects/dsp/spring_reverb.h"
#include "parameters/enum_parameter.h"
#include "parameters/mix_parameter.h"

struct t_module;

namespace qvn::effects {

class GuitarSpringReverbModule final : public StandardModule {
public:
    static constexpr const char* kTypeKey = "guitar_spring_reverb";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 1;
    static constexpr int kOnOffId = 65535;
    static constexpr int kMixId = 1;

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;
    void Reset() override;

    const qvn::effects::SpringReverb& Kernel() const noexcept { return reverb_; }
    ConstantPowerMixParameter& Mix() noexcept { return mix_; }

private:
    EnumParameter on_off_;
    ConstantPowerMixParameter mix_;
    qvn::effects::SpringReverb reverb_;
};

}  // namespace qvn::effects

t_module* create_guitar_spring_reverb(const char* construction);
