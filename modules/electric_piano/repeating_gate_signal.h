#pragma once
// "repeating_gate_signal": a one-sample trigger at the start of every block.
#include "modular/standard_module.h"
#include <cstdint>

namespace qvn::electric_piano {

class RepeatingGateSignal : public StandardModule {
public:
    static constexpr const char* kTypeKey = "repeating_gate_signal";
    static constexpr int32_t kInputs = 0;
    static constexpr int32_t kOutputs = 1;
    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void IdleProcess(uint32_t frames) override { Process(frames); }

private:
    uint32_t written_ = 0;
};

}  // namespace qvn::electric_piano
