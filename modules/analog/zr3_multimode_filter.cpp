/*
 * Extends the shared multimode filter with a four-pole ladder, a drive stage and cutoff tracking
 * of another instance. BaseCutoff yields a base frequency plus an octave offset and records both
 * per segment, which is what an attached slave reads from its master. RunLadder joins the two into
 * one frequency and passes it to the kernel with the feedback amount; the kernel redesigns its
 * coefficients only when an input changed. A slave gets the current values only if its master has
 * already run that segment.
 */
#include "modules/analog/zr3_multimode_filter.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "modular/dsp/fast_exp2.h"
#include "modules/analog/analog_factories.h"
#include "parameters/parameter_text.h"
#include "platform/os.h"

namespace qvn::analog {

// ---- ladder kernel --------------------------------------------------------------------------

void ZdfLadderKernel::Prepare(float rate) noexcept {
    sample_rate_ = rate;
    params_[0].Setup("kCutoff", 0.01f, rate * 0.5f, 1000.0f);
    params_[1].Setup("kQ", 0.0f, 4.0f, 3.0f);
    // Update comes before Design, here as in Process, because Design reads the `current` values.
    for (NanoParameter& p : params_) p.Update();
    Design();
}

bool ZdfLadderKernel::InputsChanged() noexcept {
    for (NanoParameter& p : params_) {
        if (p.TakeInput()) return true;
    }
    return false;
}

void ZdfLadderKernel::Design() noexcept {
    float k = params_[1].current;
    // The negated test also sends NaN to 0.
    if (!(k >= 0.0f)) k = 0.0f;
    if (k > 4.0f) k = 4.0f;
    k_ = k;
    const float f = params_[0].current;
    const float g = static_cast<float>(std::tan(static_cast<double>((kPi * f) / sample_rate_)));
    g_ = g;
    const float h = 1.0f + g;
    const float h2 = h * h;
    const float g2 = g * g;
    // Stages and feedback are solved as one equation: y4 (h^4 + k g^4) = g^4 u + g^3 t0 + g^2 h t1
    // + g h^2 t2 + h^3 t3, with d as the left factor. The 2 in each coefficient cancels the 0.5 in
    // Process. At a quarter of the sample rate g = 1 and h = 2, so k = 4 gives d = 20 and c = 0.8,
    // 0.4, 0.2, 0.1.
    const float d = h2 * h2 + k * g2 * g2;
    c_[0] = 2.0f * h2 * h / d;
    c_[1] = 2.0f * g * h2 / d;
    c_[2] = 2.0f * g2 * h / d;
    c_[3] = 2.0f * g2 * g / d;
}

void ZdfLadderKernel::Process(uint32_t n) noexcept {
    if (n > kKernelFrames) n = kKernelFrames;
    if (InputsChanged()) {
        for (NanoParameter& p : params_) p.Update();
        Design();
    }
    const float g = g_;
    const float h = 1.0f + g;
    const float k = k_;
    for (uint32_t i = 0; i < n; ++i) {
        const float u = 3.5f * input[i];
        // The first stage's input contains y4, so it is computed before the stages run; the loop
        // below advances the states, and its last y equals y4 apart from rounding.
        const float y4 = (c_[3] * (g * u + t_[0]) + c_[2] * t_[1] + c_[1] * t_[2] + c_[0] * t_[3]) * 0.5f;
        float s = u - k * y4;
        for (float& t : t_) {
            const float y = (g * s + t) / h;
            t = 2.0f * y - t;
            s = y;
        }
        output[i] = y4;
    }
}

bool ZdfLadderKernel::IsFinite() const noexcept {
    return std::isfinite(t_[0]) && std::isfinite(t_[1]) && std::isfinite(t_[2]) && std::isfinite(t_[3]);
}

// ---- the module -----------------------------------------------------------------------------

void ZR3MultimodeFilter::DeclareMore() {
    drive_.Init(18, 0.0f, 7.0f, 0.0f, "drive");
    ladder_emphasis_.Init(26, 0.0f, 4.0f, 0.0f, "ladder_emphasis");
    slave_mode_.Init(19, -kUnboundedParameter, kUnboundedParameter, 0.0f, "slave_mode");
    slave_ratio_.Init(27, -kUnboundedParameter, kUnboundedParameter, 0.0f, "slave_ratio");
    RegisterParameter(&drive_, 0);
    RegisterParameter(&ladder_emphasis_, 0);
    RegisterParameter(&slave_mode_, 0);
    RegisterParameter(&slave_ratio_, 0);
    ladder_.Prepare(static_cast<float>(sample_rate_));
}

int ZR3MultimodeFilter::Accepts(int kind) { return kind == kMasterFilterAttach ? 1 : 0; }

bool ZR3MultimodeFilter::Attach(int kind, AttachArguments& args) {
    if (kind != kMasterFilterAttach) return false;
    void* object = args.NextPointer();
    // Null detaches, and BaseCutoff returns to the own cutoff; a rejected object leaves the
    // earlier master in place.
    if (!object) {
        master_ = nullptr;
        return true;
    }
    // The argument is the object a record hosts in its state area; only
    // another ZR3 filter keeps the arrays a slave reads.
    t_module* record = reinterpret_cast<t_module*>(static_cast<char*>(object) - kModuleStateOffset);
    auto* master = dynamic_cast<ZR3MultimodeFilter*>(standard_module_of(record));
    if (!master) {
        qvn::os::SayProblem("ERROR ZR3MultimodeFilter::Attach: the master filter is not a %s\n", kTypeKey);
        std::fflush(stderr);
        return false;
    }
    master_ = master;
    return true;
}

float ZR3MultimodeFilter::BaseCutoff(uint32_t segment, float& octaves) noexcept {
    const uint32_t i = segment % kMaxFrames;
    float base;
    if (slave_mode_.value != 0.0f && master_) {
        base = master_->segment_base_cutoff_[i];
        // A slave counts its own modulation in octaves, while the other branch folds it into the
        // base. From a master at 1000 with 1 octave, a ratio of 1 and nothing else added, the
        // slave records 1000 and 2 octaves, about 4000 in RunLadder.
        octaves += master_->segment_cutoff_octaves_[i] + slave_ratio_.value + Mod(cutoff_);
    } else {
        base = cutoff_.ramp.current * fast_exp2(Mod(cutoff_));
    }
    segment_base_cutoff_[i] = base;
    segment_cutoff_octaves_[i] = octaves;
    return base;
}

void ZR3MultimodeFilter::RunLadder(const float* in, float* out, uint32_t frames, float cutoff_octaves,
                                   float resonance_octaves, float base_cutoff) noexcept {
    const float product = base_cutoff * fast_exp2(cutoff_octaves);
    ladder_.SetCutoff(product > 20.0f ? product : 20.0f);
    float k = 0.2f * (resonance_octaves + Mod(resonance_)) + ladder_emphasis_.value;
    if (!(k >= 0.0f)) k = 0.0f;
    if (k > 4.0f) k = 4.0f;
    ladder_.SetQ(k);
    ladder_.input = in;
    ladder_.Process(frames);
    std::memcpy(out, ladder_.output, sizeof(float) * frames);
    // A non-finite state would feed back into every later sample, so the ladder restarts from
    // rest.
    if (!kernel_output_finite(out, frames) || !ladder_.IsFinite()) ladder_.Clear();
}

void ZR3MultimodeFilter::AfterFilter(float* out, uint32_t frames) noexcept {
    multimode_drive(parameter_math::TruncToInt(drive_.value), out, frames);
}

void ZR3MultimodeFilter::ClearKernels() noexcept {
    MultimodeFilterBase::ClearKernels();
    ladder_.Clear();
}
}  // namespace qvn::analog

t_module* create_zr3_multimode_filter(const char* construction) {
    return create_standard_module<qvn::analog::ZR3MultimodeFilter>(construction);
}
