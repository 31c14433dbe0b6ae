#pragma once
// "res_2_input_mod": scales a signal by 2^(input 2); the power of two is
// recomputed only when the gain input changes.
#include "modular/standard_module.h"
#include <cstdint>

namespace qvn::electric_piano {

class Res2InputMod : public StandardModule {
public:
    static constexpr const char* kTypeKey = "res_2_input_mod";
    static constexpr int32_t kInputs = 2;
    static constexpr int32_t kOutputs = 1;
    void Process(uint32_t frames) override;

private:
    float last_octaves_ = 0.0f;
    float gain_ = 1.0f;
};

}  // namespace qvn::electric_piano
