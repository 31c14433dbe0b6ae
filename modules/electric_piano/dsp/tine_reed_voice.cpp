#include "modules/electric_piano/dsp/tine_reed_voice.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <limits>

#include "modular/dsp/simd.h"

#include "modular/chunk.h"
#include "modular/dsp/fast_exp2.h"
#include "modular/fast_paths.h"
#include "modules/electric_piano/dsp/wide_units.h"

namespace qvn::electric_piano {


namespace {

constexpr float kIdle = 1e-22f;  // fed to idle stages instead of 0, against denormals
constexpr float kHalfRate = 0.0f;
// How long a note handed over to a tail takes to fade out.
constexpr float kTailSeconds = 0.01f;
// Exciter states below this have died away (a strike starts them near 1);
// an impulse above it wakes the damper.
constexpr float kSilent = 1e-15f;
// A bank whose states are all below this is at rest (the voice signal is far
// below anything audible).
constexpr double kRest = 1e-12;
constexpr double kUnknownPeak = std::numeric_limits<double>::infinity();
constexpr size_t kMaxRun = kChunkFrames;

using qvn::dsp::Double2;
using qvn::dsp::Splat2;
using qvn::dsp::Sum;

}  // namespace

#define XJ3_PARAM(id, name, def, lo, hi, half, control) \
    { {id, name, def, lo, hi, half}, Control::control }

const ParameterEntry TineReedVoice::kTineParameters[kTineParameterCount] = {
    XJ3_PARAM(1, "fork_release_time_param", 0.3f, -kUnboundedParameter, kUnboundedParameter, false, kReleaseTime),
    XJ3_PARAM(2, "fork_tone_damping_param", 5.0f, -kUnboundedParameter, kUnboundedParameter, false, kFundamentalDamping),
    XJ3_PARAM(3, "fork_tone_amp_param", 1.0f, 0.0f, kUnboundedParameter, false, kFundamentalAmp),
    XJ3_PARAM(4, "fork_tine_damping_param", 50.0f, -kUnboundedParameter, kUnboundedParameter, false, kOvertoneDamping),
    XJ3_PARAM(5, "fork_tine_amp_mod_param", 0.0f, -kUnboundedParameter, kUnboundedParameter, false, kOvertoneAmpMod),
    XJ3_PARAM(6, "fork_tine_amp_param", 1.0f, 0.0f, kUnboundedParameter, false, kOvertoneAmp),
    XJ3_PARAM(7, "fork_tine_balance_param", 0.0f, -1.0f, 1.0f, false, kTineBalance),
    XJ3_PARAM(8, "fork_noise_pitch_param", 500.0f, 0.001f, kHalfRate, true, kNoisePitch),
    XJ3_PARAM(9, "fork_noise_damping_param", 1000.0f, -kUnboundedParameter, kUnboundedParameter, false, kNoiseDamping),
    XJ3_PARAM(10, "fork_noise_damp_freq_param", 0.0f, -kUnboundedParameter, kUnboundedParameter, false, kNoiseDampFreq),
    XJ3_PARAM(11, "fork_noise_amp_param", 1.0f, 0.0f, kUnboundedParameter, false, kNoiseAmp),
    XJ3_PARAM(12, "fork_tine_ext_param", 0.0f, 0.0f, 1.0f, false, kTineExt),
    XJ3_PARAM(13, "fork_tone_ext_param", 0.0f, 0.0f, 1.0f, false, kToneExt),
    XJ3_PARAM(14, "pick_up_symmetry_param", 1.0f, -kUnboundedParameter, kUnboundedParameter, false, kPickUpSymmetry),
    XJ3_PARAM(15, "pick_up_distance_param", 1.0f, -kUnboundedParameter, kUnboundedParameter, false, kPickUpDistance),
    XJ3_PARAM(16, "pick_up_amp_in_param", 0.5f, -kUnboundedParameter, kUnboundedParameter, false, kPickUpAmpIn),
    XJ3_PARAM(17, "pick_up_amp_out_param", 0.5f, -kUnboundedParameter, kUnboundedParameter, false, kPickUpAmpOut),
    XJ3_PARAM(18, "pick_up_amp_out_kbd_param", 0.0f, -kUnboundedParameter, kUnboundedParameter, false, kPickUpAmpOutKbd),
    XJ3_PARAM(19, "mallet_stiffness_key_param", 0.0f, -kUnboundedParameter, kUnboundedParameter, false, kMalletStiffnessKey),
    XJ3_PARAM(20, "mallet_stiffness_vel_param", 0.0f, -kUnboundedParameter, kUnboundedParameter, false, kMalletStiffnessVel),
    XJ3_PARAM(21, "mallet_force_param", 0.5f, -kUnboundedParameter, kUnboundedParameter, false, kMalletForce),
    XJ3_PARAM(22, "mallet_force_key_param", 0.0f, -kUnboundedParameter, kUnboundedParameter, false, kMalletForceKey),
    XJ3_PARAM(23, "mallet_force_vel_param", 0.0f, -kUnboundedParameter, kUnboundedParameter, false, kMalletForceVel),
    XJ3_PARAM(24, "mallet_stiffness_param", 500.0f, 0.001f, kHalfRate, true, kMalletStiffness),
    XJ3_PARAM(25, "noise_damper_strength_param", 0.0f, 0.0f, kUnboundedParameter, false, kDamperStrength),
    XJ3_PARAM(26, "noise_damper_balance_param", 0.0f, -1.0f, 1.0f, false, kDamperBalance),
    XJ3_PARAM(27, "noise_damper_stiffness_param", 100.0f, 0.001f, kHalfRate, true, kDamperStiffness),
    XJ3_PARAM(28, "on_off", 1.0f, 0.0f, 1.0f, false, kOnOff),
    XJ3_PARAM(29, "bonus_1_param", 1.0f, 0.0f, 1.0f, false, kBonus1),
    XJ3_PARAM(30, "bonus_2_param", 0.25f, 0.0f, 1.0f, false, kBonus2),
    XJ3_PARAM(31, "bonus_3_param", 0.55f, 0.0f, 1.0f, false, kBonus3),
    XJ3_PARAM(32, "bonus_4_param", 0.5f, 0.0f, 1.0f, false, kBonus4),
};

const ParameterEntry TineReedVoice::kReedParameters[kReedParameterCount] = {
    XJ3_PARAM(1, "reed_release_time_param", 0.3f, -kUnboundedParameter, kUnboundedParameter, false, kReleaseTime),
    XJ3_PARAM(2, "reed_fundamental_damping_param", 5.0f, -kUnboundedParameter, kUnboundedParameter, false, kFundamentalDamping),
    XJ3_PARAM(3, "reed_fundamental_amp_param", 1.0f, 0.0f, kUnboundedParameter, false, kFundamentalAmp),
    XJ3_PARAM(4, "reed_overtones_damping_param", 50.0f, -kUnboundedParameter, kUnboundedParameter, false, kOvertoneDamping),
    XJ3_PARAM(5, "reed_overtones_amp_mod_param", 0.0f, -kUnboundedParameter, kUnboundedParameter, false, kOvertoneAmpMod),
    XJ3_PARAM(6, "reed_overtones_amp_param", 1.0f, 0.0f, kUnboundedParameter, false, kOvertoneAmp),
    XJ3_PARAM(7, "fork_noise_pitch_param", 500.0f, 0.001f, kHalfRate, true, kNoisePitch),
    XJ3_PARAM(8, "fork_noise_damping_param", 1000.0f, -kUnboundedParameter, kUnboundedParameter, false, kNoiseDamping),
    XJ3_PARAM(9, "fork_noise_damp_freq_param", 0.0f, -kUnboundedParameter, kUnboundedParameter, false, kNoiseDampFreq),
    XJ3_PARAM(10, "fork_noise_amp_param", 1.0f, 0.0f, kUnboundedParameter, false, kNoiseAmp),
    XJ3_PARAM(11, "fork_tine_ext_param", 0.0f, 0.0f, 1.0f, false, kTineExt),
    XJ3_PARAM(12, "fork_tone_ext_param", 0.0f, 0.0f, 1.0f, false, kToneExt),
    XJ3_PARAM(13, "pick_up_symmetry_param", 1.0f, -kUnboundedParameter, kUnboundedParameter, false, kPickUpSymmetry),
    XJ3_PARAM(14, "pick_up_distance_param", 1.0f, -kUnboundedParameter, kUnboundedParameter, false, kPickUpDistance),
    XJ3_PARAM(15, "pick_up_amp_in_param", 0.5f, -kUnboundedParameter, kUnboundedParameter, false, kPickUpAmpIn),
    XJ3_PARAM(16, "pick_up_amp_out_param", 0.5f, -kUnboundedParameter, kUnboundedParameter, false, kPickUpAmpOut),
    XJ3_PARAM(17, "pick_up_amp_out_kbd_param", 0.0f, -kUnboundedParameter, kUnboundedParameter, false, kPickUpAmpOutKbd),
    XJ3_PARAM(18, "mallet_stiffness_key_param", 0.0f, -kUnboundedParameter, kUnboundedParameter, false, kMalletStiffnessKey),
    XJ3_PARAM(19, "mallet_stiffness_vel_param", 0.0f, -kUnboundedParameter, kUnboundedParameter, false, kMalletStiffnessVel),
    XJ3_PARAM(20, "mallet_force_param", 0.5f, -kUnboundedParameter, kUnboundedParameter, false, kMalletForce),
    XJ3_PARAM(21, "mallet_force_key_param", 0.0f, -kUnboundedParameter, kUnboundedParameter, false, kMalletForceKey),
    XJ3_PARAM(22, "mallet_force_vel_param", 0.0f, -kUnboundedParameter, kUnboundedParameter, false, kMalletForceVel),
    XJ3_PARAM(23, "mallet_stiffness_param", 500.0f, 0.001f, kHalfRate, true, kMalletStiffness),
    XJ3_PARAM(24, "noise_damper_strength_param", 0.0f, 0.0f, kUnboundedParameter, false, kDamperStrength),
    XJ3_PARAM(25, "noise_damper_balance_param", 0.0f, -1.0f, 1.0f, false, kDamperBalance),
    XJ3_PARAM(26, "noise_damper_stiffness_param", 100.0f, 0.001f, kHalfRate, true, kDamperStiffness),
    XJ3_PARAM(27, "on_off", 1.0f, 0.0f, 1.0f, false, kOnOff),
    XJ3_PARAM(28, "bonus_1_param", 1.0f, 0.0f, 1.0f, false, kBonus1),
    XJ3_PARAM(29, "bonus_2_param", 0.25f, 0.0f, 1.0f, false, kBonus2),
    XJ3_PARAM(30, "bonus_3_param", 0.55f, 0.0f, 1.0f, false, kBonus3),
    XJ3_PARAM(31, "bonus_4_param", 0.5f, 0.0f, 1.0f, false, kBonus4),
};

#undef XJ3_PARAM

const ParameterEntry* TineReedVoice::parameters() const noexcept {
    return instrument_ == Instrument::kTine ? kTineParameters : kReedParameters;
}

int TineReedVoice::parameter_count() const noexcept {
    return instrument_ == Instrument::kTine ? kTineParameterCount : kReedParameterCount;
}

void TineReedVoice::Init(float sample_rate) noexcept {
    sample_rate_ = sample_rate > 0.0f ? sample_rate : 44100.0f;
    const float w10 = 62.831856f / sample_rate_;
    env_c1_ = std::sqrt(w10) / (1.0f + w10);
    env_c2_ = -1.0f / (1.0f + w10);
    {
        // The follower as runs use it: the tine's signal enters it 7 times larger.
        const double r = -static_cast<double>(env_c2_);
        env_span_.r = static_cast<float>(r);
        env_span_.r8 = static_cast<float>(std::pow(r, 8));
        env_span_.c1 = env_c1_ * (instrument_ == Instrument::kTine ? 7.0f : 1.0f);
        for (int i = 0; i < 8; ++i) env_span_.weight[i] = static_cast<float>(env_span_.c1 * std::pow(r, 7 - i));
    }
    glide_coef_ = 1256.6371f / sample_rate_;
    glide_length_ = static_cast<int>(0.01f * sample_rate_);
    tail_length_ = static_cast<uint32_t>(kTailSeconds * sample_rate_);
    pick_up_.Init(sample_rate_, instrument_ == Instrument::kTine ? 35000.0f : PickUp::kDefaultInputScale);
    pick_up_.FixModel(instrument_ == Instrument::kTine ? 0 : 1);
    contact_.SetSampleRate(sample_rate_, bank_settings_.max_contact_seconds);
    pick_up_.SetBandLimitedDrive(bank_settings_.band_limited_drive);
    std::fill(std::begin(values_), std::end(values_), 0.0f);
    const ParameterEntry* table = parameters();
    for (int i = 0; i < parameter_count(); ++i) {
        values_[static_cast<int>(table[i].control)] = table[i].info.Clamp(table[i].info.default_value, sample_rate_);
        ApplyControl(table[i].control);
    }
    Reset();
    // Placeholder tuning until the first note: the bank at rest at pitch 0.
    block_dirty_ = true;
    BlockConstants();
    Recompute(Mode::kRelease, 0.0f);
    for (Oscillator* o : {&modes_[0], &modes_[1], &modes_[2], &modes_[3], &noise_}) {
        o->quality.current = o->quality.target;
        o->quality.remaining = 0;
    }
    gliding_ = false;
    UpdateStepCoefficients();
}

void TineReedVoice::SetParameter(int id, float value) noexcept {
    if (id < 1 || id > parameter_count() || value != value) return;
    DropAhead();  // the samples ahead were rendered with the old value
    // While a knob moves block after block, each render ahead would be
    // dropped again at once: the next block renders only itself.
    ahead_held_ = true;
    const ParameterEntry& e = parameters()[id - 1];
    values_[static_cast<int>(e.control)] = e.info.Clamp(value, sample_rate_);
    ApplyControl(e.control);
}

void TineReedVoice::SetKeyTracking(const KeyTracking& tracking) noexcept {
    DropAhead();  // as a parameter: the samples ahead are rendered again
    ahead_held_ = true;
    key_tracking_ = tracking;
    pick_up_.SetDriveKeyTracking(tracking.drive_octaves, tracking.drive_centre, tracking.drive_width);
}

void TineReedVoice::SetBankSettings(const BankSettings& settings) noexcept {
    DropAhead();  // as a parameter: the samples ahead are rendered again
    ahead_held_ = true;
    bank_settings_ = settings;
    contact_.SetSampleRate(sample_rate_, settings.max_contact_seconds);
    pick_up_.SetBandLimitedDrive(settings.band_limited_drive);
}

float TineReedVoice::GetParameter(int id) const noexcept {
    if (id < 1 || id > parameter_count()) return 0.0f;
    return Get(parameters()[id - 1].control);
}

void TineReedVoice::Set(Control control, float value) noexcept {
    const ParameterEntry* table = parameters();
    for (int i = 0; i < parameter_count(); ++i)
        if (table[i].control == control) {
            SetParameter(table[i].info.id, value);
            return;
        }
}

void TineReedVoice::ApplyControl(Control control) noexcept {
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
                const float theta = 0.7853975f * (Get(Control::kTineBalance) + 1.0f);
                weight2_ = Get(Control::kOvertoneAmp) * std::cos(theta);
                weight3_ = Get(Control::kOvertoneAmp) * std::sin(theta);
            }
            step_dirty_ = true;  // the overtone forces act at once
            break;
        case Control::kDamperBalance:
        case Control::kBonus1:
        case Control::kBonus2:
        case Control::kBonus3:
        case Control::kBonus4: block_dirty_ = true; break;
        case Control::kPickUpSymmetry: pick_up_.SetSymmetry(value); break;
        case Control::kPickUpDistance: pick_up_.SetDistance(value); break;
        case Control::kPickUpAmpIn: pick_up_.SetInputGain(value); break;
        case Control::kPickUpAmpOut: pick_up_.SetOutputGain(value); break;
        case Control::kPickUpAmpOutKbd: pick_up_.SetOutputGainKeyTracking(value); break;
        default: break;  // read where they are used
    }
}

