#include "modules/analog/zb_vco.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <istream>
#include <new>
#include <ostream>
#include <string>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/lfo_wave.h"
#include "modular/dsp/name_seed.h"
#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/wires.h"
#include "modules/analog/dsp/band_limited_oscillator.h"
#include "parameters/direct_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/smooth_var.h"
#include "platform/random.h"

namespace qvn::analog {
namespace {

constexpr char kFactory[] = "create_zb_vco";
constexpr int32_t kKeyWidth = 21;        // key field of 22 with the blank that follows it
constexpr int32_t kTickReload = 40;      // a control tick every 41st sample
constexpr float kMinPulseWidth = 0.03649635f;  // 10 / 274
constexpr float kPulseWidthStep = 0.003649635f;  // 1 / 274
constexpr float kNoiseScale = 5.4933316e-5f;     // 1.8 / 32767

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

enum Generator : int32_t { kSine, kSaw, kSyncSaw, kPulse, kSyncPulse, kNoise };

constexpr bool IsPulse(int32_t g) { return g == kPulse || g == kSyncPulse; }
constexpr bool IsSynced(int32_t g) { return g == kSyncSaw || g == kSyncPulse; }
constexpr bool IsEdged(int32_t g) { return g != kSine && g != kNoise; }

using ExpFloat = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using LinInt = Parameter_T<LinearDriver, ParameterIntValue>;

t_smooth_var Ramp(float first, int32_t length) { return t_smooth_var{first, first, 0.0f, 0, length}; }

struct State {
    // Tuning.
    int32_t wave_type = 2;
    int32_t octave = 0;
    int32_t semitones = 0;
    float fine = 0.0f;
    float log2_creation_rate = 0.0f;
    float creation_rate = 44100.0f;
    float sample_rate = 44100.0f;

    t_smooth_var base_period{}, period{}, high{}, master{}, pulse_width{}, sync_ratio{}, dc_cutoff{};

    float fm1 = 0.0f, fm2 = 0.0f, pwm = 0.0f, pw_base = 0.2f;
    float fm2_sign = 1.0f, pwm_sign = 1.0f, env_sign = 1.0f;
    bool sync = false;
    bool dc_fix = false;

    // Pitch envelope, in octaves, stepped at the control ticks.
    float env_value = 0.0f, env_target = 0.0f, env_step = 0.0f;
    int32_t env_remaining = 0;
    bool env_enabled = false;
    bool gate_latch = false;

    int32_t tick_counter = kTickReload;
    float sine_phase = 0.0f, sub_phase = 0.0f;
    BandLimitedOscillator osc;
    VcoDcFix dc;
    int32_t zeroed_frames = 0;

    LinInt on_off;
    ExpFloat sub_amount, sync_ratio_param, env_amount, env_time;
    DirectParameter mod_pitch, key_follow, key_detune, sub_mod, sync_mod, env_amount_mod, env_time_mod, mod2_mod,
        pwm_mod, pw_mod;
    Random random;

