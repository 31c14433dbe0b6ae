/*
 * Multiplies one buffer by a gliding gain. The factory turns the two bounds into a scale and an
 * offset; a message on parameter 1 maps through them to a new ramp target, while state text sets
 * that target directly. Process and tick advance the ramp once per sample and multiply, so control
 * and audio meet in the ramp held in the module's state. Read-back and saving take the target, so
 * a glide in progress does not show in them.
 */
#include <istream>
#include <new>
#include <string>

#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modules/analog/analog_factories.h"
#include "modules/analog/analog_records.h"
#include "parameters/smooth_var.h"

// "lin_gain": one channel whose gain moves linearly between a minimum and a
// maximum fixed at construction as message 1 goes from 0 to 127, gliding over
// 4000 samples. Ratio and granularity are kept, reported and saved for the
// graphs that set them; they do not change the sound.
namespace {

constexpr char kFactory[] = "create_lin_gain";
constexpr int kKeyWidth = 12;  // a blank and the key in a field of 13

struct LinGainState {
    float sample_rate;
    float scale;  // (maximum - minimum) / 127
    float offset;  // minimum
    float ratio;
    float granularity;
    t_smooth_var ramp;
};

LinGainState& StateOf(t_module* m) { return *module_state_as<LinGainState>(m); }

void LinGainProcess(t_module* m, int32_t frames) {
    const float* in = m->buffer_table[0].buffer;
    float* out = m->buffer_table[1].buffer;
    t_smooth_var& ramp = StateOf(m).ramp;
    for (int32_t j = 0; j < frames; ++j) {
        // Advanced once per sample, ahead of the multiplication, so tick and block processing step
        // through the same gains.
        ramp.Advance();
        out[j] = ramp.current * in[j];
    }
}

void LinGainTick(t_module* m) { LinGainProcess(m, 1); }

int32_t LinGainSetParameter(t_module* m, param_message* msg) {
    // Read ahead of the switch because the call also releases what the message owns; an unknown id
    // must not skip it.
    const float v = record_message_value(msg);
    LinGainState& s = StateOf(m);
    switch (msg->param_id) {
        case 1: s.ramp.SetTarget(v * s.scale + s.offset); break;
        case 2: s.ratio = v / 127.0f; break;
        case 3: s.granularity = v / 127.0f; break;
        default: break;
    }
    return 0;
}

int32_t LinGainGetParameter(t_module* m, int32_t id, param_message* out) {
    LinGainState& s = StateOf(m);
    double x = 0.0;
    switch (id) {
        // Inverts the line of parameter 1. With bounds 0 and 2, message 64 sets the target 64 ·
        // 2/127 = 1.00787, and dividing by the scale returns 64. Equal bounds make the scale 0,
        // and the test then answers 0 instead of dividing.
        case 1: x = s.scale != 0.0f ? (s.ramp.target - s.offset) / s.scale : 0.0; break;
        case 2: x = s.ratio * 127.0; break;
        case 3: x = s.granularity * 127.0; break;
        default:
            record_answer(m, id, 0, out);
            return 1;
    }
    // The 0.4 lifts a result that float rounding left just under an integer: 63.9999 becomes
    // 64.3999 and truncates to 64. The initial ratio 0.2356 gives 29.92 + 0.4 and reads 30.
    return record_answer(m, id, record_truncate(x + 0.4, 0, 127), out);
}

int32_t LinGainSaveState(t_module* m, std::ostream& out, const char* indent) {
    LinGainState& s = StateOf(m);
    record_write_float(out, indent, "gain", kKeyWidth, s.ramp.target);
    record_write_float(out, indent, "ratio", kKeyWidth, s.ratio);
    record_write_float(out, indent, "granularity", kKeyWidth, s.granularity);
    return 0;
}

int32_t LinGainLoadState(t_module* m, std::istream& in) {
    LinGainState& s = StateOf(m);
    record_read_pairs(in, [&s](const std::string& key, const std::string& value) {
        const float v = record_parse_float(value);
        if (key == "amplitude" || key == "gain") {
            // Taken as a finished gain, without scale and offset, so it is not held between the
            // two bounds.
            s.ramp.SetTarget(v);
        } else if (key == "ratio") {
            s.ratio = v;
        } else if (key == "granularity") {
            s.granularity = v;
        }
    });
    record_post(m, 1);
    return 0;
}

void LinGainReset(t_module* m) { StateOf(m).ramp.Snap(); }

}  // namespace

t_module* create_lin_gain(const char* construction) {
    ConstructionText text;
    if (!read_construction_text(kFactory, construction, 2, false, text)) return nullptr;
    const float minimum = text.arguments[0];
    const float maximum = text.arguments[1];
    return qvn::NewRecord<LinGainState>(
        {.factory = kFactory,
         .type_key = "lin_gain",
         .inputs = 1,
         .outputs = 1,
         .name = text.name,
         .callbacks = {.process = LinGainProcess,
                       .tick = LinGainTick,
                       .set_parameter = LinGainSetParameter,
                       .save_state = LinGainSaveState,
                       .load_state = LinGainLoadState,
                       .get_parameter = LinGainGetParameter,
                       .reset = LinGainReset}},
        LinGainState{text.sample_rate, (maximum - minimum) / 127.0f, minimum, 0.2356f, 0.1204f,
                     t_smooth_var{0.0f, 0.0f, 0.0f, 0, kRecordGainRampFrames}});
}