void TineReedVoice::Reset() noexcept {
    Settle();
    serving_ = Serving{};
    tail_.done = tail_.length;
    ClearSignalState();
    schedule_.Reset();
    pick_up_.Reset();
    contact_.Reset();
    log2_rate_ = std::log2(sample_rate_);
}

void TineReedVoice::ClearSignalState() noexcept {
    bank_ = Bank{};
    m1_ = m2_ = m3_ = m4_ = 0.0f;
    mallet_active_ = false;
    d1_ = d2_ = d3_ = d4_ = 0.0f;
    damper_active_ = false;
    noise_source_.Clear();
    previous_on_ = armed_ = false;
    env_ = 0.0f;
    pick_up_.ClearMemory();
}

void TineReedVoice::BlockConstants() noexcept {
    if (!block_dirty_) return;
    block_dirty_ = false;
    const float balance = Get(Control::kDamperBalance);
    press_noise_ = 0.0125f * (1.0f - balance);
    release_noise_ = 0.00078125f * (1.0f + balance);
    const float bonus1 = Get(Control::kBonus1);
    b1_ = instrument_ == Instrument::kTine ? std::exp2(2.0f * bonus1 - 2.0f) : std::exp2(4.0f * bonus1 - 4.0f);
    const float b2 = std::exp2(3.0f * Get(Control::kBonus2));
    b3_ = std::exp2(4.0f * Get(Control::kBonus3) - 2.0f);
    b4_ = 0.078125f * std::exp2(8.0f * Get(Control::kBonus4));
    b4_noise_ = 12.8f * std::exp2(-8.0f * Get(Control::kBonus4));
    mu2_ = static_cast<float>(0.1 * b2 / b1_);
    mu3_ = 0.035500016f * b2 / b1_;
    step_dirty_ = true;  // the noise resonator's output weight acts at once
}

