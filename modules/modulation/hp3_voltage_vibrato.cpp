/*
 * Adds a vibrato to a control voltage sample by sample. Declare prepares the vibrato kernel and
 * its parameters; Process gives the kernel its times and rate once per block, then steps it with
 * the gate and the current ramp values. Reset passes its ramp snap on to Process through a flag.
 */
#include "modules/modulation/hp3_voltage_vibrato.h"

#include "parameters/smooth_var.h"

namespace qvn::modulation {

void VoltageVibrato::Declare(std::istream&) {
    const float rate = static_cast<float>(GetSampleRate());
    const int32_t ramp = static_cast<int32_t>(rate * 0.05f);
    vibrato_.Init(rate);
    delay_.Init(1, 0.0f, 5.0f, 0.0f, "delay");
    fade_.Init(2, 0.0f, 5.0f, 0.0f, "fade");
    rate_.InitSmooth(3, 0.25f, 10.0f, 0.25f, ramp, "rate");
    amount_.InitSmooth(4, 0.0f, 1.0f / 6.0f, 0.0f, ramp, "amount");
    depth_.InitSmooth(5, 0.0f, 1.0f / 6.0f, 0.0f, ramp, "depth");
    for (Parameter* p : {static_cast<Parameter*>(&delay_), static_cast<Parameter*>(&fade_),
                         static_cast<Parameter*>(&rate_), static_cast<Parameter*>(&amount_),
                         static_cast<Parameter*>(&depth_)})
        RegisterParameter(p, 0);
}

void VoltageVibrato::Reset() {
    vibrato_.Reset();
    StandardModule::Reset();
    // Left for the next block with an output, so values set between the reset and that block are
    // taken without a ramp too.
    snap_request_ = true;
}

void VoltageVibrato::Process(uint32_t frames) {
    const float* gate = GetInput(1);
    const float* voltage = GetInput(2);
    float* out = GetOutput(1);
    if (!out) return;
    if (snap_request_) {
        for (t_smooth_var* r : smooth_vars_) r->Snap();
        snap_request_ = false;
    }
    vibrato_.SetTimes(delay_.value, fade_.value);
    // The modulator is added in Hz, and the sum is read once per block although the ramps move
    // with each sample.
    vibrato_.BeginBlock(static_cast<double>(rate_.ramp.current) + rate_.AutoModulator().ramp.current);
    const t_smooth_var& amount = amount_.ramp;
    const t_smooth_var& depth = depth_.ramp;
    const t_smooth_var& depth_mod = depth_.AutoModulator().ramp;
    for (uint32_t i = 0; i < frames; ++i) {
        const float v = vibrato_.Step(gate ? gate[i] : 0.0f, amount.current, depth.current + depth_mod.current);
        // Without a voltage input the vibrato swings around 0.
        out[i] = (voltage ? voltage[i] : 0.0f) + v;
        for (t_smooth_var* r : smooth_vars_) r->Advance();
    }
}

t_module* create_hp3_voltage_vibrato(const char* construction) {
    return create_standard_module<VoltageVibrato>(construction);
}

}  // namespace qvn::modulation
