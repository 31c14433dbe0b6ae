/*
 * Runs a gated envelope one frame at a time, as a state machine over a ramp that is either linear
 * or exponential. For each block the process callback builds a short-lived Machine around the
 * record; each frame then feeds the gate and velocity to the current stage, which steps the ramp
 * or starts the next segment. Stage, ramps and the legato memory live in the record and so carry
 * over between blocks. Switched off, the record copies the gate or writes zeros instead. Creation
 * and reset both enter through the release stage with nothing left to run.
 */
#include <algorithm>
#include <cmath>
#include <new>
#include <type_traits>

#include "modular/dsp/fast_exp2.h"
#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modules/analog/analog_factories.h"
#include "modules/analog/analog_records.h"
#include "modules/analog/dsp/record_envelope.h"
#include "parameters/parameter_t.h"

// "zb_vadsr": an ADSR record whose settings are registered parameters (the
// record's default message and state handling serve them). On top of the
// four stages: a sustain level that decays to 0 over sustain_time, velocity
// (input 2, 0.5 neutral) scaling the peak and the attack time, legato that
// bridges gate gaps and attacks from the present level, free run that lets
// attack and decay finish after the gate falls, four loop modes, a curve
// switch and an on/off switch that can pass the gate through. Blocks only.
namespace qvn::analog {
namespace {

constexpr char kFactory[] = "create_zb_vadsr";
constexpr float kSilentLevel = 0.0001f;  // below it a retrigger needs no fade
constexpr float kFadeSeconds = 0.001f;
// Factor per frame on the remembered gate. After a gate of 1 drops to 0 the machine still sees
// 0.95, 0.9025, 0.857 and so on, until the product falls below kEnvelopeGate and is dropped to 0.
constexpr float kLegatoHold = 0.95f;

enum Stage : int32_t {
    kIdle = 0,
    kAttack = 1,
    kDecay = 2,
    kSustain = 3,
    kRelease = 4,
    kFade = 5,         // to 0 before a new attack
    kFreeAttack = 6,   // the attack going on after the gate fell
    kFreeDecay = 7,
    kHeldRelease = 8,  // a release while the gate is still up
    kSecondAttack = 9,
};

using TimeParameter = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using LevelParameter = Parameter_T<LinearDriver, ParameterFloatValue>;
using SwitchParameter = Parameter_T<LinearDriver, ParameterIntValue>;

// The exponential segment aims past its target so that it arrives on time.
struct AimedRamp {
    float value = 0.0f;
    float target = 0.0f;
    float aim = 0.0f;
    float c_minus_1 = 0.0f;
    float c = 0.0f;
    int32_t remaining = 0;

    // Starts from the present value, so a new segment never jumps unless it has no frames. In that
    // case the value lands on the target at once and the coefficients stay stale, which is why
    // Step may run only while remaining is above 0.
    void Start(float to, float seconds, float sample_rate) noexcept {
        const float frames = sample_rate * seconds;
        remaining = SegmentFrames(frames);
        target = to;
        if (remaining > 0) {
            // Each step closes the fraction c of the distance to aim. From 0 to 1 over 48000
            // frames, c is about 0.0000727 and aim about 1.0314; after all the steps some 3% of
            // the way to aim is left, so the value ends near 0.99996.
            c = 3.4906588f / frames;
            c_minus_1 = c - 1.0f;
            aim = value + (to - value) * 1.0313935f;
        } else {
            value = to;
        }
    }
    void Step() noexcept {
        value = aim * c - value * c_minus_1;
        --remaining;
    }
    // Removes the small error left by the last step, so the next segment starts from the exact
    // target.
    void RunOut() noexcept { value = target; }
    void Clear() noexcept { value = target = aim = 0.0f, remaining = 0; }
};

struct ZbVadsrRecord {
    float sample_rate;
    TimeParameter attack;
    TimeParameter decay;
    LevelParameter sustain;
    TimeParameter release;
    LevelParameter amp_mod;
    LevelParameter attack_mod;
    TimeParameter sustain_time;
    SwitchParameter lin_exp, legato, free_run, loop, on_off;
    int32_t stage;
    LinearSegmentRamp linear;
    AimedRamp exponential;
    // Top level of the current note, and also the factor on its sustain level.
    float peak;
    float effective_attack;
    float gate_memory;
    // Number of frames from the start of the output buffer known to hold zeros; any block that
    // writes other data must set it back to 0.
    int32_t zero_filled;
    // Set when a segment starts or the ramps are cleared, and lowered at the start of each block
    // that runs the machine. If it is still false after a block in kIdle, that whole block was at
    // rest.
    bool segment_started;
    bool silent;
    bool pass_through;
};

ZbVadsrRecord& StateOf(t_module* m) { return *module_state_as<ZbVadsrRecord>(m); }

// The return types differ, so the choice has to be made at compile time with if constexpr.
template <class Ramp>
Ramp& RampOf(ZbVadsrRecord& r) {
    if constexpr (std::is_same_v<Ramp, LinearSegmentRamp>) {
        return r.linear;
    } else {
        return r.exponential;
    }
}

// Lives for one block. Loop mode, free run and the legato gate hold are read once in the
// constructor; times and levels are read when a segment starts, so changing them leaves a running
// segment alone.
template <class Ramp>
class Machine {
public:
    Machine(ZbVadsrRecord& r) : r_(r), ramp_(RampOf<Ramp>(r)) {
        fr_ = r.free_run.OldSchoolIntValue() != 0;
        lp_ = static_cast<int32_t>(r.loop.InternalValue());
        lg_ = r.legato.OldSchoolIntValue() != 0;
        // With neither free run nor a loop, a free stage goes back to its gated twin. If the gate
        // is down, the next frame then sees it as fallen and starts the release.
        if (lp_ == 0 && !fr_) {
            if (r.stage == kFreeAttack) r.stage = kAttack;
            if (r.stage == kFreeDecay) r.stage = kDecay;
        }
        r.segment_started = false;
    }

