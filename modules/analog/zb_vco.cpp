/*
 * Wraps the AnalogVco kernel as a module: messages, state text and modulators go in, rendered
 * audio comes out on output 1. Settings live in two places, some directly in the kernel and some
 * in parameter objects that Pull copies into the kernel's controls. SetParameter converts control
 * values to kernel units, and GetParameter and SaveState read them back. SelectWave swaps the
 * record's process callback for the one that renders the chosen generator. Whatever changes a
 * parameter object must call Pull before the kernel works from it.
 */
#include "modules/analog/zb_vco.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <ostream>
#include <string>

#include "modular/dsp/name_seed.h"
#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/wires.h"
#include "modules/analog/dsp/analog_vco.h"
#include "parameters/direct_parameter.h"
#include "parameters/parameter_t.h"

namespace qvn::analog {
namespace {

// Used both to read the construction text and to label the record.
constexpr char kFactory[] = "create_zb_vco";
constexpr int32_t kKeyWidth = 21;  // key field of 22 with the blank that follows it
constexpr float kMinPulseWidth = AnalogVco::kMinPulseWidth;
constexpr float kPulseWidthStep = AnalogVco::kPulseWidthStep;

// The order matters: SetParameter handles the range from kOctave to kEnvAmountInternal itself,
// without the display, and leaves the modulators from kModPitch on to the default handler. The
// four ids ending in Internal carry kernel values as floats, the three amounts among them with
// their sign.
enum Id : int32_t {
    kOctave = 1,
    kSemitones = 2,
    kFine = 3,
    kWaveType = 4,
    kKeyTracking = 5,
    kMod2 = 6,
    kPulseWidth = 7,
    kPwm = 8,
    kPitchDisplay = 9,
    kEnvAmount = 10,
    kEnvTime = 11,
    kSubAndSync = 12,
    kSyncSwitch = 13,
    kMod2Invert = 14,
    kPwmInvert = 15,
    kEnvInvert = 16,
    kSubAmount = 17,
    kSyncRatio = 18,
    kKeyTrackingInternal = 19,
    kMod2Internal = 20,
    kPwmInternal = 21,
    kEnvAmountInternal = 22,
    kModPitch = 23,
    kKeyFollow = 24,
    kKeyDetune = 25,
    kSubMod = 26,
    kSyncMod = 27,
    kEnvAmountMod = 28,
    kEnvTimeMod = 29,
    kMod2Mod = 30,
    kPwmMod = 31,
    kPwMod = 32,
    kOnOff = 0xffff,
};

using ExpFloat = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using LinInt = Parameter_T<LinearDriver, ParameterIntValue>;

// Everything one module instance owns. The pitch, wave and modulation depth settings have no
// parameter object and sit in vco itself.
struct State {
    AnalogVco vco;
    // The longest block already cleared since the module was switched off.
    int32_t zeroed_frames = 0;

