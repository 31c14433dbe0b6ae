/*
 * Runs a stereo ping-pong delay whose time is either set by hand or follows a clock, and maps
 * messages and saved text onto it. State keeps the settings and the kernel does the audio. Delay
 * time, division, pan and cutoff are pushed to the kernel when they change, while Process reads
 * dry, wet and feedback afresh for a block. Build sets up the record for both creators, which
 * differ in who owns the two delay lines.
 */
#include "modules/effect_library/sync_ping_pong_delay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <istream>
#include <memory>
#include <new>
#include <ostream>
#include <string>

#include "modular/dsp/fast_exp2.h"
#include "modular/gui_queue.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/sync/sync_clock.h"
#include "modules/effect_library/dsp/ping_pong_delay.h"
#include "modules/effect_library/library_record.h"
#include "parameters/direct_parameter.h"
#include "parameters/parameter_t.h"
#include "platform/os.h"

namespace qvn::effect_library {
namespace {

using Square = Parameter_T<SquareDriver, ParameterFloatValue>;

// Id 2 is left free in this list because Tick posts its "fits" flag under it.
enum : int32_t { kSteps = 1, kPan = 3, kCutoff = 4, kDelay = 5, kFeedback = 6, kMix = 7, kSync = 8, kDry = 9,
                 kWet = 10, kOnOff = 65535 };
// Added to a knob's id to form the id of its modulation input: dry is 9, its modulator 2752.
constexpr int32_t kOffset = 2743;
constexpr int kKeyWidth = 12;  // plus the separating blank: 13 columns
// The key field starts at the indent, with no blank before the key.
constexpr bool kBlankBeforeKey = false;
// Equal to 127/128, which is also what the feedback knob gives at 127. It keeps the loop gain
// below 1, so that echoes die away.
constexpr float kMaxFeedback = 0.9921875f;

struct State {
    PingPongDelay kernel;
    // Filled only when the module made its own lines. With shared lines both stay empty and the
    // kernel works on the caller's memory.
    std::unique_ptr<float[]> owned_left, owned_right;
    int32_t steps = 14;
    float cutoff = 4000.0f, feedback = 0.33f, angle = 0.5f;
    bool bypass = false;
    Square delay, dry, wet;
    DirectParameter dry_mod, wet_mod, pan_mod, cutoff_mod, feedback_mod;

