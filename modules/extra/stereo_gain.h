#pragma once
// "stereo_gain": two inputs times max(0, G + m); the gain glides over 100 ms.
#include "modules/extra/gain_module_base.h"

namespace qvn::extra {

class StereoGain : public GainModuleBase {
public:
    static constexpr const char* kTypeKey = "stereo_gain";
    static constexpr int32_t kInputs = 2;
    static constexpr int32_t kOutputs = 2;
    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
};

}  // namespace qvn::extra

t_module* create_stereo_gain(const char* construction);
