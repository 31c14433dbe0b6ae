#include "modules/electric_piano/mallet_noise_source.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <string>

#include "modular/dsp/fast_exp2.h"
#include "modules/electric_piano/mallet_helpers.h"

namespace qvn::electric_piano {

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kMinCutoff = 5.9604645e-8f;  // 2^-24 Hz
constexpr int32_t kCoefficientRamp = 30;
constexpr float kButterworthQ = 0.70711f;
constexpr int kAutoOffset = ModulatableParameterInterface::kAutoModulatorIdOffset;

// The event generator: a multiplicative congruential step modulo the largest
// 32-bit prime, 24 bits of which decide an event and give its value.
constexpr uint64_t kRandomMultiplier = 279470273u;
constexpr uint64_t kRandomModulus = 4294967291u;

enum ParamId {
    kOnOff = 1, kVolume, kVolumePitchMod, kVolumeVelMod, kVolumeLfoMod, kDensity, kDensityEnvMod,
    kDensityPitchMod, kDensityVelMod, kDensityLfoMod, kFilterType, kFilterCutoff, kFilterQ, kFilterWidth,
    kFilterEnvMod, kFilterPitchMod, kFilterVelMod, kFilterLfoMod, kMixVolume, kEnvType, kDelay, kAttack,
    kHold, kDecay, kSustain, kRelease, kDirac, kFilterBankAmp1
};

enum Segment { kSegDelay, kSegAttack, kSegMiddle, kSegLast };

float Scaled(const ModulatableParameter<DirectParameter>& p) noexcept {
    return p.value * fast_exp2(p.AutoModulator().ramp.current);
}
float Offset(const ModulatableParameter<DirectParameter>& p) noexcept {
    return p.value + p.AutoModulator().ramp.current;
}

struct BandDesign {
    int shape;  // 0 lowpass, 1 bandpass, 2 highpass
    float frequency;
};
constexpr BandDesign kBankDesign[MalletNoiseSource::kBands] = {
    {0, 100.0f},  {1, 160.0f},  {1, 260.0f},  {1, 410.0f},  {1, 660.0f},
    {1, 1100.0f}, {1, 1700.0f}, {1, 2700.0f}, {1, 4400.0f}, {2, 7000.0f}};

}  // namespace

void MalletNoiseSource::Seed(uint32_t seed) noexcept {
    random_ = static_cast<uint32_t>(seed % kRandomModulus);
    if (random_ == 0) random_ = 1;
}

void MalletNoiseSource::BuildEnvelopes() {
    constexpr int32_t kLin = 0;
    constexpr int32_t kExp = SegmentEnvelope::kExponentialCurve;
    for (SegmentEnvelope& e : envelopes_) {
        e.sample_rate = static_cast<float>(sample_rate_);
        e.test_sample_rate = static_cast<float>(sample_rate_);
        e.start_level = 0.0f;
    }
    SegmentEnvelope& lg = envelopes_[kLinearGate];
    lg.AddSegment(0.0f, 0.2f, kLin, false);
    lg.AddSegment(1.0f, 0.2f, kLin, false);
    lg.AddSegment(1.0f, 0.2f, kLin, true);
    lg.AddSegment(0.0f, 0.2f, kLin, false);
    SegmentEnvelope& eg = envelopes_[kExpGate];
    eg.AddSegment(0.0f, 0.2f, kExp, false);
    eg.AddSegment(1.0f, 0.2f, kLin, false);
    eg.AddSegment(1.0f, 0.2f, kExp, true);
    eg.AddSegment(0.0f, 0.2f, kExp, false);
    SegmentEnvelope& lo = envelopes_[kLinearOneShot];
    lo.AddSegment(0.0f, 0.2f, kLin, false);
    lo.AddSegment(1.0f, 0.2f, kLin, false);
    lo.AddSegment(1.0f, 0.5f, kLin, false);
    lo.AddSegment(0.0f, 0.2f, kLin, false);
    SegmentEnvelope& eo = envelopes_[kExpOneShot];
    eo.AddSegment(0.0f, 0.2f, kExp, false);
    eo.AddSegment(1.0f, 0.2f, kLin, false);
    eo.AddSegment(1.0f, 0.5f, kExp, false);
    eo.AddSegment(0.0f, 0.2f, kExp, false);
    // A one-shot envelope ignores the falling gate.
    lo.free_run = true;
    eo.free_run = true;
    for (SegmentEnvelope& e : envelopes_) e.Reset();
}