    LinInt on_off;
    ExpFloat sub_amount, sync_ratio_param, env_amount, env_time;
    DirectParameter mod_pitch, key_follow, key_detune, sub_mod, sync_mod, env_amount_mod, env_time_mod, mod2_mod,
        pwm_mod, pw_mod;
};

State& S(t_module* m) noexcept { return *module_state_as<State>(m); }

// The parameters' values handed to the kernel (before each call that reads them).
void Pull(State& s) noexcept {
    // The controls are a copy, so a parameter changed after this call is not seen until the next
    // one.
    AnalogVco::Controls& c = s.vco.controls;
    c.sub_amount = s.sub_amount.InternalValue();
    c.sync_ratio = s.sync_ratio_param.InternalValue();
    c.env_amount = s.env_amount.InternalValue();
    c.env_time = s.env_time.InternalValue();
    c.mod_pitch = s.mod_pitch.value;
    c.key_follow = s.key_follow.value;
    c.key_detune = s.key_detune.value;
    c.sub_mod = s.sub_mod.value;
    c.sync_mod = s.sync_mod.value;
    c.env_amount_mod = s.env_amount_mod.value;
    c.env_time_mod = s.env_time_mod.value;
    c.mod2_mod = s.mod2_mod.value;
    c.pwm_mod = s.pwm_mod.value;
    c.pw_mod = s.pw_mod.value;
}

// ---- processing -------------------------------------------------------------

// Clears output 1 once per longer block while switched off; false then.
bool Running(State& s, float* out, int32_t frames) noexcept {
    if (s.on_off.OldSchoolIntValue() != 0) {
        // Forgetting the cleared length makes the next switch-off clear the buffer again.
        s.zeroed_frames = 0;
        return true;
    }
    // After a block of 64 is cleared, further blocks of 64 are left alone; a block of 128 is
    // cleared in full. This counts on the buffer keeping its zeros in between.
    if (frames > s.zeroed_frames) {
        std::fill(out, out + frames, 0.0f);
        s.zeroed_frames = frames;
    }
    return false;
}

// One instance exists per generator, and SelectWave picks among them through the callback pointer.
template <int32_t kGen>
void Process(t_module* m, int32_t frames) {
    State& s = S(m);
    float* out = module_output_buffer(m, 1);
    // Output 2 carries nothing: kept silent rather than left with whatever the buffer held.
    if (float* out2 = module_output_buffer(m, 2); out2 && frames > 0) std::fill(out2, out2 + frames, 0.0f);
    // Running comes last in the test, so a missing buffer or an empty block leaves its count
    // untouched.
    if (!out || frames <= 0 || !Running(s, out, frames)) return;
    // Once per block, so a modulator that moves takes effect at the next block at the latest.
    Pull(s);
    s.vco.Render<kGen>(out, frames, module_input_buffer(m, 1), module_input_buffer(m, 2), module_input_buffer(m, 3),
                       module_input_buffer(m, 4));
}

// Installs the generator the wave type and the sync switch ask for; a wave
// type outside 0..4 keeps the one in place.
void SelectWave(t_module* m) {
    // The new callback is used from the next call of process on. Call this after both wave type
    // and sync are stored, since the choice depends on the pair.
    State& s = S(m);
    Pull(s);
    switch (s.vco.Select()) {
        case AnalogVco::kSine: m->process = Process<AnalogVco::kSine>; break;
        case AnalogVco::kSaw: m->process = Process<AnalogVco::kSaw>; break;
        case AnalogVco::kSyncSaw: m->process = Process<AnalogVco::kSyncSaw>; break;
        case AnalogVco::kPulse: m->process = Process<AnalogVco::kPulse>; break;
        case AnalogVco::kSyncPulse: m->process = Process<AnalogVco::kSyncPulse>; break;
        case AnalogVco::kNoise: m->process = Process<AnalogVco::kNoise>; break;
        default: break;
    }
}

// ---- messages -------------------------------------------------------------------

float SignOf(bool inverted) noexcept { return inverted ? -1.0f : 1.0f; }

// Returns 0 for every id it handles itself, even when the message is ignored. Control values are
// converted to kernel units here, and GetParameter holds the inverse formulas, so the two must
// change together.
int32_t SetParameter(t_module* m, param_message* msg) {
    State& s = S(m);
    const int32_t id = msg->param_id;
    const bool handled = (id >= kOctave && id <= kEnvAmountInternal && id != kPitchDisplay) || id == kOnOff;
    if (!handled) return module_default_set_parameter(m, msg);
    const bool internal = msg->kind == PARAM_INTERNAL;
    // An internal message carries its float as it is; the other kinds go through the conversion.
    const float v = internal ? msg->value.as_float : record_message_value(msg);
    // Puts the value 64 at 1. The squared depths below then give 0.25 for 32, 1 for 64 and about
    // 3.94 for 127.
    const float c = v / 64.0f;
    // The kernel's Effective functions work from the controls, so these must be current before any
    // case runs.
    Pull(s);
    switch (id) {
        case kOctave:
            // Controls 0 to 6 become octaves -3 to 3, with 3 as the centre.
            s.vco.octave = static_cast<int32_t>(std::clamp(v, 0.0f, 6.0f)) - 3;
            s.vco.SetBaseTarget();
            record_post(m, kPitchDisplay);
            break;
        case kSemitones:
            // The centre is 12: a control of 19 gives 7 semitones up.
            s.vco.semitones = record_truncate(v, -1000000, 1000000) - 12;
            s.vco.SetBaseTarget();
            record_post(m, kPitchDisplay);
            break;
        case kFine:
            // A square on each side of the centre, in octaves, which makes steps near 64 the
            // finest. 64 gives 0, 96 gives 0.25 * 0.5 * 0.5 = 0.0625, or three quarters of a
            // semitone, and 0 gives -0.25, three semitones down.
            s.vco.fine = v >= 64.0f ? 0.25f * (c - 1.0f) * (c - 1.0f) : -0.25f * (1.0f - c) * (1.0f - c);
            record_post(m, kPitchDisplay);
            break;
        case kWaveType:
            s.vco.wave_type = record_truncate(v, INT32_MIN, INT32_MAX);
            s.vco.tick_counter = 0;
            SelectWave(m);
            break;
        case kKeyTracking: s.vco.fm1 = c * c; break;
        case kMod2: s.vco.fm2 = c * c; break;
        case kPulseWidth:
            // The base is stored apart from the ramp, whose target is the effective width worked
            // out from it.
            s.vco.pw_base = v * kPulseWidthStep + kMinPulseWidth;
            s.vco.pulse_width.SetTarget(s.vco.EffectivePulseWidth());
            break;
        // Full scale is 127 here, which gives 1, unlike the frequency depths that reach 1 at 64.
        case kPwm: s.vco.pwm = (v / 127.0f) * (v / 127.0f); break;
        case kEnvAmount:
            s.env_amount.SetOldSchoolValue(v);
            // The first Pull ran before the amount changed; without a second one EnvelopeCheck
            // would judge the old value.
            Pull(s);
            s.vco.EnvelopeCheck();
            break;
        case kEnvTime: s.env_time.SetOldSchoolValue(v); break;
        case kSubAndSync:
            // One control for both: the sub amount and the sync ratio.
            s.sub_amount.SetOldSchoolValue(v);
            s.vco.osc.ring.SetSubAmount(s.sub_amount.InternalValue());
            s.sync_ratio_param.SetOldSchoolValue(v);
            s.vco.sync_ratio.SetTarget(s.sync_ratio_param.InternalValue());
            break;
        case kSyncSwitch:
            s.vco.sync = record_truncate(v, INT32_MIN, INT32_MAX) != 0;
            SelectWave(m);
            break;
        // The depth is a square and cannot be negative, so its direction is held as a separate
        // factor of 1 or -1.
        case kMod2Invert: s.vco.fm2_sign = SignOf(record_truncate(v, INT32_MIN, INT32_MAX) != 0); break;
        case kPwmInvert: s.vco.pwm_sign = SignOf(record_truncate(v, INT32_MIN, INT32_MAX) != 0); break;
        case kEnvInvert: s.vco.env_sign = SignOf(record_truncate(v, INT32_MIN, INT32_MAX) != 0); break;
        case kSubAmount:
            s.sub_amount.SetOldSchoolValue(v);
            // EffectiveSub must see the amount just set, so the controls are refreshed first. The
            // sync ratio below needs the same.
            Pull(s);
            s.vco.osc.ring.SetSubAmount(s.vco.EffectiveSub());
            break;
        case kSyncRatio:
            s.sync_ratio_param.SetOldSchoolValue(v);
            Pull(s);
            s.vco.sync_ratio.SetTarget(s.vco.EffectiveSyncRatio());
            break;
        case kKeyTrackingInternal:
            // A message of another kind is dropped, since its value would be in control units and
            // not a depth.
            if (internal) s.vco.fm1 = v;
            break;
        case kMod2Internal:
            if (!internal) break;
            // A signed depth is split into size and sign: -0.5 is stored as 0.5 and -1.
            // GetParameter multiplies the two back together.
            s.vco.fm2 = std::fabs(v);
            s.vco.fm2_sign = SignOf(v < 0.0f);
            break;
        case kPwmInternal:
            if (!internal) break;
            s.vco.pwm = std::fabs(v);
            s.vco.pwm_sign = SignOf(v < 0.0f);
            break;
        case kEnvAmountInternal:
            if (!internal) break;
            // The parameter holds only the size, which its range keeps at 0.01 or above.
            s.env_amount.SetInternalValue(std::fabs(v));
            s.vco.env_sign = SignOf(v < 0.0f);
            Pull(s);
            s.vco.EnvelopeCheck();
            break;
        case kOnOff: s.on_off.SetOldSchoolIntValue(record_truncate(v, INT32_MIN, INT32_MAX)); break;
        default: break;
    }
    return 0;
}

// Handles the modulators whose effect is held in the kernel as a set value or a ramp target. The
// other modulators need no case, because Process pulls them with each block.
void ParameterChanged(t_module* m, int32_t id, int32_t) {
    State& s = S(m);
    Pull(s);
    switch (id) {
        case kSubMod: s.vco.osc.ring.SetSubAmount(s.vco.EffectiveSub()); break;
        case kSyncMod: s.vco.sync_ratio.SetTarget(s.vco.EffectiveSyncRatio()); break;
        case kEnvAmountMod: s.vco.EnvelopeCheck(); break;
        case kPwMod: s.vco.pulse_width.SetTarget(s.vco.EffectivePulseWidth()); break;
        default: break;
    }
}

// Starts from a plain integer answer and then replaces its kind and value, so record_answer has to
// come first.
int32_t AnswerInternal(t_module* m, int32_t id, float value, param_message* out) {
    record_answer(m, id, 0, out);
    out->kind = PARAM_INTERNAL;
    out->value.as_float = value;
    return 0;
}

// Turns kernel values back into control values. An id without a case is answered with 0.
int32_t GetParameter(t_module* m, int32_t id, param_message* out) {
    State& s = S(m);
    // This only truncates and limits; the rounding comes from the extra 0.5 in the formulas that
    // use it.
    auto rounded = [](double x) { return record_truncate(x, INT32_MIN, INT32_MAX); };
    int32_t v = 0;
    switch (id) {
        case kOctave: v = s.vco.octave + 3; break;
        case kSemitones: v = s.vco.semitones + 12; break;
        case kFine:
            // Inverse of the two squares in SetParameter: 0.0625 gives 64.5 + 64 * 0.5 = 96.5, cut
            // to 96, and -0.25 gives 0.5, cut to 0.
            v = s.vco.fine >= 0.0f ? rounded(64.5 + 64.0 * std::sqrt(4.0 * s.vco.fine))
                               : rounded(64.5 - 64.0 * std::sqrt(-4.0 * s.vco.fine));
            break;
        case kWaveType: v = s.vco.wave_type; break;
        case kKeyTracking: v = rounded(64.0 * std::sqrt(s.vco.fm1) + 0.5); break;
        case kMod2: v = rounded(64.0 * std::sqrt(s.vco.fm2) + 0.5); break;
        // Reads the target, so the answer does not drift while the width is still gliding.
        case kPulseWidth: v = rounded(274.0 * s.vco.pulse_width.target - 9.5); break;
        case kPwm: v = rounded(127.0 * std::sqrt(s.vco.pwm) + 0.5); break;
        case kPitchDisplay:
            // The pitch offset as a whole frequency ratio: one octave up with nothing else set
            // reads 2.
            v = rounded(std::exp2(s.vco.octave + s.vco.semitones / 12.0 + s.vco.fine));
            break;
        case kEnvAmount: v = s.env_amount.GetOldSchoolIntValue(); break;
        case kEnvTime: v = s.env_time.GetOldSchoolIntValue(); break;
        case kSubAndSync:
        // The combined control is reported from the sub amount; the sync ratio has its own id.
        case kSubAmount: v = s.sub_amount.GetOldSchoolIntValue(); break;
        case kSyncSwitch: v = s.vco.sync ? 1 : 0; break;
        case kMod2Invert: v = s.vco.fm2_sign < 0.0f ? 1 : 0; break;
        case kPwmInvert: v = s.vco.pwm_sign < 0.0f ? 1 : 0; break;
        case kEnvInvert: v = s.vco.env_sign < 0.0f ? 1 : 0; break;
        case kSyncRatio: v = s.sync_ratio_param.GetOldSchoolIntValue(); break;
        case kKeyTrackingInternal: return AnswerInternal(m, id, s.vco.fm1, out);
        case kMod2Internal: return AnswerInternal(m, id, s.vco.fm2_sign * s.vco.fm2, out);
        case kPwmInternal: return AnswerInternal(m, id, s.vco.pwm_sign * s.vco.pwm, out);
        case kEnvAmountInternal: return AnswerInternal(m, id, s.vco.env_sign * s.env_amount.InternalValue(), out);
        case kOnOff: v = s.on_off.GetOldSchoolIntValue(); break;
        default: break;
    }
    return record_answer(m, id, v, out);
}

// ---- state text ------------------------------------------------------------------

int32_t SaveState(t_module* m, std::ostream& out, const char* indent) {
    // Writes kernel units, not control values, and each sign as a 0 or 1 flag next to its size.
    // The sync ratio is not written, since LoadState derives it from the sub amount.
    State& s = S(m);
    auto i = [&](const char* key, int32_t v) { record_write_int(out, indent, key, kKeyWidth, v); };
    auto f = [&](const char* key, float v) { record_write_float(out, indent, key, kKeyWidth, v); };
    i("on_off", s.on_off.GetOldSchoolIntValue());
    i("semitones", s.vco.semitones);
    f("fine", s.vco.fine);
    i("octave", s.vco.octave);
    i("wave_type", s.vco.wave_type);
    f("freq_mod1", s.vco.fm1);
    f("freq_mod2", s.vco.fm2);
    // The target is saved, so a glide in progress is stored as finished.
    f("pulse_width", s.vco.pulse_width.target);
    f("pulse_width_mod", s.vco.pwm);
    f("sub_amount", s.sub_amount.InternalValue());
    f("pitch_env_amount", s.env_amount.InternalValue());
    f("pitch_env_time", s.env_time.InternalValue());
    i("sync_on", s.vco.sync ? 1 : 0);
    i("freq_mod2_inv", s.vco.fm2_sign < 0.0f ? 1 : 0);
    i("pulse_width_mod_inv", s.vco.pwm_sign < 0.0f ? 1 : 0);
    i("pitch_env_amount_inv", s.vco.env_sign < 0.0f ? 1 : 0);
    return 0;
}

// Keys may come in any order, unknown ones are skipped, and a missing key leaves its setting as it
// was. Work that depends on several keys waits until all pairs are read.
int32_t LoadState(t_module* m, std::istream& in) {
    State& s = S(m);
    record_read_pairs(in, [&](const std::string& key, const std::string& value) {
        // Each value is parsed both ways and the matching branch takes the form it needs.
        const int32_t n = record_parse_int(value);
        const float x = record_parse_float(value);
        if (key == "on_off") {
            s.on_off.SetOldSchoolIntValue(n);
        } else if (key == "semitones") {
            s.vco.semitones = n;
        } else if (key == "octave") {
            s.vco.octave = n;
        } else if (key == "wave_type") {
            s.vco.wave_type = n;
        } else if (key == "fine") {
            s.vco.fine = x;
        } else if (key == "freq_mod1") {
            s.vco.fm1 = x;
        } else if (key == "freq_mod2") {
            s.vco.fm2 = x;
        } else if (key == "pulse_width_mod") {
            s.vco.pwm = x;
        } else if (key == "pulse_width") {
            s.vco.pulse_width.SetTarget(x);
        } else if (key == "sub_amount") {
            s.sub_amount.SetInternalValue(x);
            // The sub amount is turned back into its control value and that value sets the ratio,
            // just as the combined control would.
            s.sync_ratio_param.SetOldSchoolIntValue(s.sub_amount.GetOldSchoolIntValue());
            s.vco.sync_ratio.SetTarget(s.sync_ratio_param.InternalValue());
        } else if (key == "pitch_env_amount") {
            s.env_amount.SetInternalValue(x);
            // The parameter cannot go below 0.01, so a small threshold stands for zero: an amount
            // of 0.01 switches the envelope off.
            if (s.env_amount.InternalValue() >= 0.02f)
                s.vco.env_enabled = true;
            else
                s.vco.DisableEnvelope();
        } else if (key == "pitch_env_time") {
            s.env_time.SetInternalValue(x);
        } else if (key == "sync_on") {
            s.vco.sync = n != 0;
        } else if (key == "freq_mod2_inv") {
            s.vco.fm2_sign = SignOf(n != 0);
        } else if (key == "pulse_width_mod_inv") {
            s.vco.pwm_sign = SignOf(n != 0);
        } else if (key == "pitch_env_amount_inv") {
            s.vco.env_sign = SignOf(n != 0);
        }
    });
    // Octave and semitones are both in place by now, whichever came first.
    s.vco.SetBaseTarget();
    SelectWave(m);
    s.vco.osc.ring.SetSubAmount(s.sub_amount.InternalValue());
    // Announces the loaded settings under their control ids, so that listeners hear of values that
    // bypassed SetParameter.
    for (int32_t id : {kOnOff, kOctave, kSemitones, kFine, kWaveType, kKeyTracking, kMod2, kPulseWidth, kPwm,
                       kPitchDisplay, kSubAndSync, kEnvAmount, kEnvTime, kSyncSwitch, kMod2Invert, kPwmInvert,
                       kEnvInvert})
        record_post(m, id);
    return 0;
}

// ---- lifecycle ---------------------------------------------------------------------

void Reset(t_module* m) { S(m).vco.Reset(); }

void SetSampleRate(t_module* m, int32_t rate) {
    // A rate of zero or less is ignored and the previous one stays.
    if (rate > 0) S(m).vco.sample_rate = static_cast<float>(rate);
}

void Tick(t_module*) {}

// The parameters without a name here are saved by SaveState under keys of its own.
void InitParameters(State& s) {
    s.on_off.Init(kOnOff, 0.0f, 1.0f, 1.0f, "on_off", 0);
    s.sub_amount.Init(kSubAndSync, 0.01f, 1.0f, 0.01f, nullptr, 0);
    // Shares its id with the sub amount, because one control drives both.
    s.sync_ratio_param.Init(kSubAndSync, 1.0f, 20.0f, 1.0f, "sync_ratio", 0);
    s.env_amount.Init(kEnvAmount, 0.01f, 6.0f, 0.01f, nullptr, 0);
    s.env_time.Init(kEnvTime, 0.01f, 10.0f, 0.3f, nullptr, 0);
    s.mod_pitch.Init(kModPitch, -2.0f, 2.0f, 0.0f, "modulator_pitch");
    s.key_follow.Init(kKeyFollow, 0.0f, 1.0f, 1.0f, "key_follow_switch");
    s.key_detune.Init(kKeyDetune, -1.0f, 1.0f, 0.0f, "key_detune_mod");
    s.sub_mod.Init(kSubMod, -kUnboundedParameter, kUnboundedParameter, 0.0f, "sub_amount_modulator");
    s.sync_mod.Init(kSyncMod, -kUnboundedParameter, kUnboundedParameter, 0.0f, "sync_ratio_modulator");
    s.env_amount_mod.Init(kEnvAmountMod, -kUnboundedParameter, kUnboundedParameter, 0.0f, "env_amount_modulator");
    s.env_time_mod.Init(kEnvTimeMod, -kUnboundedParameter, kUnboundedParameter, 0.0f, "env_time_modulator");
    s.mod2_mod.Init(kMod2Mod, -kUnboundedParameter, kUnboundedParameter, 0.0f, "mod2_modulator");
    s.pwm_mod.Init(kPwmMod, -kUnboundedParameter, kUnboundedParameter, 0.0f, "pwm_mod_modulator");
    s.pw_mod.Init(kPwMod, -kUnboundedParameter, kUnboundedParameter, 0.0f, "pw_modulator");
}

}  // namespace

// These three read the kernel's running state without changing it.
float zb_vco_period(t_module* m) noexcept { return S(m).vco.period.current; }
float zb_vco_base_period(t_module* m) noexcept { return S(m).vco.base_period.current; }
float zb_vco_envelope(t_module* m) noexcept { return S(m).vco.env_value; }
// Replaces the seed derived from the module's name at creation, which makes the random sequence
// repeatable on demand.
void zb_vco_seed(t_module* m, uint32_t seed) noexcept { S(m).vco.random.Seed(seed); }

}  // namespace qvn::analog

