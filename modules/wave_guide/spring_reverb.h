#pragma once
// "spring_reverb": torsional waves running along one spring. The input
// enters at the driving end, which returns the arriving wave inverted; the
// far end diffuses the arriving wave through an allpass (that is the output)
// and reflects it through a damped low-pass; an impedance step part-way
// along scatters both waves. Construction text "rate block name". Seven
// registered parameters: delay (one-way travel, s), f_cut_off (Hz),
// damping_coef, surface_ratio, length_ratio (the step's place along the
// spring), diff_g and diff_delay (samples). A new delay or step place empties
// the spring at once; the others take effect with the next block.
#include <cstdint>
#include <iosfwd>

#include "modular/standard_module.h"
#include "modules/effects/dsp/spring_reverb.h"
#include "parameters/linear_int_parameter.h"
#include "parameters/parameter_t.h"

struct t_module;

class SpringReverbModule final : public StandardModule {
public:
    static constexpr const char* kTypeKey = "spring_reverb";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 1;
    enum Id : int { kDelay = 1, kCutOff, kDamping, kSurfaceRatio, kLengthRatio, kDiffusion, kDiffusionDelay };

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;
    void Reset() override;

    const qvn::effects::Spring& Kernel() const noexcept { return spring_; }

private:
    void PlaceStep() noexcept;
    void SetLowPass() noexcept;

    using FloatParameter = Parameter_T<LinearDriver, ParameterFloatValue>;
    FloatParameter delay_, cut_off_, damping_, surface_ratio_, length_ratio_, diffusion_;
    LinearIntParameter diffusion_delay_;
    float rate_ = 44100.0f;
    float period_ = 1.0f / 44100.0f;  // kept from construction: a new rate alone changes nothing
    qvn::effects::Spring spring_;
};

t_module* create_spring_reverb(const char* construction);
