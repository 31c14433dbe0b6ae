/*
 * Keeps the last bend between blocks, so a block without bend events still outputs it. Idle blocks
 * run the same code as active ones, which keeps that bend current while the module idles.
 */
#pragma once
// "one_sample_pitch_wheel_source": the pitch bend in octaves, once per block.
#include "modular/standard_module.h"
#include "parameters/direct_parameter.h"
#include <cstdint>

namespace qvn::electric_piano {

class OneSamplePitchWheelSource : public StandardModule {
public:
    static constexpr const char* kTypeKey = "one_sample_pitch_wheel_source";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 1;
    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void IdleProcess(uint32_t frames) override { Process(frames); }
    void Reset() override;

private:
    DirectParameter range_;  // semitones
    float last_bend_ = 0.0f;
};

}  // namespace qvn::electric_piano
