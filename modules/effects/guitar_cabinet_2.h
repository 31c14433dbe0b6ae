#pragma once
// "guitar_cabinet_2": a cabinet with a choice of back, mono in and out.
// "OnOff" (id 65535) and "OpenClosed" (id 1: "Closed", "Open"; default
// "Open"): only an open back adds the reflection from behind the speaker.
#include <cstdint>
#include <iosfwd>

#include "modular/standard_module.h"
#include "modules/effects/dsp/guitar_cabinet.h"
#include "parameters/enum_parameter.h"

struct t_module;

namespace qvn::effects {

class GuitarCabinet2Module final : public StandardModule {
public:
    static constexpr const char* kTypeKey = "guitar_cabinet_2";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 1;
    static constexpr int kOnOffId = 65535;
    static constexpr int kOpenClosedId = 1;
    enum Back { kClosed = 0, kOpen = 1 };

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int /*param_id*/, int /*cause*/) override {}
    void Reset() override { cabinet_.Reset(); }

private:
    EnumParameter on_off_;
    EnumParameter open_closed_;
    qvn::effects::GuitarCabinet2Kernel cabinet_;
};

}  // namespace qvn::effects

t_module* create_guitar_cabinet_2(const char* construction);
