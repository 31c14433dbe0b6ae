/*
 * Generates an LFO from a phase it keeps itself, adding increment_, scaled by modulation and
 * speed_, for each sample. ParameterChanged turns settings into phase_, increment_, speed_ and the
 * wave type. With sync on and a port attached, Process works increment_ out again for each block
 * from the port's tempo. Within a sample the order is gate restart, modulation, output, then the
 * phase step, so a restart is heard in the sample where the gate rises.
 */
#include "modules/modulation/dunmere_custom_lfo.h"

#include <cmath>
#include <cstring>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/name_seed.h"
#include "modular/module.h"
#include "modular/sync/bar_sync_rates.h"
#include "modular/sync_input.h"

namespace qvn::modulation {

namespace {
enum Id : int {
    kOnOff = 0xffff,
    kWaveform = 1,
    kRate = 2,
    kSync = 3,
    kSyncRate = 4,
    kAmount = 5,
    kPhase = 7,
    kRetrig = 8,
};

}  // namespace

void DunmereCustomLfoModule::Declare(std::istream& in) {
    const int rate = GetSampleRate();
    lfo_wave_init(wave_, kLfoSine, seed_from_coming_name(in));
    on_off_.Init(kOnOff, 1, "on_off", "Off", "On", nullptr);
    waveform_.InitFromVector(kWaveform, 0, "waveform", lfo_waveform_choice_names());
    rate_.Init(kRate, 0.01f, 10.0f, 2.0f, "rate", 3);
    sync_.Init(kSync, 0, "sync", "Off", "On", nullptr);
    sync_rate_.InitFromVector(kSyncRate, 13, "sync_rate", bar_sync_rate_names());
    amount_.InitSmooth(kAmount, 0.0f, 1.0f, 1.0f, rate / 1000, "amount", 11);
    phase_param_.Init(kPhase, 0.0f, 1.0f, 0.0f, "phase", 1);
    retrig_.Init(kRetrig, 1, "retrig", "Off", "On", nullptr);
    for (Parameter* p : {static_cast<Parameter*>(&on_off_), static_cast<Parameter*>(&waveform_),
                         static_cast<Parameter*>(&rate_), static_cast<Parameter*>(&sync_),
                         static_cast<Parameter*>(&sync_rate_), static_cast<Parameter*>(&amount_),
                         static_cast<Parameter*>(&phase_param_), static_cast<Parameter*>(&retrig_)})
        RegisterParameter(p, 0);
}

void DunmereCustomLfoModule::SeedRandom(uint32_t seed) noexcept {
    const int32_t type = wave_.type;
    const float width = wave_.width;
    // The type goes back in as an argument and the width is written again afterwards, so reseeding
    // keeps both whatever the init sets. The phase is not touched.
    lfo_wave_init(wave_, type, seed);
    wave_.width = width;
}

float DunmereCustomLfoModule::SyncedIncrement() const noexcept {
    // port_ must be set here; both callers test it first.
    return bar_sync_rate_increment(sync_rate_.Index(), port_->previous.tempo, static_cast<float>(GetSampleRate()));
}

int DunmereCustomLfoModule::Accepts(int kind) { return kind == ATTACH_SYNC_INPUT ? 1 : 0; }

bool DunmereCustomLfoModule::Attach(int kind, AttachArguments& args) {
    if (kind != ATTACH_SYNC_INPUT) return false;
    // A bare pointer, replaced by a later attachment; the port must stay alive for as long as
    // Process can read it.
    port_ = args.Next<CSyncInputPort>();
    return true;
}

void DunmereCustomLfoModule::Reset() { StandardModule::Reset(); }

void DunmereCustomLfoModule::ParameterChanged(int param_id, int cause) {
    const float sample_rate = static_cast<float>(GetSampleRate());
    switch (param_id) {
        case kOnOff:
            // Only switching on by message resets; a change from another cause leaves the running
            // state alone.
            if (cause == PARAM_CHANGED_MESSAGE && on_off_.Index() == 1) StandardModule::Reset();
            break;
        case kRetrig:
            // Free running across notes: every voice copy takes this one's phase.
            if (retrig_.Index() == 0 && host_module_)
                for (t_voice_node* v = host_module_->voices; v; v = v->next)
                    if (v->copy && v->copy->type_key && std::strcmp(v->copy->type_key, kTypeKey) == 0)
                        if (auto* copy = static_cast<DunmereCustomLfoModule*>(standard_module_of(v->copy)))
                            copy->phase_ = phase_;
            break;
        case kPhase: {
            const float value = phase_param_.InternalValue();
            // Moves the phase by the change in the setting, not to the setting: phase 0.5 with
            // "phase" going from 0.1 to 0.3 becomes 0.7.
            phase_ = lfo_wrap_phase(phase_ + value - last_phase_param_);
            last_phase_param_ = value;
            break;
        }
        case kSync:
            if (sync_.Index() == 1 && port_)
                increment_ = SyncedIncrement();
            else
                increment_ = rate_.InternalValue() / sample_rate;
            break;
        case kRate:
            if (sync_.Index() != 1) increment_ = rate_.InternalValue() / sample_rate;
            break;
        case kWaveform:
            speed_ = waveform_.Index() == kLfoSampleAndHoldChoice ? 2.0f : 1.0f;  // sample and hold: a new value every half cycle
            wave_.type = lfo_wave_type_of_choice(waveform_.Index());
            break;
        default: break;  // "sync_rate" and "amount" are read every block
    }
}

void DunmereCustomLfoModule::Process(uint32_t frames) {
    float* out = GetOutput(1);
    if (!out) return;
    if (on_off_.Index() != 1) {
        for (uint32_t i = 0; i < frames; ++i) out[i] = 0.0f;
        return;
    }
    const float* gate = GetInput(1);
    const float* amp_in = GetInput(2);
    const float* rate_in = GetInput(3);
    // An unconnected input counts as 0 octaves. The exponentials are computed here and in the loop
    // only where the input value changes.
    float amp_last = amp_in ? amp_in[0] : 0.0f;
    float rate_last = rate_in ? rate_in[0] : 0.0f;
    float amp_factor = fast_exp2(amp_last);
    float rate_factor = fast_exp2(rate_last);
    if (sync_.Index() == 1 && port_) {
        const bool playing = port_->previous.playing != 0;
        // The transport is looked at once per block; a start puts the cycle at the "phase"
        // setting.
        if (playing && !transport_was_playing_) phase_ = lfo_wrap_phase(phase_param_.InternalValue());
        transport_was_playing_ = playing;
        // Taken afresh because a new tempo or "sync_rate" does not update increment_ in
        // ParameterChanged.
        increment_ = SyncedIncrement();
    }
    const float sample_rate = static_cast<float>(GetSampleRate());
    // Caps the modulated rate at 10 Hz: 5 Hz raised by two octaves would be 20 and is held at 10.
    // The cap comes before speed_, so sample and hold can run its phase at twice that.
    const float max_step = 10.0f / sample_rate;
    const bool retrig = retrig_.Index() == 1;
    t_smooth_var& amount = amount_.Ramp();
    for (uint32_t i = 0; i < frames; ++i) {
        const bool high = gate && gate[i] > 0.5f;
        if (high && !gate_was_high_ && retrig) {
            phase_ = lfo_wrap_phase(phase_param_.InternalValue());
            Draw();
        }
        if (amp_in && amp_in[i] != amp_last) {
            amp_last = amp_in[i];
            amp_factor = fast_exp2(amp_last);
        }
        if (rate_in && rate_in[i] != rate_last) {
            rate_last = rate_in[i];
            rate_factor = fast_exp2(rate_last);
        }
        gate_was_high_ = high;
        float v = amount.current * amp_factor * lfo_wave_value(wave_, phase_);
        v = v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v);
        // NaN fails both comparisons of the clamp and passes through it; v == v is then false and
        // 0 goes out.
        out[i] = v == v ? v : 0.0f;
        float step = increment_ * rate_factor;
        if (step > max_step) step = max_step;
        step *= speed_;
        if (step > 0.5f) step = 0.5f;
        // Negated so that NaN becomes 0 as well. With a step of 0 .. 0.5 and a phase below 1 the
        // sum stays below 1.5, so one wrap and one draw per sample are enough.
        if (!(step >= 0.0f)) step = 0.0f;
        phase_ += step;
        if (phase_ >= 1.0f) {
            Draw();
            phase_ = lfo_wrap_phase(phase_);
        }
        for (t_smooth_var* r : smooth_vars_) r->Advance();
    }
}

t_module* create_dunmere_custom_lfo(const char* construction) {
    return create_standard_module<DunmereCustomLfoModule>(construction);
}

}  // namespace qvn::modulation
