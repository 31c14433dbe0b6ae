#pragma once
// "scaler_module": (input + offset) * scale, both from the construction words.
#include "modular/standard_module.h"
#include <cstdint>

namespace qvn::electric_piano {

class ScalerModule : public StandardModule {
public:
    static constexpr const char* kTypeKey = "scaler_module";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 1;
    static constexpr const char* kWords =
        "`offset` (number, required): added to the input; `scale` (number, required): the sum's factor";
    // Words: offset, scale. Missing or malformed words fail the construction.
    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;

private:
    float offset_ = 0.0f;
    float scale_ = 0.0f;
};

}  // namespace qvn::electric_piano