    void Run(const float* gate_in, const float* velocity, float* out, int32_t frames) noexcept {
        float s = r_.gate_memory;
        for (int32_t i = 0; i < frames; ++i) {
            float g = gate_in[i];
            if (lg_) {
                // The held remainder is added to the new gate and capped at 1, so a short gap
                // never reads as a fall and the note goes on without a retrigger.
                g = std::min(g + s, 1.0f);
                s = kLegatoHold * g < kEnvelopeGate ? 0.0f : kLegatoHold * g;
            } else {
                s = g;
            }
            Frame(g, velocity[i]);
            out[i] = ramp_.value;
        }
        r_.gate_memory = s;
    }

private:
    void Start(float to, float seconds) noexcept {
        ramp_.Start(to, seconds, r_.sample_rate);
        r_.segment_started = true;
    }
    // Velocity 0.5 gives a factor of 1. With both amounts at 2, velocity 1 gives a peak of about 2
    // and half the attack time, velocity 0 a peak of about 0.5 and twice the time.
    void NoteValues(float m) noexcept {
        r_.peak = fast_exp2(r_.amp_mod.InternalValue() * (m - 0.5f));
        r_.effective_attack = r_.attack.InternalValue() / fast_exp2(r_.attack_mod.InternalValue() * (m - 0.5f));
    }
    void Attack(int32_t as) noexcept {
        Start(r_.peak, r_.effective_attack);
        r_.stage = as;
    }
    void NoteStart(float m, int32_t as) noexcept {
        NoteValues(m);
        Attack(as);
    }
    // Without legato, a level still audible is first taken to 0 so that the attack starts from
    // silence. The new peak and attack time are stored before the fade and used when it ends.
    void Retrigger(float m) noexcept {
        NoteValues(m);
        if (r_.legato.OldSchoolIntValue() != 0 || ramp_.value <= kSilentLevel) {
            Attack(kAttack);
        } else {
            Start(0.0f, kFadeSeconds);
            r_.stage = kFade;
        }
    }
    // The target scales with the peak: a peak of 2 and a sustain of 0.5 decay to 1.
    void Decay(int32_t as) noexcept {
        Start(r_.peak * r_.sustain.InternalValue(), r_.decay.InternalValue());
        r_.stage = as;
    }
    // The sustain is itself a segment towards 0, starting where the decay ended.
    void Sustain() noexcept {
        Start(0.0f, r_.sustain_time.InternalValue());
        r_.stage = kSustain;
    }
    void Release(int32_t as) noexcept {
        Start(0.0f, r_.release.InternalValue());
        r_.stage = as;
    }
    void Idle() noexcept {
        r_.linear.Clear();
        r_.exponential.Clear();
        r_.segment_started = true;
        r_.stage = kIdle;
    }
    // Steps the running segment; true when it has run out instead (the
    // value then sits on its target).
    bool RunsOut() noexcept {
        // The frame after the last step outputs the target and is also the one in which the caller
        // starts the next segment.
        if (ramp_.remaining > 0) {
            ramp_.Step();
            return false;
        }
        ramp_.RunOut();
        return true;
    }
    // The fall of the gate during the attack or decay.
    void GateFell(int32_t free_stage) noexcept {
        if (fr_) {
            // Only the stage changes; the ramp keeps its target and remaining frames.
            r_.stage = free_stage;
        } else if (lp_ == 3) {
            Attack(kSecondAttack);
        } else {
            Release(kRelease);
        }
    }

