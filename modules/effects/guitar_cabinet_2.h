#pragma once
// "guitar_cabinet_2": a cabinet with a choice of back, mono in and out.
// "OnOff" (id 65535) and "OpenClosed" (id 1: "Closed", "Open"; default
// "Open"): only an open back adds the reflection from behind the speaker.
//
// The instrument's cabinet (velmora_xj3_guitar_cabinet_2.h) is the same
// class with a switch fade: a construction word (seconds) makes a switch of
// "OnOff" by message a crossfade between the input and the cabinet that long
// (switched on, the cabinet starts from rest); before the first block it
// switches at once. The word is no parameter: it is not saved.
#include <cstdint>
#include <iosfwd>

#include "modular/chunk.h"
#include "modular/dsp/onoff_fade.h"
#include "modular/standard_module.h"
#include "modules/effects/dsp/guitar_cabinet.h"
#include "parameters/enum_parameter.h"

struct t_module;

namespace qvn::effects {

class GuitarCabinet2Module : public StandardModule {
public:
    static constexpr const char* kTypeKey = "guitar_cabinet_2";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 1;
    static constexpr int kOnOffId = 65535;
    static constexpr int kOpenClosedId = 1;
    enum Back { kClosed = 0, kOpen = 1 };

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;
    void Reset() override { cabinet_.Reset(); }

protected:
    // Set by the instrument's class only, to its factory's name: the
    // construction text holds the switch fade's seconds before the name
    // (kSwitchFadeWord), and a refusal names the factory.
    const char* fade_factory_ = nullptr;

private:
    t_onoff_fade fade_{};
    bool started_ = false;          // a block was processed: switching fades from then on
    float dry_[kChunkFrames] = {};  // the input while the switch fades
    EnumParameter on_off_;
    EnumParameter open_closed_;
    qvn::effects::GuitarCabinet2Kernel cabinet_;
};

}  // namespace qvn::effects

t_module* create_guitar_cabinet_2(const char* construction);