void MalletNoiseSource::Declare(std::istream&) {
    chunk_length_ = std::max(sample_rate_ / 1000, 1);
    Seed(static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr))));
    volume_ = t_smooth_var{0.0f, 0.0f, 0.0f, 0, sample_rate_ / 1000};
    last_pitch_ = 10000.0f;
    last_velocity_gain_ = 1.0f;
    normaliser_ = 1.0f;
    BuildEnvelopes();
    for (Section& s : noise_) {
        ramped_biquad_init(s.coefs, kCoefficientRamp);
        s.coefs.a0.Jump(0.1f);  // the first design glides in
        s.history.Clear();
    }
    for (auto& band : bank_)
        for (Section& s : band) {
            ramped_biquad_init(s.coefs, kCoefficientRamp);
            s.coefs.a0.Jump(0.1f);
            s.history.Clear();
        }
    SetGateInput(1);
    impulse_scale_ = static_cast<float>(sample_rate_) * 2.2675737e-5f;
    draw_divisor_ = sample_rate_ < 44100 ? 1 : sample_rate_ / 44100;
    draw_rate_ = static_cast<float>(sample_rate_ / draw_divisor_);

    on_off_.Init(kOnOff, 0.0f, 1.0f, 1.0f, "OnOff");
    volume_param_.Init(kVolume, 0.0f, kUnboundedParameter, 1.0f, "Volume");
    volume_pitch_mod_.Init(kVolumePitchMod, -kUnboundedParameter, kUnboundedParameter, 0.0f, "VolumePitchMod");
    volume_vel_mod_.Init(kVolumeVelMod, -kUnboundedParameter, kUnboundedParameter, 0.0f, "VolumeVelMod");
    volume_lfo_mod_.Init(kVolumeLfoMod, -kUnboundedParameter, kUnboundedParameter, 0.0f, "VolumeLfoMod");
    density_.Init(kDensity, 0.0f, kUnboundedParameter, 1000.0f, "Density");
    density_env_mod_.Init(kDensityEnvMod, -kUnboundedParameter, kUnboundedParameter, 0.0f, "DensityEnvMod");
    density_pitch_mod_.Init(kDensityPitchMod, -kUnboundedParameter, kUnboundedParameter, 0.0f, "DensityPitchMod");
    density_vel_mod_.Init(kDensityVelMod, -kUnboundedParameter, kUnboundedParameter, 0.0f, "DensityVelMod");
    density_lfo_mod_.Init(kDensityLfoMod, -kUnboundedParameter, kUnboundedParameter, 0.0f, "DensityLfoMod");
    filter_type_.Init(kFilterType, -kUnboundedParameter, kUnboundedParameter, 0.0f, "FilterType");
    filter_cutoff_.Init(kFilterCutoff, kMinCutoff, 0.46f * static_cast<float>(sample_rate_), 1000.0f, "FilterCutoff");
    filter_q_.Init(kFilterQ, kMinCutoff, kUnboundedParameter, 0.70711f, "FilterQ");
    filter_width_.Init(kFilterWidth, 0.0f, kUnboundedParameter, 1.0f, "FilterWidth");
    filter_env_mod_.Init(kFilterEnvMod, -kUnboundedParameter, kUnboundedParameter, 0.0f, "FilterEnvMod");
    filter_pitch_mod_.Init(kFilterPitchMod, -kUnboundedParameter, kUnboundedParameter, 0.0f, "FilterPitchMod");
    filter_vel_mod_.Init(kFilterVelMod, -kUnboundedParameter, kUnboundedParameter, 0.0f, "FilterVelMod");
    filter_lfo_mod_.Init(kFilterLfoMod, -kUnboundedParameter, kUnboundedParameter, 0.0f, "FilterLfoMod");
    mix_volume_.Init(kMixVolume, 0.0f, kUnboundedParameter, 1.0f, "MixVolume");
    env_type_.Init(kEnvType, -kUnboundedParameter, kUnboundedParameter, 0.0f, "EnvType");
    delay_.Init(kDelay, 0.0f, kUnboundedParameter, 0.2f, "Delay");
    attack_.Init(kAttack, 0.0f, kUnboundedParameter, 0.2f, "A");
    hold_.Init(kHold, 0.0f, kUnboundedParameter, 0.5f, "H");
    decay_.Init(kDecay, 0.0f, kUnboundedParameter, 0.2f, "D");
    sustain_.Init(kSustain, 0.0f, kUnboundedParameter, 1.0f, "S");
    release_.Init(kRelease, 0.0f, kUnboundedParameter, 0.2f, "R");
    dirac_.Init(kDirac, -kUnboundedParameter, kUnboundedParameter, 0.0f, "Dirac");
    const int32_t amp_ramp = static_cast<int32_t>(0.1 * static_cast<double>(sample_rate_));
    for (int b = 0; b < kBands; ++b) {
        const std::string name = "FilterBankAmp" + std::to_string(b + 1);
        bank_amp_[b].InitSmooth(kFilterBankAmp1 + b, 0.0f, kUnboundedParameter, 1.0f, amp_ramp, name.c_str());
    }
    Parameter* params[] = {&on_off_,          &volume_param_,     &volume_pitch_mod_, &volume_vel_mod_,
                           &volume_lfo_mod_,  &density_,          &density_env_mod_,  &density_pitch_mod_,
                           &density_vel_mod_, &density_lfo_mod_,  &filter_type_,      &filter_cutoff_,
                           &filter_q_,        &filter_width_,     &filter_env_mod_,   &filter_pitch_mod_,
                           &filter_vel_mod_,  &filter_lfo_mod_,   &mix_volume_,       &env_type_,
                           &delay_,           &attack_,           &hold_,             &decay_,
                           &sustain_,         &release_,          &dirac_};
    for (Parameter* p : params) RegisterParameter(p, 0);
    for (DirectSmoothParameter& p : bank_amp_) RegisterParameter(&p, 0);
    UpdateNoiseFilter(0.0f, 0.0f, 0.0f, 0.0f, false);
    DesignBank();
}

