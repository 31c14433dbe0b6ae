#pragma once
// "plain_gain": one input times G * 2^m (modulation in octaves); the gain
// glides over 10 ms.
#include "modules/extra/gain_module_base.h"

namespace qvn::extra {

class PlainGain : public GainModuleBase {
public:
    static constexpr const char* kTypeKey = "plain_gain";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 1;
    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
};

}  // namespace qvn::extra

t_module* create_plain_gain(const char* construction);
