/*
 * Builds two modules, a mono flanger and a stereo chorus, on one State and one SweptDelay kernel.
 * Set handlers turn knob messages into kernel targets and settings, Get handlers turn them back
 * into knob positions, and Process hands the settings to the kernel block by block. Save and Load
 * work on the internal values instead of knob positions, so a round trip is not rounded to knob
 * steps. NewSweptDelay picks the callback set, and the stereo flag stored in State must match it
 * and the port counts.
 */
#include "modules/effect_library/flanger.h"

#include <cmath>
#include <initializer_list>
#include <istream>
#include <ostream>
#include <string>

#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/wires.h"
#include "modules/effect_library/dsp/swept_delay.h"
#include "modules/modal/dsp/bessel.h"

namespace qvn::effect_library {
namespace {

struct State {
    SweptDelay kernel;
    float rate = 44100.0f;
    bool stereo = false;
    float delay[2] = {};  // seconds, left (or mono) and right
    SweptDelay::Settings settings{};
};

State& S(t_module* m) noexcept { return qvn::RecordState<State>(m); }

// The delay of a 0..127 knob: (v/127)³ × 4096 samples, lowered by 0.5.
void SetDelayKnob(State& s, int line, float v) {
    // At 44100 Hz, v = 64 gives n = 0.504 and a target of 524.2 samples, stored as 524.7 / 44100,
    // or 11.9 ms. The cube gives fine control over short delays.
    const double n = static_cast<double>(v) / 127.0;
    const float samples = static_cast<float>(n * n * n * 4096.0);
    s.kernel.SetTarget(line, samples);
    s.delay[line] = (samples + 0.5f) / s.rate;
}
void SetDelaySeconds(State& s, int line, float seconds) {
    s.delay[line] = seconds;
    s.kernel.SetTarget(line, seconds * s.rate - 0.5f);
}
// Divides by 128, not 127, so the top knob position gives about 0.977 and never quite 1; 64 gives
// 0.125.
float Cube128(float v) {
    const double n = static_cast<double>(v) / 128.0;
    return static_cast<float>(n * n * n);
}
// Undoes the cube of SetDelayKnob. Adding 0.5 before truncating rounds to the nearest step, so a
// target of 524.2 answers 64 again. Delays above 4096 samples, which a load can set, answer 127.
int32_t DelayKnob(const State& s, int line) {
    return record_truncate(cube_root(s.kernel.Target(line) / 4096.0f) * 127.0f + 0.5f, 0, 127);
}
// Rounds to the nearest knob step within 0..127. The scale must be the divisor used by the
// matching Set case: a feedback of 0.5 with scale 128 answers 64. Negative values answer 0.
int32_t Knob(float value, float scale) { return record_truncate(static_cast<double>(value) * scale + 0.5, 0, 127); }

void Process(t_module* m, int32_t frames) {
    State& s = S(m);
    if (frames <= 0) return;
    if (!s.stereo) {
        const float* in = module_input_buffer(m, 1);
        float* out = module_output_buffer(m, 1);
        // Only the audio buffers decide whether the kernel runs; the modulation buffer is handed
        // on as it is.
        if (in && out) s.kernel.ProcessMono(in, module_input_buffer(m, 2), out, frames, s.settings);
        return;
    }
    const float* in_l = module_input_buffer(m, 1);
    const float* in_r = module_input_buffer(m, 2);
    float* out_l = module_output_buffer(m, 1);
    float* out_r = module_output_buffer(m, 2);
    // All four audio buffers are required; with one absent the kernel does not run and its state
    // stays put.
    if (in_l && in_r && out_l && out_r)
        s.kernel.ProcessStereo(in_l, in_r, module_input_buffer(m, 3), out_l, out_r, frames, s.settings);
}

// ---- flanger ----

int32_t FlangerSet(t_module* m, param_message* msg) {
    if (!msg) return 0;
    State& s = S(m);
    const float v = record_message_value(msg);
    // A NaN or infinity in a feedback or delay setting could circulate in the delay line, so such
    // messages are dropped before anything is stored.
    if (!std::isfinite(v)) return 0;
    switch (msg->param_id) {
        case 1:
            SetDelayKnob(s, 0, v);
            // Id 5 is the delay in milliseconds, derived from the value just set, so it is posted
            // after the update.
            record_post(m, 5);
            break;
        case 2: s.settings.feedback_l = v / 128.0f; break;
        case 3: s.settings.modulation = Cube128(v); break;
        case 4: s.settings.mix = v / 127.0f; break;
        default: break;
    }
    return 0;
}

// Unknown ids return 1. With no message to fill in, a known id returns 0, so the call also works
// as a test of whether the id exists.
int32_t FlangerGet(t_module* m, int32_t id, param_message* out) {
    State& s = S(m);
    int32_t v = 0;
    switch (id) {
        case 1: v = DelayKnob(s, 0); break;
        case 2: v = Knob(s.settings.feedback_l, 128.0f); break;
        case 3: v = Knob(cube_root(s.settings.modulation), 128.0f); break;
        case 4: v = Knob(s.settings.mix, 127.0f); break;
        // Whole milliseconds, cut off rather than rounded: the longest knob delay at 44100 Hz is
        // 92.9 ms and answers 92.
        case 5: v = record_truncate(static_cast<double>(s.delay[0]) * 1000.0, 0, 127); break;
        default: return 1;
    }
    if (!out) return 0;
    return record_answer(m, id, v, out);
}

// The key "depth" holds the mix, while the depth of the modulation is under "modulation". The two
// sample_ entries are written for the record only: FlangerLoad derives the target from "delay" at
// the current rate, so a state saved at another rate keeps its time.
int32_t FlangerSave(t_module* m, std::ostream& out, const char* indent) {
    State& s = S(m);
    constexpr int kWidth = 14;
    record_write_float(out, indent, "delay", kWidth, s.delay[0]);
    record_write_float(out, indent, "sample_fdelay", kWidth, s.kernel.Target(0));
    record_write_int(out, indent, "sample_idelay", kWidth, s.kernel.WholeDelay(0));
    record_write_float(out, indent, "feedback", kWidth, s.settings.feedback_l);
    record_write_float(out, indent, "modulation", kWidth, s.settings.modulation);
    record_write_float(out, indent, "depth", kWidth, s.settings.mix);
    return 0;
}

int32_t FlangerLoad(t_module* m, std::istream& in) {
    State& s = S(m);
    // Keys that are absent leave their settings as they were, and unknown keys are skipped.
    record_read_pairs(in, [&](const std::string& key, const std::string& value) {
        const float v = record_parse_float(value);
        if (key == "delay") SetDelaySeconds(s, 0, v);
        else if (key == "feedback") s.settings.feedback_l = v;
        else if (key == "modulation") s.settings.modulation = v;
        else if (key == "depth") s.settings.mix = v;
    });
    // Posted once all pairs are read, so that the order of keys in the text does not matter.
    for (int32_t id : {1, 2, 3, 4, 5}) record_post(m, id);
    return 0;
}

// ---- stereo chorus ----

int32_t ChorusSet(t_module* m, param_message* msg) {
    if (!msg) return 0;
    State& s = S(m);
    const float v = record_message_value(msg);
    if (!std::isfinite(v)) return 0;
    switch (msg->param_id) {
        case 1:
        case 2:
            SetDelayKnob(s, msg->param_id - 1, v);
            record_post(m, msg->param_id + 7);
            break;
        case 3: s.settings.feedback_l = v / 128.0f; break;
        case 4: s.settings.feedback_r = v / 128.0f; break;
        case 5: s.settings.feedback_c = v / 128.0f; break;
        case 6: s.settings.modulation = Cube128(v); break;
        case 7: s.settings.mix = v / 127.0f; break;
        // Any nonzero value turns the inverter on.
        case 10: s.settings.invert = v != 0.0f; break;
        default: break;
    }
    return 0;
}

int32_t ChorusGet(t_module* m, int32_t id, param_message* out) {
    State& s = S(m);
    int32_t v = 0;
    switch (id) {
        case 1: v = DelayKnob(s, 0); break;
        case 2: v = DelayKnob(s, 1); break;
        case 3: v = Knob(s.settings.feedback_l, 128.0f); break;
        case 4: v = Knob(s.settings.feedback_r, 128.0f); break;
        case 5: v = Knob(s.settings.feedback_c, 128.0f); break;
        case 6: v = Knob(cube_root(s.settings.modulation), 128.0f); break;
        case 7: v = Knob(s.settings.mix, 127.0f); break;
        case 8: v = record_truncate(static_cast<double>(s.delay[0]) * 1000.0, 0, 127); break;
        case 9: v = record_truncate(static_cast<double>(s.delay[1]) * 1000.0, 0, 127); break;
        case 10: v = s.settings.invert ? 1 : 0; break;
        default: return 1;
    }
    if (!out) return 0;
    return record_answer(m, id, v, out);
}

int32_t ChorusSave(t_module* m, std::ostream& out, const char* indent) {
    State& s = S(m);
    constexpr int kWidth = 16;
    record_write_float(out, indent, "delay_l", kWidth, s.delay[0]);
    record_write_float(out, indent, "delay_r", kWidth, s.delay[1]);
    record_write_float(out, indent, "sample_fdelay_l", kWidth, s.kernel.Target(0));
    record_write_float(out, indent, "sample_fdelay_r", kWidth, s.kernel.Target(1));
    record_write_int(out, indent, "sample_idelay_l", kWidth, s.kernel.WholeDelay(0));
    record_write_int(out, indent, "sample_idelay_r", kWidth, s.kernel.WholeDelay(1));
    record_write_float(out, indent, "feedback_l", kWidth, s.settings.feedback_l);
    record_write_float(out, indent, "feedback_r", kWidth, s.settings.feedback_r);
    record_write_float(out, indent, "feedback_c", kWidth, s.settings.feedback_c);
    record_write_float(out, indent, "modulation", kWidth, s.settings.modulation);
    record_write_float(out, indent, "depth", kWidth, s.settings.mix);
    record_write_int(out, indent, "inv", kWidth, s.settings.invert ? 1 : 0);
    return 0;
}

// Works like FlangerLoad with a delay for each line; the sample_ entries of ChorusSave are again
// ignored.
int32_t ChorusLoad(t_module* m, std::istream& in) {
    State& s = S(m);
    record_read_pairs(in, [&](const std::string& key, const std::string& value) {
        const float v = record_parse_float(value);
        if (key == "delay_l") SetDelaySeconds(s, 0, v);
        else if (key == "delay_r") SetDelaySeconds(s, 1, v);
        else if (key == "feedback_l") s.settings.feedback_l = v;
        else if (key == "feedback_r") s.settings.feedback_r = v;
        else if (key == "feedback_c") s.settings.feedback_c = v;
        else if (key == "modulation") s.settings.modulation = v;
        else if (key == "depth") s.settings.mix = v;
        else if (key == "inv") s.settings.invert = record_parse_int(value) != 0;
    });
    for (int32_t id : {1, 2, 3, 5, 4, 6, 7, 8, 9, 10}) record_post(m, id);
    return 0;
}

void SetSampleRate(t_module* m, int32_t rate) {
    // The rate is a divisor in SetDelayKnob, so zero and negative rates are refused.
    if (rate > 0) S(m).rate = static_cast<float>(rate);
}

template <class Type>
t_module* NewSweptDelay(const char* who, const char* construction, bool stereo) {
    ConstructionText text;
    // Both checks come before the record is created, so a failure here leaves nothing to release.
    if (!read_construction_text(who, construction, 4, true, text) || !qvn::RecordRateUsable(who, text.sample_rate))
        return nullptr;
    t_module* m = qvn::NewRecord<State>({.factory = Type::kTypeKey,
                                         .type_key = Type::kTypeKey,
                                         .inputs = Type::kInputs,
                                         .outputs = Type::kOutputs,
                                         .name = text.name,
                                         .callbacks = {.process = Process,
                                                       .set_parameter = stereo ? ChorusSet : FlangerSet,
                                                       .save_state = stereo ? ChorusSave : FlangerSave,
                                                       .load_state = stereo ? ChorusLoad : FlangerLoad,
                                                       .get_parameter = stereo ? ChorusGet : FlangerGet,
                                                       .set_sample_rate = SetSampleRate}});
    if (!m) return nullptr;
    State& s = S(m);
    s.rate = text.sample_rate;
    s.stereo = stereo;
    // Only the delay has a fallback, 3.8 ms, because it fixes the kernel's starting target in Init
    // below.
    const float seconds = std::isfinite(text.arguments[0]) ? text.arguments[0] : 0.0038f;
    s.delay[0] = s.delay[1] = seconds;
    s.kernel.Init(seconds * s.rate - 0.5f);
    // The construction arguments are internal values, not 0..127 knob positions: a feedback of 0.5
    // here equals message value 64. Both sides start with the same feedback, while the cross
    // feedback and the inverter keep the defaults of Settings.
    s.settings.feedback_l = s.settings.feedback_r = text.arguments[1];
    s.settings.modulation = text.arguments[2];
    s.settings.mix = text.arguments[3];
    return m;
}

}  // namespace

SweptDelay& SweptDelayOf(t_module* m) noexcept { return S(m).kernel; }

}  // namespace qvn::effect_library

using namespace qvn::effect_library;

t_module* create_flanger(const char* construction) {
    return NewSweptDelay<FlangerType>("create_flanger", construction, false);
}

t_module* create_stereo_chorus(const char* construction) {
    return NewSweptDelay<StereoChorusType>("create_stereo_chorus", construction, true);
}
