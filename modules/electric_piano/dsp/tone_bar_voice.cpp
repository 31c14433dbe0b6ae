/*
 * Renders one voice by driving four parallel two-pole resonators with a struck pulse and an
 * enveloped noise burst, then passing their sum through a pick-up stage. Process cuts each block
 * into event samples, where gate or schedule changes may recompute coefficients, and quiet runs,
 * where coefficients are fixed and a vector loop does the work. Both paths continue the same
 * filter memories, exciter envelopes and noise generator, so a change to the arithmetic in one
 * needs its counterpart in the other. Init must succeed first, because the sample rate it stores
 * is a divisor in the parameter and coefficient code.
 */
#include "modules/electric_piano/dsp/tone_bar_voice.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "modular/chunk.h"
#include "modular/dsp/fast_exp2.h"
#include "modules/electric_piano/dsp/wide_units.h"
#include "modules/modal/dsp/modal_system.h"

namespace qvn::electric_piano {

// Rows must stay in id order from 1 without gaps: SetParameter finds the limits for an id at
// kParameters[id - 1], while params_ is indexed by the id itself.
const VoiceParameterInfo ToneBarVoice::kParameters[kParameterCount] = {
    {1, "fork_release_time_param", 0.3f, -kUnboundedParameter, kUnboundedParameter, false},
    {2, "fork_tone_damping_param", 5.0f, -kUnboundedParameter, kUnboundedParameter, false},
    {3, "fork_tone_amp_param", 1.0f, 0.0f, kUnboundedParameter, false},
    {4, "fork_tine_damping_param", 50.0f, -kUnboundedParameter, kUnboundedParameter, false},
    {5, "fork_tine_amp_mod_param", 0.0f, -kUnboundedParameter, kUnboundedParameter, false},
    {6, "fork_tine_amp_param", 1.0f, 0.0f, kUnboundedParameter, false},
    {7, "fork_tine_balance_param", 0.0f, -1.0f, 1.0f, false},
    {8, "fork_noise_pitch_param", 500.0f, 0.001f, 0.0f, true},
    {9, "fork_noise_damping_param", 1000.0f, -kUnboundedParameter, kUnboundedParameter, false},
    {10, "fork_noise_damp_freq_param", 0.0f, -kUnboundedParameter, kUnboundedParameter, false},
    {11, "fork_noise_amp_param", 1.0f, 0.0f, kUnboundedParameter, false},
    {12, "pick_up_symmetry_param", 1.0f, -kUnboundedParameter, kUnboundedParameter, false},
    {13, "pick_up_distance_param", 1.0f, -kUnboundedParameter, kUnboundedParameter, false},
    {14, "pick_up_amp_in_param", 0.5f, -kUnboundedParameter, kUnboundedParameter, false},
    {15, "pick_up_amp_out_param", 0.5f, -kUnboundedParameter, kUnboundedParameter, false},
    {16, "pick_up_amp_out_kbd_param", 0.0f, -kUnboundedParameter, kUnboundedParameter, false},
    {17, "pick_up_model_param", 0.0f, -kUnboundedParameter, kUnboundedParameter, false},
    {18, "mallet_stiffness_key_param", 0.0f, -kUnboundedParameter, kUnboundedParameter, false},
    {19, "mallet_stiffness_vel_param", 0.0f, -kUnboundedParameter, kUnboundedParameter, false},
    {20, "mallet_force_param", 0.5f, -kUnboundedParameter, kUnboundedParameter, false},
    {21, "mallet_force_key_param", 0.0f, -kUnboundedParameter, kUnboundedParameter, false},
    {22, "mallet_force_vel_param", 0.0f, -kUnboundedParameter, kUnboundedParameter, false},
    {23, "mallet_stiffness_param", 500.0f, 0.001f, 0.0f, true},
    {24, "noise_damper_strength_param", 0.0f, 0.0f, kUnboundedParameter, false},
    {25, "noise_damper_balance_param", 0.0f, -1.0f, 1.0f, false},
    {26, "noise_damper_stiffness_param", 100.0f, 0.001f, 0.0f, true},
    {27, "on_off", 1.0f, 0.0f, 1.0f, false},
};

namespace {

constexpr float kIdle = 1e-22f;  // fed to idle stages instead of 0, against denormals
// Exciter stages below this have died away; an impulse above it wakes the damper.
constexpr float kSilent = 1e-15f;
// Longest quiet run handled in one go. The stack buffers in Process and RunSections have this
// size, so Process caps each run to it.
constexpr size_t kMaxRun = kChunkFrames;
constexpr float kTwoPi = 6.2831855f;
constexpr float kQuarterPi = 0.7853975f;

// Base angular frequency (rad/s) of a single-mode string, projected on its mode.
bool string_omega(float length, double* omega) {
    t_modal_system* s = modal_string_new(1, length, 100.0f, 0.01f, 10.0f, 0.0f);
    if (!s) return false;
    const int n = s->n;
    // Projecting mass and stiffness on the mode shapes X gives X'MX and X'KX. Their first entries
    // are the modal mass and stiffness of mode 0, and the angular frequency is the square root of
    // stiffness over mass.
    double* mx = matrix_multiply(s->M, s->X, n);
    double* xt = matrix_transpose(s->X, n);
    double* m = matrix_multiply(xt, mx, n);
    double* kx = matrix_multiply(s->K, s->X, n);
    double* k = matrix_multiply(xt, kx, n);
    // The mass test keeps the division valid and also rejects a NaN. On failure omega is left as
    // the caller set it.
    const bool ok = m && k && m[0] > 0.0;
    if (ok) *omega = std::sqrt(k[0] / m[0]);
    // std::free accepts null, so this cleanup also covers a product that could not be allocated.
    for (double* p : {mx, xt, m, kx, k}) std::free(p);
    modal_system_free(s);
    return ok;
}

}  // namespace

// Returns false before any member is changed if the rate is zero, negative or NaN, or if a string
// cannot be built. The order afterwards matters: the rate is stored before Reset takes its
// logarithm and before ApplyParameter divides by it.
bool ToneBarVoice::Init(float sample_rate) {
    if (!(sample_rate > 0.0f)) return false;
    double tone = 0.0, tine = 0.0, noise = 0.0;
    if (!string_omega(0.1911169f, &tone) || !string_omega(0.0269266f, &tine) || !string_omega(0.13612479f, &noise))
        return false;
    (void)tine;  // the tine is tuned by its own constant, below; its string only has to exist
    sample_rate_ = sample_rate;
    w_tone_ = static_cast<float>(tone / sample_rate);
    w_tine_ = 12081.971f / sample_rate;
    w_noise_ = static_cast<float>(noise / sample_rate);
    // With all coefficients at zero the sections output zero, even though they are all marked
    // active, until the first Recompute fills them in.
    b0_ = a1_ = a2_ = y1_ = y2_ = Float4{};
    active_ = Mask4{-1, -1, -1, -1};
    pick_up_.Init(sample_rate);
    Reset();
    // Ids are applied in ascending order, so applying kTineAmp reads a balance that has not been
    // loaded yet. The kTineBalance row comes next and computes both gains again from the final
    // pair.
    for (const VoiceParameterInfo& info : kParameters) {
        params_[info.id] = info.Clamp(info.default_value, sample_rate);
        ApplyParameter(info.id);
    }
    // Gives the schedule its starting point, pitch 0 and the current noise pitch, in the same form
    // Recompute uses after each update.
    schedule_.Done(0.0f, params_[kNoisePitch]);
    return true;
}

// Ignores unknown ids and NaN, then stores the clamped value. Dampings, release time and section
// gains are only cached here: the resonators pick them up at the next Recompute, not at once.
void ToneBarVoice::SetParameter(int id, float value) noexcept {
    if (id < 1 || id > kParameterCount || value != value) return;
    params_[id] = kParameters[id - 1].Clamp(value, sample_rate_);
    ApplyParameter(id);
}

float ToneBarVoice::GetParameter(int id) const noexcept {
    return (id < 1 || id > kParameterCount) ? 0.0f : params_[id];
}

void ToneBarVoice::ApplyParameter(int id) noexcept {
    const float value = params_[id];
    switch (id) {
        case kReleaseTime: release_time_ = value; break;
        case kToneDamping: tone_damping_ = value / sample_rate_; break;
        case kTineDamping: tine_damping_ = value / sample_rate_; break;
        case kNoiseDamping: noise_damping_ = value / sample_rate_; break;
        case kTineAmp:
        case kTineBalance: {
            // Equal-power balance: -1 gives an angle of 0 and gains of 1 and 0, 0 gives about
            // 0.707 for both, and +1 gives about 0 and 1. The squares of the two gains sum to the
            // square of the amp.
            const float theta = kQuarterPi * params_[kTineBalance] + kQuarterPi;
            tine_a_gain_ = params_[kTineAmp] * std::cos(theta);
            tine_b_gain_ = params_[kTineAmp] * std::sin(theta);
            break;
        }
        case kPickUpSymmetry: pick_up_.SetSymmetry(value); break;
        case kPickUpDistance: pick_up_.SetDistance(value); break;
        case kPickUpAmpIn: pick_up_.SetInputGain(value); break;
        case kPickUpAmpOut: pick_up_.SetOutputGain(value); break;
        case kPickUpAmpOutKbd: pick_up_.SetOutputGainKeyTracking(value); break;
        case kPickUpModel: pick_up_.SetModel(value); break;
        default: break;  // read where they are used
    }
}

// Clears signal memory, schedule, contact and exciter coefficients, but leaves the parameters and
// the resonator coefficients as they are.
void ToneBarVoice::Reset() noexcept {
    ClearSignalState();
    schedule_.Reset();
    pick_up_.Reset();
    e0_ = e1_ = e2_ = e3_ = 0.0f;
    noise_source_.SetCoefficients(0.0f, 0.0f);
    // The factor is 1 / ln 2, so this is log2 of the sample rate. Mallet subtracts it inside an
    // exponent, which divides by the rate without a separate division.
    log2_rate_ = std::log(sample_rate_) * 1.442695f;
    pulse_.ClearCoefficients();
    contact_.Reset();
}

// Drops everything that carries sound from one sample to the next and keeps the coefficients,
// schedule and contact. Since previous_held_ becomes false, Damper treats a gate that is still
// high as a new press.
void ToneBarVoice::ClearSignalState() noexcept {
    x1_ = x2_ = 0.0f;
    y1_ = y2_ = Float4{};
    previous_held_ = armed_ = false;
    env_a_ = env_b_ = 0.0f;
    damper_active_ = false;
    noise_source_.Clear();
    pulse_.Clear();
    mallet_active_ = false;
    pick_up_.ClearMemory();
}

float ToneBarVoice::Mallet(bool held, float p, float v) noexcept {
    float u = kIdle;
    if (contact_.Step(held, !held, p)) {
        // Angular frequency per sample, scaled by pitch and velocity as powers of two. With
        // stiffness 500, no tracking and 48 kHz it is 2 pi * 500 / 48000, about 0.065.
        const float w = kTwoPi * params_[kMalletStiffness] *
                        fast_exp2(params_[kMalletStiffnessKey] * p + params_[kMalletStiffnessVel] * v - log2_rate_);
        // Must come before the next line, which reads c0() to scale the impulse for the new
        // stiffness.
        pulse_.SetStrike(w);
        u = params_[kMalletForce] * pulse_.c0() *
            fast_exp2(params_[kMalletForceKey] * p + params_[kMalletForceVel] * v);
        mallet_active_ = true;
    }
    // The impulse u enters the pulse filter on the strike sample only; later samples feed it kIdle
    // until its state falls below kSilent and the caller switches it off.
    return mallet_active_ ? pulse_.Step(u) + kIdle : kIdle;
}

// Noise shaped by two cascaded one-pole stages, so each burst swells and then decays. An impulse
// is fed in when the gate changes, and the balance splits the strength between press and release:
// -1 puts it all on the press, +1 all on the release, 0 half on each.
float ToneBarVoice::Damper(bool held, float p, float v) noexcept {
    armed_ = armed_ || held;
    float e = kIdle;
    if (held != previous_held_) {
        const float strength = params_[kDamperStrength];
        const float balance = params_[kDamperBalance];
        if (held) {
            // The coefficients are set on the press alone, even under sustain when no press
            // impulse follows, because the release burst reuses them. Stiffness 100 at pitch 0 and
            // 48 kHz gives w of about 0.0131 and a feedback factor d of about 0.987.
            const float w = kTwoPi * params_[kDamperStiffness] * fast_exp2(p) / sample_rate_;
            const float d = 1.0f / (w + 1.0f);
            const float d19 = 1.0f / (19.0f * w + 1.0f);
            e0_ = std::sqrt(w) * d;
            e1_ = -d;
            e2_ = 19.0f * w * d19;
            e3_ = -d19;
            noise_source_.SetCoefficients(e2_, e3_);
            if (!sustain_) e = e0_ * (0.5f - 0.5f * balance) * strength;
        } else if (armed_ && !sustain_) {
            // Velocity scales the release burst but not the press burst. Under sustain this branch
            // is skipped and the release makes no burst.
            e = e0_ * (0.5f + 0.5f * balance) * v * strength;
            armed_ = false;
        }
    }
    previous_held_ = held;
    if (!damper_active_ && std::fabs(e) > kSilent) damper_active_ = true;
    if (!damper_active_) {
        noise_source_.Skip(1);  // the generator is drawn every sample, silent damper or not
        return 0.0f;
    }
    // Samples skipped while the damper was silent are settled here, before the first Step, so the
    // noise sequence depends on elapsed samples and not on when the damper was active.
    noise_source_.CatchUp();
    const float noise = noise_source_.Step();
    env_a_ = e - e1_ * env_a_;
    env_b_ = e0_ * env_a_ - e1_ * env_b_;
    return noise * env_b_;
}

// Sets one band-pass resonator from a damping alpha and an angle in radians per sample. A section
// that is switched off keeps its memory as well, and resumes from it when a later call switches it
// on.
void ToneBarVoice::SetSection(int i, float alpha, float angle, float limit, float gain) noexcept {
    if (!(angle <= limit)) {  // above the limit, or not a number: switched off, coefficients kept
        active_[i] = 0;
        return;
    }
    const float sn = std::sin(angle);
    const float cs = std::cos(angle);
    // sin(x) / x, with its limit of 1 at x = 0 to avoid dividing zero by zero.
    const float q = angle > 0.0f ? sn / angle : 1.0f;
    const float ap = alpha * q;
    const float inv = 1.0f / (1.0f + ap);
    b0_[i] = gain * 7342.65f * q / sample_rate_ * inv;
    a1_[i] = -2.0f * cs * inv;
    // Square of the pole radius. An alpha of 0 gives exactly 1, a section that rings without
    // decay; a negative alpha would exceed 1 and grow, which is why Recompute clamps it.
    a2_[i] = (1.0f - ap) * inv;
    // All bits set, because the value is used as a bit mask and not as a flag.
    active_[i] = -1;
}

// Derives all four sections for a held, released or cut note. The first three follow pitch,
// doubling in frequency per octave, while their held and release dampings grow by the square root
// of two.
void ToneBarVoice::Recompute(Mode mode, float p) noexcept {
    const float e = fast_exp2(mode == Mode::kCut ? schedule_.last_pitch() : p);
    const float r = std::sqrt(e);
    const float tine_gain = fast_exp2(params_[kTineAmpMod] * p);
    // A cut ignores pitch and release time. The amplitude falls roughly as exp(-586.7 t) for low
    // angles, a time constant of about 1.7 ms.
    const float cut_alpha = 586.7036f / sample_rate_;
    // A release time of zero makes the release alphas infinite; the angle is then infinite too,
    // and SetSection switches those sections off at once.
    const float ft = sample_rate_ * release_time_;

    struct Plan {
        float w, held_alpha, release_alpha, limit, gain;
    };
    // The factor 0.6931472 is ln 2, so a held damping reads roughly as halvings per second: 5 at
    // pitch 0 halves the first section about every 0.2 s. The limits are 0.9 pi and 0.95 pi. At 48
    // kHz the third section starts at about 0.709 radians per sample, so on a held note it drops
    // out above a pitch of about 2.07.
    const Plan plans[3] = {
        {w_tone_ * e, r * 0.6931472f * tone_damping_, r * 52.80333f / ft, 2.8274333f, params_[kToneAmp]},
        {w_tine_ * e, r * 0.6931472f * tine_damping_, r * 107.65269f / ft, 2.984513f, tine_a_gain_ * tine_gain},
        {2.8169f * w_tine_ * e, r * 0.48520303f * tine_damping_, r * 150.71376f / ft, 2.984513f,
         tine_b_gain_ * tine_gain},
    };
    for (int i = 0; i < 3; ++i) {
        const Plan& pl = plans[i];
        float alpha = mode == Mode::kNoteOn ? pl.held_alpha : (mode == Mode::kRelease ? pl.release_alpha : cut_alpha);
        // Negative dampings or release times would grow without bound: held at 0.
        if (!(alpha >= 0.0f)) alpha = 0.0f;
        // Held notes sound at the plain frequency; a decaying section's angle
        // includes its damping.
        const float angle = mode == Mode::kNoteOn ? pl.w : std::sqrt(alpha * alpha + pl.w * pl.w);
        SetSection(i, alpha, angle, pl.limit, pl.gain);
    }
    // The noise resonance keeps its frequency and damping in every mode; a
    // voice cut recomputes it like the other modes.
    float noise_alpha = 0.6931472f * noise_damping_;
    if (!(noise_alpha >= 0.0f)) noise_alpha = 0.0f;
    // The angle does not depend on the note, but the gain does: with the damp frequency parameter
    // at 0 it is divided by e, halving for each octave up.
    SetSection(3, noise_alpha, w_noise_ * params_[kNoisePitch] * 0.003822256f, 2.8274333f,
               params_[kNoiseAmp] * std::pow(e, params_[kNoiseDampFreq] - 1.0f));
    schedule_.Done(p, params_[kNoisePitch]);
}

float ToneBarVoice::Sections(float u) noexcept {
    // The input u is the difference between the current excitation and the one two samples back,
    // so a constant excitation adds nothing.
    const Float4 y = (b0_ * u - a1_ * y1_) - a2_ * y2_;
    // y2_ has to take the old y1_ before the next line overwrites it. The masks advance active
    // sections and freeze the others.
    y2_ = (Float4)(((Mask4)y1_ & active_) | ((Mask4)y2_ & ~active_));
    y1_ = (Float4)(((Mask4)y & active_) | ((Mask4)y1_ & ~active_));
    const Float4 heard = (Float4)((Mask4)y & active_);
    return ((heard[0] + heard[1]) + heard[2]) + heard[3];  // in section order
}

// The whole per-sample algorithm, for samples on which something happens.
float ToneBarVoice::ProcessEventSample(float g, float p, float velocity) noexcept {
    const float v = 0.5f * velocity + 0.5f;
    // The gate counts as held strictly above 0.1.
    const bool held = g > 0.1f;
    const float m = Mallet(held, p, v);
    const float d = Damper(held, p, v);
    // Runs before Sections, so a strike is already filtered with the coefficients of its own note
    // on this very sample.
    switch (schedule_.Step(held, p, v, sustain_, params_[kNoisePitch])) {
        case RecomputeSchedule::Action::kNoteOn: Recompute(Mode::kNoteOn, p); break;
        case RecomputeSchedule::Action::kRelease: Recompute(Mode::kRelease, p); break;
        case RecomputeSchedule::Action::kCut: Recompute(Mode::kCut, p); break;
        case RecomputeSchedule::Action::kNone: break;
    }
    const float x = m + d;
    const float u = x - x2_;
    x2_ = x1_;
    x1_ = x;
    const float out = pick_up_.Process(Sections(u), p, held);
    if (mallet_active_ && pulse_.Below(kSilent)) {
        pulse_.Clear();
        mallet_active_ = false;
    }
    // Both stages must have died away: env_b_ is fed from env_a_ and can still be audible after
    // the first has faded.
    if (damper_active_ && std::fabs(env_a_) < kSilent && std::fabs(env_b_) < kSilent) {
        env_a_ = env_b_ = 0.0f;
        damper_active_ = false;
    }
    return out;
}

// How many samples from the start of these signals pass without an event.
size_t ToneBarVoice::QuietRun(const float* gate, const float* pitch, size_t n) const noexcept {
    return QuietSamples(contact_, schedule_, pick_up_, gate, pitch, n, previous_held_, params_[kNoisePitch]);
}

// The excitation (mallet plus damper) over a run.
void ToneBarVoice::RunExciters(float* x, size_t n) noexcept {
    if (damper_active_) {
        noise_source_.CatchUp();
        for (size_t k = 0; k < n; ++k) {
            const float noise = noise_source_.Step();
            env_a_ = kIdle - e1_ * env_a_;
            env_b_ = e0_ * env_a_ - e1_ * env_b_;
            x[k] = noise * env_b_;
        }
        if (std::fabs(env_a_) < kSilent && std::fabs(env_b_) < kSilent) {
            env_a_ = env_b_ = 0.0f;
            damper_active_ = false;
        }
    } else {
        // Accounts for the whole run, as Damper does one sample at a time.
        noise_source_.Skip(static_cast<uint32_t>(n));
        std::fill(x, x + n, 0.0f);
    }
    if (mallet_active_) {
        for (size_t k = 0; k < n; ++k) x[k] += pulse_.Step(kIdle) + kIdle;
        if (pulse_.Below(kSilent)) {
            pulse_.Clear();
            mallet_active_ = false;
        }
    } else {
        for (size_t k = 0; k < n; ++k) x[k] += kIdle;
    }
}

// A run: the sections side by side, then the pick-up over the run, no branches.
// Each section's recursion waits only on its last output (the older output's
// term is formed first); sections not in use keep their state, which costs
// two mask operations per sample only while some section is off.
namespace {

// Internal, always inlined helpers: no call passes their wide vectors, so the
// compiler's note about their calling convention does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

struct ToneBarRun {
    qvn::dsp::Float4 y1, y2, b0, a1, a2;
    int32_t __attribute__((vector_size(16))) on;
    float x1, x2;
    PickUp::Run* pick_up;
};

// Without an excitation buffer (x null) the input is the idle value throughout.
template <int kModel, bool kAllOn, bool kIdleInput>
inline __attribute__((always_inline)) void RunSections(ToneBarRun& r, const float* x, float* out,
                                                       size_t n) noexcept {
    using Float4 = qvn::dsp::Float4;
    typedef int32_t Mask4 __attribute__((vector_size(16)));
    // State is held in locals for the loop and stored back once at the end, so the loop need not
    // write through the reference on each sample.
    Float4 y1 = r.y1, y2 = r.y2;
    const Float4 b0 = r.b0, a1 = r.a1, a2 = r.a2;
    const Mask4 on = r.on;
    float x1 = r.x1, x2 = r.x2;
    PickUp::Run pick_up = *r.pick_up;  // always the plain stage (see pick_up_)
    float zs[kMaxRun];
    for (size_t k = 0; k < n; ++k) {
        const float xk = kIdleInput ? kIdle : x[k];
        const float u = xk - x2;
        x2 = x1;
        x1 = xk;
        // Same recursion as Sections, but with the two feedback terms subtracted in the other
        // order, so results can differ in the last bits.
        const Float4 y = (b0 * u - a2 * y2) - a1 * y1;
        Float4 heard;
        if (kAllOn) {
            y2 = y1;
            y1 = y;
            heard = y;
        } else {
            y2 = (Float4)(((Mask4)y1 & on) | ((Mask4)y2 & ~on));
            y1 = (Float4)(((Mask4)y & on) | ((Mask4)y1 & ~on));
            heard = (Float4)((Mask4)y & on);
        }
        const float sum = ((heard[0] + heard[1]) + heard[2]) + heard[3];
        out[k] = sum;
        // Model 0 needs its integrator value for each sample, so it is collected here for Finish.
        // For model 1 the array stays unwritten.
        if (kModel == 0) zs[k] = pick_up.Integrate(sum);
    }
    pick_up.Finish<kModel>(out, zs, n);
    r.y1 = y1;
    r.y2 = y2;
    r.x1 = x1;
    r.x2 = x2;
    *r.pick_up = pick_up;
}

template <int kModel, bool kAllOn, bool kIdleInput>
void RunSectionsBaseline(ToneBarRun& r, const float* x, float* out, size_t n) noexcept {
    RunSections<kModel, kAllOn, kIdleInput>(r, x, out, n);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same inlined body compiled for AVX2 and FMA. It may run only after UseWideUnits has said so,
// since a processor without these instructions would fault. Fused multiply-adds round once, so its
// output need not match the baseline bit for bit.
template <int kModel, bool kAllOn, bool kIdleInput>
__attribute__((target("avx2,fma"))) void RunSectionsWide(ToneBarRun& r, const float* x, float* out,
                                                         size_t n) noexcept {
    RunSections<kModel, kAllOn, kIdleInput>(r, x, out, n);
}
#endif

template <int kModel, bool kAllOn, bool kIdleInput>
void RunSectionsOn(ToneBarRun& r, const float* x, float* out, size_t n) noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
    if (UseWideUnits()) {
        RunSectionsWide<kModel, kAllOn, kIdleInput>(r, x, out, n);
        return;
    }
#endif
    RunSectionsBaseline<kModel, kAllOn, kIdleInput>(r, x, out, n);
}

// Turns the null check into a template argument, so the loop carries no test for it. Model, all-on
// and idle input together give eight variants of the loop.
template <int kModel, bool kAllOn>
void RunSectionsFrom(ToneBarRun& r, const float* x, float* out, size_t n) noexcept {
    if (x)
        RunSectionsOn<kModel, kAllOn, false>(r, x, out, n);
    else
        RunSectionsOn<kModel, kAllOn, true>(r, x, out, n);
}

}  // namespace

// Runs the vector loop on copies of the state, then stores the state back. The caller guarantees
// that no coefficient changes within the run and that n is at most kMaxRun.
template <int kModel>
void ToneBarVoice::ProcessRun(const float* x, float* out, size_t n) noexcept {
    PickUp::Run pick_up = pick_up_.BeginRun();
    ToneBarRun r{y1_, y2_, b0_, a1_, a2_, active_, x1_, x2_, &pick_up};
    // Each mask is 0 or -1, so the bitwise AND is nonzero only when all four sections are on.
    const bool all_on = active_[0] & active_[1] & active_[2] & active_[3];
    if (all_on)
        RunSectionsFrom<kModel, true>(r, x, out, n);
    else
        RunSectionsFrom<kModel, false>(r, x, out, n);
    // Sections left ringing by an idle excitation (which does not change, so
    // their input is 0) would decay into denormal numbers: below this they stop.
    constexpr float kFlush = 1e-30f;
    const Float4 zero = {};
    // Clearing the sign bit gives the absolute value of each lane.
    const Float4 ay1 = (Float4)((Mask4)r.y1 & 0x7fffffff), ay2 = (Float4)((Mask4)r.y2 & 0x7fffffff);
    // A section stays live if either output is large enough, because a ringing section passes
    // close to zero in one of them while the other still carries its energy.
    const Mask4 live = (ay1 >= kFlush) | (ay2 >= kFlush);
    // Adding zero turns a negative zero into a positive one.
    y1_ = (Float4)((Mask4)r.y1 & live) + zero;
    y2_ = (Float4)((Mask4)r.y2 & live) + zero;
    x1_ = r.x1;
    x2_ = r.x2;
    if (std::fabs(pick_up.z) < kFlush && std::fabs(pick_up.u_prev) < kFlush && std::fabs(pick_up.v_prev) < kFlush)
        pick_up.z = pick_up.u_prev = pick_up.v_prev = 0.0f;
    pick_up_.EndRun(pick_up);
}

void ToneBarVoice::Process(const float* gate, const float* pitch, const float* velocity, float* out,
                                 size_t n) noexcept {
    // While off, the output is silence and the state stays frozen; gate changes in that time are
    // not seen.
    if (!IsOn()) {
        std::fill(out, out + n, 0.0f);
        return;
    }
    size_t i = 0;
    while (i < n) {
        // A run of 0 means something happens on the first sample, which then takes the event path.
        // Velocity is read on that path only.
        const size_t run = std::min(QuietRun(gate + i, pitch + i, n - i), kMaxRun);
        if (run == 0) {
            out[i] = ProcessEventSample(gate[i], pitch[i], velocity[i]);
            ++i;
            continue;
        }
        // Step is not called for samples inside a run, so both counters are moved on by its length
        // to keep their timing.
        contact_.Advance(static_cast<int>(run));
        schedule_.Advance(static_cast<int>(run));
        if (!previous_held_) pick_up_.RequestLatch();
        float buffer[kMaxRun];
        const float* x = nullptr;  // idle excitation
        if (damper_active_ || mallet_active_) {
            RunExciters(buffer, run);
            x = buffer;
        } else {
            // RunExciters would have drawn this noise; without it the generator still has to move
            // on by the run length.
            noise_source_.Skip(static_cast<uint32_t>(run));
        }
        if (pick_up_.active_model() == 0)
            ProcessRun<0>(x, out + i, run);
        else
            ProcessRun<1>(x, out + i, run);
        i += run;
    }
    // One infinite or NaN sample silences the whole block. Such a value would otherwise circulate
    // in the recursive filters through later blocks, so their memories are cleared too.
    if (!qvn::dsp::AllFinite(out, n)) {
        ++silenced_blocks_;
        std::fill(out, out + n, 0.0f);
        ClearSignalState();
    }
}

}  // namespace qvn::electric_piano
