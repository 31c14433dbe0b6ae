#pragma once
// "res_mixer": sums two stereo pairs and scales the sum by 2^(input 5); the
// power of two is recomputed only when the gain input changes.
#include "modular/standard_module.h"
#include <cstdint>

namespace qvn::electric_piano {

class ResMixer : public StandardModule {
public:
    static constexpr const char* kTypeKey = "res_mixer";
    static constexpr int32_t kInputs = 5;
    static constexpr int32_t kOutputs = 2;
    void Process(uint32_t frames) override;

private:
    float last_octaves_ = 0.0f;
    float gain_ = 1.0f;
};

}  // namespace qvn::electric_piano
