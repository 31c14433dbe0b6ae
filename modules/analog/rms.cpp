#include <cmath>
#include <new>

#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modules/analog/analog_factories.h"
#include "modules/analog/dsp/one_pole.h"

// "rms": an envelope follower. It rectifies its input and smooths it with a
// one-pole low-pass whose corner frequency is fixed at construction.
namespace {

constexpr char kFactory[] = "create_rms";

struct RmsState {
    float sample_rate;
    qvn::analog::OnePole pole;
    float y;  // the last output of a block
};

RmsState& StateOf(t_module* m) { return *module_state_as<RmsState>(m); }

void RmsProcess(t_module* m, int32_t frames) {
    RmsState& s = StateOf(m);
    const float* in = m->buffer_table[0].buffer;
    float* out = m->buffer_table[1].buffer;
    float y = s.y;
    for (int32_t j = 0; j < frames; ++j) {
        y = s.pole.Next(std::fabs(in[j]), y);
        out[j] = y;
    }
    // A non-finite input must not stick in the follower for good.
    s.y = std::isfinite(y) ? y : 0.0f;
}

// One frame whose history is the value the output held from the frame before.
void RmsTick(t_module* m) {
    RmsState& s = StateOf(m);
    float* out = m->buffer_table[1].buffer;
    out[0] = s.pole.Next(std::fabs(m->buffer_table[0].buffer[0]), out[0]);
}


}  // namespace

// The recurrence diverges once c reaches 2 (a corner at rate / pi); c is
// held at 1 or below, where it simply follows the rectified input.
float rms_follower_coefficient(float sample_rate, float cutoff) noexcept {
    const float c = qvn::analog::one_pole_coefficient(cutoff, sample_rate);
    if (!(c > 0.0f)) return 0.0f;
    return c < 1.0f ? c : 1.0f;
}

t_module* create_rms(const char* construction) {
    ConstructionText text;
    if (!read_construction_text(kFactory, construction, 1, true, text)) return nullptr;
    t_module* m = qvn::NewRecord<RmsState>({.factory = kFactory,
                                            .type_key = "rms",
                                            .inputs = 1,
                                            .outputs = 1,
                                            .name = text.name,
                                            .callbacks = {.process = RmsProcess, .tick = RmsTick}},
                                           RmsState{text.sample_rate, {}, 0.0f});
    if (!m) return nullptr;
    RmsState* s = &qvn::RecordState<RmsState>(m);
    s->pole.Set(rms_follower_coefficient(text.sample_rate, text.arguments[0]));
    return m;
}
