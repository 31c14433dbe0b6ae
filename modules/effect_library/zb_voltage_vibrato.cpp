/*
 * Adds a vibrato offset to a pitch signal, sample by sample, through a DelayedVibrato kernel
 * stepped with the gate. Process reads the parameters once per block, while the random detune is
 * drawn one note ahead and replaced as soon as the kernel reports it taken. Attach supplies the
 * MIDI input whose channel tracker holds the wheel position.
 */
#include "modules/effect_library/zb_voltage_vibrato.h"

#include <algorithm>
#include <cstdarg>

#include "modular/dsp/delayed_vibrato.h"
#include "modular/dsp/name_seed.h"
#include "modular/midi_event.h"
#include "modules/effect_library/library_record.h"
#include "parameters/parameter_t.h"
#include "platform/random.h"

namespace qvn::effect_library {
namespace {

using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;
using Linear = Parameter_T<LinearDriver, ParameterFloatValue>;
using ExponentialZero = Parameter_T<ExponentialDriver, ParameterFloatZeroValue>;
using Exponential = Parameter_T<ExponentialDriver, ParameterFloatValue>;

enum : int32_t { kOnOff = 65535, kError = 2, kDelay = 3, kFade = 4, kRate = 5, kWheelDepth = 6, kAmount = 7 };
constexpr int kModWheel = 1;

struct State {
    DelayedVibrato vibrato;
    qvn::Random random;
    float next_draw = 0.0f;  // the next note's detune, -1..1
    t_midi_input* midi = nullptr;
    bool follow_input = false;
    int32_t channel = 0;
    IntParameter on_off;
    Linear error, rate;
    ExponentialZero delay, fade, amount;
    Exponential wheel_depth;

    // A raw value of 0 gives 1, kMax gives -1, and half of kMax gives no detune.
    void Draw() noexcept { next_draw = 1.0f - 2.0f * static_cast<float>(random.Next()) / qvn::Random::kMax; }
    // With error at its top of 0.2 and a draw of -1 the factor is 0.8; with error at 0 it is 1
    // whatever the draw.
    float Factor() const noexcept { return 1.0f + error.InternalValue() * next_draw; }
    // No MIDI input attached reads as the wheel at rest.
    float Wheel() const noexcept {
        if (!midi || channel < 0 || channel >= kMidiTrackers) return 0.0f;
        const t_midi_channel_state* tracker = midi->trackers[channel];
        return tracker ? static_cast<float>(tracker->values[kModWheel]) : 0.0f;
    }
};

State& S(t_module* m) noexcept { return qvn::RecordState<State>(m); }

void Process(t_module* m, int32_t frames) {
    const float* gate = module_input_buffer(m, 1);
    const float* pitch = module_input_buffer(m, 2);
    float* out = module_output_buffer(m, 1);
    if (!gate || !pitch || !out || frames <= 0) return;
    State& s = S(m);
    // Switched off, the pitch passes unchanged and the kernel is not stepped, so it sees no gate
    // edges in that time.
    if (s.on_off.OldSchoolIntValue() == 0) {
        std::copy(pitch, pitch + frames, out);
        return;
    }
    DelayedVibrato& v = s.vibrato;
    // The integer test is what gives exactly no depth, since the parameter's range starts at
    // 0.0002. A wheel value of 127 gives the full depth.
    const float wheel = s.wheel_depth.OldSchoolIntValue() != 0 ? s.wheel_depth.InternalValue() * s.Wheel() / 127.0f : 0.0f;
    // A rate factor of 1.2 scales the depth by 0.8, and one of 0.8 scales it by 1.2.
    const float amount = s.amount.OldSchoolIntValue() != 0 ? (2.0f - v.rate_factor()) * s.amount.InternalValue() : 0.0f;
    v.SetTimes(s.delay.InternalValue(), s.fade.InternalValue());
    v.BeginBlock(s.rate.InternalValue());
    // Handed over again each block so that a changed error value also applies to the draw already
    // waiting.
    v.SetNextRateFactor(s.Factor());
    for (int32_t i = 0; i < frames; ++i) {
        out[i] = pitch[i] + v.Step(gate[i], amount, wheel);
        // The next draw follows at once, so a second note within the same block gets a detune of
        // its own.
        if (v.TakeFactorUsed()) {
            s.Draw();
            v.SetNextRateFactor(s.Factor());
        }
    }
}

void Reset(t_module* m) { S(m).vibrato.Reset(); }

// Channels count from 0, so the added 1 keeps the answer for channel 0 apart from the 0 that
// refuses other kinds.
int32_t Accepts(t_module* m, int32_t kind) { return kind == ATTACH_MIDI_INPUT ? S(m).channel + 1 : 0; }

int32_t Attach(t_module* m, int32_t kind, ...) {
    if (kind != ATTACH_MIDI_INPUT) return 0;
    State& s = S(m);
    va_list args;
    va_start(args, kind);
    s.midi = va_arg(args, t_midi_input*);
    va_end(args);
    // A fixed channel is left alone. A null input keeps the last channel, and Wheel then reads 0.
    if (s.follow_input && s.midi) s.channel = midi_input_get_omni(s.midi) ? kMidiOmniTracker : midi_input_get_channel(s.midi);
    return 1;
}

}  // namespace

const DelayedVibrato& ZbVoltageVibratoOf(t_module* m) noexcept { return S(m).vibrato; }

// The waiting draw came from the old seed, so it is replaced as well.
void zb_voltage_vibrato_seed(t_module* m, uint32_t seed) noexcept {
    State& s = S(m);
    s.random.Seed(seed);
    s.Draw();
}

}  // namespace qvn::effect_library