float TineReedVoice::StrikeImpulse(float p, float v) noexcept {
    const float k = 6.2831855f * Get(Control::kMalletStiffness) *
                    fast_exp2(Get(Control::kMalletStiffnessVel) * v + Get(Control::kMalletStiffnessKey) * p - log2_rate_);
    const float c4 = 25132.72f / sample_rate_;
    ma_ = std::sqrt(k) / (k + 2.0f);
    mb_ = (k - 2.0f) / (k + 2.0f);
    mc_ = c4 / (c4 + 2.0f);
    md_ = (c4 - 2.0f) / (c4 + 2.0f);
    // The velocity curve's argument is kept positive for velocities below -1.
    const float curve = std::max(1.9692308f * v + 0.015384615f, 0.015384615f);
    mallet_active_ = true;
    return 7.1f * Get(Control::kMalletForce) * std::exp2(Get(Control::kMalletForceKey) * p) *
           std::exp2(Get(Control::kMalletForceVel) * std::log2(curve));
}

float TineReedVoice::MalletStep(float w) noexcept {
    const float u1 = w - mb_ * m1_;
    const float u2 = ma_ * (m1_ + u1) - mb_ * m2_;
    const float u3 = ma_ * (m2_ + u2) - md_ * m3_;
    const float u4 = mc_ * (m3_ + u3) - md_ * m4_;
    const float force = mc_ * (m4_ + u4);
    m1_ = u1;
    m2_ = u2;
    m3_ = u3;
    m4_ = u4;
    return force;
}

float TineReedVoice::DamperImpulse(bool on, float p) noexcept {
    armed_ = armed_ || on;
    float impulse = kIdle;
    const float strength = Get(Control::kDamperStrength);
    if (on && !previous_on_) {
        const float e = std::exp2(p);
        const float stiffness = Get(Control::kDamperStiffness);
        const float w = static_cast<float>(647.1681046485901 * e / sample_rate_);
        const float q = 119.38052f * e * stiffness / sample_rate_;
        const float q_scaled = q * std::exp2(-0.40790674f * std::log2(0.02283105f * stiffness));
        dc1_ = std::sqrt(w) / (w + 2.0f);
        dc2_ = (w - 2.0f) / (w + 2.0f);
        noise_source_.SetCoefficients(q_scaled / (q + 1.0f), -1.0f / (q + 1.0f));
        if (!sustain_) impulse = e * press_noise_ * strength;
    } else if (!on && previous_on_) {
        if (armed_ && !sustain_) {
            impulse = release_noise_ * std::exp2(2.0f * p) * env_ * strength;
            armed_ = false;
        }
    }
    previous_on_ = on;
    return impulse;
}

float TineReedVoice::DamperStep(float impulse) noexcept {
    const float t2 = noise_source_.Step();
    const float e1 = impulse - dc2_ * d1_;
    const float e2 = dc1_ * (d1_ + e1) - dc2_ * d2_;
    const float e3 = dc1_ * (d2_ + e2) - dc2_ * d3_;
    const float e4 = dc1_ * (d3_ + e3) - dc2_ * d4_;
    const float force = dc1_ * (d4_ + e4) * t2;
    d1_ = e1;
    d2_ = e2;
    d3_ = e3;
    d4_ = e4;
    return force;
}

namespace {

// Qualities stay positive and finite: a zero damping would make one infinite
// and a negative one negative; both are held at the lossless end instead.
float safe_quality(float w, float rate) noexcept {
    constexpr float kMaxQuality = 1e9f;
    if (!(rate > 0.0f)) return kMaxQuality;
    const float q = w / (2.0f * rate);
    if (!(q > 1e-12f)) return 1e-12f;
    return std::min(q, kMaxQuality);
}

float max_abs(float a, float b, float c, float d) noexcept {
    return std::max(std::max(std::fabs(a), std::fabs(b)), std::max(std::fabs(c), std::fabs(d)));
}

}  // namespace

void TineReedVoice::SetQuality(Glide& q, float value, bool at_once) noexcept {
    q.target = value;
    if (at_once || glide_length_ <= 0) {
        q.current = value;
        q.remaining = 0;
    } else {
        q.remaining = glide_length_;
    }
}

bool TineReedVoice::StepGlide(Glide& q) const noexcept {
    if (q.remaining > 0) {
        q.current = glide_coef_ * q.target - (glide_coef_ - 1.0f) * q.current;
        --q.remaining;
        return true;
    }
    if (q.current == q.target) return false;
    q.current = q.target;
    return true;
}

void TineReedVoice::UpdateStepCoefficients() noexcept {
    Step& s = step_;
    const bool tine = instrument_ == Instrument::kTine;
    const double shape[4] = {0.0, 1.0, 1.41 * static_cast<double>(drive_) * weight2_,
                             0.28 * static_cast<double>(drive_) * weight3_};
    const double tone = tone_gain_;
    const double out[4] = {0.0, tine ? tone : 7.0 * tone, tine ? 0.0147 : 7.0 * 0.0147, tine ? 0.0147 * 0.4 : 0.0};

    double pg[4], vg[4], fg[4], ax[4], au[4], af[4], al[4];
    double sum_c = 0.0, sum_fs = 0.0;
    for (int j = 0; j < 4; ++j) {
        const Oscillator& o = modes_[j];
        const double w = o.w, mu = o.mu, inv_r = 1.0 / o.quality.current;
        const double k = inv_r + 0.5 * w;
        const double d = 1.0 / (1.0 + 0.5 * w * inv_r + 0.25 * w * w);
        pg[j] = d * mu;
        vg[j] = d * mu * k;
        fg[j] = d * k * 0.5 * w;
        const double c = -(0.5 * w * mu) * k * d;
        sum_c += c;
        sum_fs += fg[j] * shape[j];
        ax[j] = -d;
        au[j] = -d * k;
        af[j] = shape[j] * (1.0 - fg[j]) / mu;
        al[j] = -(c / mu + 1.0);
    }
    const double g = noise_.w, inv_ra = 1.0 / noise_.quality.current;
    const double ka = 0.5 * g + inv_ra;
    const double da = 1.0 / (1.0 + 0.5 * g * inv_ra + 0.25 * g * g);
    const double dap = da / coupling_;
    const double inv_den = 1.0 / (dap * sum_c - 1.0);
    const double out_noise = (tine ? 10.0 : 70.0) * b4_noise_ * noise_gain_;
    s.lxa = inv_den * da;
    s.lua = inv_den * da * ka;
    s.lf = -inv_den * dap * sum_fs;
    s.g = g;
    s.gl = 0.5 * g * g;
    s.yua = out_noise;
    s.yl = out_noise * 0.5 * g;
    s.yf = 0.0;
    double mf = 0.0, ml = s.lxa * s.gl + s.lua * g;
    double lx[4], lu[4], mx[4], mu[4], xx[4], xu[4], xf[4], xl[4], ux[4], uu[4], uf[4], ul[4], yx[4], yu[4];
    for (int j = 0; j < 4; ++j) {
        const double w = modes_[j].w, hw = 0.5 * w, h = w * hw;
        lx[j] = -inv_den * dap * pg[j];
        lu[j] = -inv_den * dap * vg[j];
        // a = ax x + au u + af F + al lambda; b = u + hw a; x' = x + w b; u' = u + w a.
        xx[j] = 1.0 + h * ax[j];
        xu[j] = w + h * au[j];
        xf[j] = h * af[j];
        xl[j] = h * al[j];
        ux[j] = w * ax[j];
        uu[j] = 1.0 + w * au[j];
        uf[j] = w * af[j];
        ul[j] = w * al[j];
        yx[j] = out[j] * hw * ax[j];
        yu[j] = out[j] * (1.0 + hw * au[j]);
        s.yf += out[j] * hw * af[j];
        s.yl += out[j] * hw * al[j];
        mx[j] = lx[j] * xx[j] + lu[j] * ux[j];
        mu[j] = lx[j] * xu[j] + lu[j] * uu[j];
        mf += lx[j] * xf[j] + lu[j] * uf[j];
        ml += lx[j] * xl[j] + lu[j] * ul[j];
    }
    s.mxa = s.lxa;
    s.mua = s.lxa * g + s.lua;
    s.mf = mf;
    s.ml = ml;
    s.force_scale = 1643.806912024 / (static_cast<double>(modes_[1].w) * sample_rate_);
    for (int h = 0; h < 2; ++h) {
        const int j = 2 * h;
        auto pair = [j](const double* v) { return Double2{v[j], v[j + 1]}; };
        s.xx[h] = pair(xx);
        s.xu[h] = pair(xu);
        s.xf[h] = pair(xf);
        s.xl[h] = pair(xl);
        s.ux[h] = pair(ux);
        s.uu[h] = pair(uu);
        s.uf[h] = pair(uf);
        s.ul[h] = pair(ul);
        s.lx[h] = pair(lx);
        s.lu[h] = pair(lu);
        s.mx[h] = pair(mx);
        s.mu[h] = pair(mu);
        s.yx[h] = pair(yx);
        s.yu[h] = pair(yu);
    }
    step_dirty_ = false;
    spans_ready_ = false;
    step_age_ = 0;
}

