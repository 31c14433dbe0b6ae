#pragma once
// "guitar_amplifier_zr3": the scripts' two-channel guitar amplifier. One
// choice "Channel" (id 1) covers both channel and bite: "Normal" is channel 1
// without the bite filters, "Bright" channel 1 with them, "Hot" (or any
// higher index) channel 2. The decibel parameters take ids 2..9 (companions
// 2745..2752).
//
// The constructor builds the four shapers with their fixed curves (orders 7
// and 1 for the three Asym3 shapers; knees +-0.15 and limits +-1 for the
// Asym1 shaper) and leaves a reset pending, so the first block starts from a
// cleared and settled chain. It allocates nothing.
#include "modules/effects/guitar_amplifier_module_base.h"

struct t_module;

namespace qvn::effects {

class GuitarAmplifierZr3Module : public GuitarAmplifierModuleBase {
public:
    static constexpr const char* kTypeKey = "guitar_amplifier_zr3";
    enum ChannelChoice { kNormal = 0, kBright = 1, kHot = 2 };

    GuitarAmplifierZr3Module() noexcept : GuitarAmplifierModuleBase(2) {}
    void Declare(std::istream& in) override;

private:
    bool UsesChannel2() const noexcept final { return channel_.Index() >= kHot; }
    bool BiteOn() const noexcept final { return channel_.Index() == kBright; }
};

}  // namespace qvn::effects

t_module* create_guitar_amplifier_zr3(const char* construction);
