#include <algorithm>
#include <climits>
#include <cmath>
#include <istream>
#include <new>
#include <string>

#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modules/analog/analog_factories.h"
#include "modules/analog/dsp/one_pole.h"
#include "parameters/parameter_t.h"

// "portamento": a one-pole integrator that glides a control signal (a
// voice's pitch) from note to note. Input 1 is the trigger gate, 2 the
// signal, 3 the legato gate. With "on_off" on it always glides; off, it
// glides only while the trigger is up. The glide time is constant or grows
// with the square root of the jump; in legato mode a note that follows a
// long enough gap in the legato gate starts without a glide.
namespace {

constexpr char kFactory[] = "create_portamento";
constexpr float kGateThreshold = 0.1f;
constexpr float kMinimumGlideTime = 0.0001f;  // at or below: gated mode even when on
constexpr float kJumpThreshold = 0.0001f;
constexpr int32_t kRestCount = 1000;          // "the gate has been low for long"
constexpr int32_t kCountLimit = 1 << 30;
constexpr int kKeyWidth = 10;                 // a blank and the key in a field of 11

enum Id : int32_t { kOnOff = 1, kGlide = 2, kProportional = 3, kLegato = 4, kSeconds = 5 };

struct PortamentoState {
    float sample_rate;
    float time;  // seconds
    bool legato;
    int32_t prop_cst;  // non-zero: constant glide time
    Parameter_T<LinearDriver, ParameterIntValue> on_off;
    qvn::analog::OnePole pole;
    float y;
    float previous_input;
    float distance;  // the last jump, in proportional mode
    int32_t gate_low_count;
};

PortamentoState& StateOf(t_module* m) { return *module_state_as<PortamentoState>(m); }

void Recompute(PortamentoState& s) {
    const float t = s.prop_cst != 0 ? s.time : s.time * std::sqrt(s.distance);
    float c = qvn::analog::kTwoPi / (s.sample_rate * t);
    // No smoothing for times too short to glide, or for settings that would
    // make the integrator unstable (negative or non-numbers).
    if (!(c > 0.0f) || c > 1.0f) c = 1.0f;
    s.pole.Set(c);
}

bool GlidesAlways(const PortamentoState& s) { return s.on_off.OldSchoolIntValue() != 0 && s.time > kMinimumGlideTime; }

void PortamentoProcess(t_module* m, int32_t frames) {
    PortamentoState& s = StateOf(m);
    const float* trig = m->buffer_table[0].buffer;
    const float* in = m->buffer_table[1].buffer;
    const float* gate = m->buffer_table[2].buffer;
    float* out = m->buffer_table[3].buffer;
    const bool always = GlidesAlways(s);
    const bool legato = s.legato;
    const bool proportional = s.prop_cst == 0;
    // Frames the legato gate must have been low for the next note to jump.
    const int32_t gap = always && !proportional ? 150 : 100;
    float y = s.y;
    for (int32_t j = 0; j < frames; ++j) {
        const float x = in[j];
        const int32_t before = s.gate_low_count;
        s.gate_low_count = gate[j] < kGateThreshold ? std::min(before + 1, kCountLimit) : 0;
        const int32_t after = s.gate_low_count;
        const bool triggered = trig[j] >= kGateThreshold;
        if (proportional && (always || triggered)) {
            const float jump = std::fabs(x - s.previous_input);
            if (jump > kJumpThreshold) {
                s.distance = jump;
                Recompute(s);
            }
        }
        const bool jumps = legato && (after >= gap || (always && before >= gap));
        if ((!always && !triggered) || jumps) {
            y = x;
        } else {
            y = s.pole.Next(x, y);
        }
        s.previous_input = x;
        out[j] = y;
    }
    s.y = std::isfinite(y) ? y : 0.0f;
}

// One frame without the legato rule or the proportional time; its history
// is the value the output held from the frame before.
void PortamentoTick(t_module* m) {
    PortamentoState& s = StateOf(m);
    const float x = m->buffer_table[1].buffer[0];
    float* out = m->buffer_table[3].buffer;
    if (!GlidesAlways(s) && m->buffer_table[0].buffer[0] < kGateThreshold) {
        out[0] = x;
    } else {
        out[0] = s.pole.Next(x, out[0]);
    }
}

int32_t PortamentoGetParameter(t_module* m, int32_t id, param_message* out) {
    PortamentoState& s = StateOf(m);
    switch (id) {
        case kOnOff: return record_answer(m, id, record_truncate(s.on_off.OldSchoolIntValue(), 0, 127), out);
        case kGlide:
            return record_answer(m, id, record_truncate(12.5 * std::log(1000.0 * s.time) + 0.5, 0, 127), out);
        case kProportional: return record_answer(m, id, s.prop_cst != 0 ? 1 : 0, out);
        case kLegato: return record_answer(m, id, s.legato ? 1 : 0, out);
        case kSeconds:
            record_answer(m, id, 0, out);
            out->kind = PARAM_INTERNAL;
            out->value.as_float = s.time;
            return 0;
        default:
            record_answer(m, id, 0, out);
            return 1;
    }
}

int32_t PortamentoSetParameter(t_module* m, param_message* msg) {
    PortamentoState& s = StateOf(m);
    const bool seconds = msg->kind == PARAM_INTERNAL;
    const float v = seconds ? msg->value.as_float : record_message_value(msg);
    switch (msg->param_id) {
        case kOnOff: s.on_off.SetOldSchoolIntValue(record_truncate(v, INT32_MIN, INT32_MAX)); break;
        case kGlide:
            s.time = std::exp(0.08f * v) * 0.001f;
            Recompute(s);
            break;
        case kProportional:
            if (v != static_cast<float>(s.prop_cst)) {
                s.prop_cst = v != 0.0f ? 1 : 0;
                s.distance = 1.0f;
                Recompute(s);
            }
            break;
        case kLegato:
            s.legato = v != 0.0f;
            s.gate_low_count = kRestCount;
            break;
        case kSeconds:
            if (seconds) {
                s.time = v;
                Recompute(s);
            }
            break;
        default: break;
    }
    return 0;
}

int32_t PortamentoSaveState(t_module* m, std::ostream& out, const char* indent) {
    PortamentoState& s = StateOf(m);
    record_write_float(out, indent, "time", kKeyWidth, s.time);
    record_write_int(out, indent, "on_off", kKeyWidth, s.on_off.OldSchoolIntValue());
    record_write_int(out, indent, "prop_cst", kKeyWidth, s.prop_cst);
    record_write_int(out, indent, "legato", kKeyWidth, s.legato ? 1 : 0);
    return 0;
}

int32_t PortamentoLoadState(t_module* m, std::istream& in) {
    PortamentoState& s = StateOf(m);
    int pairs = 0;
    record_read_pairs(in, [&s, &pairs](const std::string& key, const std::string& value) {
        ++pairs;
        if (key == "time") {
            s.time = record_parse_float(value);
        } else if (key == "on_off") {
            s.on_off.SetInternalValueText(value);
        } else if (key == "prop_cst") {
            s.prop_cst = record_parse_int(value);
        } else if (key == "legato") {
            s.legato = record_parse_int(value) != 0;
        }
    });
    // Blocks of three pairs or fewer come from writers that had neither
    // setting.
    if (pairs <= 3) {
        s.prop_cst = 1;
        s.legato = false;
    }
    Recompute(s);
    s.y = 0.0f;
    s.gate_low_count = kRestCount;
    for (int32_t id : {kGlide, kOnOff, kProportional, kLegato}) record_post(m, id);
    return 0;
}

void PortamentoSetSampleRate(t_module* m, int32_t rate) {
    PortamentoState& s = StateOf(m);
    s.sample_rate = static_cast<float>(rate);
    Recompute(s);
}

void PortamentoReset(t_module* m) {
    PortamentoState& s = StateOf(m);
    Recompute(s);
    s.y = 0.0f;
    s.gate_low_count = kRestCount;
}

}  // namespace