    void Frame(float g, float m) noexcept {
        // The two tests differ only for a gate exactly at kEnvelopeGate: attack and decay take it
        // as fallen, the sustain and release stages as up.
        const bool up = g >= kEnvelopeGate;   // the release stages' test
        const bool held = g > kEnvelopeGate;  // the attack and decay stages' test
        switch (r_.stage) {
            case kIdle:
                if (held) NoteStart(m, kAttack);
                break;
            case kAttack:
                if (!held) {
                    GateFell(kFreeAttack);
                } else if (RunsOut()) {
                    Decay(kDecay);
                }
                break;
            case kDecay:
                if (!held) {
                    GateFell(kFreeDecay);
                } else if (RunsOut()) {
                    switch (lp_) {
                        case 0:
                            if (fr_) {
                                // Free run without a loop skips the sustain: the release follows
                                // the decay even while the gate is held.
                                Release(kHeldRelease);
                            } else {
                                Sustain();
                            }
                            break;
                        // Starts over while the gate is held, reading the velocity afresh on each
                        // pass.
                        case 1: NoteStart(m, kAttack); break;
                        case 2: Release(kHeldRelease); break;
                        default: Sustain(); break;
                    }
                }
                break;
            case kSustain:
                if (!up) {
                    if (lp_ == 3) {
                        Attack(kSecondAttack);
                    } else {
                        Release(kRelease);
                    }
                } else {
                    RunsOut();  // at its end the value rests while the gate stays up
                }
                break;
            case kRelease:
                if (up) {
                    Retrigger(m);
                } else if (RunsOut()) {
                    // In these two modes the envelope keeps cycling with the gate down and does
                    // not reach kIdle. Attack is called without NoteValues, so the last note's
                    // peak and attack time are used again.
                    if (lp_ == 2 && fr_) {
                        Attack(kFreeAttack);
                    } else if (lp_ == 3 && fr_) {
                        Attack(kSecondAttack);
                    } else {
                        Idle();
                    }
                }
                break;
            case kFade:
                // The gate is not looked at during the fade; a fall in that time is noticed by the
                // attack on its next frame.
                if (RunsOut()) Attack(kAttack);
                break;
            case kFreeAttack:
                if (up) {
                    Retrigger(m);
                } else if (RunsOut()) {
                    Decay(kFreeDecay);
                }
                break;
            case kFreeDecay:
                if (up) {
                    Retrigger(m);
                } else if (RunsOut()) {
                    if (lp_ == 1 && fr_) {
                        NoteStart(m, kFreeAttack);
                    } else {
                        Release(kRelease);
                    }
                }
                break;
            case kHeldRelease:
                if (!up) {
                    // The release ramp carries on from where it is, but from now on a rising gate
                    // can retrigger it.
                    r_.stage = kRelease;
                } else if (RunsOut() && lp_ == 2) {
                    // Outside loop mode 2 the value rests at 0 here until the gate falls, so a
                    // held gate gives one pass only.
                    NoteStart(m, kAttack);
                }
                break;
            case kSecondAttack:
                if (up) {
                    Retrigger(m);
                } else if (RunsOut()) {
                    Release(kRelease);
                }
                break;
            default:
                break;
        }
    }

    ZbVadsrRecord& r_;
    Ramp& ramp_;
    bool fr_;
    int32_t lp_;
    bool lg_;
};

void ZbVadsrProcess(t_module* m, int32_t frames) {
    ZbVadsrRecord& r = StateOf(m);
    const float* gate = m->buffer_table[0].buffer;
    float* out = m->buffer_table[2].buffer;
    if (r.on_off.OldSchoolIntValue() > 0) {
        r.silent = false;
        if (r.lin_exp.OldSchoolIntValue() != 0) {
            Machine<AimedRamp>(r).Run(gate, m->buffer_table[1].buffer, out, frames);
        } else {
            Machine<LinearSegmentRamp>(r).Run(gate, m->buffer_table[1].buffer, out, frames);
        }
        r.zero_filled = 0;
        return;
    }
    if (r.pass_through) {
        bool silent = true;
        for (int32_t i = 0; i < frames; ++i) {
            out[i] = gate[i];
            silent = silent && gate[i] == 0.0f;
        }
        r.zero_filled = 0;
        r.silent = silent;
    } else {
        // Blocks already cleared need no clearing again.
        if (r.zero_filled < frames) {
            std::fill(out, out + frames, 0.0f);
            r.zero_filled = frames;
        }
        r.silent = true;
    }
    r.linear.Clear();
    r.exponential.Clear();
    // Keeps the idle test on the stage from answering while the record is off, so that a gate
    // being passed through is judged by silent alone.
    r.segment_started = true;
}

int32_t ZbVadsrAccepts(t_module* m, int32_t kind) {
    if (kind != kIdleQuery) return 0;
    const ZbVadsrRecord& r = StateOf(m);
    if (r.stage == kIdle && !r.segment_started) return 1;
    return r.silent ? 1 : 0;
}

// A running segment keeps its frame count; the new rate applies from the next segment on.
void ZbVadsrSetSampleRate(t_module* m, int32_t rate) { StateOf(m).sample_rate = static_cast<float>(rate); }

void ZbVadsrReset(t_module* m) {
    ZbVadsrRecord& r = StateOf(m);
    r.linear.Clear();
    r.exponential.Clear();
    r.peak = 1.0f;
    // With the ramps cleared, the first frame either attacks on a raised gate or runs out at once.
    // It then goes idle or, with free run in loop mode 2 or 3, starts cycling without a gate.
    r.stage = kRelease;
    r.gate_memory = 0.0f;
    r.segment_started = true;
}

}  // namespace
}  // namespace qvn::analog

