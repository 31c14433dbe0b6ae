#include <algorithm>
#include <cmath>
#include <istream>
#include <new>
#include <ostream>
#include <string>

#include "modular/module.h"
#include "modular/record_protocol.h"
#include "modules/analog/analog_factories.h"
#include "modules/analog/dsp/two_pole_filter.h"

// The first-order low-pass `lowpass1`. Its coefficients change only with
// the frequency or the sample rate, never per sample. (`highpass1` is the
// extra family's one-pole high-pass, which the voice mix uses as DC blocker.)
namespace {

struct FirstOrderState {
    float sample_rate;
    float cutoff_hz;
    qvn::analog::OnePole pole;
    float y1;
};

FirstOrderState& StateOf(t_module* m) { return *module_state_as<FirstOrderState>(m); }

void Design(FirstOrderState& s) {
    // Above rate/2pi the filter passes its input unchanged; a frequency at
    // or below 0 (state text) would make it unstable, so it holds instead.
    const float x = std::clamp(qvn::analog::one_pole_coefficient(s.cutoff_hz, s.sample_rate), 0.0f, 1.0f);
    s.pole.Set(std::isfinite(x) ? x : 1.0f);
}

float Step(FirstOrderState& s, float x) {
    float y = s.pole.Next(x, s.y1);
    if (!std::isfinite(y)) y = 0.0f;
    s.y1 = y;
    return y;
}

void FirstOrderTick(t_module* m) { m->buffer_table[1].buffer[0] = Step(StateOf(m), m->buffer_table[0].buffer[0]); }

void FirstOrderProcess(t_module* m, int32_t frames) {
    FirstOrderState& s = StateOf(m);
    const float* in = m->buffer_table[0].buffer;
    float* out = m->buffer_table[1].buffer;
    for (int32_t j = 0; j < frames; ++j) out[j] = Step(s, in[j]);
}

int32_t FirstOrderSetParameter(t_module* m, param_message* msg) {
    const float v = record_message_value(msg);
    if (msg->param_id != 1) return 0;
    FirstOrderState& s = StateOf(m);
    s.cutoff_hz = qvn::analog::first_order_hz(v);
    Design(s);
    return 0;
}

int32_t FirstOrderGetParameter(t_module* m, int32_t id, param_message* out) {
    const FirstOrderState& s = StateOf(m);
    if (id != 1) return record_answer(m, id, 0, out);  // every id is answered
    const double value = 13.0 * std::log2(static_cast<double>(s.cutoff_hz)) - 52.0 + 0.5;
    return record_answer(m, id, record_truncate(value, 0, 127), out);
}

int32_t FirstOrderSaveState(t_module* m, std::ostream& out, const char* indent) {
    record_write_float(out, indent, "cutoff", 12, StateOf(m).cutoff_hz);
    return 0;
}

int32_t FirstOrderLoadState(t_module* m, std::istream& in) {
    FirstOrderState& s = StateOf(m);
    record_read_pairs(in, [&](const std::string& key, const std::string& word) {
        if (key == "cutoff") s.cutoff_hz = record_parse_float(word);
    });
    Design(s);
    record_post(m, 1);
    return 0;
}

void FirstOrderSetSampleRate(t_module* m, int32_t rate) {
    if (rate <= 0) return;
    FirstOrderState& s = StateOf(m);
    s.sample_rate = static_cast<float>(rate);
    Design(s);
}

}  // namespace

t_module* create_lowpass1(const char* construction) {
    constexpr char factory[] = "create_lowpass1";
    ConstructionText text;
    if (!read_construction_text(factory, construction, 1, true, text)) return nullptr;
    t_module* m = record_new(factory, sizeof(FirstOrderState), 1, 1, "lowpass1", text.name);
    if (!m) return nullptr;
    FirstOrderState* s =
        new (module_state(m)) FirstOrderState{text.sample_rate, text.arguments[0], {}, 0.0f};
    Design(*s);
    m->tick = FirstOrderTick;
    m->process = FirstOrderProcess;
    m->set_parameter = FirstOrderSetParameter;
    m->get_parameter = FirstOrderGetParameter;
    m->save_state = FirstOrderSaveState;
    m->load_state = FirstOrderLoadState;
    m->set_sample_rate = FirstOrderSetSampleRate;
    return m;
}
