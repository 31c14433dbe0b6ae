/*
 * Produces a slow wave that runs freely or follows clock pulses, shaped by a delay and fade
 * envelope and modulated in rate and amplitude. Messages and loaded text change the settings, and
 * the rule and update functions carry a change on to the values that depend on it, down to the
 * process function that SelectWave installs. For each sample Process handles reset, clock,
 * envelope, output and phase in that order. Reset on gate and one-shot mode depend on each other,
 * so their changes go through GateRule and OnceRule. After a bulk change of settings, Update has
 * to run.
 */
#include "modules/analog/zb_sync_lfo.h"

#include <cmath>
#include <cstring>
#include <istream>
#include <new>
#include <ostream>
#include <string>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/lfo_wave.h"
#include "modular/dsp/name_seed.h"
#include "modular/dsp/sync_lfo_kernel.h"
#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/state_text.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "modules/analog/dsp/delay_fade_envelope.h"
#include "parameters/parameter_t.h"

namespace qvn::analog {
namespace {

constexpr char kFactory[] = "create_zb_sync_lfo";
constexpr float kMinTime = 0.000061035156f;  // 2^-14 s, the shortest delay and fade
constexpr int32_t kModulationInterval = 41;   // samples between looks at the modulation inputs

// Messages 2..8 are the kernel's settings in its order (SyncLfoKernel::Setting).
constexpr int32_t kFirstSetting = 2;
constexpr int32_t SettingId(int32_t setting) { return kFirstSetting + setting; }
// Ids 9 and 13 have no entry: setting them changes nothing, and reading them answers 0 with a
// return value of 1.
enum Id : int32_t {
    kReset = 10,
    kAltTempo = 11,
    kPhase = 12,
    kEnvDelay = 14,
    kEnvFade = 15,
    kResetOnGate = 16,
    kOnce = 17,
    kRateMod = 18,
    kRateModInv = 19,
    kAmpMod = 20,
    kAmpModInv = 21,
    kOnOff = 0xffff,
};
// A wave type outside this list plays the triangle, the default case in SelectWave.
enum Wave : int32_t { kSine = 0, kTriangle = 1, kPulse = 2, kSampleHold = 3, kRandomRamp = 4 };

using ExpFloat = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using LinFloat = Parameter_T<LinearDriver, ParameterFloatValue>;
using LinInt = Parameter_T<LinearDriver, ParameterIntValue>;
using CubeFloat = Parameter_T<CubeDriver, ParameterFloatValue>;

struct State {
    float sample_rate = 44100.0f;
    // Settings, in message-id order (2..8).
    SyncLfoKernel lfo{{{0, 120, 0, 14, 0, 0, 64}}};
    bool reset_on_gate = false;

    ExpFloat alt_tempo, env_delay, env_fade;
    LinFloat phase_param;
    LinInt on_off, once;
    CubeFloat rate_mod;
    LinInt rate_mod_inv;
    LinFloat amp_mod;
    LinInt amp_mod_inv;

    // The starting slopes belong to a peak at b = 0.5: -2 / 0.5 = -4 and 2 / 0.5 = 4.
    float fall_slope = -4.0f;   // -2 / b
    float rise_slope = 4.0f;    // 2 / (1 - b)

    // The offset already contained in the running phase; PhaseRule needs it to shift the phase by
    // the difference.
    float phase_offset = 0.0f;
    // The phase setting that was last turned into an offset, before any random scaling.
    float last_phase_value = 0.0f;
    bool gate_high = false;
    // Raised by GateRule and taken by the next Process call, which passes it on to the voices.
    bool voice_reset_request = false;
    bool once_done = false;
    float held_value = 0.0f;
    // The random ramp's present value, its goal, the change per sample and, below, the samples
    // still to go.
    float ramp_value = 0.0f, ramp_target = 0.0f, ramp_step = 0.0f;
    int32_t ramp_remaining = 0;
    int32_t zeroed_frames = 0;
    DelayFadeEnvelope envelope;

