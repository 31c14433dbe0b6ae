#pragma once
// Control-signal helpers of the resonator models (pitch in octaves):
//   "dunmere_pitch_module": pitch + offset + transpose/fine tune, with a
//       decaying pitch envelope at each gate-on whose sign gives the direction;
//   "scaler_module": (input + offset) * scale, both from the construction words;
//   "dunmere_midi_modulation_source": pitch bend, wheel and pressure as three
//       sample-accurate signals;
//   "one_sample_pitch_wheel_source": the bend in octaves, once per block;
//   "repeating_gate_signal": a one-sample trigger at the start of every block.
#include <cstdint>

#include "modular/dsp/segment_envelope.h"
#include "modular/standard_module.h"
#include "parameters/direct_parameter.h"
#include "parameters/parameter_t.h"

namespace qvn::electric_piano {

class DunmerePitchModule : public StandardModule {
public:
    static constexpr const char* kTypeKey = "dunmere_pitch_module";
    static constexpr int32_t kInputs = 4;
    static constexpr int32_t kOutputs = 1;
    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;
    void Reset() override;

private:
    SegmentEnvelope envelope_;
    Parameter_T<LinearDriver, ParameterFloatValue> env_amount_, env_amount_mod_;
    Parameter_T<ExponentialDriver, ParameterFloatValue> env_time_;
    Parameter_T<LinearDriver, ParameterFloatValue> fine_tune_;
    Parameter_T<LinearDriver, ParameterIntValue> transpose_;
};

class ScalerModule : public StandardModule {
public:
    static constexpr const char* kTypeKey = "scaler_module";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 1;
    // Words: offset, scale. Missing or malformed words fail the construction.
    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;

private:
    float offset_ = 0.0f;
    float scale_ = 0.0f;
};

class DunmereMidiModulationSource : public StandardModule {
public:
    static constexpr const char* kTypeKey = "dunmere_midi_modulation_source";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 3;
    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;

private:
    // Per output: the controller's last raw value, the output value and how
    // many leading samples of the output buffer already hold it.
    int32_t raw_[3] = {};
    float value_[3] = {};
    uint32_t filled_[3] = {};
};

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

// The 14-bit pitch bend as -1..1: 8191 steps up, 8192 down.
inline float PitchBendValue(uint8_t data1, uint8_t data2) noexcept {
    const int32_t raw = data2 * 128 + data1 - 8192;
    return raw >= 0 ? static_cast<float>(raw) * 0.00012208521f : static_cast<float>(raw) * 0.0001220703125f;
}

}  // namespace qvn::electric_piano