using namespace qvn::analog;

// Returns null when the construction text cannot be read or the record cannot be made. Otherwise
// the kernel is ready before any parameter is registered.
t_module* create_zb_vco(const char* construction) {
    ConstructionText text;
    if (!read_construction_text(kFactory, construction, 0, true, text)) return nullptr;
    // The process callback given here is only the starting one; a wave type or sync message, or a
    // loaded state, has SelectWave choose again.
    t_module* m = qvn::NewRecord<State>({.factory = kFactory,
                                         .type_key = ZbVcoType::kTypeKey,
                                         .inputs = ZbVcoType::kInputs,
                                         .outputs = ZbVcoType::kOutputs,
                                         .name = text.name,
                                         .callbacks = {.process = Process<AnalogVco::kSyncPulse>,
                                                       .tick = Tick,
                                                       .set_parameter = SetParameter,
                                                       .save_state = SaveState,
                                                       .load_state = LoadState,
                                                       .get_parameter = GetParameter,
                                                       .set_sample_rate = SetSampleRate,
                                                       .reset = Reset,
                                                       .parameter_changed = ParameterChanged}});
    if (!m) return nullptr;
    State& s = qvn::RecordState<State>(m);
    InitParameters(s);
    // The defaults must be in the controls before the kernel is initialised.
    Pull(s);
    s.vco.Init(text.sample_rate, seed_from_name(text.name));
    // The switch, the sub amount and the sync ratio are left out; they are reached through
    // SetParameter and the state text. Registration follows vco.Init because ParameterChanged
    // calls into the kernel.
    for (Parameter* p : {static_cast<Parameter*>(&s.mod_pitch), static_cast<Parameter*>(&s.sub_mod),
                         static_cast<Parameter*>(&s.sync_mod), static_cast<Parameter*>(&s.env_amount_mod),
                         static_cast<Parameter*>(&s.env_time_mod), static_cast<Parameter*>(&s.mod2_mod),
                         static_cast<Parameter*>(&s.pwm_mod), static_cast<Parameter*>(&s.pw_mod),
                         static_cast<Parameter*>(&s.key_follow), static_cast<Parameter*>(&s.key_detune),
                         static_cast<Parameter*>(&s.env_amount), static_cast<Parameter*>(&s.env_time)})
        module_register_parameter(m, p, 0);
    return m;
}

// The same module with one kernel flag raised. SaveState does not write the flag, so it follows
// from the factory used and not from the state text.
t_module* create_zb_vco_dc_fix(const char* construction) {
    t_module* m = create_zb_vco(construction);
    if (m) S(m).vco.dc_fix = true;
    return m;
}
