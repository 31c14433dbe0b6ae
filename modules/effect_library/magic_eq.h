#pragma once
// "magic_eq": a one-knob equaliser: a low shelf at 125 Hz and a high shelf at
// 3200 Hz driven by one gain (dbgain, 1, whole dB, -12..12), the high shelf
// only ever boosting; "order" (2) picks first- or second-order shelves. The
// shelves are redesigned at the next block after a change, gliding over 30
// samples on a gain message and jumping otherwise.
#include <cstdint>
#include <iosfwd>

#include "modular/dsp/ramped_biquad.h"
#include "modular/standard_module.h"
#include "parameters/enum_parameter.h"
#include "parameters/linear_int_parameter.h"

namespace qvn::effect_library {

class MagicEq final : public StandardModule {
public:
    static constexpr const char* kTypeKey = "magic_eq";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 1;

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;

    const t_ramped_biquad& Low() const noexcept { return low_; }
    const t_ramped_biquad& High() const noexcept { return high_; }

private:
    EnumParameter on_off_, order_;
    LinearIntParameter gain_;
    t_ramped_biquad low_{}, high_{};
    t_biquad_history low_history_{}, high_history_{};
    bool dirty_ = false, jump_ = false;
};

}  // namespace qvn::effect_library

t_module* create_magic_eq(const char* construction);
