#pragma once
// "direct_sync_lfo": an LFO running free at a rate in cycles per minute, or
// locked to the clock pulses on input 1 with a cycle from the sync values.
// A gate on input 3 can restart it at the "Dephase" phase; "On" and "Gain"
// scale the output with short ramps; the rate's auto-modulator moves the
// rate in octaves.
#include <cstdint>
#include <iosfwd>

#include "modular/dsp/lfo_wave.h"
#include "modular/standard_module.h"
#include "modular/sync/sync_clock.h"
#include "parameters/direct_parameter.h"
#include "parameters/modulatable_parameter.h"

namespace qvn::modulation {

class DirectSyncLFO : public StandardModule {
public:
    static constexpr const char* kTypeKey = "direct_sync_lfo";
    static constexpr int32_t kInputs = 3;
    static constexpr int32_t kOutputs = 1;

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;
    // Restarts the cycle at the next sample and ends the "On" and "Gain" ramps.
    virtual void Restart();

    const t_sync_clock& Clock() const noexcept { return clock_; }
    const t_lfo_wave& Wave() const noexcept { return wave_; }
    void SeedRandom(uint32_t seed) noexcept { lfo_wave_init(wave_, wave_.type, seed); }

private:
    float Waveform() noexcept { return lfo_wave_value(wave_, clock_.phase); }

    DirectSmoothParameter on_;
    DirectSmoothParameter gain_;
    DirectParameter waveshape_;
    DirectParameter pulse_width_;
    ModulatableParameter<DirectParameter> sync_;
    ModulatableParameter<DirectParameter> rate_;
    DirectParameter reset_on_gate_;
    DirectParameter dephase_;
    DirectParameter zr1_compatibility_;

    t_sync_clock clock_{};
    t_lfo_wave wave_;
    bool gate_is_high_ = false;
};

t_module* create_direct_sync_lfo(const char* construction);

}  // namespace qvn::modulation
