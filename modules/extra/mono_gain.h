#pragma once
// "mono_gain": one input times max(0, G + m); the gain glides over 100 ms.
#include "modules/extra/gain_module_base.h"

namespace qvn::extra {

class MonoGain : public GainModuleBase {
public:
    static constexpr const char* kTypeKey = "mono_gain";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 1;
    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
};

}  // namespace qvn::extra

t_module* create_mono_gain(const char* construction);