void MalletNoiseSource::DesignBank() noexcept {
    const float rate = static_cast<float>(sample_rate_);
    for (int b = 0; b < kBands; ++b) {
        const float w = kTwoPi * kBankDesign[b].frequency / rate;
        for (Section& s : bank_[b]) {
            switch (kBankDesign[b].shape) {
                case 0: ramped_biquad_set_lowpass(s.coefs, w, 0.0f, 0.707f, 0.0f); break;
                case 1: ramped_biquad_set_bandpass(s.coefs, w, 0.0f, 0.707f, 0.0f); break;
                default: ramped_biquad_set_highpass(s.coefs, w, 0.0f, 0.707f, 0.0f); break;
            }
            s.Snap();
        }
    }
}

void MalletNoiseSource::ParameterChanged(int param_id, int) {
    const int id = param_id > kAutoOffset ? param_id - kAutoOffset : param_id;
    SegmentEnvelope* gates[] = {&envelopes_[kLinearGate], &envelopes_[kExpGate]};
    SegmentEnvelope* one_shots[] = {&envelopes_[kLinearOneShot], &envelopes_[kExpOneShot]};
    switch (id) {
        case kDelay:
            for (SegmentEnvelope& e : envelopes_) e.SetSegmentTime(kSegDelay, delay_.value);
            break;
        case kAttack: {
            const float t = Scaled(attack_);
            for (SegmentEnvelope& e : envelopes_) e.SetSegmentTime(kSegAttack, t);
            break;
        }
        case kHold:
            for (SegmentEnvelope* e : one_shots) e->SetSegmentTime(kSegMiddle, hold_.value);
            break;
        case kDecay: {
            const float t = Scaled(decay_);
            for (SegmentEnvelope* e : one_shots) e->SetSegmentTime(kSegLast, t);
            for (SegmentEnvelope* e : gates) e->SetSegmentTime(kSegMiddle, t);
            break;
        }
        case kSustain: {
            const float s = std::clamp(Offset(sustain_), 0.0f, 1.0f);
            for (SegmentEnvelope* e : gates) e->SetSegmentLevel(kSegMiddle, s);
            break;
        }
        case kRelease: {
            const float t = Scaled(release_);
            for (SegmentEnvelope* e : gates) e->SetSegmentTime(kSegLast, t);
            break;
        }
        case kOnOff:
            if (param_id == kOnOff) Reset();
            break;
        default:
            break;
    }
}