void TineReedVoice::BuildSpans() noexcept {
    const Step& s = step_;
    const double idle_f = static_cast<double>(kIdle) * s.force_scale;
    constexpr int kN = 12;  // x0..x3, u0..u3, xA, uA, 1, padding
    constexpr int kOne = 10;
    double lambda[kN] = {}, y[kN] = {};
    double a[kN][kN] = {};  // the one-sample map, a[row][column]
    for (int j = 0; j < 4; ++j) {
        const int h = j / 2, l = j % 2;
        lambda[j] = s.lx[h][l];
        lambda[4 + j] = s.lu[h][l];
        a[j][j] = s.xx[h][l];
        a[j][4 + j] = s.xu[h][l];
        a[j][kOne] = s.xf[h][l] * idle_f;
        a[4 + j][j] = s.ux[h][l];
        a[4 + j][4 + j] = s.uu[h][l];
        a[4 + j][kOne] = s.uf[h][l] * idle_f;
        y[j] = s.yx[h][l];
        y[4 + j] = s.yu[h][l];
    }
    lambda[8] = s.lxa;
    lambda[9] = s.lua;
    lambda[kOne] = s.lf * idle_f;
    a[8][8] = a[9][9] = a[kOne][kOne] = 1.0;
    a[8][9] = s.g;
    y[9] = s.yua;
    y[kOne] = s.yf * idle_f;
    for (int c = 0; c < kN; ++c) {
        for (int j = 0; j < 4; ++j) {
            const int h = j / 2, l = j % 2;
            a[j][c] += s.xl[h][l] * lambda[c];
            a[4 + j][c] += s.ul[h][l] * lambda[c];
        }
        a[8][c] += s.gl * lambda[c];
        a[9][c] += s.g * lambda[c];
        y[c] += s.yl * lambda[c];
    }
    // The signal rows y A^j, then A^kSpan by squaring.
    double row[kN];
    std::copy(std::begin(y), std::end(y), row);
    for (int j = 0;; ++j) {
        for (int c = 0; c <= kOne; ++c) spans_.out[c][j] = static_cast<float>(row[c]);
        if (j + 1 == kSpan) break;
        double next[kN] = {};
        for (int k = 0; k < kN; ++k)
            for (int c = 0; c < kN; ++c) next[c] += row[k] * a[k][c];
        std::copy(std::begin(next), std::end(next), row);
    }
    for (int m = 1; m < kSpan; m *= 2) {
        double p[kN][kN] = {};
        for (int i = 0; i < kN; ++i)
            for (int k = 0; k < kN; ++k)
                for (int c = 0; c < kN; ++c) p[i][c] += a[i][k] * a[k][c];
        std::copy(&p[0][0], &p[0][0] + kN * kN, &a[0][0]);
    }
    bool finite = true;
    for (int c = 0; c <= kOne; ++c)
        for (int i = 0; i < kN; ++i) {
            spans_.advance[c][i] = a[i][c];
            finite = finite && std::isfinite(a[i][c]);
        }
    for (int c = 0; c <= kOne; ++c)
        for (int j = 0; j < kSpan; ++j) finite = finite && std::isfinite(spans_.out[c][j]);
    // Extreme settings can overflow a power the single steps never reach:
    // those notes keep the per-sample loop (and try again after a while).
    spans_ready_ = finite;
    if (!finite) step_age_ = 0;
}

float TineReedVoice::DampingKeyFactor(float p) const noexcept {
    const float key = key_tracking_.damping;
    return key != 0.0f && p < 0.0f ? std::exp2(key * p) : 1.0f;
}

float TineReedVoice::OvertoneKeyFactor(float p) const noexcept {
    const float x = (p - key_tracking_.overtone_fade_from) / key_tracking_.overtone_fade_width;
    if (!(x > 0.0f)) return 1.0f;
    const float floor = key_tracking_.overtone_fade_floor;
    return x >= 1.0f ? floor : floor + (1.0f - floor) * 0.5f * (1.0f + std::cos(3.14159265f * x));
}

void TineReedVoice::Recompute(Mode mode, float p) noexcept {
    if (mode == Mode::kNoteOn) {
        struck_pitch_ = p;
        tone_gain_ = Get(Control::kFundamentalAmp);
        noise_gain_ = Get(Control::kNoiseAmp);
        noise_ratio_ = 0.003822256f * Get(Control::kNoisePitch);
    }
    const float l = fast_exp2(mode == Mode::kCut ? schedule_.last_pitch() : p);
    const float omega1 = 1643.8055f * l / sample_rate_;
    const float omega1c = std::min(omega1, 2.8274333f);
    const float omega2 = (instrument_ == Instrument::kTine ? 12081.971f : 15238.079f) * l / sample_rate_;
    const float omega3 = 2.8169f * omega2;
    modes_[0].w = 2.0f * std::tan(omega1c * 0.5f);
    // Mode 1 is bounded below Nyquist too: at the top of the range its tangent
    // (and the force scaling that divides by it) would not be finite.
    modes_[1].w = 2.0f * std::tan(std::min(omega1, 2.984513f) * 0.5f);
    modes_[2].w = b1_ * std::min(omega2, 2.9216812f);
    modes_[3].w = std::min(b1_ * std::min(omega3, 2.984513f), 2.984513f);
    noise_.w = omega1c * noise_ratio_;

    float s1, s2, s3;
    const float ft = sample_rate_ * release_time_;
    switch (mode) {
        case Mode::kNoteOn: {
            const float key = DampingKeyFactor(p);
            s1 = fundamental_damping_ * l * 0.6931472f * key;
            s2 = overtone_damping_ * l * 0.6931472f * key;
            s3 = overtone_damping_ * l * 0.48520303f * key;
            break;
        }
        case Mode::kRelease:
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
        default: s1 = s2 = s3 = 586.70361f / sample_rate_; break;
    }
    const bool at_once = schedule_.note();
    SetQuality(modes_[0].quality, 4250.0f, true);
    SetQuality(modes_[1].quality, safe_quality(modes_[1].w, s1), at_once);
    SetQuality(modes_[2].quality, safe_quality(0.85f * modes_[2].w, s2), at_once);
    SetQuality(modes_[3].quality, safe_quality(0.87f * modes_[3].w, s3), at_once);
    SetQuality(noise_.quality, safe_quality(noise_.w, noise_damping_), at_once);
    gliding_ = !(modes_[1].quality.Steady() && modes_[2].quality.Steady() && modes_[3].quality.Steady() &&
                 noise_.quality.Steady());

    const double mu0 = 4.0 / (0.3529877 * static_cast<double>(b3_));
    modes_[0].mu = static_cast<float>(mu0);
    modes_[1].mu = 1.0f;
    modes_[2].mu = mu2_;
    modes_[3].mu = mu3_;
    const float tracking = std::exp2((1.0f - Get(Control::kNoiseDampFreq)) * std::log2(l));
    const float coupling = tracking * static_cast<float>((mu0 + 1.0) / (0.4992 * static_cast<double>(b4_)));
    // A divisor of 0 or infinity would break the coupling solve.
    coupling_ = std::clamp(coupling, 1e-20f, 1e20f);
    if (coupling != coupling) coupling_ = 1.0f;
    drive_ = std::exp2(Get(Control::kOvertoneAmpMod) * p) * OvertoneKeyFactor(p);
    step_dirty_ = true;
    schedule_.Done(p, Get(Control::kNoisePitch));
}

