/*
 * Wraps the noise generator noise_ as a module with five inputs (gate, pitch, velocity, LFO and
 * audio) and one output. Parameters reach the generator in two ways: the envelope settings are
 * pushed into it by ParameterChanged, while the rest are collected into a control block at the
 * start of each Process call. Many values are combined with their automatic modulator on the way,
 * by Scaled or by Offset. Declare sets up the generator and the parameters and has to come first.
 */
#include "modules/electric_piano/mallet_noise_source.h"

#include <algorithm>
#include <ctime>
#include <string>

#include "modular/dsp/fast_exp2.h"
#include "modules/electric_piano/mallet_helpers.h"

namespace qvn::electric_piano {

namespace {

// Also the lower limit of the filter's Q, so neither parameter can be set to 0.
constexpr float kMinCutoff = 5.9604645e-8f;  // 2^-24 Hz
// A parameter's automatic modulator is addressed by the parameter's own id plus this offset.
constexpr int kAutoOffset = ModulatableParameterInterface::kAutoModulatorIdOffset;

// Counted up from 1, so inserting an entry renumbers those after it. kFilterBankAmp1 must stay
// last: the band amplitudes take the ids from 28 upwards.
enum ParamId {
    kOnOff = 1, kVolume, kVolumePitchMod, kVolumeVelMod, kVolumeLfoMod, kDensity, kDensityEnvMod,
    kDensityPitchMod, kDensityVelMod, kDensityLfoMod, kFilterType, kFilterCutoff, kFilterQ, kFilterWidth,
    kFilterEnvMod, kFilterPitchMod, kFilterVelMod, kFilterLfoMod, kMixVolume, kEnvType, kDelay, kAttack,
    kHold, kDecay, kSustain, kRelease, kDirac, kFilterBankAmp1
};

// The modulator counts in octaves: a value of 0.2 becomes 0.4 at +1 and 0.1 at -1. A positive
// value keeps its sign, but a value of 0 cannot be moved this way.
float Scaled(const ModulatableParameter<DirectParameter>& p) noexcept {
    return p.value * fast_exp2(p.AutoModulator().ramp.current);
}
float Offset(const ModulatableParameter<DirectParameter>& p) noexcept {
    return p.value + p.AutoModulator().ramp.current;
}

}  // namespace

void MalletNoiseSource::Declare(std::istream&) {
    noise_.Init(sample_rate_);
    // The seed comes from the clock in whole seconds, so it changes from one run to a later one.
    Seed(static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr))));
    // The same input that Process reads as the gate.
    SetGateInput(1);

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
    // The upper limit stays below half the sample rate: 20286 Hz at 44100 Hz.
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

    // A tenth of a second in frames: 4800 at 48000 Hz.
    const int32_t amp_ramp = static_cast<int32_t>(0.1 * static_cast<double>(sample_rate_));
    for (int b = 0; b < kBands; ++b) {
        // Names count from 1 and bands from 0: band 0 is "FilterBankAmp1" with id 28.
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
}

void MalletNoiseSource::ParameterChanged(int param_id, int) {
    // A modulator's id is folded onto its parameter's, so a change of either one recomputes the
    // combined value: the offset plus 22 lands on kAttack.
    const int id = param_id > kAutoOffset ? param_id - kAutoOffset : param_id;
    switch (id) {
        case kDelay: noise_.SetDelay(delay_.value); break;
        case kAttack: noise_.SetAttack(Scaled(attack_)); break;
        case kHold: noise_.SetHold(hold_.value); break;
        case kDecay: noise_.SetDecay(Scaled(decay_)); break;
        // The modulator can push the sum out of range: 1.0 with 0.3 added is held at 1.
        case kSustain: noise_.SetSustain(std::clamp(Offset(sustain_), 0.0f, 1.0f)); break;
        case kRelease: noise_.SetRelease(Scaled(release_)); break;
        case kOnOff:
            // Switching either on or off resets the generator. The check on the unfolded id keeps
            // a modulator change from doing so.
            if (param_id == kOnOff) Reset();
            break;
        default:
            break;
    }
}

void MalletNoiseSource::Reset() {
    // The base class is reset first, then the generator.
    StandardModule::Reset();
    noise_.Reset();
}

MalletNoise::FilterControls MalletNoiseSource::Filter() const noexcept {
    MalletNoise::FilterControls f;
    f.type = filter_type_.value;
    f.cutoff = Scaled(filter_cutoff_);
    // The cutoff is not limited here, and its modulator may take it past the parameter's range
    // (20000 Hz at +1 gives 40000), so the limits travel with it.
    f.min = filter_cutoff_.min;
    f.max = filter_cutoff_.max;
    f.pitch_mod = filter_pitch_mod_.value;
    f.vel_mod = filter_vel_mod_.value;
    f.env_mod = filter_env_mod_.value;
    f.lfo_mod = Offset(filter_lfo_mod_);
    f.q = Scaled(filter_q_);
    f.width = Offset(filter_width_);
    return f;
}

void MalletNoiseSource::Process(uint32_t frames) {
    const float* gate_in = GetInput(1);
    const float* pitch_in = GetInput(2);
    const float* vel_in = GetInput(3);
    const float* lfo_in = GetInput(4);
    const float* audio_in = GetInput(5);
    float* out = GetOutput(1);
    // One missing buffer is enough to leave the output untouched for this block.
    if (!gate_in || !pitch_in || !vel_in || !lfo_in || !audio_in || !out || frames == 0) return;

    MalletNoise::Controls c;
    c.on = on_off_.value != 0.0f;
    c.mix = mix_volume_.value;
    // Exactly 0 selects the gate pair; any other envelope type turns it off.
    c.gate_pair = env_type_.value == 0.0f;
    c.dirac = dirac_.value;
    c.volume = Scaled(volume_param_);
    c.volume_pitch_mod = volume_pitch_mod_.value;
    c.volume_vel_mod = volume_vel_mod_.value;
    c.volume_lfo_mod = Offset(volume_lfo_mod_);
    // Limited after modulation, since the power of two can carry the density beyond the
    // parameter's own range.
    c.density = std::clamp(Scaled(density_), 0.0f, kUnboundedParameter);
    c.density_env_mod = density_env_mod_.value;
    c.density_pitch_mod = density_pitch_mod_.value;
    c.density_vel_mod = density_vel_mod_.value;
    c.density_lfo_mod = Offset(density_lfo_mod_);
    c.filter = Filter();
    // The band amplitudes go in as pointers to their ramps, whereas the other controls are single
    // values for the block. The ramps belong to this module and so outlive the call.
    for (int b = 0; b < kBands; ++b) c.bank_amp[b] = &bank_amp_[b].ramp;
    noise_.Process(c, gate_in, pitch_in, vel_in, lfo_in, audio_in, out, frames);
}

}  // namespace qvn::electric_piano

t_module* create_mallet_noise_source(const char* construction) {
    return create_standard_module<qvn::electric_piano::MalletNoiseSource>(construction);
}