void MalletNoiseSource::Reset() {
    StandardModule::Reset();
    for (SegmentEnvelope& e : envelopes_) e.Reset();
    volume_.Snap();
    for (Section& s : noise_) s.Snap();
    for (auto& band : bank_)
        for (Section& s : band) s.Snap();
    held_ = 0.0f;
    draw_counter_ = 0;
}

float MalletNoiseSource::Cutoff(float p, float v, float e, float l) const noexcept {
    float c = Scaled(filter_cutoff_);
    c *= fast_exp2(filter_pitch_mod_.value * p);
    c *= fast_exp2(filter_vel_mod_.value * v);
    c *= fast_exp2(filter_env_mod_.value * e);
    c *= fast_exp2(Offset(filter_lfo_mod_) * l);
    return std::clamp(c, filter_cutoff_.min, filter_cutoff_.max);
}

void MalletNoiseSource::UpdateNoiseFilter(float pitch, float velocity, float envelope, float lfo,
                                          bool snap) noexcept {
    const float cutoff = Cutoff(pitch, velocity, envelope, lfo);
    const float rate = static_cast<float>(sample_rate_);
    const float type = std::trunc(filter_type_.value);
    const float lo = filter_cutoff_.min;
    const float hi = filter_cutoff_.max;
    if (type == 1.0f || type == 2.0f || type == 3.0f) {
        const float q = std::sqrt(Scaled(filter_q_));
        const float w = kTwoPi * cutoff / rate;
        for (Section& s : noise_) {
            if (type == 1.0f)
                ramped_biquad_set_lowpass(s.coefs, w, 0.0f, q, 0.0f);
            else if (type == 2.0f)
                ramped_biquad_set_highpass(s.coefs, w, 0.0f, q, 0.0f);
            else
                ramped_biquad_set_bandpass(s.coefs, w, 0.0f, q, 0.0f);
            if (snap) s.Snap();
        }
    } else if (type == 4.0f) {
        const float r = fast_exp2(std::clamp(Offset(filter_width_), 0.0f, 10000.0f));
        ramped_biquad_set_lowpass(noise_[0].coefs, kTwoPi * std::clamp(cutoff * r, lo, hi) / rate, 0.0f,
                                  kButterworthQ, 0.0f);
        if (snap) noise_[0].Snap();
        ramped_biquad_set_highpass(noise_[1].coefs, kTwoPi * std::clamp(cutoff / r, lo, hi) / rate, 0.0f,
                                   kButterworthQ, 0.0f);
        if (snap) noise_[1].Snap();
    } else {
        const float w = kTwoPi * (0.46f * rate) / rate;
        for (Section& s : noise_) {
            ramped_biquad_set_peak_q(s.coefs, w, 1.0f, kButterworthQ);
            if (snap) s.Snap();
        }
    }
}