inline __attribute__((always_inline)) bool TineReedVoice::Resting() const noexcept {
    if (mallet_active_ || damper_active_ || gliding_ || contact_.pending()) return false;
    const Bank& b = bank_;
    double m = b.peak;
    if (m == kUnknownPeak) {
        m = std::max(std::fabs(b.xa), std::fabs(b.ua));
        for (int h = 0; h < 2; ++h)
            for (int k = 0; k < 2; ++k) m = std::max(m, std::max(std::fabs(b.x[h][k]), std::fabs(b.u[h][k])));
    }
    return m < kRest && pick_up_.Quiet(static_cast<float>(kRest));
}

namespace {

// One step of the bank for force f and acceleration lambda; returns the voice signal.
template <class Step, class Bank>
double Advance(const Step& s, Bank& b, double f, double lambda) noexcept {
    const Double2 f2 = Splat2(f), l2 = Splat2(lambda);
    double y = s.yua * b.ua + s.yf * f + s.yl * lambda;
    for (int h = 0; h < 2; ++h) {
        y += Sum(s.yx[h] * b.x[h] + s.yu[h] * b.u[h]);
        const Double2 x = s.xx[h] * b.x[h] + s.xu[h] * b.u[h] + s.xf[h] * f2 + s.xl[h] * l2;
        b.u[h] = s.ux[h] * b.x[h] + s.uu[h] * b.u[h] + s.uf[h] * f2 + s.ul[h] * l2;
        b.x[h] = x;
    }
    b.xa += s.g * b.ua + s.gl * lambda;
    b.ua += s.g * lambda;
    return y;
}

}  // namespace

// The whole per-sample algorithm, for samples on which something happens.
void TineReedVoice::ProcessEventSample(float g, float p, float velocity, float* out) noexcept {
    const float v = 0.5f * velocity + 0.5f;
    const bool on = g > 0.1f;

    float em = 0.0f;
    const float strike = contact_.Step(on, !on, p) ? StrikeImpulse(p, v) : kIdle;
    if (mallet_active_) em = MalletStep(strike);

    const float impulse = DamperImpulse(on, p);
    if (!damper_active_ && std::fabs(impulse) > kSilent) damper_active_ = true;
    float ed = 0.0f;
    if (damper_active_) {
        noise_source_.CatchUp();
        ed = DamperStep(impulse);
    } else {
        noise_source_.Skip(1);
    }

    switch (schedule_.Step(on, p, v, sustain_, Get(Control::kNoisePitch))) {
        case RecomputeSchedule::Action::kNoteOn: Recompute(Mode::kNoteOn, p); break;
        case RecomputeSchedule::Action::kRelease: Recompute(Mode::kRelease, p); break;
        case RecomputeSchedule::Action::kCut: Recompute(Mode::kCut, p); break;
        case RecomputeSchedule::Action::kNone: break;
    }
    if (gliding_) {
        bool changed = false;
        for (int j = 1; j < 4; ++j) changed |= StepGlide(modes_[j].quality);
        changed |= StepGlide(noise_.quality);
        step_dirty_ |= changed;
        gliding_ = !(modes_[1].quality.Steady() && modes_[2].quality.Steady() && modes_[3].quality.Steady() &&
                     noise_.quality.Steady());
    }
    if (step_dirty_) UpdateStepCoefficients();

    // Each mode's displacement is y0 + c * lambda, lambda being the noise
    // resonator's acceleration, which acts back on every mode; lambda is
    // solved in closed form, so the bank is coupled exactly.
    const Step& s = step_;
    Bank& b = bank_;
    const double f = (static_cast<double>(ed) + em + kIdle) * s.force_scale;
    const double lambda =
        Sum(s.lx[0] * b.x[0] + s.lx[1] * b.x[1] + s.lu[0] * b.u[0] + s.lu[1] * b.u[1]) + s.lxa * b.xa +
        s.lua * b.ua + s.lf * f;
    const double y = Advance(s, b, f, lambda);
    b.peak = kUnknownPeak;
    const float yf = static_cast<float>(y);
    ++step_age_;
    *out = pick_up_.Process(yf, p, on);
    env_ = env_c1_ * std::fabs(instrument_ == Instrument::kTine ? 7.0f * yf : yf) - env_c2_ * env_;

    SettleExciters();
}

bool TineReedVoice::Sounding() const noexcept {
    const Bank& b = bank_;
    double m = std::max(std::fabs(b.xa), std::fabs(b.ua));
    for (int h = 0; h < 2; ++h)
        for (int k = 0; k < 2; ++k) m = std::max(m, std::max(std::fabs(b.x[h][k]), std::fabs(b.u[h][k])));
    return m >= kRest || !pick_up_.Quiet(static_cast<float>(kRest));
}

void TineReedVoice::HandOver(float* out, size_t& tail_from, size_t at) noexcept {
    // A tail still fading is cut where the next one starts: that takes two
    // new keys on the voice within the fade.
    if (tail_.done < tail_.length) AddTail(out + tail_from, at - tail_from);
    if (step_dirty_) UpdateStepCoefficients();
    tail_.step = step_;
    tail_.bank = bank_;
    tail_.pick_up.TakeOver(pick_up_);
    tail_.pitch = schedule_.last_pitch();
    tail_.length = tail_length_;
    tail_.done = 0;
    const double angle = M_PI / std::max<uint32_t>(tail_length_, 1);
    tail_.c = 1.0;
    tail_.s = 0.0;
    tail_.cd = std::cos(angle);
    tail_.sd = std::sin(angle);
    tail_from = at;
    bank_ = Bank{};
    pick_up_.ClearMemory();
    env_ = 0.0f;
}

// Exciters whose pulses have died away stop until the next strike or burst.
void TineReedVoice::SettleExciters() noexcept {
    if (mallet_active_ && max_abs(m1_, m2_, m3_, m4_) < kSilent) {
        m1_ = m2_ = m3_ = m4_ = 0.0f;
        mallet_active_ = false;
    }
    if (damper_active_ && max_abs(d1_, d2_, d3_, d4_) < kSilent) {
        d1_ = d2_ = d3_ = d4_ = 0.0f;
        damper_active_ = false;
    }
}

// How many samples from the start of these signals pass without an event
// (a gliding quality makes every sample one).
inline __attribute__((always_inline)) size_t TineReedVoice::QuietRun(const float* gate, const float* pitch,
                                                                   size_t n) const noexcept {
    if (gliding_) return 0;
    return QuietSamples(contact_, schedule_, pick_up_, gate, pitch, n, previous_on_, Get(Control::kNoisePitch));
}

// The exciters over a run: their summed force per sample.
void TineReedVoice::RunExciters(bool /*on*/, float* force, size_t n) noexcept {
    if (damper_active_) {
        noise_source_.CatchUp();
        for (size_t k = 0; k < n; ++k) force[k] = DamperStep(kIdle) + kIdle;
    } else {
        noise_source_.Skip(static_cast<uint32_t>(n));
        std::fill(force, force + n, kIdle);
    }
    if (mallet_active_)
        for (size_t k = 0; k < n; ++k) force[k] += MalletStep(kIdle);
    SettleExciters();
}

