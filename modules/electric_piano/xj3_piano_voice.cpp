/*
 * Synthesizes one electric-piano note by physical modelling, as a tine or a reed. For each sample
 * Process turns gate, pitch and velocity into mallet and damper forces, feeds them to four
 * oscillators coupled through a fifth noise resonator, and sends the mixed velocities through the
 * pick-up. Parameters are stored by control, and some are cached by ApplyControl. BlockConstants
 * refreshes the block's factors, Recompute retunes the bank when the schedule asks, and
 * UpdateStepCoefficients turns tuning and gliding qualities into the numbers of the step. Init
 * must run first, because it fills the values and leaves usable coefficients.
 */
#include "modules/electric_piano/xj3_piano_voice.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "modular/dsp/fast_exp2.h"

namespace xj3 {

using xj::kUnbounded;

namespace {

constexpr float kIdle = 1e-22f;  // fed to idle stages instead of 0, against denormals
// Fills the upper-bound column of the rows whose half flag is true; Clamp is handed the sample
// rate as well.
constexpr float kHalfRate = 0.0f;
// Longest contact delay: without a bound the lowest keys would start 24 ms
// after the key, late enough for a player to feel.
constexpr float kMaxContactSeconds = 0.004f;

}  // namespace

#define XJ3_PARAM(id, name, def, lo, hi, half, control) \
    { {id, name, def, lo, hi, half}, Control::control }

// A row's place must be its id minus 1, since SetParameter and GetParameter index the table by id
// without searching.
const ParameterEntry PianoVoice::kTineParameters[kTineParameterCount] = {
    XJ3_PARAM(1, "fork_release_time_param", 0.3f, -kUnbounded, kUnbounded, false, kReleaseTime),
    XJ3_PARAM(2, "fork_tone_damping_param", 5.0f, -kUnbounded, kUnbounded, false, kFundamentalDamping),
    XJ3_PARAM(3, "fork_tone_amp_param", 1.0f, 0.0f, kUnbounded, false, kFundamentalAmp),
    XJ3_PARAM(4, "fork_tine_damping_param", 50.0f, -kUnbounded, kUnbounded, false, kOvertoneDamping),
    XJ3_PARAM(5, "fork_tine_amp_mod_param", 0.0f, -kUnbounded, kUnbounded, false, kOvertoneAmpMod),
    XJ3_PARAM(6, "fork_tine_amp_param", 1.0f, 0.0f, kUnbounded, false, kOvertoneAmp),
    XJ3_PARAM(7, "fork_tine_balance_param", 0.0f, -1.0f, 1.0f, false, kTineBalance),
    XJ3_PARAM(8, "fork_noise_pitch_param", 500.0f, 0.001f, kHalfRate, true, kNoisePitch),
    XJ3_PARAM(9, "fork_noise_damping_param", 1000.0f, -kUnbounded, kUnbounded, false, kNoiseDamping),
    XJ3_PARAM(10, "fork_noise_damp_freq_param", 0.0f, -kUnbounded, kUnbounded, false, kNoiseDampFreq),
    XJ3_PARAM(11, "fork_noise_amp_param", 1.0f, 0.0f, kUnbounded, false, kNoiseAmp),
    XJ3_PARAM(12, "fork_tine_ext_param", 0.0f, 0.0f, 1.0f, false, kTineExt),
    XJ3_PARAM(13, "fork_tone_ext_param", 0.0f, 0.0f, 1.0f, false, kToneExt),
    XJ3_PARAM(14, "pick_up_symmetry_param", 1.0f, -kUnbounded, kUnbounded, false, kPickUpSymmetry),
    XJ3_PARAM(15, "pick_up_distance_param", 1.0f, -kUnbounded, kUnbounded, false, kPickUpDistance),
    XJ3_PARAM(16, "pick_up_amp_in_param", 0.5f, -kUnbounded, kUnbounded, false, kPickUpAmpIn),
    XJ3_PARAM(17, "pick_up_amp_out_param", 0.5f, -kUnbounded, kUnbounded, false, kPickUpAmpOut),
    XJ3_PARAM(18, "pick_up_amp_out_kbd_param", 0.0f, -kUnbounded, kUnbounded, false, kPickUpAmpOutKbd),
    XJ3_PARAM(19, "mallet_stiffness_key_param", 0.0f, -kUnbounded, kUnbounded, false, kMalletStiffnessKey),
    XJ3_PARAM(20, "mallet_stiffness_vel_param", 0.0f, -kUnbounded, kUnbounded, false, kMalletStiffnessVel),
    XJ3_PARAM(21, "mallet_force_param", 0.5f, -kUnbounded, kUnbounded, false, kMalletForce),
    XJ3_PARAM(22, "mallet_force_key_param", 0.0f, -kUnbounded, kUnbounded, false, kMalletForceKey),
    XJ3_PARAM(23, "mallet_force_vel_param", 0.0f, -kUnbounded, kUnbounded, false, kMalletForceVel),
    XJ3_PARAM(24, "mallet_stiffness_param", 500.0f, 0.001f, kHalfRate, true, kMalletStiffness),
    XJ3_PARAM(25, "noise_damper_strength_param", 0.0f, 0.0f, kUnbounded, false, kDamperStrength),
    XJ3_PARAM(26, "noise_damper_balance_param", 0.0f, -1.0f, 1.0f, false, kDamperBalance),
    XJ3_PARAM(27, "noise_damper_stiffness_param", 100.0f, 0.001f, kHalfRate, true, kDamperStiffness),
    XJ3_PARAM(28, "on_off", 1.0f, 0.0f, 1.0f, false, kOnOff),
    XJ3_PARAM(29, "bonus_1_param", 1.0f, 0.0f, 1.0f, false, kBonus1),
    XJ3_PARAM(30, "bonus_2_param", 0.25f, 0.0f, 1.0f, false, kBonus2),
    XJ3_PARAM(31, "bonus_3_param", 0.55f, 0.0f, 1.0f, false, kBonus3),
    XJ3_PARAM(32, "bonus_4_param", 0.5f, 0.0f, 1.0f, false, kBonus4),
};

// There is no balance row here, so from the noise pitch on each id is one lower than the tine's:
// on_off is 27 here and 28 there. Code that serves both instruments should address a parameter by
// its control.
const ParameterEntry PianoVoice::kReedParameters[kReedParameterCount] = {
    XJ3_PARAM(1, "reed_release_time_param", 0.3f, -kUnbounded, kUnbounded, false, kReleaseTime),
    XJ3_PARAM(2, "reed_fundamental_damping_param", 5.0f, -kUnbounded, kUnbounded, false, kFundamentalDamping),
    XJ3_PARAM(3, "reed_fundamental_amp_param", 1.0f, 0.0f, kUnbounded, false, kFundamentalAmp),
    XJ3_PARAM(4, "reed_overtones_damping_param", 50.0f, -kUnbounded, kUnbounded, false, kOvertoneDamping),
    XJ3_PARAM(5, "reed_overtones_amp_mod_param", 0.0f, -kUnbounded, kUnbounded, false, kOvertoneAmpMod),
    XJ3_PARAM(6, "reed_overtones_amp_param", 1.0f, 0.0f, kUnbounded, false, kOvertoneAmp),
    XJ3_PARAM(7, "fork_noise_pitch_param", 500.0f, 0.001f, kHalfRate, true, kNoisePitch),
    XJ3_PARAM(8, "fork_noise_damping_param", 1000.0f, -kUnbounded, kUnbounded, false, kNoiseDamping),
    XJ3_PARAM(9, "fork_noise_damp_freq_param", 0.0f, -kUnbounded, kUnbounded, false, kNoiseDampFreq),
    XJ3_PARAM(10, "fork_noise_amp_param", 1.0f, 0.0f, kUnbounded, false, kNoiseAmp),
    XJ3_PARAM(11, "fork_tine_ext_param", 0.0f, 0.0f, 1.0f, false, kTineExt),
    XJ3_PARAM(12, "fork_tone_ext_param", 0.0f, 0.0f, 1.0f, false, kToneExt),
    XJ3_PARAM(13, "pick_up_symmetry_param", 1.0f, -kUnbounded, kUnbounded, false, kPickUpSymmetry),
    XJ3_PARAM(14, "pick_up_distance_param", 1.0f, -kUnbounded, kUnbounded, false, kPickUpDistance),
    XJ3_PARAM(15, "pick_up_amp_in_param", 0.5f, -kUnbounded, kUnbounded, false, kPickUpAmpIn),
    XJ3_PARAM(16, "pick_up_amp_out_param", 0.5f, -kUnbounded, kUnbounded, false, kPickUpAmpOut),
    XJ3_PARAM(17, "pick_up_amp_out_kbd_param", 0.0f, -kUnbounded, kUnbounded, false, kPickUpAmpOutKbd),
    XJ3_PARAM(18, "mallet_stiffness_key_param", 0.0f, -kUnbounded, kUnbounded, false, kMalletStiffnessKey),
    XJ3_PARAM(19, "mallet_stiffness_vel_param", 0.0f, -kUnbounded, kUnbounded, false, kMalletStiffnessVel),
    XJ3_PARAM(20, "mallet_force_param", 0.5f, -kUnbounded, kUnbounded, false, kMalletForce),
    XJ3_PARAM(21, "mallet_force_key_param", 0.0f, -kUnbounded, kUnbounded, false, kMalletForceKey),
    XJ3_PARAM(22, "mallet_force_vel_param", 0.0f, -kUnbounded, kUnbounded, false, kMalletForceVel),
    XJ3_PARAM(23, "mallet_stiffness_param", 500.0f, 0.001f, kHalfRate, true, kMalletStiffness),
    XJ3_PARAM(24, "noise_damper_strength_param", 0.0f, 0.0f, kUnbounded, false, kDamperStrength),
    XJ3_PARAM(25, "noise_damper_balance_param", 0.0f, -1.0f, 1.0f, false, kDamperBalance),
    XJ3_PARAM(26, "noise_damper_stiffness_param", 100.0f, 0.001f, kHalfRate, true, kDamperStiffness),
    XJ3_PARAM(27, "on_off", 1.0f, 0.0f, 1.0f, false, kOnOff),
    XJ3_PARAM(28, "bonus_1_param", 1.0f, 0.0f, 1.0f, false, kBonus1),
    XJ3_PARAM(29, "bonus_2_param", 0.25f, 0.0f, 1.0f, false, kBonus2),
    XJ3_PARAM(30, "bonus_3_param", 0.55f, 0.0f, 1.0f, false, kBonus3),
    XJ3_PARAM(31, "bonus_4_param", 0.5f, 0.0f, 1.0f, false, kBonus4),
};

#undef XJ3_PARAM

const ParameterEntry* PianoVoice::parameters() const noexcept {
    return instrument_ == Instrument::kTine ? kTineParameters : kReedParameters;
}

int PianoVoice::parameter_count() const noexcept {
    return instrument_ == Instrument::kTine ? kTineParameterCount : kReedParameterCount;
}

// The sample rate comes first because the controls, filters and glides below divide by it; a rate
// of zero, below zero or NaN becomes 44100.
void PianoVoice::Init(float sample_rate) noexcept {
    sample_rate_ = sample_rate > 0.0f ? sample_rate : 44100.0f;
    const float w10 = 62.831856f / sample_rate_;
    // One-pole follower for env_, whose memory decays by 1 / (1 + w10) a sample. At 44100 w10 is
    // about 0.00142 and the factor about 0.9986. env_c2_ is negative because Process subtracts its
    // term.
    env_c1_ = std::sqrt(w10) / (1.0f + w10);
    env_c2_ = -1.0f / (1.0f + w10);
    glide_coef_ = 1256.6371f / sample_rate_;
    glide_length_ = static_cast<int>(0.01f * sample_rate_);
    pick_up_.Init(sample_rate_, instrument_ == Instrument::kTine ? 35000.0f : xj::PickUp::kDefaultInputScale);
    pick_up_.FixModel(instrument_ == Instrument::kTine ? 0 : 1);
    contact_.SetSampleRate(sample_rate_, kMaxContactSeconds);
    std::fill(std::begin(values_), std::end(values_), 0.0f);
    const ParameterEntry* table = parameters();
    for (int i = 0; i < parameter_count(); ++i) {
        // Each default is clamped like a value set later. Controls that share a result may be
        // applied while the other is still 0: the overtone weights are final only once the balance
        // row after the amplitude row has been applied.
        values_[static_cast<int>(table[i].control)] = table[i].info.Clamp(table[i].info.default_value, sample_rate_);
        ApplyControl(table[i].control);
    }
    Reset();
    // Placeholder tuning until the first note: the bank at rest at pitch 0.
    BlockConstants();
    // Needs BlockConstants first, for the masses and the frequency factor. This mode leaves the
    // gains latched at note-on as they are.
    Recompute(Mode::kRelease, 0.0f);
    for (Oscillator* o : {&modes_[0], &modes_[1], &modes_[2], &modes_[3], &noise_}) {
        // Ends the glides Recompute may have started, so that the first step divides by a real
        // quality and not by one still on its way.
        o->quality.current = o->quality.target;
        o->quality.remaining = 0;
    }
}

// An unknown id or a NaN is dropped and the old value stays; other values are clamped before they
// are stored, so GetParameter returns the clamped one.
void PianoVoice::SetParameter(int id, float value) noexcept {
    if (id < 1 || id > parameter_count() || value != value) return;
    const ParameterEntry& e = parameters()[id - 1];
    values_[static_cast<int>(e.control)] = e.info.Clamp(value, sample_rate_);
    ApplyControl(e.control);
}

float PianoVoice::GetParameter(int id) const noexcept {
    if (id < 1 || id > parameter_count()) return 0.0f;
    return Get(parameters()[id - 1].control);
}

// Finds the row by control and goes through SetParameter for the clamp. A control the instrument
// lacks, such as the balance on a reed, is ignored.
void PianoVoice::Set(Control control, float value) noexcept {
    const ParameterEntry* table = parameters();
    for (int i = 0; i < parameter_count(); ++i)
        if (table[i].control == control) {
            SetParameter(table[i].info.id, value);
            return;
        }
}

// Caches what later code reads in derived form. The release time and the dampings are only picked
// up by the next Recompute, so changing them does not alter the decay of a held note at once,
// while the overtone weights act from the next sample.
void PianoVoice::ApplyControl(Control control) noexcept {
    const float value = Get(control);
    switch (control) {
        case Control::kReleaseTime: release_time_ = value; break;
        case Control::kFundamentalDamping: fundamental_damping_ = value / sample_rate_; break;
        case Control::kOvertoneDamping: overtone_damping_ = value / sample_rate_; break;
        case Control::kNoiseDamping: noise_damping_ = value / sample_rate_; break;
        case Control::kOvertoneAmp:
        case Control::kTineBalance:
            if (instrument_ == Instrument::kReed) {
                weight2_ = weight3_ = Get(Control::kOvertoneAmp) * 0.5f;
            } else {
                // Equal-power split: the angle runs from 0 to a quarter turn. Balance -1 puts
                // everything into weight2_, +1 into weight3_, and 0 gives both 0.707 of the
                // amplitude, so the sum of the squares stays the same.
                const float theta = 0.7853975f * (Get(Control::kTineBalance) + 1.0f);
                weight2_ = Get(Control::kOvertoneAmp) * std::cos(theta);
                weight3_ = Get(Control::kOvertoneAmp) * std::sin(theta);
            }
            break;
        case Control::kPickUpSymmetry: pick_up_.SetSymmetry(value); break;
        case Control::kPickUpDistance: pick_up_.SetDistance(value); break;
        case Control::kPickUpAmpIn: pick_up_.SetInputGain(value); break;
        case Control::kPickUpAmpOut: pick_up_.SetOutputGain(value); break;
        case Control::kPickUpAmpOutKbd: pick_up_.SetOutputGainKeyTracking(value); break;
        default: break;  // read where they are used
    }
}

// Parameter values, the sustain flag and the random sequence survive a reset.
void PianoVoice::Reset() noexcept {
    ClearSignalState();
    schedule_.Reset();
    pick_up_.Reset();
    contact_.Reset();
    // Mallet subtracts this inside an exponent, which divides the stiffness by the rate without a
    // separate division.
    log2_rate_ = std::log2(sample_rate_);
}

// Zeroes what circulates in the filters and oscillators but keeps tuning, schedule and contact.
// With previous_on_ false, a key still held counts as a fresh press for Damper on the next sample.
void PianoVoice::ClearSignalState() noexcept {
    for (Oscillator& o : modes_) o.x = o.u = 0.0f;
    noise_.x = noise_.u = 0.0f;
    m1_ = m2_ = m3_ = m4_ = 0.0f;
    d1_ = d2_ = d3_ = d4_ = 0.0f;
    nz1_ = nz2_ = 0.0f;
    previous_on_ = armed_ = false;
    env_ = 0.0f;
    pick_up_.ClearMemory();
}

// Runs once a block to keep these exponentials out of the sample loop. b1_, b3_, b4_, mu2_ and
// mu3_ reach the oscillators only at the next Recompute, whereas b4_noise_ is read on each sample.
void PianoVoice::BlockConstants() noexcept {
    const float balance = Get(Control::kDamperBalance);
    // The balance trades press noise for release noise: -1 gives 0.025 and 0, +1 gives 0 and
    // 0.0015625.
    press_noise_ = 0.0125f * (1.0f - balance);
    release_noise_ = 0.00078125f * (1.0f + balance);
    const float bonus1 = Get(Control::kBonus1);
    // A bonus of 1 gives a factor of 1 for both instruments; 0 gives 0.25 for the tine and 0.0625
    // for the reed.
    b1_ = instrument_ == Instrument::kTine ? std::exp2(2.0f * bonus1 - 2.0f) : std::exp2(4.0f * bonus1 - 4.0f);
    const float b2 = std::exp2(3.0f * Get(Control::kBonus2));
    b3_ = std::exp2(4.0f * Get(Control::kBonus3) - 2.0f);
    b4_ = 0.078125f * std::exp2(8.0f * Get(Control::kBonus4));
    // The reciprocal of b4_, as 0.078125 * 12.8 is 1: at the default 0.5 b4_ is 1.25 and this is
    // 0.8. One sets the noise resonator's coupling, the other its level in the output.
    b4_noise_ = 12.8f * std::exp2(-8.0f * Get(Control::kBonus4));
    mu2_ = static_cast<float>(0.1 * b2 / b1_);
    mu3_ = 0.035500016f * b2 / b1_;
}

// Returns the hammer's force: an impulse when contact_ reports the strike, rounded by four
// low-pass stages. The stages run on every sample, since the pulse lasts longer than the strike.
// Their coefficients are set only at a strike, so a stiffness change waits for the next one.
float PianoVoice::Mallet(bool on, float p, float v) noexcept {
    float w = kIdle;
    if (contact_.Step(on, !on, p)) {
        const float k = 6.2831855f * Get(Control::kMalletStiffness) *
                        fast_exp2(Get(Control::kMalletStiffnessVel) * v + Get(Control::kMalletStiffnessKey) * p -
                                  log2_rate_);
        const float c4 = 25132.72f / sample_rate_;
        // Two stages with this numerator have a gain of 1 / k at zero frequency, which offsets the
        // way a higher cutoff raises an impulse's peak. The stiffness floor of 0.001 keeps k above
        // 0, so the root is real and the stages are stable.
        ma_ = std::sqrt(k) / (k + 2.0f);
        mb_ = (k - 2.0f) / (k + 2.0f);
        mc_ = c4 / (c4 + 2.0f);
        md_ = (c4 - 2.0f) / (c4 + 2.0f);
        // The velocity curve's argument is kept positive for velocities below -1.
        const float curve = std::max(1.9692308f * v + 0.015384615f, 0.015384615f);
        // At a velocity input of 0, v is 0.5 and the curve is 1, whose logarithm is 0, so the
        // velocity parameter has no effect there. It scales the force up above that point and down
        // below it when positive.
        w = 7.1f * Get(Control::kMalletForce) * std::exp2(Get(Control::kMalletForceKey) * p) *
            std::exp2(Get(Control::kMalletForceVel) * std::log2(curve));
    }
    const float u1 = w - mb_ * m1_;
    const float u2 = ma_ * (m1_ + u1) - mb_ * m2_;
    const float u3 = ma_ * (m2_ + u2) - md_ * m3_;
    const float u4 = mc_ * (m3_ + u3) - md_ * m4_;
    const float force = mc_ * (m4_ + u4);
    // Stored only now because each stage above needs its neighbour's value from the previous
    // sample.
    m1_ = u1;
    m2_ = u2;
    m3_ = u3;
    m4_ = u4;
    return force;
}

// Returns filtered noise shaped by an envelope. A gate edge starts the envelope with a single
// impulse, and between edges only kIdle enters it, so the noise fades although its generator runs
// on.
float PianoVoice::Damper(bool on, float p) noexcept {
    armed_ = armed_ || on;
    float impulse = kIdle;
    const float strength = Get(Control::kDamperStrength);
    // Coefficients are taken from the pitch at the press, even with the pedal down, and serve the
    // release noise too. A stiffness change in between is heard from the next press.
    if (on && !previous_on_) {
        const float e = std::exp2(p);
        const float stiffness = Get(Control::kDamperStiffness);
        const float w = static_cast<float>(647.1681046485901 * e / sample_rate_);
        const float q = 119.38052f * e * stiffness / sample_rate_;
        const float q_scaled = q * std::exp2(-0.40790674f * std::log2(0.02283105f * stiffness));
        dc1_ = std::sqrt(w) / (w + 2.0f);
        dc2_ = (w - 2.0f) / (w + 2.0f);
        dc3_ = q_scaled / (q + 1.0f);
        dc4_ = -1.0f / (q + 1.0f);
        // The pedal mutes both edges, and raising it later makes no noise because only the gate is
        // watched.
        if (!sustain_) impulse = e * press_noise_ * strength;
    } else if (!on && previous_on_) {
        if (armed_ && !sustain_) {
            // env_ ties the noise to how loud the note still is, so a key let go after the sound
            // has died is nearly silent. An octave up multiplies this factor by 4, against 2 for
            // the press.
            impulse = release_noise_ * std::exp2(2.0f * p) * env_ * strength;
            armed_ = false;
        }
    }
    previous_on_ = on;
    const float r = static_cast<float>(random_.Next());  // drawn every sample
    const float e1 = impulse - dc2_ * d1_;
    const float e2 = dc1_ * (d1_ + e1) - dc2_ * d2_;
    const float e3 = dc1_ * (d2_ + e2) - dc2_ * d3_;
    const float e4 = dc1_ * (d3_ + e3) - dc2_ * d4_;
    // Two one-pole low-passes colour the noise; dc4_ is negative, so subtracting its term feeds
    // the memory back with a positive sign.
    const float t1 = dc3_ * r / 32768.0f - dc4_ * nz1_;
    const float t2 = dc3_ * t1 - dc4_ * nz2_;
    const float force = dc1_ * (d4_ + e4) * t2;
    d1_ = e1;
    d2_ = e2;
    d3_ = e3;
    d4_ = e4;
    nz1_ = t1;
    nz2_ = t2;
    return force;
}

namespace {

// Qualities stay positive and finite: a zero damping would make one infinite
// and a negative one negative; both are held at the lossless end instead.
float safe_quality(float w, float rate) noexcept {
    constexpr float kMaxQuality = 1e9f;
    // Written as a negated comparison so that a NaN rate also lands here.
    if (!(rate > 0.0f)) return kMaxQuality;
    // The quality that makes a lone oscillator's amplitude fall by about the given rate a sample:
    // w 0.1 and rate 0.001 give 50. UpdateStepCoefficients divides by the result, hence the floor
    // below.
    const float q = w / (2.0f * rate);
    if (!(q > 1e-12f)) return 1e-12f;
    return std::min(q, kMaxQuality);
}

}  // namespace

// A glide starts from wherever the last one stood, so a new target in mid-glide causes no jump.
void PianoVoice::SetQuality(Glide& q, float value, bool at_once) noexcept {
    q.target = value;
    if (at_once || glide_length_ <= 0) {
        q.current = value;
        q.remaining = 0;
    } else {
        q.remaining = glide_length_;
    }
}

// Returns true when the value was written on this sample, which tells Process to rebuild the
// coefficients. At 44100 each step covers about 2.8 percent of the distance for 441 samples; the
// tiny rest is then closed in one more step.
bool PianoVoice::StepGlide(Glide& q) const noexcept {
    if (q.remaining > 0) {
        q.current = glide_coef_ * q.target - (glide_coef_ - 1.0f) * q.current;
        --q.remaining;
        return true;
    }
    if (q.current == q.target) return false;
    q.current = q.target;
    return true;
}

// Solves each oscillator's implicit trapezoidal step in advance, leaving Process only
// multiplications. It must run after any change to w, mu, quality or coupling_.
void PianoVoice::UpdateStepCoefficients() noexcept {
    double sum_c = 0.0;
    for (Oscillator& o : modes_) {
        const double w = o.w, mu = o.mu, inv_r = 1.0 / o.quality.current;
        const double k = inv_r + 0.5 * w;
        const double d = 1.0 / (1.0 + 0.5 * w * inv_r + 0.25 * w * w);
        o.force_gain = d * k * 0.5 * w;
        o.velocity_gain = d * mu * k;
        o.position_gain = d * mu;
        o.coupling = -(0.5 * w * mu) * k * d;
        o.inv_mu = 1.0 / mu;
        sum_c += o.coupling;
    }
    const double g = noise_.w, inv_ra = 1.0 / noise_.quality.current;
    noise_.damping = 0.5 * g + inv_ra;
    noise_gain_d_ = 1.0 / (1.0 + 0.5 * g * inv_ra + 0.25 * g * g);
    noise_coupling_ = noise_gain_d_ / coupling_;
    // With positive frequencies, masses and qualities each coupling term is negative, so the
    // divisor is at most -1 and cannot reach 0.
    inv_lambda_den_ = 1.0 / (noise_coupling_ * sum_c - 1.0);
    // While the tangent in modes_[1].w is nearly linear this is close to 1 / l, so the force scale
    // halves with each octave up.
    force_scale_ = 1643.806912024 / (static_cast<double>(modes_[1].w) * sample_rate_);
    step_dirty_ = false;
}

// Retunes the bank for a note's start, its release or a fast cut. Frequencies and masses change at
// once; only qualities may glide.
void PianoVoice::Recompute(Mode mode, float p) noexcept {
    if (mode == Mode::kNoteOn) {
        // Latched at note-on, so changes to these three controls leave a sounding note alone.
        tone_gain_ = Get(Control::kFundamentalAmp);
        noise_gain_ = Get(Control::kNoiseAmp);
        noise_ratio_ = 0.003822256f * Get(Control::kNoisePitch);
    }
    const float l = fast_exp2(mode == Mode::kCut ? schedule_.last_pitch() : p);
    const float omega1 = 1643.8055f * l / sample_rate_;
    const float omega1c = std::min(omega1, 2.8274333f);
    // The first overtone lies at 7.35 times the fundamental for the tine and 9.27 times for the
    // reed, before b1_ lowers it.
    const float omega2 = (instrument_ == Instrument::kTine ? 12081.971f : 15238.079f) * l / sample_rate_;
    const float omega3 = 2.8169f * omega2;
    // The tangent cancels the frequency warping of the trapezoidal step. It grows without bound
    // towards pi, so the angle is capped at 2.827, where w is about 12.6.
    modes_[0].w = 2.0f * std::tan(omega1c * 0.5f);
    // Mode 1 is bounded below Nyquist too: at the top of the range its tangent
    // (and the force scaling that divides by it) would not be finite.
    modes_[1].w = 2.0f * std::tan(std::min(omega1, 2.984513f) * 0.5f);
    modes_[2].w = b1_ * std::min(omega2, 2.9216812f);
    modes_[3].w = std::min(b1_ * std::min(omega3, 2.984513f), 2.984513f);
    noise_.w = omega1c * noise_ratio_;

    float s1, s2, s3;
    // s1 to s3 are decay rates per sample. A release time of 0.3 at 44100 gives 13230 samples and
    // s1 near 0.004, a fall to 1/e in about 250 samples for a lone oscillator.
    const float ft = sample_rate_ * release_time_;
    switch (mode) {
        case Mode::kNoteOn:
            s1 = fundamental_damping_ * l * 0.6931472f;
            s2 = overtone_damping_ * l * 0.6931472f;
            s3 = overtone_damping_ * l * 0.48520303f;
            break;
        case Mode::kRelease:
            // 6.3496 is 2 to the power 8/3, so this takes pitches from about 2.67 octaves up.
            if (instrument_ == Instrument::kReed && l >= 6.3496046f) {
                // A reed's top notes keep ringing after the key is up.
                s1 = fundamental_damping_ * l * 0.6931472f;
                s2 = overtone_damping_ * l * 0.6931472f;
            } else {
                s1 = 52.80333f / ft;
                s2 = 105.60666f / ft;
            }
            s3 = 105.60666f * l / ft;
            break;
        case Mode::kCut:
        // Depends on neither pitch nor parameters: about 0.0133 at 44100, a fall to 1/e in some 75
        // samples.
        default: s1 = s2 = s3 = 586.70361f / sample_rate_; break;
    }
    const bool at_once = schedule_.note();
    // Fixed and set at once, which is why Process steps glides only from mode 1 on.
    SetQuality(modes_[0].quality, 4250.0f, true);
    SetQuality(modes_[1].quality, safe_quality(modes_[1].w, s1), at_once);
    SetQuality(modes_[2].quality, safe_quality(0.85f * modes_[2].w, s2), at_once);
    SetQuality(modes_[3].quality, safe_quality(0.87f * modes_[3].w, s3), at_once);
    SetQuality(noise_.quality, safe_quality(noise_.w, noise_damping_), at_once);

    const double mu0 = 4.0 / (0.3529877 * static_cast<double>(b3_));
    modes_[0].mu = static_cast<float>(mu0);
    modes_[1].mu = 1.0f;
    modes_[2].mu = mu2_;
    modes_[3].mu = mu3_;
    // At 0 the control lets the coupling follow the pitch ratio l; at 1 the exponent is 0 and each
    // key gets the same coupling.
    const float tracking = std::exp2((1.0f - Get(Control::kNoiseDampFreq)) * std::log2(l));
    const float coupling = tracking * static_cast<float>((mu0 + 1.0) / (0.4992 * static_cast<double>(b4_)));
    // A divisor of 0 or infinity would break the coupling solve.
    coupling_ = std::clamp(coupling, 1e-20f, 1e20f);
    // A NaN passes through the clamp unchanged, since its comparisons are false, and is replaced
    // here.
    if (coupling != coupling) coupling_ = 1.0f;
    drive_ = std::exp2(Get(Control::kOvertoneAmpMod) * p);
    // Needed even when no quality glides: StepGlide then reports nothing, and Process would go on
    // with the old tuning's coefficients.
    step_dirty_ = true;
    schedule_.Done(p, Get(Control::kNoisePitch));
}

void PianoVoice::Process(const float* gate, const float* pitch, const float* velocity, float* out,
                         size_t n) noexcept {
    // While off, the state is neither advanced nor cleared, so switching on again resumes from
    // where it stopped.
    if (!IsOn()) {
        std::fill(out, out + n, 0.0f);
        return;
    }
    if (n == 0) return;
    BlockConstants();
    const bool tine = instrument_ == Instrument::kTine;
    float poison = 0.0f;  // stays 0 unless a sample is infinite or NaN
    for (size_t i = 0; i < n; ++i) {
        const float p = pitch[i];
        const float v = 0.5f * velocity[i] + 0.5f;
        const bool on = gate[i] > 0.1f;

        // Both run on each sample, gate or not, because their filters must keep moving.
        const float em = Mallet(on, p, v);
        const float ed = Damper(on, p);
        // Comes before the coefficients and the step, so a new note's first sample already uses
        // its own tuning.
        switch (schedule_.Step(on, p, v, sustain_, Get(Control::kNoisePitch))) {
            case xj::RecomputeSchedule::Action::kNoteOn: Recompute(Mode::kNoteOn, p); break;
            case xj::RecomputeSchedule::Action::kRelease: Recompute(Mode::kRelease, p); break;
            case xj::RecomputeSchedule::Action::kCut: Recompute(Mode::kCut, p); break;
            case xj::RecomputeSchedule::Action::kNone: break;
        }
        bool gliding = false;
        // The |= operator does not short-circuit, so each glide is stepped even after one has
        // reported a change.
        for (int j = 1; j < 4; ++j) gliding |= StepGlide(modes_[j].quality);
        gliding |= StepGlide(noise_.quality);
        if (gliding || step_dirty_) UpdateStepCoefficients();

        // Excitation, scaled so the fundamental's response is independent of pitch.
        const double force = (static_cast<double>(ed) + em + kIdle) * force_scale_;
        const float f1 = static_cast<float>(force);
        // Mode 0 is never struck and moves only through the coupling.
        const float forces[4] = {0.0f, f1, 1.41f * drive_ * weight2_ * f1, 0.28f * drive_ * weight3_ * f1};

        // Each mode's displacement is y0 + c * lambda, lambda being the noise
        // resonator's acceleration, which acts back on every mode; solving for
        // lambda in closed form couples the bank exactly.
        double y0[4];
        double sum_y0 = 0.0;
        for (int j = 0; j < 4; ++j) {
            const Oscillator& o = modes_[j];
            y0[j] = o.force_gain * forces[j] + o.velocity_gain * o.u + o.position_gain * o.x;
            sum_y0 += y0[j];
        }
        const double g = noise_.w;
        const double lambda =
            (noise_gain_d_ * (noise_.x + noise_.u * noise_.damping) - noise_coupling_ * sum_y0) * inv_lambda_den_;
        float b[4];
        for (int j = 0; j < 4; ++j) {
            Oscillator& o = modes_[j];
            const double a = (forces[j] - (y0[j] + o.coupling * lambda)) * o.inv_mu - lambda;
            // The velocity halfway through the step. It is taken from the old u, so it must come
            // before u is updated, and it moves the position and forms the output.
            b[j] = static_cast<float>(o.u + a * o.w * 0.5);
            o.x += o.w * b[j];
            o.u += static_cast<float>(o.w * a);
        }
        const float b_noise = static_cast<float>(noise_.u + lambda * g * 0.5);
        noise_.x += noise_.w * b_noise;
        noise_.u += static_cast<float>(g * lambda);

        const float noise_part = 10.0f * b4_noise_ * noise_gain_ * b_noise;
        // Mode 0 is not mixed in for either instrument. The reed leaves out mode 3 as well,
        // although that mode still acts on the others through lambda.
        float y;
        if (tine)
            y = 0.0147f * (b[2] + 0.4f * b[3]) + noise_part + tone_gain_ * b[1];
        else
            y = 7.0f * (0.0147f * b[2] + noise_part + tone_gain_ * b[1]);

        out[i] = pick_up_.Process(y, p, on);
        // Follows the signal ahead of the pick-up, so pick-up settings do not alter the release
        // noise that Damper scales by it. The factor 7 matches the one already inside the reed's
        // y.
        env_ = env_c1_ * std::fabs(tine ? 7.0f * y : y) - env_c2_ * env_;
        // Infinity or NaN times 0 is NaN, which sticks in the sum and differs from 0 in the test
        // below. This relies on IEEE arithmetic; fast-math options could fold the product to 0.
        poison += out[i] * 0.0f;
    }
    // One bad sample silences the whole block, and clearing the state keeps the value from
    // circulating into the next one.
    if (poison != 0.0f) {
        ++silenced_blocks_;
        std::fill(out, out + n, 0.0f);
        ClearSignalState();
    }
}

}  // namespace xj3