    bool Once() const noexcept { return once.OldSchoolIntValue() != 0; }
};

State& S(t_module* m) noexcept { return *module_state_as<State>(m); }

// ---- the coupled rules ------------------------------------------------------

void OnceRule(t_module* m);

// Reset on gate was switched: clearing it lets every voice restart at its own
// offset and ends the one-shot mode.
void GateRule(t_module* m) {
    State& s = S(m);
    if (s.reset_on_gate) return;
    // A record without voices has no copies to restart, so no request is raised.
    if (m->voices) s.voice_reset_request = true;
    if (s.Once()) {
        // Cleared before OnceRule runs, which then returns at its first test. In the other order
        // OnceRule would switch reset on gate back on.
        s.once.SetOldSchoolIntValue(0);
        OnceRule(m);
        // One-shot mode changed here without a message of its own, so its id is posted.
        record_post(m, kOnce);
    }
}

// One-shot mode always implies reset on gate.
void OnceRule(t_module* m) {
    State& s = S(m);
    if (!s.Once() || s.reset_on_gate) return;
    // Set before GateRule is called, which then returns at once; this ends the mutual calls.
    s.reset_on_gate = true;
    GateRule(m);
    record_post(m, kResetOnGate);
}

// With reset on gate the offset is the "phase" value; without, each record
// draws its own offset between 0 and it.
void PhaseRule(State& s) {
    const float value = s.phase_param.InternalValue();
    // An unchanged setting keeps its offset. Without this test each Update would draw a new random
    // offset and make the phase jump.
    if (value == s.last_phase_value) return;
    // A setting of 0.5 with a draw at half of Random::kMax gives an offset of 0.25.
    const float offset =
        s.reset_on_gate ? value : value * static_cast<float>(s.lfo.random.Next()) / static_cast<float>(Random::kMax);
    // Shifts the running phase instead of restarting it: a phase of 0.7 whose offset goes from 0.2
    // to 0.5 moves to 1.0.
    s.lfo.phase += offset - s.phase_offset;
    s.phase_offset = offset;
    s.last_phase_value = value;
}

// ---- derived values -----------------------------------------------------------

void UpdateTempo(State& s) {
    s.lfo.UpdateTempo();
    // The kernel's tempo is the leading value and alt_tempo its mirror, so it is copied in this
    // direction after each change.
    s.alt_tempo.SetInternalValue(s.lfo.clock.tempo);
}

// The sync value is an index into the table, which the kernel keeps it in
// (values below 0 run free, above 24 take the last entry); a sync value
// takes the clock on input 1.
void ClockFollowsSteps(State& s) { s.lfo.settings.clock_source() = s.lfo.settings.steps() > 0 ? 1 : 0; }

// The triangle's slopes at the kernel's width (b: its peak).
void UpdateSlopes(State& s) {
    // A peak at b = 0.25 gives -8 and about 2.67, a fall from 1 to -1 over the first quarter and a
    // slower rise over the rest. b has to lie strictly between 0 and 1, or one of the divisions
    // has no finite result.
    s.fall_slope = -2.0f / s.lfo.b;
    s.rise_slope = 2.0f / (1.0f - s.lfo.b);
}

// The width limited, and what follows from it.
void UpdateShape(State& s) {
    // The order matters: the kernel derives w and b from the limited width, and the slopes are
    // then taken from b.
    s.lfo.settings.pulse_width() = record_truncate(s.lfo.settings.pulse_width(), 0, 127);
    s.lfo.UpdateWidth();
    UpdateSlopes(s);
}

void SelectWave(t_module* m);

// Rebuilds what follows from the settings, for creation, reset and state loads, where many values
// change without separate messages.
void Update(t_module* m) {
    State& s = S(m);
    s.envelope.SetDelay(s.env_delay.InternalValue());
    s.envelope.SetFade(s.env_fade.InternalValue());
    UpdateTempo(s);
    // Runs before ClockFollowsSteps, which reads the step value the kernel has brought into its
    // table's range.
    s.lfo.UpdateSteps();
    ClockFollowsSteps(s);
    UpdateShape(s);
    SelectWave(m);
    s.lfo.UpdatePolarity();
    PhaseRule(s);
    // GateRule goes first, so a loaded one-shot without reset on gate is switched off; OnceRule
    // then finds nothing to do. In the other order the one-shot would win and turn reset on gate
    // on.
    if (!s.reset_on_gate) {
        GateRule(m);
        OnceRule(m);
    }
}

// ---- processing -------------------------------------------------------------

// A new random level for the sample-and-hold and the random ramp (which
// glides to it over one cycle at the last measured pulse interval).
void Draw(State& s) {
    // Maps a draw of 0 to -1 and a draw of 32767 to 1.
    const float r = static_cast<float>(s.lfo.random.Next()) * (2.0f / 32767.0f) - 1.0f;
    s.held_value = r;
    s.ramp_target = r;
    // Formed in double and compared with the integer limit before the cast, because converting a
    // value too large for int32_t is undefined.
    const double length = static_cast<double>(s.lfo.clock.samples_since_pulse) * s.lfo.pulses_per_cycle;
    const int32_t n = length >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(length);
    // A length of 0, as after a reset before time has been counted, would divide by zero, so the
    // ramp takes the new level at once. Otherwise a ramp at 0.2 with a goal of 1 and 4 samples to
    // go steps by 0.2.
    if (n != 0)
        s.ramp_step = (r - s.ramp_value) / static_cast<float>(n);
    else
        s.ramp_value = r;
    s.ramp_remaining = n;
}

// There is one instance per wave, and the constexpr branches leave just that wave's code in the
// sample loop. The instance in use is the one SelectWave installed, so a stored wave type has no
// effect until SelectWave runs.
template <int32_t kWave>
void Process(t_module* m, int32_t frames) {
    State& s = S(m);
    SyncLfoKernel& lfo = s.lfo;
    float* out = module_output_buffer(m, 1);
    if (!out || frames <= 0) return;
    // 1. A voice reset asked for by clearing reset on gate reaches every copy.
    if (s.voice_reset_request) {
        // Handled ahead of the on/off test, so the request reaches the voices even while this
        // module is switched off.
        s.voice_reset_request = false;
        lfo.reset.request = true;
        // S() casts a state block without checking it, so a copy is touched only when its type key
        // says that it holds this State.
        for (t_voice_node* v = m->voices; v; v = v->next)
            if (v->copy && v->copy->type_key && std::strcmp(v->copy->type_key, ZbSyncLfoType::kTypeKey) == 0)
                S(v->copy).lfo.reset.request = true;
    }
    // 2. Switched off: silent, and nothing moves.
    if (s.on_off.OldSchoolIntValue() == 0) {
        // Blocks no longer than the part already cleared skip the loop, as long as the module
        // stays off.
        if (s.zeroed_frames < frames) {
            for (int32_t k = 0; k < frames; ++k) out[k] = 0.0f;
            s.zeroed_frames = frames;
        }
        return;
    }
    s.zeroed_frames = 0;

    const float* clock_in = module_input_buffer(m, 1);
    const float* gate_in = module_input_buffer(m, 2);
    const float* amp_in = module_input_buffer(m, 3);
    const float* rate_in = module_input_buffer(m, 4);
    // 3. Modulation in octaves, from the block's first sample and then every 41 samples.
    const float rate_depth =
        lfo.settings.steps() == 0 ? s.rate_mod.InternalValue() * (s.rate_mod_inv.OldSchoolIntValue() == 1 ? -1.0f : 1.0f) : 0.0f;
    // Depths are in octaves per unit of input: a depth of 1 with an input of 1 doubles the
    // amplitude, and inverted it halves it.
    const float amp_depth = s.amp_mod.InternalValue() * (s.amp_mod_inv.OldSchoolIntValue() == 1 ? -1.0f : 1.0f);
    float rate_used = rate_in ? rate_in[0] : 0.0f;
    float amp_used = amp_in ? amp_in[0] : 0.0f;
    // The rate depth is 0 whenever a step value is in use, so the rate input then has no influence
    // on the phase.
    float rate_factor = fast_exp2(rate_depth * rate_used);
    float amp_factor = fast_exp2(amp_depth * amp_used);
    // 4. Free running: tempo / 60 cycles per second.
    if (lfo.settings.steps() == 0) lfo.increment = lfo.clock.tempo / 60.0f / s.sample_rate;

    const bool external = lfo.External();
    const int32_t steps = lfo.settings.steps();  // no message arrives within the block
    const bool once = s.Once();
    const float o = s.phase_offset;
    // A cycle runs from the offset to one past it, so it keeps its full length: with an offset of
    // 0.25 it ends at 1.25.
    const float end = o > 0.0f ? 1.0f + o : 1.0f;
    const float held_level = 1.0f + s.fall_slope * o;  // the triangle waiting at the cycle end: 1 - 2 o / b
    // Running free, the phase never waits at the cycle end for the next pulse
    // (that would stretch every cycle to a whole pulse and slow the rate):
    // it reads past the end one cycle back until the pulse wraps it.
    const bool running_free = lfo.settings.steps() == 0 && !once;
    // Counts down from 40 before each test, so the inputs are looked at again at samples 40, 81,
    // 122 and so on.
    int32_t look = kModulationInterval - 1;
    for (int32_t k = 0; k < frames; ++k) {
        if (--look < 0 && k > 0) {
            look = kModulationInterval - 1;
            // The exponential is worked out again only when the depth is not zero and the input
            // has moved since the last look.
            if (rate_depth != 0.0f && rate_in && rate_in[k] != rate_used) {
                rate_used = rate_in[k];
                rate_factor = fast_exp2(rate_depth * rate_used);
            }
            if (amp_depth != 0.0f && amp_in && amp_in[k] != amp_used) {
                amp_used = amp_in[k];
                amp_factor = fast_exp2(amp_depth * amp_used);
            }
        }
        // Without a gate buffer the gate reads as low, so it can never restart the phase.
        const float gate = gate_in ? gate_in[k] : 0.0f;
        // 5.1 Phase reset, by request or by a rising gate.
        if (!lfo.TakeResetRequest(o)) {
            // After a reset request the gate is not looked at until the next sample; gate_high is
            // unchanged, so a rising edge is taken then. The flag is set only with reset on gate
            // on, so switching that on during a held gate restarts the phase at once.
            if (gate >= 0.1f && !s.gate_high && s.reset_on_gate) {
                Draw(s);
                s.gate_high = true;
                // Cleared with the phase, so that the following clock pulses are counted from the
                // start of the new cycle.
                lfo.pulse_count = 0;
                lfo.phase = o;
                // Makes a finished one-shot ready to run again.
                s.once_done = false;
            } else if (!(gate >= 0.1f)) {
                // The negated comparison also holds for a NaN, which therefore counts as a low
                // gate.
                s.gate_high = false;
            }
        }
        // 5.2 and 5.3 Clock and pulse: a finished cycle starts again at the
        // offset (running free, where its phase stands), a one-shot stops.
        lfo.Pulse(lfo.Level(external, clock_in, k), steps > 0, end, 1.0f + o, [&s, once, o, steps](float phase) {
            // Called by the kernel when a cycle ends. A one-shot returns the phase unchanged,
            // which leaves the wave at its end until a gate or a reset request starts it again.
            float start = phase;
            if (once) {
                s.once_done = true;
            } else {
                // Running free, only whole cycles are taken off: 1.3 goes on at 0.3, so the part
                // beyond the end is not lost. A clocked cycle starts exactly at the offset.
                start = steps == 0 ? SyncLfoKernel::WholeCyclesOff(phase) : o;
            }
            Draw(s);
            return start;
        });
        // 5.4 Output and advance.
        const float e = s.envelope.Step(gate);
        const float a = amp_factor * e;
        const float p = lfo.phase;
        bool advance = true;
        float value;
        if constexpr (kWave == kSine) {
            value = lfo.sign * a * lfo_poly_sine(SyncLfoKernel::WholeCyclesOff(p));
            // The phase stops at the end of its cycle, so a clocked sine that is early waits there
            // for its pulse.
            advance = !(p >= o + 1.0f) && !(once && s.once_done);
        } else if constexpr (kWave == kTriangle || kWave == kPulse) {
            // True once the phase is a full cycle past the offset: with an offset of 0.25 the wave
            // waits from 1.25 on.
            const bool held = !running_free && p >= 1.0f && p - 1.0f >= o;
            // The phase runs up to one plus the offset, so from 1 on it is read one cycle back:
            // 1.1 reads as 0.1.
            const float x = p < 1.0f ? p : p - 1.0f;
            if constexpr (kWave == kTriangle) {
                // With w and b both 0.5 the slopes are -4 and 4: x = 0 gives 1, 0.25 gives 0, 0.5
                // gives -1 and 0.75 gives 0 again. While held it stays at the level it has at the
                // offset, where the next cycle begins, so there is no step when the pulse arrives.
                value = held ? a * held_level
                             : a * (x < lfo.w ? 1.0f + s.fall_slope * x : s.rise_slope * (x - lfo.b) - 1.0f);
            } else {
                // High up to and including the width, low after it; a held pulse waits low, as at
                // the end of its cycle.
                value = held ? -a : (x <= lfo.w ? a : -a);
            }
            advance = !held;
        } else if constexpr (kWave == kSampleHold) {
            value = a * s.held_value;
            // The level stays put whether or not the phase moves; a new one comes from Draw at a
            // cycle's end or a rising gate.
            advance = p < o + 1.0f;
        } else {
            value = a * s.ramp_value;
            // The present value goes out before the step, and the countdown stops the ramp at its
            // goal. It runs on even while the phase waits.
            if (s.ramp_remaining > 0) {
                s.ramp_value += s.ramp_step;
                --s.ramp_remaining;
            }
            advance = p < o + 1.0f;
        }
        // An infinite or NaN result, for example from an infinite modulation input, becomes
        // silence instead of spreading to whatever reads this buffer.
        out[k] = std::isfinite(value) ? value : 0.0f;
        // Running free overrides the hold, so the phase moves past the cycle's end. The rate
        // factor scales the phase step alone and leaves the clock untouched.
        if (advance || running_free) lfo.phase += rate_factor * lfo.increment;
        // Counts each sample even while the phase waits, because the pulse interval is measured in
        // samples and Draw takes the ramp's length from it.
        lfo.clock.Count();
    }
}

// Installs the process function directly in the module. The factory names none among its
// callbacks, so this has to run, by way of Update, before the first block.
void SelectWave(t_module* m) {
    State& s = S(m);
    switch (s.lfo.settings.wave_type()) {
        case kSine: m->process = Process<kSine>; break;
        case kPulse: m->process = Process<kPulse>; break;
        case kSampleHold: m->process = Process<kSampleHold>; break;
        case kRandomRamp: m->process = Process<kRandomRamp>; break;
        default: m->process = Process<kTriangle>; break;
    }
}

// ---- messages -----------------------------------------------------------------

// kind 1: the integer; kind 2: the float and its truncation; kind 7: the
// float with integer 0; other kinds 0.
void Decode(param_message* msg, float& f, int32_t& v) {
    f = 0.0f;
    v = 0;
    switch (msg->kind) {
        case PARAM_OLD_SCHOOL_INT:
            v = msg->value.as_int;
            f = static_cast<float>(v);
            break;
        case PARAM_OLD_SCHOOL_FLOAT:
            f = msg->value.as_float;
            v = record_truncate(f, INT32_MIN, INT32_MAX);
            break;
        case PARAM_INTERNAL: f = msg->value.as_float; break;
        default: record_message_value(msg); break;  // releases what the message owns
    }
}

void SetFloat(Parameter_T<ExponentialDriver, ParameterFloatValue>& p, int32_t kind, float f) {
    if (kind == PARAM_INTERNAL)
        p.SetInternalValue(f);
    else
        p.SetOldSchoolValue(f);
}

int32_t SetParameter(t_module* m, param_message* msg) {
    State& s = S(m);
    float f;
    int32_t v;
    // Done before the id is looked at, so a message that carries something else is released even
    // when the id is unknown.
    Decode(msg, f, v);
    using K = SyncLfoKernel;
    // Ids 2 to 8 become 0 to 6 and go to the kernel; kReset, for example, becomes 8 and falls
    // through to the switch below.
    const int32_t setting = msg->param_id - kFirstSetting;
    if (setting >= 0 && setting < K::kSettings) {
        s.lfo.Set(setting, v);
        // Keeps the mirrored tempo in step when either of its two parts changes.
        if (setting == K::kTempoCoarse || setting == K::kTempoFine) s.alt_tempo.SetInternalValue(s.lfo.clock.tempo);
        // The kernel has the steps' pulses, and a width it limited with w and b.
        if (setting == K::kSteps) {
            ClockFollowsSteps(s);
            UpdateShape(s);
        }
        if (setting == K::kPulseWidth) UpdateSlopes(s);
        if (setting == K::kSteps || setting == K::kPulseWidth || setting == K::kWaveType) SelectWave(m);
        return 0;
    }
    switch (msg->param_id) {
        case kReset:
            s.lfo.reset.Take(v);
            break;
        case kAltTempo: {
            SetFloat(s.alt_tempo, msg->kind, f);
            // The tempo keeps whole beats and tenths: the value snaps to them.
            const float t = s.alt_tempo.InternalValue();
            // 123.47 splits into 123 and 4, so the tempo becomes 123.4. At the top of the range
            // 1000 is limited to 999 and 0.
            const float whole = std::floor(t);
            s.lfo.settings.tempo_coarse() = record_truncate(whole, 1, 999);
            s.lfo.settings.tempo_fine() = record_truncate((t - whole) * 10.0f, 0, 9);
            // Writes the rounded tempo back into alt_tempo, so a later read gives what the kernel
            // uses.
            UpdateTempo(s);
            break;
        }
        case kPhase:
            if (msg->kind == PARAM_INTERNAL)
                s.phase_param.SetInternalValue(f);
            else
                s.phase_param.SetOldSchoolValue(f);
            // Shifts the running phase right away instead of waiting for the next cycle.
            PhaseRule(s);
            break;
        case kEnvDelay:
            SetFloat(s.env_delay, msg->kind, f);
            // The envelope works from its own setting, so changing the parameter alone would not
            // reach it.
            s.envelope.SetDelay(s.env_delay.InternalValue());
            break;
        case kEnvFade:
            SetFloat(s.env_fade, msg->kind, f);
            s.envelope.SetFade(s.env_fade.InternalValue());
            break;
        case kResetOnGate:
            s.reset_on_gate = v > 0;
            // Acts only when the switch is now off; turning it on needs no further change.
            GateRule(m);
            break;
        case kOnce:
            s.once.SetOldSchoolIntValue(v > 0 ? 1 : 0);
            OnceRule(m);
            break;
        // Process reads this and the following values afresh at the start of a block, so nothing
        // has to be derived here.
        case kRateMod: s.rate_mod.SetOldSchoolIntValue(v); break;
        case kRateModInv: s.rate_mod_inv.SetOldSchoolIntValue(v); break;
        case kAmpMod: s.amp_mod.SetOldSchoolIntValue(v); break;
        case kAmpModInv: s.amp_mod_inv.SetOldSchoolIntValue(v); break;
        case kOnOff: s.on_off.SetOldSchoolIntValue(v); break;
        default: break;
    }
    return 0;
}

// Gives null for ids that have no parameter object: the kernel's settings and the gate flag, which
// GetParameter answers beforehand, and the reset request, which has no value to read.
Parameter* Registered(State& s, int32_t id) {
    switch (id) {
        case kAltTempo: return &s.alt_tempo;
        case kPhase: return &s.phase_param;
        case kEnvDelay: return &s.env_delay;
        case kEnvFade: return &s.env_fade;
        case kOnce: return &s.once;
        case kRateMod: return &s.rate_mod;
        case kRateModInv: return &s.rate_mod_inv;
        case kAmpMod: return &s.amp_mod;
        case kAmpModInv: return &s.amp_mod_inv;
        case kOnOff: return &s.on_off;
        default: return nullptr;
    }
}

int32_t GetParameter(t_module* m, int32_t id, param_message* out) {
    State& s = S(m);
    if (const int32_t setting = id - kFirstSetting; setting >= 0 && setting < SyncLfoKernel::kSettings)
        return record_answer(m, id, s.lfo.Answer(setting), out);
    if (id == kResetOnGate) return record_answer(m, id, s.reset_on_gate ? 1 : 0, out);
    if (Parameter* p = Registered(s, id)) return record_answer(m, id, p->GetOldSchoolIntValue(), out);
    // An unknown id still gets an answer of 0, and the return value of 1 reports that it was not
    // found.
    record_answer(m, id, 0, out);
    return 1;
}

// ---- state text -------------------------------------------------------------------

// The parameter's name, three blanks and its internal value, after `indent`.
void WriteParameter(std::ostream& out, const char* indent, Parameter& p) {
    out << indent << p.GetName() << "   " << p.GetInternalValueText() << std::endl;
}

// The settings and the gate flag padded as the clocked LFOs pad them; the
// phase and envelope times after the indent, the switches and modulation
// depths without it.
int32_t SaveState(t_module* m, std::ostream& out, const char* indent) {
    State& s = S(m);
    // alt_tempo is not written with the parameters below, because Update sets it from the kernel's
    // tempo after a load.
    s.lfo.settings.Write(out, indent);
    for (Parameter* p : {static_cast<Parameter*>(&s.phase_param), static_cast<Parameter*>(&s.env_delay),
                         static_cast<Parameter*>(&s.env_fade)})
        WriteParameter(out, indent, *p);
    record_write_int(out, indent, "do_reset_on_gate", ClockedLfoSettings::kKeyWidth, s.reset_on_gate ? 1 : 0, false);
    for (Parameter* p : {static_cast<Parameter*>(&s.on_off), static_cast<Parameter*>(&s.once),
                         static_cast<Parameter*>(&s.rate_mod), static_cast<Parameter*>(&s.rate_mod_inv),
                         static_cast<Parameter*>(&s.amp_mod), static_cast<Parameter*>(&s.amp_mod_inv)})
        WriteParameter(out, "", *p);
    return 0;
}

int32_t LoadState(t_module* m, std::istream& in) {
    State& s = S(m);
    // These are the nine parameters SaveState writes; one added there has to be added here, or its
    // line would be ignored on load.
    Parameter* by_text[] = {&s.phase_param, &s.env_delay, &s.env_fade, &s.on_off,       &s.once,
                            &s.rate_mod,    &s.rate_mod_inv, &s.amp_mod, &s.amp_mod_inv};
    // Values are just stored while the pairs are read. The rules wait for Update, so they see the
    // complete set whatever order the lines come in.
    record_read_pairs(in, [&](const std::string& key, const std::string& value) {
        if (s.lfo.settings.Read(key, value)) return;
        if (key == "do_reset_on_gate") s.reset_on_gate = record_parse_int(value) > 0;
        for (Parameter* p : by_text)
            if (key == p->GetName()) p->SetInternalValueText(value);
    });
    // Runs before the ids are posted, so the posts follow the coupled rules and limits.
    Update(m);
    using K = SyncLfoKernel;
    const int32_t posted[] = {kOnOff,
                              SettingId(K::kClockSource),
                              kAltTempo,
                              SettingId(K::kTempoCoarse),
                              SettingId(K::kTempoFine),
                              SettingId(K::kSteps),
                              SettingId(K::kWaveType),
                              SettingId(K::kPolarity),
                              SettingId(K::kPulseWidth),
                              kPhase,
                              kEnvDelay,
                              kEnvFade,
                              kResetOnGate,
                              kOnce,
                              kRateMod,
                              kRateModInv,
                              kAmpMod,
                              kAmpModInv};
    for (int32_t id : posted) record_post(m, id);
    return 0;
}

// ---- lifecycle ----------------------------------------------------------------------

void Reset(t_module* m) {
    State& s = S(m);
    // The envelope holds a rate of its own, which SetSampleRate does not touch, so it is handed
    // over here before its times are set.
    s.envelope.rate = s.sample_rate;
    s.envelope.Reset(s.env_delay.InternalValue(), s.env_fade.InternalValue());
    s.lfo.clock.samples_since_pulse = 0;
    s.lfo.pulse_count = 0;
    // Ends a ramp in progress at its goal, with no samples left to go.
    s.ramp_value = s.ramp_target;
    s.ramp_remaining = 0;
    s.lfo.clock.level = 0.0f;
    s.lfo.clock.high = false;
    s.lfo.clock.counter = 0.0f;
    s.gate_high = false;
    // Comes last, when the clock, ramp and gate state have been cleared.
    Update(m);
}

void SetSampleRate(t_module* m, int32_t rate) {
    // A rate of 0 would divide by zero in the free-running increment, so such a call changes
    // nothing.
    if (rate <= 0) return;
    S(m).sample_rate = static_cast<float>(rate);
    S(m).lfo.clock.SetSampleRate(static_cast<float>(rate));
}

int32_t Attach(t_module*, int32_t, ...) { return 0; }

void InitParameters(State& s) {
    s.alt_tempo.Init(kAltTempo, 3.0f, 1000.0f, 120.0f, "alt_tempo", param_display::kPerMinuteHertz);
    // The lowest and the starting value are the same tiny time, so a new LFO begins with
    // practically no delay and no fade.
    s.env_delay.Init(kEnvDelay, kMinTime, 5.0f, kMinTime, "env_delay", param_display::kSecondsOrZero);
    s.env_fade.Init(kEnvFade, kMinTime, 5.0f, kMinTime, "env_fade", param_display::kSecondsOrZero);
    s.phase_param.Init(kPhase, 0.0f, 1.0f, 0.0f, "phase", param_display::kInteger);
    s.on_off.Init(kOnOff, 0.0f, 1.0f, 1.0f, "on_off", param_display::kOffOn);
    s.once.Init(kOnce, 0.0f, 1.0f, 0.0f, "once", param_display::kInteger);
    // At the full depth of 8 octaves an input of 1 speeds the wave up 256 times; the amplitude
    // depth below ends at 2 octaves, a factor of 4.
    s.rate_mod.Init(kRateMod, 0.0f, 8.0f, 0.0f, "rate_mod", param_display::kInteger);
    s.rate_mod_inv.Init(kRateModInv, 0.0f, 1.0f, 0.0f, "rate_mod_inv", param_display::kInteger);
    s.amp_mod.Init(kAmpMod, 0.0f, 2.0f, 0.0f, "amp_mod", param_display::kInteger);
    s.amp_mod_inv.Init(kAmpModInv, 0.0f, 1.0f, 0.0f, "amp_mod_inv", param_display::kInteger);
}

}  // namespace

void zb_sync_lfo_seed(t_module* m, uint32_t seed) noexcept { S(m).lfo.random.Seed(seed); }
float zb_sync_lfo_phase(t_module* m) noexcept { return S(m).lfo.phase; }
float zb_sync_lfo_phase_offset(t_module* m) noexcept { return S(m).phase_offset; }

}  // namespace qvn::analog