// A run: the bank's step with fixed coefficients, no branches in its sample
// loops. While the bank rings freely and its spans are built it advances a
// span at a time; otherwise (and for the last samples of a run) sample by
// sample, the noise resonator's acceleration for the next sample coming from
// this sample's state (an exact rewrite), so the coupling does not wait for
// the state update. Then, over the run's signals, the envelope follower, the
// pick-up's integrator and its curve.
namespace {

// Internal, always inlined helpers: no call passes these vectors, so the
// compiler's note about their calling convention does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
// The four modes as the four lanes of one vector (two registers on the
// baseline instruction set, one where wider units are chosen at run time).
typedef double Double4 __attribute__((vector_size(32)));

inline __attribute__((always_inline)) Double4 Join(Double2 a, Double2 b) noexcept {
    return Double4{a[0], a[1], b[0], b[1]};
}
inline __attribute__((always_inline)) Double4 Splat(double x) noexcept { return Double4{x, x, x, x}; }
inline __attribute__((always_inline)) Double4 Load4(const double* p) noexcept {
    Double4 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
inline __attribute__((always_inline)) Float8 Abs8(Float8 v) noexcept {
    typedef int Int8 __attribute__((vector_size(32)));
    Int8 bits;
    __builtin_memcpy(&bits, &v, sizeof v);
    bits &= 0x7fffffff;
    __builtin_memcpy(&v, &bits, sizeof v);
    return v;
}
// ((v0 + v4) + (v1 + v5)) + ((v2 + v6) + (v3 + v7)), the halves added as vectors.
inline __attribute__((always_inline)) float Sum8(Float8 v) noexcept {
    const qvn::dsp::Float4 t = __builtin_shufflevector(v, v, 0, 1, 2, 3) + __builtin_shufflevector(v, v, 4, 5, 6, 7);
    return (t[0] + t[1]) + (t[2] + t[3]);
}
// Lanes summed as the pairwise layout sums them: (0 + 2) + (1 + 3).
inline __attribute__((always_inline)) double Sum4(Double4 v) noexcept {
    const Double2 lo{v[0], v[1]}, hi{v[2], v[3]};
    return Sum(lo + hi);
}

inline __attribute__((always_inline)) Double4 Abs4(Double4 v) noexcept {
    typedef long long Int4 __attribute__((vector_size(32)));
    Int4 bits;
    __builtin_memcpy(&bits, &v, sizeof v);
    bits &= Int4{} + 0x7fffffffffffffffLL;
    __builtin_memcpy(&v, &bits, sizeof v);
    return v;
}

// The largest magnitude in the bank's state (what the rest check compares).
inline __attribute__((always_inline)) double Peak(Double4 x, Double4 u, double xa, double ua) noexcept {
    x = Abs4(x);
    u = Abs4(u);
    const Double4 m = x > u ? x : u;
    return std::max(std::max(std::max(m[0], m[1]), std::max(m[2], m[3])), std::max(std::fabs(xa), std::fabs(ua)));
}

// Whole spans of the free-ringing bank (see TineReedVoice::Spans): the state
// as three vectors of doubles, each span one multiply-add per column and
// vector, for the state and (in float, eight samples per vector) for the
// signals. Returns the samples done.
// Each block of `each` spans may also end as a run of its own would
// (kEachSpan): the follower summed, and near_rest set when a state a span
// leaves for a later one may be below the rest check's limit. That check keeps, per state
// component, its smallest magnitude over those states and compares the
// largest of these once at the end: a state below the limit in every
// component makes every minimum smaller, so none is missed. A false alarm
// needs every component to dip below the limit at some span, which a
// sounding note practically never does, and only renders that block
// alone, which gives the same samples. No reduction across lanes inside
// the loop.
template <bool kEachSpan, class Spans, class EnvelopeSpan>
inline __attribute__((always_inline)) size_t RunSpans(const Spans& p, const EnvelopeSpan& e, Double4& x, Double4& u,
                                                      double& xa, double& ua, float& env, float* out, size_t n,
                                                      bool* near_rest, size_t each) noexcept {
    constexpr size_t kSpan = sizeof(p.out[0]) / sizeof(float);
    constexpr size_t kRows = kSpan / 8;  // output vectors per span
    static_assert(kSpan % 8 == 0, "whole output vectors");
    Double4 s0 = x, s1 = u, s2 = Double4{xa, ua, 1.0, 0.0};
    const size_t spans = n / kSpan;
    if (spans == 0) return 0;
    // The envelope follower rides along (see FollowEnvelope).
    const Float8 w = Load8(e.weight);
    Float8 follower{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, env};
    const Double4 none = Splat(std::numeric_limits<double>::infinity());
    Double4 low[3] = {none, none, none};  // smallest magnitudes of the states left for a later span
    const size_t block_mask = each - 1;   // each is 1 or 2
    for (size_t b = 0; b < spans; ++b) {
        Double4 lane[10];
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c) {
            lane[c] = Splat(s0[c]);
            lane[4 + c] = Splat(s1[c]);
        }
        lane[8] = Splat(s2[0]);
        lane[9] = Splat(s2[1]);
        // The state: column 10 weighs the constant 1; the other columns in
        // three groups summed apart, so the chain from span to span is short.
        Double4 next[3];
#pragma GCC unroll 3
        for (int v = 0; v < 3; ++v) {
            const int r = 4 * v;
            Double4 g0 = Load4(p.advance[10] + r) + Load4(p.advance[0] + r) * lane[0];
            Double4 g1 = Load4(p.advance[3] + r) * lane[3];
            Double4 g2 = Load4(p.advance[6] + r) * lane[6];
            g0 += Load4(p.advance[1] + r) * lane[1];
            g1 += Load4(p.advance[4] + r) * lane[4];
            g2 += Load4(p.advance[7] + r) * lane[7];
            g0 += Load4(p.advance[2] + r) * lane[2];
            g1 += Load4(p.advance[5] + r) * lane[5];
            g2 += Load4(p.advance[8] + r) * lane[8];
            g2 += Load4(p.advance[9] + r) * lane[9];
            next[v] = g0 + (g1 + g2);
        }
        // The signals, off that chain.
        Float8 flane[10];
#pragma GCC unroll 4
        for (int c = 0; c < 4; ++c) {
            flane[c] = Float8{} + static_cast<float>(s0[c]);
            flane[4 + c] = Float8{} + static_cast<float>(s1[c]);
        }
        flane[8] = Float8{} + static_cast<float>(s2[0]);
        flane[9] = Float8{} + static_cast<float>(s2[1]);
#pragma GCC unroll 4
        for (size_t v = 0; v < kRows; ++v) {
            const size_t r = 8 * v;
            Float8 h0 = Load8(p.out[10] + r) + Load8(p.out[0] + r) * flane[0];
            Float8 h1 = Load8(p.out[5] + r) * flane[5];
#pragma GCC unroll 4
            for (int c = 1; c < 5; ++c) {
                h0 += Load8(p.out[c] + r) * flane[c];
                h1 += Load8(p.out[5 + c] + r) * flane[5 + c];
            }
            const Float8 h = h0 + h1;
            __builtin_memcpy(out + kSpan * b + r, &h, sizeof h);
            follower = follower * e.r8 + w * Abs8(h);
        }
        if (kEachSpan) {
            if (((b + 1) & block_mask) == 0) {
                env = Sum8(follower);
                follower = Float8{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, env};
            }
            if (b + 1 < spans) {
#pragma GCC unroll 3
                for (int v = 0; v < 3; ++v) {
                    const Double4 m = Abs4(next[v]);
                    low[v] = m < low[v] ? m : low[v];
                }
            }
        }
        s0 = next[0];
        s1 = next[1];
        s2 = next[2];
    }
    x = s0;
    u = s1;
    xa = s2[0];
    ua = s2[1];
    if (!kEachSpan) env = Sum8(follower);
    // The third vector's last lanes are the constant 1 and padding.
    if (kEachSpan && Peak(low[0], low[1], low[2][0], low[2][1]) < kRest) *near_rest = true;
    return spans * kSpan;
}

// The envelope follower over a run's signals, eight at a time: each lane
// sums every eighth sample's share, the last lane starting from the
// follower's value.
template <class EnvelopeSpan>
inline __attribute__((always_inline)) float FollowEnvelope(const EnvelopeSpan& e, const float* y, size_t n,
                                                           float env) noexcept {
    size_t k = 0;
    if (n >= 8) {
        const Float8 w = Load8(e.weight);
        Float8 acc{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, env};
        for (; k + 8 <= n; k += 8) {
            const Float8 magnitude = Abs8(Load8(y + k));
            acc = acc * e.r8 + w * magnitude;
        }
        env = Sum8(acc);
    }
    for (; k < n; ++k) env = e.c1 * std::fabs(y[k]) + e.r * env;
    return env;
}

// The pick-up's band-limited stage over a run, out of line: only hard-driven
// notes take it, and the plain runs keep their small frame. Built for both
// instruction sets, as the runs are.
template <int kModel>
__attribute__((noinline)) void FinishBandLimitedBaseline(PickUp::Run& pick_up, float* out, size_t n) noexcept {
    pick_up.FinishOversampled<kModel>(out, n);
}
#if defined(__x86_64__) && defined(__GNUC__)
template <int kModel>
__attribute__((noinline, target("avx2,fma"), optimize("fp-contract=fast"))) void FinishBandLimitedAvx2(
    PickUp::Run& pick_up, float* out, size_t n) noexcept {
    pick_up.FinishOversampled<kModel>(out, n);
}
#endif

template <bool kTine, bool kForced, bool kEachSpan, bool kWide, class RunState>
inline __attribute__((always_inline)) bool RunBank(const RunState& r, bool spans, const float* force, float* out,
                                                   size_t n, bool* near_rest, size_t each) noexcept {
    const auto& s = *r.step;
    Double4 x = Join(r.bank->x[0], r.bank->x[1]), u = Join(r.bank->u[0], r.bank->u[1]);
    double xa = r.bank->xa, ua = r.bank->ua;
    size_t k = 0;
    float env = *r.env;
    if (!kForced && spans) k = RunSpans<kEachSpan>(*r.spans, *r.env_span, x, u, xa, ua, env, out, n, near_rest, each);
    const size_t k0 = k;  // the follower has seen the samples before this
    if (k < n) {
        const Double4 xx = Join(s.xx[0], s.xx[1]), xu = Join(s.xu[0], s.xu[1]), xl = Join(s.xl[0], s.xl[1]);
        const Double4 ux = Join(s.ux[0], s.ux[1]), uu = Join(s.uu[0], s.uu[1]), ul = Join(s.ul[0], s.ul[1]);
        const Double4 xf = Join(s.xf[0], s.xf[1]), uf = Join(s.uf[0], s.uf[1]);
        const Double4 yx = Join(s.yx[0], s.yx[1]), yu = Join(s.yu[0], s.yu[1]);
        const Double4 mx = Join(s.mx[0], s.mx[1]), mu = Join(s.mu[0], s.mu[1]);
        double ahead = Sum4(Join(s.lx[0], s.lx[1]) * x + Join(s.lu[0], s.lu[1]) * u) + s.lxa * xa + s.lua * ua;
        const double idle_f = static_cast<double>(kIdle) * s.force_scale;
        // With the idle force, its terms are constants.
        const Double4 xc = xf * idle_f, uc = uf * idle_f;
        const double yc = s.yf * idle_f, mc = s.mf * idle_f, lc = s.lf * idle_f;
        if (!kForced) {
            // Free ringing: the next sample's coupling is an affine function of
            // this sample's coupling and of parts of the state that do not wait
            // for it, so lambda feeds lambda through one multiply-add and the
            // state update is off that chain.
            const double kl = Sum4(mx * xl + mu * ul) + (s.mxa * s.gl + s.mua * s.g);
            const double c0 = mc + lc;
            double lambda = ahead + lc;
            double carry = Sum4(mx * x + mu * u) + ((s.mxa * xa + s.mua * ua) + c0);
            for (; k < n; ++k) {
                const double y = Sum4(yx * x + yu * u) + ((s.yua * ua + yc) + s.yl * lambda);
                const double next = carry + s.ml * lambda;
                const Double4 p = (xu * u + xc) + xx * x;
                const Double4 q = (ux * x + uc) + uu * u;
                const double xa_ua = xa + s.g * ua;
                carry = Sum4(mx * p + mu * q) + ((s.mxa * xa_ua + s.mua * ua) + c0) + kl * lambda;
                const Double4 l4 = Splat(lambda);
                x = p + xl * l4;
                u = q + ul * l4;
                xa = xa_ua + s.gl * lambda;
                ua += s.g * lambda;
                lambda = next;
                out[k] = static_cast<float>(y);
            }
        }
        // The general step, for runs in which the mallet or the damper sounds.
        for (; kForced && k < n; ++k) {
            const double f = static_cast<double>(force[k]) * s.force_scale;
            const double lambda = ahead + s.lf * f;
            const Double4 l4 = Splat(lambda);
            const Double4 f4 = Splat(f);
            // Sums grouped so that lambda, the one value every lane waits for,
            // comes in last and the chains from sample to sample stay short.
            const double y = Sum4(yx * x + yu * u) + ((s.yua * ua + s.yf * f) + s.yl * lambda);
            ahead = Sum4(mx * x + mu * u) + ((s.mxa * xa + s.mua * ua) + (s.mf * f + s.ml * lambda));
            const Double4 nx = ((xu * u + xf * f4) + xx * x) + xl * l4;
            u = ((ux * x + uf * f4) + uu * u) + ul * l4;
            x = nx;
            xa += s.g * ua + s.gl * lambda;
            ua += s.g * lambda;
            out[k] = static_cast<float>(y);
        }
    }
    r.bank->x[0] = Double2{x[0], x[1]};
    r.bank->x[1] = Double2{x[2], x[3]};
    r.bank->u[0] = Double2{u[0], u[1]};
    r.bank->u[1] = Double2{u[2], u[3]};
    r.bank->xa = xa;
    r.bank->ua = ua;
    r.bank->peak = Peak(x, u, xa, ua);
    *r.env = FollowEnvelope(*r.env_span, out + k0, n - k0, env);
    PickUp::Run pick_up = *r.pick_up;
    if (pick_up.oversampled) [[unlikely]] {
#if defined(__x86_64__) && defined(__GNUC__)
        if (kWide)
            FinishBandLimitedAvx2<kTine ? 0 : 1>(pick_up, out, n);
        else
#endif
            FinishBandLimitedBaseline<kTine ? 0 : 1>(pick_up, out, n);
    } else {
        float zs[kMaxRun];
        if (kTine) pick_up.IntegrateAll(out, zs, n);
        pick_up.Finish<kTine ? 0 : 1>(out, zs, n);
    }
    *r.pick_up = pick_up;
    return qvn::dsp::AllFinite(out, n);
}

// The same loop built twice: for the baseline instruction set and, chosen at
// run time on processors that have them, with AVX2 and fused multiply-add.
template <bool kTine, bool kForced, bool kEachSpan, class RunState>
bool RunBankBaseline(const RunState& r, bool spans, const float* force, float* out, size_t n, bool* near_rest,
                     size_t each) noexcept {
    return RunBank<kTine, kForced, kEachSpan, false>(r, spans, force, out, n, near_rest, each);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The build's default keeps multiplies and adds apart; here they may fuse.
template <bool kTine, bool kForced, bool kEachSpan, class RunState>
__attribute__((target("avx2,fma"), optimize("fp-contract=fast"))) bool RunBankAvx2(const RunState& r, bool spans,
                                                                                    const float* force, float* out,
                                                                                    size_t n, bool* near_rest,
                                                                                    size_t each) noexcept {
    return RunBank<kTine, kForced, kEachSpan, true>(r, spans, force, out, n, near_rest, each);
}

#endif

}  // namespace


template <bool kTine, bool kForced, bool kEachSpan>
bool TineReedVoice::ProcessRun(const float* force, float* out, size_t n, bool* near_rest, size_t each) noexcept {
    if (!kEachSpan) {
        // A step that has held a while will likely hold on: spans pay from here.
        if (!kForced && !spans_ready_ && step_age_ >= kSpanAfter && n >= static_cast<size_t>(kSpan)) BuildSpans();
        step_age_ += n;
    }
    run_pick_up_ = pick_up_.BeginRun();
    const bool spans = !kForced && spans_ready_;
#if defined(__x86_64__) && defined(__GNUC__)
    if (UseWideUnits()) {
        const bool finite = RunBankAvx2<kTine, kForced, kEachSpan>(run_, spans, force, out, n, near_rest, each);
        pick_up_.EndRun(run_pick_up_);
        return finite;
    }
#endif
    const bool finite = RunBankBaseline<kTine, kForced, kEachSpan>(run_, spans, force, out, n, near_rest, each);
    pick_up_.EndRun(run_pick_up_);
    return finite;
}

// The tail rings as a free run of its own (its modes at the step it was
// handed over with, its pick-up), a run at a time into a scratch block, then
// added at its fade.
void TineReedVoice::AddTail(float* out, size_t n) noexcept {
    Tail& t = tail_;
    const size_t m = std::min<size_t>(std::min<size_t>(n, t.length - t.done), kMaxRun);
    float ring[kMaxRun];
    float env = 0.0f;
    PickUp::Run pick_up = t.pick_up.BeginRun();
    const RunState run{&t.step, &spans_, &t.bank, &pick_up, &env, &env_span_};
    const bool tine = instrument_ == Instrument::kTine;
#if defined(__x86_64__) && defined(__GNUC__)
    if (UseWideUnits()) {
        if (tine)
            RunBankAvx2<true, false, false>(run, false, nullptr, ring, m, nullptr, 1);
        else
            RunBankAvx2<false, false, false>(run, false, nullptr, ring, m, nullptr, 1);
    } else
#endif
    {
        if (tine)
            RunBankBaseline<true, false, false>(run, false, nullptr, ring, m, nullptr, 1);
        else
            RunBankBaseline<false, false, false>(run, false, nullptr, ring, m, nullptr, 1);
    }
    t.pick_up.EndRun(pick_up);
    for (size_t k = 0; k < m; ++k) {
        out[k] += static_cast<float>(0.5 + 0.5 * t.c) * ring[k];
        const double c = t.c * t.cd - t.s * t.sd;
        t.s = t.s * t.cd + t.c * t.sd;
        t.c = c;
    }
    t.done += static_cast<uint32_t>(m);
}

unsigned TineReedVoice::NextPhase() noexcept {
    static std::atomic<unsigned> voices{0};
    return voices.fetch_add(1, std::memory_order_relaxed) % kAheadPhases;
}

// A block of n samples (one span or two) with nothing due, at the start of a
// free-ringing run: renders the next blocks, each as a run of its own, the
// first of them this one. False (nothing changed) where the blocks would not
// all be served alike: output not finite, or a later block would find the
// bank at rest.
bool TineReedVoice::StartAhead(bool streak, size_t n) noexcept {
    static_assert(kAheadMax <= kMaxRun, "a render ahead is one run");
    const size_t most = kAheadMax / n;  // blocks
    const size_t length = n * (streak ? most : 1 + ahead_phase_ % most);
    const size_t each = n / kSpan;
    ahead_bank_ = bank_;
    ahead_env_ = env_;
    ahead_pick_up_ = pick_up_.BeginRun();
    if (ahead_pick_up_.oversampled) ahead_oversampled_ = *ahead_pick_up_.oversampled;
    bool near_rest = false;
    const bool finite = instrument_ == Instrument::kTine
                            ? ProcessRun<true, false, true>(nullptr, ahead_, length, &near_rest, each)
                            : ProcessRun<false, false, true>(nullptr, ahead_, length, &near_rest, each);
    if (!finite || near_rest) {
        bank_ = ahead_bank_;
        env_ = ahead_env_;
        RestoreAheadPickUp();
        return false;
    }
    step_age_ += n;
    // A pending strike ends the serving before the block it falls in.
    uint32_t blocks = static_cast<uint32_t>(length / n) - 1;
    if (contact_.pending())
        blocks = std::min(blocks, static_cast<uint32_t>(static_cast<size_t>(std::max(contact_.countdown(), 0)) / n));
    serving_.length = static_cast<uint32_t>(length);
    serving_.served = static_cast<uint32_t>(n);
    serving_.block = static_cast<uint32_t>(n);
    serving_.blocks = blocks;
    serving_.last_pitch = schedule_.last_pitch();
    serving_.held = previous_on_;
    return true;
}

// The pick-up as it stood where the samples ahead started (the band-limited
// stage's memory lives in the pick-up, so it is kept apart).
void TineReedVoice::RestoreAheadPickUp() noexcept {
    if (ahead_pick_up_.oversampled) *ahead_pick_up_.oversampled = ahead_oversampled_;
    pick_up_.EndRun(ahead_pick_up_);
}

// The samples served since the last call, passed on to what counts them.
void TineReedVoice::Settle() noexcept {
    const uint32_t n = serving_.unsettled;
    if (n == 0) return;
    serving_.unsettled = 0;
    contact_.Advance(static_cast<int>(n));
    schedule_.Advance(static_cast<int>(n));
    if (!previous_on_) pick_up_.RequestLatch();
    noise_source_.Skip(n);
    step_age_ += n;
}

// Back to the block the voice has reached: the state where the samples
// ahead started, then the spans served again (the same runs, the same
// state).
void TineReedVoice::DropAhead() noexcept {
    Settle();
    serving_.checked = false;
    if (serving_.length == 0) return;
    const size_t served = serving_.served;
    const size_t each = serving_.block / kSpan;
    // Served whole: the voice is where the render left it.
    serving_.streak = served == serving_.length;
    serving_.length = serving_.served = serving_.blocks = 0;
    if (serving_.streak) return;
    bank_ = ahead_bank_;
    env_ = ahead_env_;
    RestoreAheadPickUp();
    bool near_rest = false;
    if (instrument_ == Instrument::kTine)
        ProcessRun<true, false, true>(nullptr, ahead_, served, &near_rest, each);
    else
        ProcessRun<false, false, true>(nullptr, ahead_, served, &near_rest, each);
}

const float* TineReedVoice::ProcessBlock(const float* gate, const float* pitch, const float* velocity, float* out,
                                        size_t n) noexcept {
    if (!IsOn()) {
        std::fill(out, out + n, 0.0f);
        return out;
    }
    if (n == 0) return out;
    DropAhead();
    const bool streak = serving_.streak;
    const bool held = ahead_held_;
    serving_.streak = ahead_held_ = false;
    BlockConstants();
    size_t i = 0;
    size_t tail_from = 0;  // where a tail sounds from in this block
    bool finite = true;  // every sample checked once, as its run or step leaves it
    while (i < n) {
        if (step_dirty_ && !gliding_) UpdateStepCoefficients();
        const size_t run = std::min(QuietRun(gate + i, pitch + i, n - i), kMaxRun);
        if (run == 0) {
            // A sounding voice taken for another note.
            if (gate[i] > 0.1f && !previous_on_ && TakenForAnotherNote(pitch[i])) HandOver(out, tail_from, i);
            ProcessEventSample(gate[i], pitch[i], velocity[i], out + i);
            finite = finite && std::isfinite(out[i]);
            ++i;
            continue;
        }
        const bool on = previous_on_;
        contact_.Advance(static_cast<int>(run));
        schedule_.Advance(static_cast<int>(run));
        if (!on) pick_up_.RequestLatch();
        if (Resting()) {
            RestingRun(out + i, run);
        } else if (mallet_active_ || damper_active_) {
            finite &= ForcedRun(on, out + i, run);
        } else {
            noise_source_.Skip(static_cast<uint32_t>(run));
            // The block is the first ahead, and alone in its run.
            if (ServesBlocksOf(n) && n == run && spans_ready_ && qvn::FastPaths() && !held && tail_.done == tail_.length &&
                StartAhead(streak, n)) {
                // Its inputs checked as a served block's are (the run found
                // the gate steady over the whole block): the next block,
                // given the same inputs, is served without looking at them.
                serving_.checked = PitchAsRendered(pitch, n);
                return ahead_;
            }
            finite &= FreeRun(out + i, run);
        }
        i += run;
    }
    if (tail_.done < tail_.length) {
        AddTail(out + tail_from, n - tail_from);
        finite = finite && qvn::dsp::AllFinite(out + tail_from, n - tail_from);
    }
    if (!finite) Silence(out, n);
    return out;
}

void TineReedVoice::RestingRun(float* out, size_t n) noexcept {
    noise_source_.Skip(static_cast<uint32_t>(n));
    std::fill(out, out + n, 0.0f);
    bank_ = Bank{};
    pick_up_.ClearMemory();
    env_ = 0.0f;
}

bool TineReedVoice::ForcedRun(bool on, float* out, size_t n) noexcept {
    float force[kMaxRun];
    RunExciters(on, force, n);
    return instrument_ == Instrument::kTine ? ProcessRun<true, true>(force, out, n)
                                            : ProcessRun<false, true>(force, out, n);
}

bool TineReedVoice::FreeRun(float* out, size_t n) noexcept {
    return instrument_ == Instrument::kTine ? ProcessRun<true, false>(nullptr, out, n)
                                            : ProcessRun<false, false>(nullptr, out, n);
}

void TineReedVoice::Silence(float* out, size_t n) noexcept {
    ++silenced_blocks_;
    std::fill(out, out + n, 0.0f);
    tail_.done = tail_.length;
    ClearSignalState();
}

}  // namespace qvn::electric_piano