using namespace qvn::effect_library;

t_module* create_zb_voltage_vibrato(const char* construction) {
    ConstructionText text;
    if (!read_construction_text("create_zb_voltage_vibrato", construction, 1, true, text)) return nullptr;
    t_module* m = qvn::NewRecord<State>(
        {.factory = ZbVoltageVibratoType::kTypeKey,
         .type_key = ZbVoltageVibratoType::kTypeKey,
         .inputs = ZbVoltageVibratoType::kInputs,
         .outputs = ZbVoltageVibratoType::kOutputs,
         .name = text.name,
         .callbacks = {.process = Process, .attach = Attach, .accepts = Accepts, .reset = Reset}});
    if (!m) return nullptr;
    State& s = S(m);
    s.vibrato.Init(text.sample_rate);
    s.vibrato.SetFreeRunningPhase(true);
    // Channel 1..16 is fixed; 0 (or a word outside 0..16) follows the MIDI input.
    const float c = text.arguments[0];
    // The word 10 becomes index 9; a fraction is dropped, so 1.5 becomes index 0.
    if (c >= 1.0f && c <= 16.0f) {
        s.channel = static_cast<int32_t>(c) - 1;
    } else {
        s.follow_input = true;
        s.channel = 0;
    }
    zb_voltage_vibrato_seed(m, seed_from_name(text.name));
    s.on_off.Init(kOnOff, 0.0f, 1.0f, 1.0f, "on_off", param_display::kOffOn);
    s.error.Init(kError, 0.0f, 0.2f, 0.0f, "error", param_display::kInteger);
    s.delay.Init(kDelay, 0.05f, 5.0f, 0.05f, "delay", param_display::kSecondsOrZero);
    s.fade.Init(kFade, 0.05f, 5.0f, 0.05f, "fade", param_display::kSecondsOrZero);
    s.rate.Init(kRate, 0.25f, 10.0f, 0.25f, "rate", param_display::kHertz);
    s.wheel_depth.Init(kWheelDepth, 0.0002f, 0.1666667f, 0.0002f, "modwheel_depth", param_display::kInteger);
    s.amount.Init(kAmount, 0.0002f, 0.1666667f, 0.0002f, "amount", param_display::kInteger);
    Parameter* order[] = {&s.on_off, &s.error, &s.delay, &s.fade, &s.rate, &s.wheel_depth, &s.amount};
    // The pointers lead into the record's own State, and each parameter has had its Init before it
    // is registered.
    for (Parameter* p : order) module_register_parameter(m, p, 0);
    return m;
}