using namespace qvn::analog;

t_module* create_zb_sync_lfo(const char* construction) {
    ConstructionText text;
    if (!read_construction_text(kFactory, construction, 0, true, text)) return nullptr;
    t_module* m = qvn::NewRecord<State>({.factory = kFactory,
                                         .type_key = ZbSyncLfoType::kTypeKey,
                                         .inputs = ZbSyncLfoType::kInputs,
                                         .outputs = ZbSyncLfoType::kOutputs,
                                         .name = text.name,
                                         .callbacks = {.set_parameter = SetParameter,
                                                       .save_state = SaveState,
                                                       .load_state = LoadState,
                                                       .get_parameter = GetParameter,
                                                       .attach = Attach,
                                                       .set_sample_rate = SetSampleRate,
                                                       .reset = Reset}});
    if (!m) return nullptr;
    State& s = qvn::RecordState<State>(m);
    s.sample_rate = text.sample_rate;
    // Seeding from the name makes the random offsets and levels repeatable for a module of that
    // name.
    s.lfo.Init(text.sample_rate, seed_from_name(text.name));
    s.envelope.Init(text.sample_rate, kMinTime, kMinTime);
    InitParameters(s);
    // The four modulation parameters are not in this list; they are reached through SetParameter,
    // GetParameter and the state text.
    for (Parameter* p : {static_cast<Parameter*>(&s.alt_tempo), static_cast<Parameter*>(&s.env_delay),
                         static_cast<Parameter*>(&s.env_fade), static_cast<Parameter*>(&s.phase_param),
                         static_cast<Parameter*>(&s.on_off), static_cast<Parameter*>(&s.once)})
        module_register_parameter(m, p, 0);
    // Restarts the envelope from the parameters' values, which Update alone does not do.
    s.envelope.Reset(s.env_delay.InternalValue(), s.env_fade.InternalValue());
    // Needs the parameters and the kernel initialised above; it derives the remaining values and
    // installs the process function.
    Update(m);
    return m;
}
