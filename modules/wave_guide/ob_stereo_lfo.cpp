/*
 * Generates a pair of low-frequency waves in which the left channel leads and the right is derived
 * from it. The right either stays at a fixed phase offset or, in the free-running spin mode, runs
 * faster by a set ratio. Parameter changes update the phases and increments, left first because
 * CoupleRight computes the right from it. When synchronised, each block recomputes both increments
 * from the port's tempo, and a transport start sets both phases anew.
 */
#include "modules/wave_guide/ob_stereo_lfo.h"

#include <cmath>

#include "modular/dsp/name_seed.h"
#include "modular/module.h"
#include "modular/sync/bar_sync_rates.h"
#include "modular/sync_input.h"

namespace qvn::wave_guide {

namespace {

constexpr int kSpin = 0;  // "stereo_mode" choices
// XOR with a nonzero constant can never return the same seed, so the two channels start their
// generators differently.
constexpr uint32_t kRightSeedMix = 0x9E3779B9u;

}  // namespace

void ObStereoLfoModule::Declare(std::istream& in) {
    const int rate = GetSampleRate();
    const uint32_t seed = seed_from_coming_name(in);
    // Each channel's two levels: the previous one drawn first.
    lfo_wave_init(waves_[0], kLfoSine, seed);
    lfo_wave_init(waves_[1], kLfoSine, seed ^ kRightSeedMix);
    on_off_.Init(kOnOff, 1, "on_off", "Off", "On", nullptr);
    waveform_.InitFromVector(kWaveform, 0, "waveform", lfo_waveform_choice_names());
    rate_.Init(kRate, 0.01f, 10.0f, 2.0f, "rate", 3);
    sync_.Init(kSync, 0, "sync", "Off", "On", nullptr);
    sync_rate_.InitFromVector(kSyncRate, 13, "sync_rate", bar_sync_rate_names());
    // rate / 1000 is the number of samples in a millisecond, 48 at 48 kHz.
    amount_.InitSmooth(kAmount, 0.0f, 1.0f, 1.0f, rate / 1000, "amount", 22);
    stereo_mode_.Init(kStereoMode, 1, "stereo_mode", "Spin", "Phase", nullptr);
    relative_spin_.Init(kRelativeSpin, 0.0f, 1.0f, 0.5f, "relative_spin", 6);
    relative_phase_.Init(kRelativePhase, 0.0f, 1.0f, 0.0f, "relative_phase", 1);
    phase_param_.Init(kPhase, 0.0f, 1.0f, 0.0f, "phase", 1);
    // Gives the first phase change a starting point, since that parameter acts by its difference
    // from the last value.
    last_phase_param_ = phase_param_.InternalValue();
    for (Parameter* p : {static_cast<Parameter*>(&on_off_), static_cast<Parameter*>(&waveform_),
                         static_cast<Parameter*>(&rate_), static_cast<Parameter*>(&sync_),
                         static_cast<Parameter*>(&sync_rate_), static_cast<Parameter*>(&amount_),
                         static_cast<Parameter*>(&stereo_mode_), static_cast<Parameter*>(&relative_spin_),
                         static_cast<Parameter*>(&relative_phase_), static_cast<Parameter*>(&phase_param_)})
        RegisterParameter(p, 0);
}

void ObStereoLfoModule::SeedRandom(uint32_t seed) noexcept {
    for (int c = 0; c < 2; ++c) {
        // The type is read first because lfo_wave_init takes it as an argument; passing it back
        // keeps the selected waveform.
        const int32_t type = waves_[c].type;
        lfo_wave_init(waves_[c], type, c == 0 ? seed : seed ^ kRightSeedMix);
    }
}

// Switching sync on locks the channels even when the mode is Spin.
bool ObStereoLfoModule::Locked() const noexcept { return sync_.Index() == 1 || stereo_mode_.Index() != kSpin; }

// Dereferences port_, so callers check Synchronised() first.
float ObStereoLfoModule::SyncedIncrement() const noexcept {
    const float tempo = port_->previous.tempo;
    // A stopped (or nonsensical) tempo stops the module.
    if (!(tempo > 0.0f) || !std::isfinite(tempo)) return 0.0f;
    return bar_sync_rate_increment(sync_rate_.Index(), tempo, static_cast<float>(GetSampleRate()));
}

// When locked, the right phase is placed at once: left 0.75 with offset 0.5 wraps to 0.25. In spin
// mode only the speed changes and the phase runs on: with relative_spin 0.5 a 2 Hz left gives a 3
// Hz right.
void ObStereoLfoModule::CoupleRight() noexcept {
    if (Locked()) {
        phases_[1] = lfo_wrap_phase(relative_phase_.InternalValue() + phases_[0]);
        increments_[1] = increments_[0];
    } else {
        increments_[1] = (relative_spin_.InternalValue() + 1.0f) * increments_[0];
    }
}

void ObStereoLfoModule::SpinRightPhase() noexcept {
    phases_[1] = lfo_wrap_phase((relative_spin_.InternalValue() + 1.0f) * phases_[0]);
}

int ObStereoLfoModule::Accepts(int kind) { return kind == ATTACH_SYNC_INPUT ? 1 : 0; }

bool ObStereoLfoModule::Attach(int kind, AttachArguments& args) {
    if (kind != ATTACH_SYNC_INPUT) return false;
    port_ = args.Next<CSyncInputPort>();
    return true;
}

void ObStereoLfoModule::ParameterChanged(int param_id, int cause) {
    const float sample_rate = static_cast<float>(GetSampleRate());
    switch (param_id) {
        case kOnOff:
            // Only a message that switches the module on resets it; the same change from another
            // cause leaves the state running.
            if (cause == PARAM_CHANGED_MESSAGE && on_off_.Index() == 1) StandardModule::Reset();
            break;
        case kRelativePhase:
        case kRelativeSpin:
            CoupleRight();
            break;
        case kStereoMode:
            CoupleRight();
            // The condition is the opposite of Locked(): on entering free spin, the right phase
            // gives up its fixed offset for one that fits the speed ratio.
            if (stereo_mode_.Index() == kSpin && sync_.Index() != 1) SpinRightPhase();
            break;
        case kPhase: {
            // Moves the running phase by the change, not to the value.
            const float value = phase_param_.InternalValue();
            // A running phase of 0.9 and a parameter going from 0 to 0.25 give 1.15, wrapped to
            // 0.15. The old value must be replaced only after this.
            phases_[0] = lfo_wrap_phase(phases_[0] + value - last_phase_param_);
            CoupleRight();
            last_phase_param_ = value;
            break;
        }
        case kSync:
            if (Synchronised()) {
                increments_[0] = SyncedIncrement();
            } else {
                increments_[0] = rate_.InternalValue() / sample_rate;
                if (stereo_mode_.Index() == kSpin) SpinRightPhase();
            }
            CoupleRight();
            break;
        case kRate:
            // With sync on, a new rate is only stored; the sync case picks it up when sync is
            // switched off.
            if (sync_.Index() != 1) {
                increments_[0] = rate_.InternalValue() / sample_rate;
                CoupleRight();
            }
            break;
        case kWaveform:
            speed_ = waveform_.Index() == kLfoSampleAndHoldChoice ? 2.0f : 1.0f;  // sample and hold: a new level every half cycle
            waves_[0].type = waves_[1].type = lfo_wave_type_of_choice(waveform_.Index());
            break;
        default:
            break;  // "sync_rate" and "amount" are read every block
    }
}

void ObStereoLfoModule::Process(uint32_t frames) {
    float* out[2] = {GetOutput(1), GetOutput(2)};
    if (!out[0] || !out[1]) return;
    // While off, neither the phases nor was_playing_ advance. A transport start missed in that
    // time is therefore seen, and the phases set, in the first synchronised block after switching
    // on.
    if (on_off_.Index() != 1) {
        for (uint32_t i = 0; i < frames; ++i) out[0][i] = out[1][i] = 0.0f;
        return;
    }
    if (Synchronised()) {
        const bool playing = port_->previous.playing != 0;
        if (playing && !was_playing_) {
            phases_[0] = lfo_wrap_phase(phase_param_.InternalValue());
            phases_[1] = lfo_wrap_phase(phases_[0] + relative_phase_.InternalValue());
        }
        was_playing_ = playing;
        // Recomputed each block to follow tempo and division changes. Both channels share it
        // because sync implies the lock.
        increments_[0] = increments_[1] = SyncedIncrement();
    }
    const bool locked = Locked();
    t_smooth_var& amount = amount_.Ramp();
    for (uint32_t i = 0; i < frames; ++i) {
        for (int c = 0; c < 2; ++c) {
            t_lfo_wave& wave = waves_[c];
            out[c][i] = amount.current * lfo_wave_value(wave, phases_[c]);
            // A speed of 2 takes the phase through its range twice per nominal cycle.
            const float next = phases_[c] + speed_ * increments_[c];
            if (next >= 1.0f) {
                if (c == 1 && locked) {
                    wave.r0 = wave.r1;
                    // The left channel is handled first, so with no offset it has already drawn
                    // its new level and both channels hold the same one. With an offset, the right
                    // takes the left's latest level at its own wrap.
                    wave.r1 = waves_[0].r1;  // repeats the left channel's levels
                } else {
                    lfo_wave_draw(wave);
                }
            }
            // Skips the wrap call for the usual in-range case; anything else, including NaN, goes
            // through it.
            phases_[c] = (next >= 0.0f && next < 1.0f) ? next : lfo_wrap_phase(next);
        }
        // Advanced after both channels, so left and right of one frame use the same amount.
        for (t_smooth_var* r : smooth_vars_) r->Advance();
    }
}

t_module* create_ob_stereo_lfo(const char* construction) {
    return create_standard_module<ObStereoLfoModule>(construction);
}

}  // namespace qvn::wave_guide