t_module* create_portamento(const char* construction) {
    ConstructionText text;
    if (!read_construction_text(kFactory, construction, 1, false, text)) return nullptr;
    t_module* m = qvn::NewRecord<PortamentoState>({.factory = kFactory,
                                                   .type_key = "portamento",
                                                   .inputs = 3,
                                                   .outputs = 1,
                                                   .name = text.name,
                                                   .callbacks = {.process = PortamentoProcess,
                                                                 .tick = PortamentoTick,
                                                                 .set_parameter = PortamentoSetParameter,
                                                                 .save_state = PortamentoSaveState,
                                                                 .load_state = PortamentoLoadState,
                                                                 .get_parameter = PortamentoGetParameter,
                                                                 .set_sample_rate = PortamentoSetSampleRate,
                                                                 .reset = PortamentoReset}});
    if (!m) return nullptr;
    PortamentoState* s = &qvn::RecordState<PortamentoState>(m);
    s->sample_rate = text.sample_rate;
    s->time = text.arguments[0];
    s->prop_cst = 1;
    s->distance = 1.0f;
    s->gate_low_count = kRestCount;
    Recompute(*s);
    s->on_off.Init(kOnOff, 0.0f, 1.0f, 0.0f, "on_off", param_display::kOffOn);
    module_register_parameter(m, &s->on_off, 0);
    return m;
}
