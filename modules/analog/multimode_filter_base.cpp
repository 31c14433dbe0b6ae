/*
 * Filters audio in short sub-blocks, working out cutoff and resonance anew for each from parameter
 * ramps, modulators and control inputs, and crossfades the result with the dry input. Process
 * first settles pending clears and the on/off switch, then hands chunks to RunFamily, which picks
 * the kernel and moves the glides on. Parameter changes and resets only raise flags, and the next
 * Process that has an output buffer acts on them. Declare has to come before Process, as it gives
 * the kernels their sample rate and sets the fade length.
 */
#include "modules/analog/multimode_filter_base.h"

#include <cstring>

#include "modular/dsp/fast_exp2.h"
#include "parameters/parameter_text.h"

namespace qvn::analog {

namespace {

// max(20, x), a NaN counting as below.
float AtLeast20(float x) noexcept { return x > 20.0f ? x : 20.0f; }

// The control value at a frame, 0 for a missing buffer.
float ControlAt(const float* buffer, uint32_t frame) noexcept { return buffer ? buffer[frame] : 0.0f; }

// One old-school vowel step; 0.080000006 is the float one step above 0.08.
constexpr float kVowelStep = 0.080000006f;

// A step far below 0 for values the exponential scale cannot take the logarithm of.
constexpr int kStepFarBelow = -2147483647 - 1;

}  // namespace

MultimodeFilterBase::MultimodeFilterBase() noexcept = default;



void MultimodeFilterBase::Declare(std::istream&) {
    on_off_.Init(65535, -kUnboundedParameter, kUnboundedParameter, 1.0f, "on_off");
    cutoff_.InitSmooth(2, -kUnboundedParameter, kUnboundedParameter, 1000.0f, kGlideSteps, "cutoff");
    resonance_.InitSmooth(3, -kUnboundedParameter, kUnboundedParameter, 1.0f, kGlideSteps, "resonance");
    kbd_cutoff_.InitSmooth(4, -kUnboundedParameter, kUnboundedParameter, 0.0f, kGlideSteps, "kbd_cutoff");
    lfo_cutoff_.InitSmooth(6, -kUnboundedParameter, kUnboundedParameter, 0.0f, kGlideSteps, "lfo_cutoff");
    env_cutoff_.InitSmooth(8, -kUnboundedParameter, kUnboundedParameter, 0.0f, kGlideSteps, "env_cutoff");
    kbd_q_.InitSmooth(10, -kUnboundedParameter, kUnboundedParameter, 0.0f, kGlideSteps, "kbd_Q");
    lfo_q_.InitSmooth(12, -kUnboundedParameter, kUnboundedParameter, 0.0f, kGlideSteps, "lfo_Q");
    env_q_.InitSmooth(14, -kUnboundedParameter, kUnboundedParameter, 0.0f, kGlideSteps, "env_Q");
    type_.Init(16, -kUnboundedParameter, kUnboundedParameter, 0.0f, "type");
    resp_.Init(17, -kUnboundedParameter, kUnboundedParameter, 0.0f, "resp");
    Parameter* const params[] = {&on_off_, &cutoff_,  &resonance_, &kbd_cutoff_, &lfo_cutoff_, &env_cutoff_,
                                 &kbd_q_,  &lfo_q_,   &env_q_,     &type_,       &resp_};
    for (Parameter* p : params) RegisterParameter(p, 0);
    // Runs after the common eleven are registered, so a subclass's own parameters follow them.
    DeclareMore();

    const float rate = static_cast<float>(sample_rate_);
    const float cutoff = cutoff_.ramp.current;
    const float q = resonance_.ramp.current;
    // The kernels are separate types, hence a generic lambda. Starting them at the current ramp
    // values gives them a defined cutoff and Q before the first block.
    auto prepare = [&](auto& kernel) {
        kernel.Prepare(rate);
        kernel.SetCutoff(cutoff);
        kernel.SetQ(q);
    };
    prepare(low_pass_2_);
    prepare(high_pass_2_);
    prepare(band_pass_2_);
    prepare(notch_2_);
    prepare(low_pass_4_);
    prepare(high_pass_4_);
    prepare(band_pass_4_);
    prepare(notch_4_);
    // These two get no cutoff or Q here, because RunVowel works out the vowel kernel's settings
    // for each sub-block.
    vowel_.Prepare(rate);
    presence_.Prepare(rate);

    // Neither scale is registered as a parameter; they serve VowelStep as converters from a value
    // to a step number.
    vowel_cutoff_scale_.Init(0, 30.0f, 22000.0f, 1000.0f, nullptr, 0);
    vowel_resonance_scale_.Init(0, 0.1f, 120.0f, 1.0f, nullptr, 0);
    // 50 ms in samples: 2400 at 48000 Hz.
    onoff_fade_init(fade_, static_cast<int32_t>(0.05 * static_cast<double>(sample_rate_)), true);
}

void MultimodeFilterBase::ParameterChanged(int param_id, int) {
    // A new family starts from silent states and without glides.
    if (param_id == 16 || param_id == 17) clear_pending_ = true;
}

void MultimodeFilterBase::Reset() {
    StandardModule::Reset();
    clear_pending_ = true;
    snap_fade_ = true;
}

void MultimodeFilterBase::SubBlocks(uint32_t frames, int sample_rate, uint32_t& count, uint32_t& length) noexcept {
    // About a millisecond; the limits keep sample rates outside 1000 .. 255999 Hz
    // working and every sub-block within a kernel's buffer.
    int32_t e = sample_rate / 1000;
    if (e < 1) e = 1;
    // One less than the buffer, because the length computed below can reach per + 1.
    if (e > static_cast<int32_t>(kKernelFrames) - 1) e = static_cast<int32_t>(kKernelFrames) - 1;
    const uint32_t per = static_cast<uint32_t>(e);
    count = (frames + per - 1) / per;
    // The length is the even share rounded up, plus one. At 48000 Hz, 64 frames give per 48, count
    // 2 and length 33, so the sub-blocks hold 33 and 31 frames. The extra frame can use up the
    // input early: at 4000 Hz, 20 frames give count 5 and length 5, and the fifth sub-block is
    // empty. Zero frames give count 0, which must not be divided by.
    length = count == 0 ? 0 : (frames + 2 * count - 1) / count;
}

// An out-of-range type falls back to low pass. With the default HighestType that includes kLadder,
// so the ladder is reached only when a subclass raises the limit.
MultimodeFilterBase::Family MultimodeFilterBase::SelectedFamily() const noexcept {
    const int t = parameter_math::TruncToInt(type_.value);
    if (t < 0 || t > HighestType()) return kLowPass;
    return static_cast<Family>(t);
}

// For the vowel families this selects the sharper Q in RunVowel instead of a pole count.
bool MultimodeFilterBase::FourPole() const noexcept { return parameter_math::TruncToInt(resp_.value) != 0; }

// The modulator counts in octaves: a cutoff of 1000 with a modulator at 1 gives about 2000. An
// override may also change the octaves that RunFamily applies afterwards.
float MultimodeFilterBase::BaseCutoff(uint32_t, float&) noexcept {
    return cutoff_.ramp.current * fast_exp2(Mod(cutoff_));
}

// Silence by default, so a ladder selected without an override does not leave old data in the
// output.
void MultimodeFilterBase::RunLadder(const float*, float* out, uint32_t frames, float, float, float) noexcept {
    std::memset(out, 0, sizeof(float) * frames);
}

void MultimodeFilterBase::AfterFilter(float*, uint32_t) noexcept {}

// Clears the unselected kernels too, so that a family chosen later does not start with leftovers
// from its last use. An override has to call this version to keep that true.
void MultimodeFilterBase::ClearKernels() noexcept {
    low_pass_2_.Clear();
    high_pass_2_.Clear();
    band_pass_2_.Clear();
    notch_2_.Clear();
    low_pass_4_.Clear();
    high_pass_4_.Clear();
    band_pass_4_.Clear();
    notch_4_.Clear();
    vowel_.Clear();
    presence_.Clear();
}

void MultimodeFilterBase::Process(uint32_t frames) {
    float* out = GetOutput(1);
    // Leaves the pending flags raised for a later block that has an output.
    if (!out) return;
    const float* in = GetInput(1);

    if (clear_pending_) {
        ClearKernels();
        for (t_smooth_var* v : smooth_vars_) v->Snap();
        clear_pending_ = false;
    }

    const bool want_on = !(on_off_.value < 0.5f);  // NaN counts as on
    // Starts a fade only when the wanted state differs from the fade's, so a steady switch does
    // not restart it in every block.
    if (!want_on && fade_.on) {
        onoff_fade_out(fade_);
    } else if (want_on && !fade_.on) {
        onoff_fade_in(fade_);
    }
    // Has to follow the switch handling above, since it also cuts short a fade started just there.
    if (snap_fade_) {
        // The first block after construction or a reset never crossfades.
        if (fade_.fading) onoff_fade_set(fade_, fade_.on);
        snap_fade_ = false;
    }

    // Comes after the flags and the switch, so neither is lost while the input is missing.
    if (!in) {
        std::memset(out, 0, sizeof(float) * frames);
        return;
    }
    // With the filter fully off the input passes straight through; RunFamily is skipped, so kernel
    // states and glides stand still meanwhile.
    if (!onoff_fade_active(fade_)) {
        std::memmove(out, in, sizeof(float) * frames);
        return;
    }
    for (uint32_t done = 0; done < frames;) {
        // Each chunk gets its own sub-block plan, so the segment number passed to BaseCutoff
        // starts again at 0 in each.
        const uint32_t n = frames - done < kMaxFrames ? frames - done : kMaxFrames;
        RunFamily(in, out, done, n);
        done += n;
    }
    // Placed before the mix, so a subclass's processing touches the filtered side of the crossfade
    // and not the dry one.
    AfterFilter(out, frames);
    onoff_fade_mix(fade_, in, out, frames);
}

// Runs one sub-block through a state-variable kernel. The kernel reads the input in place but
// writes to its own buffer, so frames must not exceed that buffer; SubBlocks sees to this.
template <class Kernel>
void MultimodeFilterBase::RunSvf(Kernel& kernel, const float* in, float* out, uint32_t frames, float cutoff,
                                 float q) noexcept {
    kernel.SetCutoff(cutoff);
    kernel.SetQ(q);
    kernel.input = in;
    kernel.Process(frames);
    std::memcpy(out, kernel.output, sizeof(float) * frames);
    // A state driven past the float range (or by a NaN input) restarts silent.
    if (!kernel_output_finite(out, frames) || !kernel.IsFinite()) kernel.Clear();
}

// Converts a value to its step on an exponential scale, overwriting whatever the scale held. The
// negated test also catches NaN.
int MultimodeFilterBase::VowelStep(Parameter_T<ExponentialDriver, ParameterFloatValue>& scale, float value) noexcept {
    if (!(value > 0.0f)) return kStepFarBelow;
    scale.SetInternalValue(value);
    return scale.GetOldSchoolIntValue();
}

void MultimodeFilterBase::RunVowel(const float* in, float* out, uint32_t frames, float cutoff_octaves,
                                   float resonance_octaves, float base_cutoff, float base_resonance,
                                   bool with_presence) noexcept {
    const int s1 = VowelStep(vowel_cutoff_scale_, base_cutoff);
    const int s2 = VowelStep(vowel_resonance_scale_, base_resonance);
    // Spreads 127 steps over two octaves. Without modulation, step 0 gives 270 / 2 = 135 Hz and
    // step 127 gives 270 * 2 = 540 Hz.
    const float shift = static_cast<float>(s1) * 2.0f / 127.0f;
    vowel_.SetCutoff(AtLeast20(kFormantBaseFrequency * fast_exp2(cutoff_octaves - 1.0f + shift)));
    // In this family resonance chooses the vowel: one octave of modulation moves it by 64 steps. A
    // base resonance with no logarithm arrives as a huge negative step and ends at 1.
    float step = 64.0f * resonance_octaves + static_cast<float>(s2);
    // Written as a negation so that NaN also becomes 1.
    if (!(step >= 1.0f)) step = 1.0f;
    if (step > 126.0f) step = 126.0f;
    // Maps steps 1 to 126 onto vowel indices 0 to about 10.
    vowel_.SetVowelIndex(step * kVowelStep - kVowelStep);
    vowel_.SetQ(FourPole() ? 45.0f : 20.0f);
    vowel_.input = in;
    vowel_.Process(frames);
    const float* result = vowel_.output;
    bool finite = vowel_.IsFinite();
    if (with_presence) {
        // The presence kernel reads the vowel kernel's buffer directly, so the vowel kernel has to
        // run first.
        presence_.input = vowel_.output;
        presence_.Process(frames);
        result = presence_.output;
        finite = finite && presence_.IsFinite();
    }
    std::memcpy(out, result, sizeof(float) * frames);
    // Either kernel going bad clears both, because the second is fed by the first.
    if (!kernel_output_finite(out, frames) || !finite) {
        vowel_.Clear();
        presence_.Clear();
    }
}

// Processes one chunk of at most kMaxFrames. Family and pole count are read once, so they hold for
// the whole chunk, while the control inputs are sampled at the start of each sub-block.
void MultimodeFilterBase::RunFamily(const float* in, float* out, uint32_t offset, uint32_t frames) noexcept {
    in += offset;
    out += offset;
    const float* control[6];
    for (int i = 0; i < 6; ++i) {
        const float* buffer = GetInput(i + 2);
        control[i] = buffer ? buffer + offset : nullptr;
    }
    const Family family = SelectedFamily();
    const bool four_pole = FourPole();
    uint32_t count = 0;
    uint32_t length = 0;
    SubBlocks(frames, sample_rate_, count, length);
    uint32_t pos = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t left = frames - pos;
        const uint32_t n = left < length ? left : length;
        // An empty trailing sub-block still steps the law; it reads the last frame.
        const uint32_t at = pos < frames ? pos : frames - 1;
        const float octaves_kbd = ControlAt(control[0], at);
        const float octaves_lfo = ControlAt(control[1], at);
        const float octaves_env = ControlAt(control[2], at);
        const float q_kbd = ControlAt(control[3], at);
        const float q_lfo = ControlAt(control[4], at);
        const float q_env = ControlAt(control[5], at);

        // Sums depth times signal in octaves: a keyboard depth of 1 with a signal of 2 raises the
        // cutoff fourfold. The modulators add to the LFO and envelope depths, not to their
        // signals.
        float octaves = kbd_cutoff_.ramp.current * octaves_kbd +
                        (lfo_cutoff_.ramp.current + Mod(lfo_cutoff_)) * octaves_lfo +
                        (env_cutoff_.ramp.current + Mod(env_cutoff_)) * octaves_env;
        const float q_octaves = kbd_q_.ramp.current * q_kbd + (lfo_q_.ramp.current + Mod(lfo_q_)) * q_lfo +
                                (env_q_.ramp.current + Mod(env_q_)) * q_env;
        const float base_resonance = resonance_.ramp.current * fast_exp2(Mod(resonance_));
        // Must come after the sum and before its use, since the hook takes octaves by reference
        // and may add to it.
        const float base_cutoff = BaseCutoff(i, octaves);

        const float* x = in + pos;
        float* y = out + pos;
        // Relies on the enum listing the four state-variable families first, up to kHighPass.
        if (family <= kHighPass) {
            const float cutoff = AtLeast20(base_cutoff * fast_exp2(octaves));
            const float q = base_resonance * fast_exp2(q_octaves);
            switch (family) {
                case kBandPass:
                    if (four_pole) {
                        RunSvf(band_pass_4_, x, y, n, cutoff, q);
                    } else {
                        RunSvf(band_pass_2_, x, y, n, cutoff, q);
                    }
                    break;
                case kNotch:
                    if (four_pole) {
                        RunSvf(notch_4_, x, y, n, cutoff, q);
                    } else {
                        RunSvf(notch_2_, x, y, n, cutoff, q);
                    }
                    break;
                case kHighPass:
                    if (four_pole) {
                        RunSvf(high_pass_4_, x, y, n, cutoff, q);
                    } else {
                        RunSvf(high_pass_2_, x, y, n, cutoff, q);
                    }
                    break;
                default:
                    if (four_pole) {
                        RunSvf(low_pass_4_, x, y, n, cutoff, q);
                    } else {
                        RunSvf(low_pass_2_, x, y, n, cutoff, q);
                    }
                    break;
            }
        } else if (family == kLadder) {
            // The ladder and vowel paths get base values and octaves separately, because each
            // applies the modulation by its own law.
            RunLadder(x, y, n, octaves, q_octaves, base_cutoff);
        } else {
            RunVowel(x, y, n, octaves, q_octaves, base_cutoff, base_resonance, family == kVowelPresence);
        }
        // One step per sub-block, empty ones included, which is why kGlideSteps counts sub-blocks
        // and not samples. Stepping after the filter means a sub-block hears the values from
        // before the step.
        for (t_smooth_var* v : smooth_vars_) v->Advance();
        pos += n;
    }
}

