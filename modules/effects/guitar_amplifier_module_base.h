#pragma once
// What the two guitar amplifier module classes share: the signal chain, the
// on/off and channel choices, the eight decibel parameters and their handling.
// The classes differ only in how the channel and the bite filters are chosen,
// and so in their parameter lists and ids.
//
// A decibel parameter acts through g = 2^(0.1660964 (v + m)) = 10^((v + m)/20),
// v its whole-number value and m its "_auto_modulator" companion. A change by
// message glides (gains over 1 ms, filters over 30 samples); one from
// registration or a state load applies at once. Changing "OnOff" or "Channel"
// resets the module: the next block starts from the settled state.
//
// The instrument's amplifier (velmora_xj3_guitar_amplifier_zr3.h) is the
// same class with a switch fade: a construction word (seconds) makes a
// switch of "OnOff" by message a crossfade between the input and the
// amplifier that long, so it does not click under sound: switched on, the
// amplifier starts settled; switched off, it plays on under the fade and is
// reset after it. Before the first block (nothing heard yet) it switches at
// once. The word is no parameter: it is not saved, the graph gives it.
#include <cstdint>
#include <iosfwd>

#include "modular/chunk.h"
#include "modular/dsp/onoff_fade.h"
#include "modular/standard_module.h"
#include "modules/effects/dsp/guitar_amplifier_chain.h"
#include "parameters/enum_parameter.h"
#include "parameters/linear_int_parameter.h"
#include "parameters/modulatable_parameter.h"

namespace qvn::effects {

class GuitarAmplifierModuleBase : public StandardModule {
public:
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 1;
    static constexpr int kOnOffId = 65535;
    static constexpr int kChannelId = 1;
    static constexpr int kDecibelCount = 8;

    // The decibel parameters in registration order.
    enum Decibel { kDrive1, kPunch1, kLevel1, kDrive2, kGrowl2, kLevel2, kEqLow, kEqHigh };

    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;
    // Only marks the module: the next block settles it (audio thread).
    void Reset() override { needs_initialisation_ = true; }

    bool NeedsInitialisation() const noexcept { return needs_initialisation_; }
    const GuitarAmplifierChain& Chain() const noexcept { return chain_; }
    ModulatableParameter<LinearIntParameter>& DecibelParameter(Decibel d) noexcept { return decibel_[d]; }
    EnumParameter& OnOff() noexcept { return on_off_; }
    EnumParameter& Channel() noexcept { return channel_; }
    int DecibelId(Decibel d) const noexcept { return first_decibel_id_ + d; }

protected:
    explicit GuitarAmplifierModuleBase(int first_decibel_id) noexcept : first_decibel_id_(first_decibel_id) {}

    // Reads the switch fade's word when the class takes one, designs the
    // chain for the module's rate and declares "OnOff" and "Channel" (with
    // the class's channel names); registration of those two is left to the
    // caller so a class can slot its own parameters between.
    void DeclareChoices(std::istream& in, const char* const* channel_names, int channel_count);
    // Declares and registers the eight decibel parameters.
    void DeclareDecibels();

    // The path of the current block: channel 2, or channel 1 with or without the bite filters.
    virtual bool UsesChannel2() const noexcept = 0;
    virtual bool BiteOn() const noexcept = 0;

    bool needs_initialisation_ = true;
    // Set by the instrument's class only, to its factory's name: the
    // construction text holds the switch fade's seconds before the name
    // (kSwitchFadeWord), and a refusal names the factory.
    const char* fade_factory_ = nullptr;
    t_onoff_fade fade_{};
    bool started_ = false;          // a block was processed: switching fades from then on
    float dry_[kChunkFrames] = {};  // the input while the switch fades
    EnumParameter on_off_;
    EnumParameter channel_;
    ModulatableParameter<LinearIntParameter> decibel_[kDecibelCount];
    GuitarAmplifierChain chain_;

private:
    void ApplyDecibel(int index, bool ramp) noexcept;

    int first_decibel_id_;
};

}  // namespace qvn::effects
