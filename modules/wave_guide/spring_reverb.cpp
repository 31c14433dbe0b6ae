/*
 * Translates parameters into settings of a spring kernel and runs the input through that kernel
 * one sample at a time. Declare sets up the parameters, then the kernel, and registers the
 * parameters last. After that ParameterChanged pushes delay, step place, cut-off and surface ratio
 * into the kernel, while Process fetches damping and diffusion at the start of a block. A new
 * length must be followed by PlaceStep, because the step is held as a sample offset derived from
 * the length.
 */
#include "modules/wave_guide/spring_reverb.h"

#include <cmath>

void SpringReverbModule::Declare(std::istream& /*in*/) {
    rate_ = static_cast<float>(GetSampleRate());
    if (!(rate_ > 0.0f)) rate_ = 44100.0f;
    period_ = 1.0f / rate_;
    delay_.Init(kDelay, 0.002f, 0.2f, 0.03f, "delay", 1);
    cut_off_.Init(kCutOff, 100.0f, 20000.0f, 1000.0f, "f_cut_off", 1);
    damping_.Init(kDamping, 0.0f, 1.0f, 0.99f, "damping_coef", 1);
    surface_ratio_.Init(kSurfaceRatio, 0.5f, 1.5f, 1.0f, "surface_ratio", 1);
    length_ratio_.Init(kLengthRatio, 0.1f, 0.9f, 0.5f, "length_ratio", 1);
    diffusion_.Init(kDiffusion, 0.0f, 0.99f, 0.0f, "diff_g", 1);
    diffusion_delay_.Init(kDiffusionDelay, 0.0f, 127.0f, 0.0f, "diff_delay", 1);
    spring_.Init(static_cast<int>(rate_), 0.03f);
    spring_.SetLength(static_cast<int>(rate_ * delay_.GetInternalValue()));
    // Called by hand with the message cause, since the registered cause returns early and would
    // leave the junction unset.
    ParameterChanged(kSurfaceRatio, PARAM_CHANGED_MESSAGE);
    PlaceStep();
    SetLowPass();
    for (Parameter* p : {static_cast<Parameter*>(&delay_), static_cast<Parameter*>(&cut_off_),
                         static_cast<Parameter*>(&damping_), static_cast<Parameter*>(&surface_ratio_),
                         static_cast<Parameter*>(&length_ratio_), static_cast<Parameter*>(&diffusion_),
                         static_cast<Parameter*>(&diffusion_delay_)})
        RegisterParameter(p, 0);
}

void SpringReverbModule::PlaceStep() noexcept {
    // The product is truncated: a length of 1323 samples at ratio 0.5 puts the step at 661.
    spring_.SetJunctionOffset(
        static_cast<int>(static_cast<float>(spring_.Length()) * length_ratio_.GetInternalValue()));
    spring_.ClearRails();
}

void SpringReverbModule::SetLowPass() noexcept {
    spring_.SetDamping(6.2831855f * cut_off_.GetInternalValue() * period_);
}

void SpringReverbModule::ParameterChanged(int param_id, int cause) {
    if (cause == PARAM_CHANGED_REGISTERED) return;
    switch (param_id) {
        case kDelay:
            spring_.SetLength(static_cast<int>(delay_.GetInternalValue() * static_cast<float>(GetSampleRate())));
            PlaceStep();
            break;
        case kLengthRatio:
            PlaceStep();
            break;
        case kCutOff:
            SetLowPass();
            break;
        case kSurfaceRatio: {
            const float s = surface_ratio_.GetInternalValue();
            // A ratio of 1 gives 0, so nothing scatters; 1.5 gives 0.2 and 0.5 gives about -0.333.
            spring_.SetJunctionCoefficient((s - 1.0f) / (s + 1.0f));
            break;
        }
        default:
            break;  // damping, diffusion: read by each block
    }
}

void SpringReverbModule::Reset() { spring_.ClearRails(); }

void SpringReverbModule::Process(uint32_t frames) {
    const float* in = GetInput(1);
    float* out = GetOutput(1);
    if (!in || !out) return;
    spring_.SetFeedback(damping_.GetInternalValue());
    spring_.SetAllpass(diffusion_.GetInternalValue(), static_cast<int>(diffusion_delay_.GetInternalValue()));
    for (uint32_t i = 0; i < frames; ++i) {
        // A NaN or infinity let in here could go on circulating in the spring, so silence takes
        // its place.
        const float y = spring_.Tick(std::isfinite(in[i]) ? in[i] : 0.0f);
        out[i] = y;
    }
}

t_module* create_spring_reverb(const char* construction) {
    return create_standard_module<SpringReverbModule>(construction);
}