    float Seconds() const { return delay.InternalValue(); }
    // The kernel takes the setting and its modulation together, so this has to be called after a
    // change to either one; the same holds for LoopCutoff.
    void Balance() { kernel.SetBalance(angle, pan_mod.value); }
    void LoopCutoff() { kernel.SetLoopCutoff(cutoff, cutoff_mod.value); }
};

State& S(t_module* m) noexcept { return qvn::RecordState<State>(m); }

// A positive step count turns sync on with that division; zero or less turns it off and returns to
// the time set by hand. The limit of 24, the last of the 25 sync values, is written back to steps,
// so a saved or answered value shows the division in use.
void ApplyDivision(State& s) {
    if (s.steps > 0) {
        if (s.steps > 24) s.steps = 24;
        s.kernel.SetSync(true);
        s.kernel.SetDivision(get_sync_value_beats()[s.steps]);
    } else if (s.kernel.Sync()) {
        s.kernel.SyncOff(s.Seconds());
    }
    s.kernel.ApplyDelay(s.Seconds());
}

// Also asks the display to refresh the delay knob, whose value counts again from now on.
void SyncOff(t_module* m, State& s) {
    s.kernel.SyncOff(s.Seconds());
    if (m->gui_writer) m->gui_writer->PostParameter(m, kDelay);
}

void Process(t_module* m, int32_t frames) {
    const StereoPorts p = StereoPortsOf(m, 2, frames);
    if (!p.ok) return;
    State& s = S(m);
    // The kernel is not run in this branch, so its lines stand still while the input is copied
    // through.
    if (s.bypass) {
        for (int32_t i = 0; i < frames; ++i) {
            p.out_l[i] = p.in_l[i];
            p.out_r[i] = p.in_r[i];
        }
        return;
    }
    // Knob and modulation are added first and limited after: 0.9 + 0.3 becomes 0.9921875.
    float fb = s.feedback + s.feedback_mod.value;
    fb = fb > 0.0f ? (fb < kMaxFeedback ? fb : kMaxFeedback) : 0.0f;  // NaN gives 0
    s.kernel.Process(p.clock, p.in_l, p.in_r, p.out_l, p.out_r, frames,
                     std::clamp<float>(s.dry.InternalValue() + s.dry_mod.value, 0.0f, 2.0f),
                     std::clamp<float>(s.wet.InternalValue() + s.wet_mod.value, 0.0f, 2.0f), fb);
}

void Tick(t_module* m) {
    const StereoPorts p = StereoPortsOf(m, 2, 1);
    if (!p.ok) return;
    // A missing clock input counts as a steady 0; the four audio pointers are covered by p.ok.
    const bool fits = S(m).kernel.Tick(p.clock ? p.clock[0] : 0.0f, p.in_l[0], p.in_r[0], p.out_l[0], p.out_r[0]);
    if (m->gui_writer) m->gui_writer->PostInt(m, 2, fits ? 1 : 0);
}

// A direct parameter takes v limited to its range, when it differs.
bool Take(DirectParameter& p, float v) {
    // NaN has to be stopped here, because std::clamp would let it through and it would then differ
    // from any stored value.
    if (v != v) return false;
    v = std::clamp<float>(v, p.min, p.max);
    if (v == p.value) return false;
    p.value = v;
    p.changed = true;
    return true;
}

int32_t SetParameter(t_module* m, param_message* msg) {
    if (!msg) return 0;
    State& s = S(m);
    // An internal message carries the value in its own unit, such as seconds or Hz; otherwise the
    // number is a knob position and is converted through c.
    const bool internal = msg->kind == PARAM_INTERNAL;
    float v = internal ? msg->value.as_float : record_message_value(msg);
    if (v != v) return 0;
    const int32_t c = record_truncate(v, -1000000, 1000000);
    switch (msg->param_id) {
        case kSteps:
            // A repeated step count is ignored, so it neither restarts sync nor touches the delay
            // time.
            if (c != s.steps) {
                s.steps = c;
                ApplyDivision(s);
            }
            break;
        case kPan:
            // The knob is reversed: 0 gives angle 1 and 127 gives angle 0. GetParameter turns it
            // back.
            s.angle = internal ? v : static_cast<float>(127 - c) / 127.0f;
            s.Balance();
            break;
        case kCutoff:
            // This is 16 × 2^(c/13): 0 gives 16 Hz, 13 gives 32 Hz and 104 gives about 4096 Hz,
            // one octave for 13 steps.
            s.cutoff = internal ? v : static_cast<float>(std::exp(c * 0.05331901403573844 + 2.7725887298583984));
            s.LoopCutoff();
            break;
        case kDelay:
            if (internal) {
                s.delay.SetInternalValue(v);
            } else {
                s.delay.SetOldSchoolIntValue(c);
                // Under sync the knob only updates the stored time, which SyncOff hands to the
                // kernel when the clock is let go.
                if (!s.kernel.Sync()) s.kernel.ApplyDelay(s.Seconds());
            }
            break;
        case kFeedback: s.feedback = internal ? v : static_cast<float>(c) * 0.0078125f; break;
        case kMix:
            // Mix has no storage of its own. It overwrites wet and dry with two parts that add up
            // to 1, so 127 leaves only wet.
            s.wet.SetInternalValue(v / 127.0f);
            s.dry.SetInternalValue(1.0f - v / 127.0f);
            break;
        case kSync:
            if (s.kernel.Sync() && c == 0) {
                SyncOff(m, s);
            } else if (!s.kernel.Sync() && c != 0) {
                if (m->gui_writer) m->gui_writer->PostParameter(m, kSteps);
                ApplyDivision(s);
                // ApplyDivision does not turn sync on when steps is 0, so it is set here as well
                // to follow the switch.
                s.kernel.SetSync(true);
            }
            break;
        case kDry:
        case kWet: {
            // Storing is enough, as Process reads both parameters at the start of the next block.
            Square& p = msg->param_id == kDry ? s.dry : s.wet;
            if (internal)
                p.SetInternalValue(v);
            else
                p.SetOldSchoolIntValue(c);
            break;
        }
        case kPan + kOffset:
            // The sign is turned because the pan knob is reversed too: a positive modulation moves
            // the angle the same way as a higher knob position.
            Take(s.pan_mod, -std::clamp<float>(v, -1.0f, 1.0f));
            s.Balance();
            break;
        case kCutoff + kOffset:
            Take(s.cutoff_mod, v);
            s.LoopCutoff();
            break;
        case kFeedback + kOffset: Take(s.feedback_mod, v); break;
        case kDry + kOffset: Take(s.dry_mod, v); break;
        case kWet + kOffset: Take(s.wet_mod, v); break;
        case kOnOff:
            // The old bypass flag must be read before it is overwritten. Only a real return from
            // bypass restarts the kernel, which stood still in Process meanwhile.
            if (s.bypass && c != 0) s.kernel.Restart(s.Seconds());
            s.bypass = c == 0;
            break;
        default: break;
    }
    return 0;
}

int32_t GetParameter(t_module* m, int32_t id, param_message* out) {
    State& s = S(m);
    double v = 0.0;
    switch (id) {
        case kSteps: v = s.steps; break;
        // Adding 0.5 before the cut rounds to the nearest step: angle 0.5 gives 64, angle 1 gives
        // 0.
        case kPan: v = std::trunc(127.5 - 127.0 * static_cast<double>(s.angle)); break;
        case kCutoff:
            // Undoes the knob's curve with 13 steps per octave; 52 is 13 × 4, as 16 Hz is 2^4. The
            // start value 4000 Hz gives 103.55 and reads as 103.
            v = std::trunc(std::trunc(13.0 * std::log(static_cast<double>(s.cutoff)) * 1.442695 - 52.0) + 0.5);
            break;
        case kDelay: v = s.delay.OldSchoolIntValue(); break;
        case kFeedback: v = std::trunc(static_cast<double>(s.feedback) * 128.0 + 0.4); break;
        case kMix: {
            const double dry = s.dry.InternalValue(), wet = s.wet.InternalValue();
            // The wet share of the total, so the start values dry 1 and wet 0.5 read as 42. With
            // both at 0 the answer is 0, which avoids dividing by zero.
            v = dry + wet > 0.0 ? std::trunc(127.0 * wet / (dry + wet)) : 0.0;
            break;
        }
        case kSync: v = s.kernel.Sync() ? 1 : 0; break;
        case kDry: v = s.dry.OldSchoolIntValue(); break;
        case kWet: v = s.wet.OldSchoolIntValue(); break;
        case kOnOff: v = s.bypass ? 0 : 1; break;
        default: return 1;
    }
    if (!out) return 0;
    // The limit to 0..127 also covers steps, which may be stored as a negative number.
    return record_answer(m, id, record_truncate(v, 0, 127), out);
}

int32_t SaveState(t_module* m, std::ostream& out, const char* indent) {
    State& s = S(m);
    record_write_int(out, indent, "steps_param", kKeyWidth, s.steps, kBlankBeforeKey);
    // Written in samples at a fixed 44100 Hz whatever rate the module runs at, so 0.5 s is always
    // 22050 and the text can move between rates.
    record_write_float(out, indent, "delay", kKeyWidth, s.Seconds() * 44100.0f, kBlankBeforeKey);
    record_write_float(out, indent, "feedback", kKeyWidth, s.feedback, kBlankBeforeKey);
    record_write_float(out, indent, "cutoff", kKeyWidth, s.cutoff, kBlankBeforeKey);
    record_write_float(out, indent, "angle", kKeyWidth, s.angle, kBlankBeforeKey);
    record_write_float(out, indent, "dry", kKeyWidth, s.dry.InternalValue(), kBlankBeforeKey);
    record_write_float(out, indent, "wet", kKeyWidth, s.wet.InternalValue(), kBlankBeforeKey);
    record_write_int(out, indent, "sync", kKeyWidth, s.kernel.Sync() ? 1 : 0, kBlankBeforeKey);
    record_write_int(out, indent, "bypass", kKeyWidth, s.bypass ? 1 : 0, kBlankBeforeKey);
    return 0;
}

// Lines take effect in the order they come, and a later one can override an earlier one:
// steps_param above 0 turns sync on, and a sync line after it has the last word.
int32_t LoadState(t_module* m, std::istream& in) {
    State& s = S(m);
    bool any = false, bypass_seen = false, sync_seen = false;
    record_read_pairs(in, [&](const std::string& key, const std::string& value) {
        bool known = true;
        if (key == "steps_param") {
            s.steps = record_parse_int(value);
            ApplyDivision(s);
        } else if (key == "delay") {
            float d = record_parse_float(value);
            // The two units cannot be confused: the saved range of 0.05..3 s is 2205..132300 in
            // samples, far above 5, and smaller numbers are taken as seconds.
            if (d > 5.0f) d /= 44100.0f;  // samples at 44100 Hz
            s.delay.SetInternalValue(std::clamp<float>(d, 0.05f, 3.0f));
            s.kernel.ApplyDelay(s.Seconds());
        } else if (key == "feedback") {
            s.feedback = record_parse_float(value);
        } else if (key == "cutoff") {
            s.cutoff = record_parse_float(value);
            s.LoopCutoff();
        } else if (key == "angle") {
            s.angle = record_parse_float(value);
            s.Balance();
        } else if (key == "dry") {
            s.dry.SetInternalValueText(value);
        } else if (key == "wet") {
            s.wet.SetInternalValueText(value);
        } else if (key == "mix") {
            // SaveState does not write this key; it is accepted on reading and split into wet and
            // dry. Dry is worked out from the wet value the parameter kept.
            s.wet.SetInternalValueText(value);
            s.dry.SetInternalValue(1.0f - s.wet.InternalValue());
        } else if (key == "sync") {
            s.kernel.SetSync(record_parse_int(value) > 0);
            sync_seen = true;
        } else if (key == "bypass") {
            s.bypass = record_parse_int(value) > 0;
            bypass_seen = true;
        } else {
            known = false;
        }
        any = any || known;
    });
    if (any) {
        if (!bypass_seen) s.bypass = false;
        // Without a sync line the module ends unsynced, even if steps_param has just turned sync
        // on.
        if (!sync_seen) s.kernel.SetSync(false);
        // Repeated here because the delay line may have been read before the sync state was
        // settled.
        s.kernel.ApplyDelay(s.Seconds());
    }
    for (int32_t id : {kSteps, kPan, kCutoff, kDelay, kFeedback, kMix, kDry, kWet, kSync, kOnOff}) record_post(m, id);
    return 0;
}

void Reset(t_module* m) {
    State& s = S(m);
    s.kernel.Restart(s.Seconds());
}

void SetSampleRate(t_module* m, int32_t rate) {
    if (rate > 0) S(m).kernel.SetSampleRate(static_cast<float>(rate));
}

// On failure it returns null before taking the lines, so they still belong to the caller. With
// owned true, a successful call passes them to State, which frees them with delete[]; they must
// therefore come from new[].
t_module* Build(float rate, float* left, float* right, int32_t length, bool owned, const char* name) {
    t_module* m = qvn::NewRecord<State>({.factory = SyncPingPongDelayType::kTypeKey,
                                         .type_key = SyncPingPongDelayType::kTypeKey,
                                         .inputs = SyncPingPongDelayType::kInputs,
                                         .outputs = SyncPingPongDelayType::kOutputs,
                                         .name = name,
                                         .callbacks = {.process = Process,
                                                       .tick = Tick,
                                                       .set_parameter = SetParameter,
                                                       .save_state = SaveState,
                                                       .load_state = LoadState,
                                                       .get_parameter = GetParameter,
                                                       .set_sample_rate = SetSampleRate,
                                                       .reset = Reset}});
    if (!m) return nullptr;
    State& s = S(m);
    if (owned) {
        s.owned_left.reset(left);
        s.owned_right.reset(right);
    }
    module_set_version(m, 2);

    // Must come before the other kernel calls below, which set levels, cutoff, balance and time on
    // an initialised kernel.
    s.kernel.Init(rate, left, right, length);
    s.delay.Init(kDelay, 0.05f, 3.0f, 0.5f, "delay", 14);
    s.dry.Init(kDry, 0.0f, 2.0f, 1.0f, "dry", 4);
    s.wet.Init(kWet, 0.0f, 2.0f, 0.5f, "wet", 4);
    s.dry_mod.Init(kDry + kOffset, -2.0f, 2.0f, 0.0f, "dry_auto_modulator");
    s.wet_mod.Init(kWet + kOffset, -2.0f, 2.0f, 0.0f, "wet_auto_modulator");
    s.pan_mod.Init(kPan + kOffset, -1.0f, 1.0f, 0.0f, "pan_auto_modulator");
    // Starts at 1 while the other four modulators start at 0. The huge range leaves ordinary
    // values unlimited in Take.
    s.cutoff_mod.Init(kCutoff + kOffset, -1.7e38f, 1.7e38f, 1.0f, "cutoff_auto_modulator");
    s.feedback_mod.Init(kFeedback + kOffset, -1.7e38f, 1.7e38f, 0.0f, "feedback_auto_modulator");
    // A hundredth of a second, 441 samples at 44100 Hz.
    s.kernel.SetLevelRampLength(record_truncate(static_cast<double>(rate) * 0.01, 0, 1 << 30));
    // These are the start values of dry and wet above; change them together, or the first block
    // ramps from a wrong level.
    s.kernel.JumpLevels(1.0f, 0.5f);
    s.LoopCutoff();
    s.Balance();
    // With steps at 14 this turns sync on, so a new module follows the clock until told otherwise.
    ApplyDivision(s);
    // Steps, pan, cutoff, feedback, sync and on/off are plain fields or kernel state without a
    // parameter object, so they are not registered.
    for (Parameter* p : {static_cast<Parameter*>(&s.delay), static_cast<Parameter*>(&s.dry),
                         static_cast<Parameter*>(&s.wet), static_cast<Parameter*>(&s.dry_mod),
                         static_cast<Parameter*>(&s.wet_mod), static_cast<Parameter*>(&s.pan_mod),
                         static_cast<Parameter*>(&s.cutoff_mod), static_cast<Parameter*>(&s.feedback_mod)})
        module_register_parameter(m, p, 0);
    return m;
}

}  // namespace

PingPongDelay& PingPongDelayOf(t_module* m) noexcept { return S(m).kernel; }

// The lengths are powers of two, as the shared creator demands, and double with the rate bracket.
// At 24000, 48000, 96000 and 192000 Hz a line holds about 43.7 s.
int32_t PingPongLineLength(float rate) noexcept {
    return rate <= 24000.0f ? 1048576 : rate <= 48000.0f ? 2097152 : rate <= 96000.0f ? 4194304 : 8388608;
}

}  // namespace qvn::effect_library

