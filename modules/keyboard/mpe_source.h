#pragma once
// "mpe_source": a per-voice pitch and expression source. It follows a global
// pitch wheel (pitch bend, channel pressure or a controller, with a
// direction) and, in MPE mode, the pitch bend, channel pressure and
// controller 74 of the MIDI channel its voice plays on (input 2), taken over
// at each gate rise (input 3) and followed while the gate is on.
// Pitch in octaves. Audio thread only.
#include <cstdint>

#include "modular/standard_module.h"
#include "parameters/direct_parameter.h"
#include "parameters/smooth_var.h"

struct t_module;
struct MidiEvent;

namespace qvn::keyboard {

class MPESource : public StandardModule {
   public:
    static constexpr const char* kTypeKey = "mpe_source";
    static constexpr int32_t kInputs = 3;
    static constexpr int32_t kOutputs = 3;
    static constexpr int kChannels = 16;

    enum ParamId : int {
        kPitchBendDepth = 1,
        kBendActive,
        kSourceDirection,
        kSource,
        kMpeOnOff,
        kMpeMode,
    };

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void IdleProcess(uint32_t frames) override;
    void ParameterChanged(int id, int cause) override;
    void Reset() override {}

    const t_smooth_var& Wheel() const noexcept { return wheel_; }

   private:
    float Depth() const noexcept { return bend_active_.value != 0.0f ? depth_.value : 0.0f; }
    // A 7-bit value through the direction onto the wheel, in octaves.
    float Mapped(int v) const noexcept;
    void HandleEvent(const MidiEvent& e) noexcept;
    void RestartWheel(float target) noexcept;

    DirectParameter depth_, bend_active_, direction_, source_, mpe_on_, mpe_mode_;
    float bend_[kChannels] = {};    // normalised -1..1
    int pressure_[kChannels] = {};  // 0..127
    int timbre_[kChannels] = {};    // controller 74, 0..127
    t_smooth_var wheel_{0.0f, 0.0f, 0.0f, 0, 0};
    t_smooth_var note_bend_{0.0f, 0.0f, 0.0f, 0, 0};
    t_smooth_var note_pressure_{0.0f, 0.0f, 0.0f, 0, 0};
    t_smooth_var note_timbre_{0.0f, 0.0f, 0.0f, 0, 0};
    int32_t ramp_length_ = 0;
    float previous_gate_ = 0.0f;
};

}  // namespace qvn::keyboard

t_module* create_mpe_source(const char* construction);