void MalletNoiseSource::Process(uint32_t frames) {
    const float* gate_in = GetInput(1);
    const float* pitch_in = GetInput(2);
    const float* vel_in = GetInput(3);
    const float* lfo_in = GetInput(4);
    const float* audio_in = GetInput(5);
    float* out = GetOutput(1);
    if (!gate_in || !pitch_in || !vel_in || !lfo_in || !audio_in || !out || frames == 0) return;

    const bool gate = gate_in[0] >= 0.5f;
    const float v = vel_in[0];
    const float G = fast_exp2(volume_vel_mod_.value * v);
    const bool note_on = gate && !previous_gate_;
    previous_gate_ = gate;

    const bool gate_pair = env_type_.value == 0.0f;
    SegmentEnvelope& mod_env = envelopes_[gate_pair ? kLinearGate : kLinearOneShot];
    SegmentEnvelope& amp_env = envelopes_[gate_pair ? kExpGate : kExpOneShot];
    envelopes_[gate_pair ? kLinearOneShot : kLinearGate].SetGate(gate, 0.0f, 0.0f, frames);
    envelopes_[gate_pair ? kExpOneShot : kExpGate].SetGate(gate, 0.0f, 0.0f, frames);

    const float mix = mix_volume_.value;
    if (on_off_.value == 0.0f) {
        for (uint32_t i = 0; i < frames; ++i) out[i] = audio_in[i] * mix;
        return;
    }

    // A soft strike at the pitch still ringing starts no lower than the
    // present level.
    if (note_on && std::fabs(pitch_in[0] - last_pitch_) < 0.01f) {
        const float old = normaliser_ * last_velocity_gain_;
        normaliser_ = 1.0f;
        const float e = amp_env.SetGate(false, 0.0f, 0.0f, 1);
        if (G > 0.0f && G / old < e) normaliser_ = e * old / G;  // G = 0 would make it infinite
    }

    const float dirac = dirac_.value;
    const bool bank = filter_type_.value == 5.0f;
    const float impulse = dirac > 0.0f ? impulse_scale_ : 1.0f;
    const float idle_x = dirac > 0.0f ? 0.0f : 1.0f;
    uint32_t done = 0;
    bool first = true;
    while (done < frames) {
        const uint32_t c = std::min<uint32_t>(frames - done, static_cast<uint32_t>(chunk_length_));
        const float p = pitch_in[done];
        const float l = lfo_in[done];
        const float m = mod_env.SetGate(gate, 0.0f, 0.0f, c);

        const float level = std::clamp(Scaled(volume_param_), 0.0f, 1.0f) * G *
                            fast_exp2(volume_pitch_mod_.value * p) *
                            fast_exp2(std::clamp(Offset(volume_lfo_mod_), -4.0f, 4.0f) * l) * normaliser_;
        volume_.SetTarget(level);

        const float density = std::clamp(Scaled(density_), 0.0f, kUnboundedParameter) * fast_exp2(density_env_mod_.value * m) *
                              fast_exp2(Offset(density_lfo_mod_) * l) * fast_exp2(density_pitch_mod_.value * p) *
                              fast_exp2(density_vel_mod_.value * v);
        const float P = std::min(density, draw_rate_) / draw_rate_;
        const float Q = 1.0f / P;

        UpdateNoiseFilter(p, v, m, l, first && note_on);
        first = false;

        for (uint32_t i = done; i < done + c; ++i) {
            const float a = volume_.current;
            volume_.Advance();
            const float e = amp_env.SetGate(gate, 0.0f, 0.0f, 1);
            float x = idle_x;
            if (draw_counter_ == 0) {
                random_ = static_cast<uint32_t>(static_cast<uint64_t>(random_) * kRandomMultiplier % kRandomModulus);
                const uint32_t u = random_ & 0xFFFFFFu;
                if (static_cast<float>(u) * 5.9604645e-8f < P) {
                    held_ = static_cast<float>(u) * 1.1920929e-7f * Q - 1.0f;
                    x = impulse;
                }
            }
            x *= held_;
            draw_counter_ = (draw_counter_ + 1) % draw_divisor_;
            float y;
            if (bank) {
                y = 0.0f;
                for (int b = 0; b < kBands; ++b) {
                    const float factor = b == 0 ? 4.0f * bank_amp_[0].ramp.current : bank_amp_[b].ramp.current;
                    y += bank_[b][1].Tick(bank_[b][0].Tick(x)) * factor;
                }
            } else {
                y = noise_[0].Tick(noise_[1].Tick(x));
            }
            out[i] = e * a * y + 1e-22f + audio_in[i] * mix;
            for (DirectSmoothParameter& amp : bank_amp_) amp.ramp.Advance();
        }
        last_pitch_ = p;
        done += c;
    }
    last_velocity_gain_ = G;
}

}  // namespace qvn::electric_piano

t_module* create_mallet_noise_source(const char* construction) {
    return create_standard_module<qvn::electric_piano::MalletNoiseSource>(construction);
}