using namespace qvn::effect_library;

t_module* create_sync_ping_pong_delay(const char* construction) {
    float rate = 0.0f;
    char name[64] = {0};
    if (!qvn::ReadRateBlockName("create_sync_ping_pong_delay", construction, rate, name)) return nullptr;
    const int32_t length = PingPongLineLength(rate);
    // The trailing () zeroes the line, so the delay starts silent. The nothrow form gives null on
    // failure, which is checked below for both lines at once.
    float* left = new (std::nothrow) float[static_cast<size_t>(length)]();
    float* right = new (std::nothrow) float[static_cast<size_t>(length)]();
    if (!left || !right) {
        qvn::os::SayProblem("ERROR create_sync_ping_pong_delay: no memory for the delay lines\n");
        // One of the two may have succeeded; delete[] on the null one does nothing.
        delete[] left;
        delete[] right;
        return nullptr;
    }
    t_module* m = Build(rate, left, right, length, true, name);
    // Build did not take the lines over in this case, so they are freed here and nowhere else.
    if (!m) {
        delete[] left;
        delete[] right;
    }
    return m;
}

// The caller keeps ownership of both lines and must keep them alive as long as the module uses
// them. They are not cleared here.
t_module* create_sync_ping_pong_delay_shared(float rate, float* left, float* right, int32_t length,
                                             const char* name) {
    // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 6000 & 5999
    // is not.
    if (!left || !right || length < 4 || (length & (length - 1)) != 0) {
        qvn::os::SayProblem("ERROR create_sync_ping_pong_delay_shared: needs two lines of a power-of-two length\n");
        return nullptr;
    }
    if (!qvn::RecordRateUsable("create_sync_ping_pong_delay_shared", rate)) return nullptr;
    return Build(rate, left, right, length, false, name ? name : "");
}