// Reads the target last set, not the point a glide has reached. Families without a state-variable
// kernel get the low pass's value.
float MultimodeFilterBase::SvfCutoff(Family family, bool four_pole) const noexcept {
    switch (family) {
        case kBandPass: return four_pole ? band_pass_4_.Cutoff().target : band_pass_2_.Cutoff().target;
        case kNotch: return four_pole ? notch_4_.Cutoff().target : notch_2_.Cutoff().target;
        case kHighPass: return four_pole ? high_pass_4_.Cutoff().target : high_pass_2_.Cutoff().target;
        default: return four_pole ? low_pass_4_.Cutoff().target : low_pass_2_.Cutoff().target;
    }
}

// Falls back to the low pass in the same way as SvfCutoff.
float MultimodeFilterBase::SvfQ(Family family, bool four_pole) const noexcept {
    switch (family) {
        case kBandPass: return four_pole ? band_pass_4_.Q().target : band_pass_2_.Q().target;
        case kNotch: return four_pole ? notch_4_.Q().target : notch_2_.Q().target;
        case kHighPass: return four_pole ? high_pass_4_.Q().target : high_pass_2_.Q().target;
        default: return four_pole ? low_pass_4_.Q().target : low_pass_2_.Q().target;
    }
}

}  // namespace qvn::analog