    float EffectiveSub() const noexcept {
        return std::clamp(sub_amount.InternalValue() * fast_exp2(sub_mod.value), 0.01f, 1.0f);
    }
    float EffectiveSyncRatio() const noexcept {
        return std::clamp(sync_ratio_param.InternalValue() * fast_exp2(sync_mod.value), 1.0f, 20.0f);
    }
    float EffectiveEnvAmount() const noexcept {
        return std::clamp(env_amount.InternalValue() + env_amount_mod.value, 0.01f, 6.0f);
    }
    float EffectiveEnvTime() const noexcept {
        return std::clamp(env_time.InternalValue() * fast_exp2(env_time_mod.value), 0.01f, 10.0f);
    }
    float EffectivePulseWidth() const noexcept {
        return std::clamp(pw_base + pw_mod.value, kMinPulseWidth, 0.5f);
    }
    float BasePeriod() const noexcept {
        return std::exp2(log2_creation_rate - 8.03136f - static_cast<float>(octave) -
                         static_cast<float>(semitones) / 12.0f);
    }
};

State& S(t_module* m) noexcept { return *module_state_as<State>(m); }

void DisableEnvelope(State& s) noexcept {
    s.env_enabled = false;
    s.env_value = 0.0f;
    s.env_target = 0.0f;
    s.env_remaining = 0;
}

// Below 0.02 octaves the envelope is off (and cleared).
void EnvelopeCheck(State& s) noexcept {
    if (s.EffectiveEnvAmount() >= 0.02f)
        s.env_enabled = true;
    else
        DisableEnvelope(s);
}

// ---- processing -------------------------------------------------------------

// Every sample: a rising gate starts the fall from the amount to 0 over about the envelope time.
inline void Gate(State& s, float gate) noexcept {
    if (!s.env_enabled) return;
    if (!(gate > 0.1f)) {
        s.gate_latch = false;
        return;
    }
    if (s.gate_latch) return;
    s.gate_latch = true;
    s.env_value = s.EffectiveEnvAmount() * s.env_sign;
    s.env_target = 0.0f;
    const double ticks = static_cast<double>(s.sample_rate) * 0.025 * s.EffectiveEnvTime();
    const int32_t n = record_truncate(ticks, 0, INT32_MAX);
    if (n > 0) {
        s.env_step = -s.env_value / static_cast<float>(n);
        s.env_remaining = n;
    } else {
        s.env_value = 0.0f;
        s.env_remaining = 0;
    }
}

// The pitch and control law, run every 41st sample with the inputs of that sample.
template <int32_t kGen>
void ControlTick(State& s, float in2, float in3, float in4) noexcept {
    s.base_period.Advance();
    if constexpr (IsPulse(kGen)) s.pulse_width.Advance();
    if constexpr (IsSynced(kGen)) s.sync_ratio.Advance();
    if (s.env_remaining > 0) {
        s.env_value += s.env_step;
        --s.env_remaining;
    }
    const float kf = s.key_follow.value;
    const float detuned_fine = s.fine * fast_exp2(s.key_detune.value * kf * in2);
    const float k = s.base_period.current;
    const float mod2 = in3 * (s.fm2 * s.fm2_sign + s.mod2_mod.value);
    float pitch;  // octaves above the base, for the DC fix
    float period;
    float master = 0.0f;
    if constexpr (IsSynced(kGen)) {
        pitch = in2 * kf * s.fm1 + detuned_fine;
        const float q = k * fast_exp2(-pitch);
        // The modulator pitch adds to the ratio here, not to the pitch.
        const float ratio = s.sync_ratio.current * fast_exp2(mod2 + s.env_value) + s.mod_pitch.value;
        master = std::max(q, 5.0f);
        period = std::min(std::max(q / ratio, 4.0f), master);
        s.master.SetTarget(master);
    } else {
        pitch = detuned_fine + s.mod_pitch.value + in2 * kf * s.fm1 + s.env_value + mod2;
        period = k * fast_exp2(-pitch);
        if constexpr (kGen != kSine) period = std::max(period, 4.0f);
    }
    if constexpr (IsPulse(kGen)) {
        const float width = 1.0f + 0.8f * in4 * (s.pwm * s.pwm_sign + s.pwm_mod.value);
        s.high.SetTarget(std::clamp(s.pulse_width.current * period * width, 2.0f, period - 2.0f));
    }
    if constexpr (IsEdged(kGen)) {
        s.dc_cutoff.Advance();
        if (s.dc_fix) {
            const float u = static_cast<float>(s.octave) + static_cast<float>(s.semitones) / 12.0f + pitch;
            s.dc_cutoff.SetTarget(std::clamp(0.25f * 261.62f * fast_exp2(u), 10.0f, 10000.0f));
            s.dc.Design(s.dc_cutoff.current, s.creation_rate);
        }
    }
    s.period.SetTarget(period);
}

// Clears output 1 once per longer block while switched off; false then.
bool Running(State& s, float* out, int32_t frames) noexcept {
    if (s.on_off.OldSchoolIntValue() != 0) {
        s.zeroed_frames = 0;
        return true;
    }
    if (frames > s.zeroed_frames) {
        std::fill(out, out + frames, 0.0f);
        s.zeroed_frames = frames;
    }
    return false;
}

template <int32_t kGen, bool kSub = false>
void Process(t_module* m, int32_t frames) {
    State& s = S(m);
    float* out = module_output_buffer(m, 1);
    // Output 2 carries nothing: kept silent rather than left with whatever the buffer held.
    if (float* out2 = module_output_buffer(m, 2); out2 && frames > 0) std::fill(out2, out2 + frames, 0.0f);
    if (!out || frames <= 0 || !Running(s, out, frames)) return;
    if constexpr (kGen == kNoise) {
        for (int32_t i = 0; i < frames; ++i)
            out[i] = 0.9f - static_cast<float>(s.random.Next()) * kNoiseScale;
        return;
    }
    if constexpr (kGen == kSine && !kSub) {
        if (s.EffectiveSub() > 0.01f) return Process<kSine, true>(m, frames);
    }
    const float sub = kSub ? s.EffectiveSub() : 0.0f;
    const float* in1 = module_input_buffer(m, 1);
    const float* in2 = module_input_buffer(m, 2);
    const float* in3 = module_input_buffer(m, 3);
    const float* in4 = module_input_buffer(m, 4);
    for (int32_t i = 0; i < frames; ++i) {
        Gate(s, in1 ? in1[i] : 0.0f);
        s.period.Advance();
        if constexpr (IsPulse(kGen)) s.high.Advance();
        if constexpr (IsSynced(kGen)) s.master.Advance();
        if (s.tick_counter <= 0) {
            s.tick_counter = kTickReload;
            ControlTick<kGen>(s, in2 ? in2[i] : 0.0f, in3 ? in3[i] : 0.0f, in4 ? in4[i] : 0.0f);
        } else {
            --s.tick_counter;
        }
        float y;
        if constexpr (kGen == kSine) {
            const float inc = std::clamp(1.0f / s.period.current, 0.0f, 0.5f);
            s.sine_phase += inc;
            s.sine_phase -= std::floor(s.sine_phase);
            y = lfo_poly_sine(s.sine_phase);
            if constexpr (kSub) {
                s.sub_phase += std::clamp(0.5f / s.period.current, 0.0f, 0.2f);
                s.sub_phase -= std::floor(s.sub_phase);
                y += sub * lfo_poly_sine(s.sub_phase);
            }
            y *= 0.7f;
        } else {
            if constexpr (kGen == kPulse) y = s.osc.StepPulse(s.period.current, s.high.current);
            if constexpr (kGen == kSyncPulse) y = s.osc.StepSyncPulse(s.period.current, s.high.current, s.master.current);
            if constexpr (kGen == kSaw) y = s.osc.StepSaw(s.period.current);
            if constexpr (kGen == kSyncSaw) y = s.osc.StepSyncSaw(s.period.current, s.master.current);
            if (s.dc_fix) y = s.dc.Process(y);
        }
        if (!std::isfinite(y)) {  // never let a bad input poison the voice for good
            y = 0.0f;
            s.osc.integrator = 0.0f;
            s.dc.Clear();
            s.sine_phase = s.sub_phase = 0.0f;
        }
        out[i] = y;
    }
    if constexpr (kGen == kSine && !kSub) s.sub_phase = s.sine_phase;
}

// Installs the generator the wave type and the sync switch ask for; a wave
// type outside 0..4 keeps the one in place.
void SelectWave(t_module* m) {
    State& s = S(m);
    s.dc.Clear();
    BandLimitedOscillator& o = s.osc;
    switch (s.wave_type) {
        case 0:
            m->process = Process<kSine>;
            s.sine_phase = 0.0f;
            if (s.sync) s.sub_phase = 0.0f;
            o.integrator = 0.0f;
            break;
        case 1:
            m->process = s.sync ? Process<kSyncSaw> : Process<kSaw>;
            if (s.sync) {
                o.ring.PreparePulse();
                o.master_count = 0.0f;
            } else {
                o.ring.PrepareSaw();
                o.ring.SetSubAmount(s.EffectiveSub());
            }
            o.slope = -1.0f / s.period.current;
            o.phase = 0.5f;
            o.integrator = 0.0f;
            break;
        case 2:
            m->process = s.sync ? Process<kSyncPulse> : Process<kPulse>;
            o.ring.PreparePulse();
            if (s.sync)
                o.master_count = 0.0f;
            else
                o.ring.SetSubAmount(s.EffectiveSub());
            // A mean of zero from the first cycle on.
            o.integrator = s.pulse_width.target + s.EffectiveSub() / 2.0f;
            break;
        case 3: m->process = Process<kNoise>; break;
        case 4: m->process = Process<kSyncPulse>; break;
        default: break;
    }
}

void SetBaseTarget(State& s) noexcept { s.base_period.SetTarget(s.BasePeriod()); }

// ---- messages -------------------------------------------------------------------

float SignOf(bool inverted) noexcept { return inverted ? -1.0f : 1.0f; }

int32_t SetParameter(t_module* m, param_message* msg) {
    State& s = S(m);
    const int32_t id = msg->param_id;
    const bool handled = (id >= kOctave && id <= kEnvAmountInternal && id != kPitchDisplay) || id == kOnOff;
    if (!handled) return module_default_set_parameter(m, msg);
    const bool internal = msg->kind == PARAM_INTERNAL;
    const float v = internal ? msg->value.as_float : record_message_value(msg);
    const float c = v / 64.0f;
    switch (id) {
        case kOctave:
            s.octave = static_cast<int32_t>(std::clamp(v, 0.0f, 6.0f)) - 3;
            SetBaseTarget(s);
            record_post(m, kPitchDisplay);
            break;
        case kSemitones:
            s.semitones = record_truncate(v, -1000000, 1000000) - 12;
            SetBaseTarget(s);
            record_post(m, kPitchDisplay);
            break;
        case kFine:
            s.fine = v >= 64.0f ? 0.25f * (c - 1.0f) * (c - 1.0f) : -0.25f * (1.0f - c) * (1.0f - c);
            record_post(m, kPitchDisplay);
            break;
        case kWaveType:
            s.wave_type = record_truncate(v, INT32_MIN, INT32_MAX);
            s.tick_counter = 0;
            SelectWave(m);
            break;
        case kKeyTracking: s.fm1 = c * c; break;
        case kMod2: s.fm2 = c * c; break;
        case kPulseWidth:
            s.pw_base = v * kPulseWidthStep + kMinPulseWidth;
            s.pulse_width.SetTarget(s.EffectivePulseWidth());
            break;
        case kPwm: s.pwm = (v / 127.0f) * (v / 127.0f); break;
        case kEnvAmount:
            s.env_amount.SetOldSchoolValue(v);
            EnvelopeCheck(s);
            break;
        case kEnvTime: s.env_time.SetOldSchoolValue(v); break;
        case kSubAndSync:
            // One control for both: the sub amount and the sync ratio.
            s.sub_amount.SetOldSchoolValue(v);
            s.osc.ring.SetSubAmount(s.sub_amount.InternalValue());
            s.sync_ratio_param.SetOldSchoolValue(v);
            s.sync_ratio.SetTarget(s.sync_ratio_param.InternalValue());
            break;
        case kSyncSwitch:
            s.sync = record_truncate(v, INT32_MIN, INT32_MAX) != 0;
            SelectWave(m);
            break;
        case kMod2Invert: s.fm2_sign = SignOf(record_truncate(v, INT32_MIN, INT32_MAX) != 0); break;
        case kPwmInvert: s.pwm_sign = SignOf(record_truncate(v, INT32_MIN, INT32_MAX) != 0); break;
        case kEnvInvert: s.env_sign = SignOf(record_truncate(v, INT32_MIN, INT32_MAX) != 0); break;
        case kSubAmount:
            s.sub_amount.SetOldSchoolValue(v);
            s.osc.ring.SetSubAmount(s.EffectiveSub());
            break;
        case kSyncRatio:
            s.sync_ratio_param.SetOldSchoolValue(v);
            s.sync_ratio.SetTarget(s.EffectiveSyncRatio());
            break;
        case kKeyTrackingInternal:
            if (internal) s.fm1 = v;
            break;
        case kMod2Internal:
            if (!internal) break;
            s.fm2 = std::fabs(v);
            s.fm2_sign = SignOf(v < 0.0f);
            break;
        case kPwmInternal:
            if (!internal) break;
            s.pwm = std::fabs(v);
            s.pwm_sign = SignOf(v < 0.0f);
            break;
        case kEnvAmountInternal:
            if (!internal) break;
            s.env_amount.SetInternalValue(std::fabs(v));
            s.env_sign = SignOf(v < 0.0f);
            EnvelopeCheck(s);
            break;
        case kOnOff: s.on_off.SetOldSchoolIntValue(record_truncate(v, INT32_MIN, INT32_MAX)); break;
        default: break;
    }
    return 0;
}

void ParameterChanged(t_module* m, int32_t id, int32_t) {
    State& s = S(m);
    switch (id) {
        case kSubMod: s.osc.ring.SetSubAmount(s.EffectiveSub()); break;
        case kSyncMod: s.sync_ratio.SetTarget(s.EffectiveSyncRatio()); break;
        case kEnvAmountMod: EnvelopeCheck(s); break;
        case kPwMod: s.pulse_width.SetTarget(s.EffectivePulseWidth()); break;
        default: break;
    }
}

int32_t AnswerInternal(t_module* m, int32_t id, float value, param_message* out) {
    record_answer(m, id, 0, out);
    out->kind = PARAM_INTERNAL;
    out->value.as_float = value;
    return 0;
}

int32_t GetParameter(t_module* m, int32_t id, param_message* out) {
    State& s = S(m);
    auto rounded = [](double x) { return record_truncate(x, INT32_MIN, INT32_MAX); };
    int32_t v = 0;
    switch (id) {
        case kOctave: v = s.octave + 3; break;
        case kSemitones: v = s.semitones + 12; break;
        case kFine:
            v = s.fine >= 0.0f ? rounded(64.5 + 64.0 * std::sqrt(4.0 * s.fine))
                               : rounded(64.5 - 64.0 * std::sqrt(-4.0 * s.fine));
            break;
        case kWaveType: v = s.wave_type; break;
        case kKeyTracking: v = rounded(64.0 * std::sqrt(s.fm1) + 0.5); break;
        case kMod2: v = rounded(64.0 * std::sqrt(s.fm2) + 0.5); break;
        case kPulseWidth: v = rounded(274.0 * s.pulse_width.target - 9.5); break;
        case kPwm: v = rounded(127.0 * std::sqrt(s.pwm) + 0.5); break;
        case kPitchDisplay:
            v = rounded(std::exp2(s.octave + s.semitones / 12.0 + s.fine));
            break;
        case kEnvAmount: v = s.env_amount.GetOldSchoolIntValue(); break;
        case kEnvTime: v = s.env_time.GetOldSchoolIntValue(); break;
        case kSubAndSync:
        case kSubAmount: v = s.sub_amount.GetOldSchoolIntValue(); break;
        case kSyncSwitch: v = s.sync ? 1 : 0; break;
        case kMod2Invert: v = s.fm2_sign < 0.0f ? 1 : 0; break;
        case kPwmInvert: v = s.pwm_sign < 0.0f ? 1 : 0; break;
        case kEnvInvert: v = s.env_sign < 0.0f ? 1 : 0; break;
        case kSyncRatio: v = s.sync_ratio_param.GetOldSchoolIntValue(); break;
        case kKeyTrackingInternal: return AnswerInternal(m, id, s.fm1, out);
        case kMod2Internal: return AnswerInternal(m, id, s.fm2_sign * s.fm2, out);
        case kPwmInternal: return AnswerInternal(m, id, s.pwm_sign * s.pwm, out);
        case kEnvAmountInternal: return AnswerInternal(m, id, s.env_sign * s.env_amount.InternalValue(), out);
        case kOnOff: v = s.on_off.GetOldSchoolIntValue(); break;
        default: break;
    }
    return record_answer(m, id, v, out);
}

// ---- state text ------------------------------------------------------------------

int32_t SaveState(t_module* m, std::ostream& out, const char* indent) {
    State& s = S(m);
    auto i = [&](const char* key, int32_t v) { record_write_int(out, indent, key, kKeyWidth, v); };
    auto f = [&](const char* key, float v) { record_write_float(out, indent, key, kKeyWidth, v); };
    i("on_off", s.on_off.GetOldSchoolIntValue());
    i("semitones", s.semitones);
    f("fine", s.fine);
    i("octave", s.octave);
    i("wave_type", s.wave_type);
    f("freq_mod1", s.fm1);
    f("freq_mod2", s.fm2);
    f("pulse_width", s.pulse_width.target);
    f("pulse_width_mod", s.pwm);
    f("sub_amount", s.sub_amount.InternalValue());
    f("pitch_env_amount", s.env_amount.InternalValue());
    f("pitch_env_time", s.env_time.InternalValue());
    i("sync_on", s.sync ? 1 : 0);
    i("freq_mod2_inv", s.fm2_sign < 0.0f ? 1 : 0);
    i("pulse_width_mod_inv", s.pwm_sign < 0.0f ? 1 : 0);
    i("pitch_env_amount_inv", s.env_sign < 0.0f ? 1 : 0);
    return 0;
}

int32_t LoadState(t_module* m, std::istream& in) {
    State& s = S(m);
    record_read_pairs(in, [&](const std::string& key, const std::string& value) {
        const int32_t n = record_parse_int(value);
        const float x = record_parse_float(value);
        if (key == "on_off") {
            s.on_off.SetOldSchoolIntValue(n);
        } else if (key == "semitones") {
            s.semitones = n;
        } else if (key == "octave") {
            s.octave = n;
        } else if (key == "wave_type") {
            s.wave_type = n;
        } else if (key == "fine") {
            s.fine = x;
        } else if (key == "freq_mod1") {
            s.fm1 = x;
        } else if (key == "freq_mod2") {
            s.fm2 = x;
        } else if (key == "pulse_width_mod") {
            s.pwm = x;
        } else if (key == "pulse_width") {
            s.pulse_width.SetTarget(x);
        } else if (key == "sub_amount") {
            s.sub_amount.SetInternalValue(x);
            s.sync_ratio_param.SetOldSchoolIntValue(s.sub_amount.GetOldSchoolIntValue());
            s.sync_ratio.SetTarget(s.sync_ratio_param.InternalValue());
        } else if (key == "pitch_env_amount") {
            s.env_amount.SetInternalValue(x);
            if (s.env_amount.InternalValue() >= 0.02f)
                s.env_enabled = true;
            else
                DisableEnvelope(s);
        } else if (key == "pitch_env_time") {
            s.env_time.SetInternalValue(x);
        } else if (key == "sync_on") {
            s.sync = n != 0;
        } else if (key == "freq_mod2_inv") {
            s.fm2_sign = SignOf(n != 0);
        } else if (key == "pulse_width_mod_inv") {
            s.pwm_sign = SignOf(n != 0);
        } else if (key == "pitch_env_amount_inv") {
            s.env_sign = SignOf(n != 0);
        }
    });
    SetBaseTarget(s);
    SelectWave(m);
    s.osc.ring.SetSubAmount(s.sub_amount.InternalValue());
    for (int32_t id : {kOnOff, kOctave, kSemitones, kFine, kWaveType, kKeyTracking, kMod2, kPulseWidth, kPwm,
                       kPitchDisplay, kSubAndSync, kEnvAmount, kEnvTime, kSyncSwitch, kMod2Invert, kPwmInvert,
                       kEnvInvert})
        record_post(m, id);
    return 0;
}

// ---- lifecycle ---------------------------------------------------------------------

void Reset(t_module* m) {
    State& s = S(m);
    const float k = s.BasePeriod();
    s.base_period.Jump(k);
    s.period.Jump(k);
    for (t_smooth_var* r : {&s.high, &s.pulse_width, &s.master, &s.sync_ratio, &s.dc_cutoff}) r->Snap();
    s.env_value = 0.0f;
    s.env_target = 0.0f;
    s.env_remaining = 0;
    s.dc.Clear();
}

void SetSampleRate(t_module* m, int32_t rate) {
    if (rate > 0) S(m).sample_rate = static_cast<float>(rate);
}

void Tick(t_module*) {}

void Destroy(t_module* m) { S(m).~State(); }

void InitParameters(State& s) {
    s.on_off.Init(kOnOff, 0.0f, 1.0f, 1.0f, "on_off", 0);
    s.sub_amount.Init(kSubAndSync, 0.01f, 1.0f, 0.01f, nullptr, 0);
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

float zb_vco_period(t_module* m) noexcept { return S(m).period.current; }
float zb_vco_base_period(t_module* m) noexcept { return S(m).base_period.current; }
float zb_vco_envelope(t_module* m) noexcept { return S(m).env_value; }
void zb_vco_seed(t_module* m, uint32_t seed) noexcept { S(m).random.Seed(seed); }

}  // namespace qvn::analog

using namespace qvn::analog;

t_module* create_zb_vco(const char* construction) {
    ConstructionText text;
    if (!read_construction_text(kFactory, construction, 0, true, text)) return nullptr;
    t_module* m = record_new(kFactory, sizeof(State), ZbVcoType::kInputs, ZbVcoType::kOutputs, ZbVcoType::kTypeKey,
                             text.name);
    if (!m) return nullptr;
    State& s = *new (module_state(m)) State();
    qvn::InstallRecord(m, {.destroy = Destroy});
    vco_impulse_table();  // built before the first process call
    s.creation_rate = text.sample_rate;
    s.sample_rate = text.sample_rate;
    s.log2_creation_rate = std::log2(text.sample_rate);
    s.random.Seed(seed_from_name(text.name));
    InitParameters(s);
    const float k = s.BasePeriod();
    s.base_period = Ramp(k, 100);
    // The oscillator starts on its base pitch (a period of 0 would fire an edge every sample).
    s.period = Ramp(k, 40);
    s.high = Ramp(0.2f * k, 40);
    s.master = Ramp(text.sample_rate * 0.0038223378f, 40);
    s.pulse_width = Ramp(0.2f, 100);
    s.sync_ratio = Ramp(1.0f, 100);
    s.dc_cutoff = Ramp(130.0f, static_cast<int32_t>(text.sample_rate * 0.00057142857f));
    s.dc.Design(20.0f, s.creation_rate);
    s.osc.ring.PreparePulse();
    qvn::InstallRecord(m, {.process = Process<kSyncPulse>,
                           .tick = Tick,
                           .set_parameter = SetParameter,
                           .save_state = SaveState,
                           .load_state = LoadState,
                           .get_parameter = GetParameter,
                           .set_sample_rate = SetSampleRate,
                           .reset = Reset,
                           .parameter_changed = ParameterChanged});
    for (Parameter* p : {static_cast<Parameter*>(&s.mod_pitch), static_cast<Parameter*>(&s.sub_mod),
                         static_cast<Parameter*>(&s.sync_mod), static_cast<Parameter*>(&s.env_amount_mod),
                         static_cast<Parameter*>(&s.env_time_mod), static_cast<Parameter*>(&s.mod2_mod),
                         static_cast<Parameter*>(&s.pwm_mod), static_cast<Parameter*>(&s.pw_mod),
                         static_cast<Parameter*>(&s.key_follow), static_cast<Parameter*>(&s.key_detune),
                         static_cast<Parameter*>(&s.env_amount), static_cast<Parameter*>(&s.env_time)})
        module_register_parameter(m, p, 0);
    return m;
}

t_module* create_zb_vco_dc_fix(const char* construction) {
    t_module* m = create_zb_vco(construction);
    if (m) S(m).dc_fix = true;
    return m;
}
