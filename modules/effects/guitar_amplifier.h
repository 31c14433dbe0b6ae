#pragma once
// "guitar_amplifier": the catalog's two-channel guitar amplifier. "Channel"
// (id 1) picks "Channel 1" or "Channel 2"; "Channel1Bite" (id 2) switches the
// bite filters into channel 1, read at every block start without a reset;
// the decibel parameters take ids 3..10 (companions 2746..2753).
#include "modules/effects/guitar_amplifier_module_base.h"

struct t_module;

namespace qvn::effects {

class GuitarAmplifierModule final : public GuitarAmplifierModuleBase {
public:
    static constexpr const char* kTypeKey = "guitar_amplifier";
    static constexpr int kBiteId = 2;

    GuitarAmplifierModule() noexcept : GuitarAmplifierModuleBase(3) {}
    void Declare(std::istream& in) override;

    EnumParameter& Bite() noexcept { return bite_; }

private:
    bool UsesChannel2() const noexcept override { return channel_.Index() != 0; }
    bool BiteOn() const noexcept override { return bite_.Index() > 0; }

    EnumParameter bite_;
};

}  // namespace qvn::effects

t_module* create_guitar_amplifier(const char* construction);