t_module* create_zb_vadsr(const char* construction) {
    using namespace qvn::analog;
    ConstructionText text;
    int32_t pass_through = 0;
    // The pass-through integer before the name may be missing (then 0).
    if (!read_words_with_optional_integer(kFactory, construction, 4, text, &pass_through)) return nullptr;
    t_module* m = qvn::NewRecord<ZbVadsrRecord>({.factory = kFactory,
                                                 .type_key = "zb_vadsr",
                                                 .inputs = 2,
                                                 .outputs = 1,
                                                 .name = text.name,
                                                 .callbacks = {.process = ZbVadsrProcess,
                                                               .accepts = ZbVadsrAccepts,
                                                               .set_sample_rate = ZbVadsrSetSampleRate,
                                                               .reset = ZbVadsrReset}});
    if (!m) return nullptr;
    ZbVadsrRecord* r = &qvn::RecordState<ZbVadsrRecord>(m);
    r->sample_rate = text.sample_rate;
    r->stage = kRelease;
    r->peak = 1.0f;
    r->segment_started = true;
    r->pass_through = pass_through > 0;
    r->attack.Init(1, 0.005f, 15.0f, text.arguments[0], "attack", param_display::kSeconds);
    r->decay.Init(2, 0.005f, 15.0f, text.arguments[1], "decay", param_display::kSeconds);
    r->sustain.Init(3, 0.0f, 1.0f, text.arguments[2], "sustain", param_display::kPlain);
    r->release.Init(4, 0.005f, 15.0f, text.arguments[3], "release", param_display::kSeconds);
    r->sustain_time.Init(6, 0.1f, 1000.0f, 1000.0f, "sustain_time", param_display::kSeconds);
    r->amp_mod.Init(7, 0.0f, 8.0f, 0.0f, "amp_mod", param_display::kInteger);
    r->attack_mod.Init(8, 0.0f, 8.0f, 0.0f, "attack_mod", param_display::kInteger);
    r->lin_exp.Init(5, 0.0f, 1.0f, 1.0f, "lin_exp", param_display::kInteger);
    r->legato.Init(15, 0.0f, 1.0f, 0.0f, "legato", param_display::kInteger);
    r->free_run.Init(16, 0.0f, 1.0f, 0.0f, "free_run", param_display::kInteger);
    r->loop.Init(17, 0.0f, 3.0f, 0.0f, "loop", param_display::kInteger);
    r->on_off.Init(65535, 0.0f, 1.0f, 1.0f, "on_off", param_display::kOffOn);
    // A free-running loop can start an attack before any note has computed this time, so it needs
    // a starting value; it must come after attack.Init.
    r->effective_attack = r->attack.InternalValue();
    // The parameters have different template types, so each is cast to the common base to fit in
    // one list.
    for (Parameter* p : {static_cast<Parameter*>(&r->attack), static_cast<Parameter*>(&r->decay),
                         static_cast<Parameter*>(&r->sustain), static_cast<Parameter*>(&r->release),
                         static_cast<Parameter*>(&r->sustain_time), static_cast<Parameter*>(&r->amp_mod),
                         static_cast<Parameter*>(&r->attack_mod), static_cast<Parameter*>(&r->lin_exp),
                         static_cast<Parameter*>(&r->legato), static_cast<Parameter*>(&r->free_run),
                         static_cast<Parameter*>(&r->loop), static_cast<Parameter*>(&r->on_off)})
        module_register_parameter(m, p, 0);
    return m;
}
