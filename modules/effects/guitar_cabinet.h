#pragma once
// "guitar_cabinet": a one-speaker cabinet, mono in, stereo out. "OnOff"
// (id 65535) and "AirMix" (id 1, dry/wet of four early reflections that
// differ between left and right; the gains glide over a millisecond). At mix
// 0 both outputs carry the same cabinet sound.
#include <cstdint>
#include <iosfwd>

#include "modular/standard_module.h"
#include "modules/effects/dsp/guitar_cabinet.h"
#include "parameters/enum_parameter.h"
#include "parameters/mix_parameter.h"

struct t_module;

namespace qvn::effects {

class GuitarCabinetModule final : public StandardModule {
public:
    static constexpr const char* kTypeKey = "guitar_cabinet";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 2;
    static constexpr int kOnOffId = 65535;
    static constexpr int kAirMixId = 1;

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int /*param_id*/, int /*cause*/) override {}
    void Reset() override { cabinet_.Reset(); }

    const qvn::effects::GuitarCabinetKernel& Kernel() const noexcept { return cabinet_; }

private:
    EnumParameter on_off_;
    ConstantPowerMixParameter air_mix_;
    qvn::effects::GuitarCabinetKernel cabinet_;
};

}  // namespace qvn::effects

t_module* create_guitar_cabinet(const char* construction);
