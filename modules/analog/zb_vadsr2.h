#pragma once
// "zb_vadsr2": a velocity-sensitive ADSR on the shared segment envelope,
// with a sustain level that itself decays over sustain_time, modulatable
// times and sustain, a curve switch per segment, legato, free run and four
// loop modes ("Off", "AD", "ADR", "Once"). Input 1 is the gate, input 2 the
// velocity (0.5 neutral); outputs 1 to 3 all carry the envelope. Switched
// off, output 1 is 0, output 2 the gate as 0 or 1 and output 3 is 1.
//
// Segments: 0 attack, 1 decay (to the sustain level), 2 the sustain decay
// (the sustain point), 3 release (in "Once" a second attack), 4 the second
// release of "ADR" and "Once".
#include <cstdint>
#include <iosfwd>

#include "modular/dsp/segment_envelope.h"
#include "modular/standard_module.h"
#include "parameters/enum_parameter.h"
#include "parameters/modulatable_parameter.h"
#include "parameters/parameter_t.h"

namespace qvn::analog {

class ZbVadsr2Module : public StandardModule {
public:
    static constexpr const char* kTypeKey = "zb_vadsr2";
    static constexpr int32_t kInputs = 2;
    static constexpr int32_t kOutputs = 3;

    // The curve choices ("Lin", "Exp"), marked apart from other choices.
    class EnvelopeCurveParameter : public EnumParameter {};

    enum Loop : int { kLoopOff = 0, kLoopAD = 1, kLoopADR = 2, kLoopOnce = 3 };

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;
    void Reset() override;
    int Accepts(int kind) override;

    const SegmentEnvelope& Envelope() const noexcept { return envelope_; }

private:
    using Exponential = ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>>;
    using Linear = ModulatableParameter<Parameter_T<LinearDriver, ParameterFloatValue>>;

    // The value times 2 to the power of its modulation amount.
    static float Scaled(const Exponential& p) noexcept;
    float SustainTime() const noexcept;
    float ReleaseTime() const noexcept { return Scaled(release_); }
    void ConfigureLoop() noexcept;
    void SetReleaseCurves() noexcept;

    SegmentEnvelope envelope_;
    Exponential attack_;
    Exponential decay_;
    Linear sustain_;
    Exponential sustain_time_;
    Exponential release_;
    Parameter_T<LinearDriver, ParameterFloatValue> amp_mod_;
    Parameter_T<LinearDriver, ParameterFloatValue> attack_mod_;
    EnvelopeCurveParameter lin_exp_;
    EnvelopeCurveParameter lin_exp_d_;
    EnvelopeCurveParameter lin_exp_s_;
    EnvelopeCurveParameter lin_exp_r_;
    EnvelopeCurveParameter lin_exp_not_saved_;
    EnumParameter legato_;
    EnumParameter free_run_;
    EnumParameter loop_;
    EnumParameter on_off_;
    float gate_memory_ = 0.0f;
};

t_module* create_zb_vadsr2(const char* construction);

}  // namespace qvn::analog
