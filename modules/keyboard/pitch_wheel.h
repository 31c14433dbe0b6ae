#pragma once
// Pitch-wheel modules: "lyrofane_3_pitch_wheel" turns the synth's pitch bend,
// channel pressure or a controller into one pitch offset per block (first
// output sample only); "harpell_pitch_wheel_handler" splits a pitch offset
// into a downward part applied to the pitch and an upward amount on its own
// output, with a crossfade pair that follows the active side. Octaves.
// Audio thread only.
#include <cstdint>

#include "modular/midi_in_module.h"
#include "parameters/direct_parameter.h"
#include "parameters/modulatable_parameter.h"
#include "parameters/smooth_var.h"

struct t_module;

namespace qvn::keyboard {

class PitchWheel : public MidiInModule {
   public:
    static constexpr const char* kTypeKey = "lyrofane_3_pitch_wheel";
    static constexpr int32_t kInputs = 0;
    static constexpr int32_t kOutputs = 1;

    enum ParamId : int { kActive = 0, kRange = 1, kSource = 2, kDirection = 3 };

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void IdleProcess(uint32_t frames) override { Process(frames); }
    void ParameterChanged(int id, int cause) override;
    void Reset() override;

    float Value() const noexcept { return value_; }

   private:
    DirectParameter active_, range_, source_, direction_;
    float value_ = 0.0f;  // normalised -1..1
};

}  // namespace qvn::keyboard

class HarpellPitchWheelHandler : public StandardModule {
   public:
    static constexpr const char* kTypeKey = "harpell_pitch_wheel_handler";
    static constexpr int32_t kInputs = 2;
    static constexpr int32_t kOutputs = 4;
    static constexpr int kPitchId = 2;

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void Reset() override;

   private:
    ModulatableParameter<DirectSmoothParameter> pitch_;
    t_smooth_var crossfade_{1.0f, 1.0f, 0.0f, 0, 0};
    bool snap_pending_ = false;
};

t_module* create_lyrofane_3_pitch_wheel(const char* construction);
t_module* create_harpell_pitch_wheel_handler(const char* construction);
