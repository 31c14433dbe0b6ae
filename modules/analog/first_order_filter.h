#pragma once
// What the first-order filters lowpass1 and highpass1 share as records: one
// audio input and one output, a cutoff in Hz that the old-school message of
// id 1 sets (16·2^(v/13) Hz) and the state line "cutoff" stores, and
// coefficients recomputed only when the cutoff or the rate changes, never
// per sample. Each filter brings its kernel and its own ways of reporting:
//
//   struct Kernel {
//       static constexpr const char* kTypeKey, kFactory;
//       static double ReadBack(double cutoff_hz) noexcept;  // the old-school value, before truncating
//       static constexpr bool kAnswersEveryId;      // unknown ids answered with 0
//       static constexpr int kKeyWidth;             // state key field
//       static constexpr bool kBlankBeforeKey;
//       static constexpr const char* kFormerCutoffKey;  // an older text's key, or null
//       static float FormerCutoff(float value) noexcept; // that key's value in Hz
//       void Design(float cutoff_hz, float sample_rate) noexcept;
//       float Next(float x) noexcept;               // one sample, never non-finite
//   };
#include <cmath>
#include <istream>
#include <new>
#include <ostream>
#include <string>

#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modules/analog/dsp/two_pole_filter.h"

namespace qvn::analog::first_order {

template <class Kernel>
struct State {
    float sample_rate;
    float cutoff_hz;
    Kernel kernel;

    void Design() noexcept { kernel.Design(cutoff_hz, sample_rate); }
};

template <class Kernel>
State<Kernel>& StateOf(t_module* m) {
    return *module_state_as<State<Kernel>>(m);
}

template <class Kernel>
void Tick(t_module* m) {
    m->buffer_table[1].buffer[0] = StateOf<Kernel>(m).kernel.Next(m->buffer_table[0].buffer[0]);
}

template <class Kernel>
void Process(t_module* m, int32_t frames) {
    Kernel& k = StateOf<Kernel>(m).kernel;
    const float* in = m->buffer_table[0].buffer;
    float* out = m->buffer_table[1].buffer;
    for (int32_t j = 0; j < frames; ++j) out[j] = k.Next(in[j]);
}

template <class Kernel>
int32_t SetParameter(t_module* m, param_message* msg) {
    const float v = record_message_value(msg);
    if (msg->param_id != 1) return 0;
    State<Kernel>& s = StateOf<Kernel>(m);
    s.cutoff_hz = first_order_hz(v);
    s.Design();
    return 0;
}

template <class Kernel>
int32_t GetParameter(t_module* m, int32_t id, param_message* out) {
    if (id != 1) return record_answer(m, id, 0, out) + (Kernel::kAnswersEveryId ? 0 : 1);
    const double value = Kernel::ReadBack(static_cast<double>(StateOf<Kernel>(m).cutoff_hz));
    return record_answer(m, id, record_truncate(value, 0, 127), out);
}

template <class Kernel>
int32_t SaveState(t_module* m, std::ostream& out, const char* indent) {
    record_write_float(out, indent, "cutoff", Kernel::kKeyWidth, StateOf<Kernel>(m).cutoff_hz, Kernel::kBlankBeforeKey);
    return 0;
}

template <class Kernel>
int32_t LoadState(t_module* m, std::istream& in) {
    State<Kernel>& s = StateOf<Kernel>(m);
    record_read_pairs(in, [&](const std::string& key, const std::string& word) {
        if (key == "cutoff") {
            s.cutoff_hz = record_parse_float(word);
        } else if constexpr (Kernel::kFormerCutoffKey != nullptr) {
            if (key == Kernel::kFormerCutoffKey) s.cutoff_hz = Kernel::FormerCutoff(record_parse_float(word));
        }
    });
    s.Design();
    record_post(m, 1);
    return 0;
}

template <class Kernel>
void SetSampleRate(t_module* m, int32_t rate) {
    if (rate <= 0) return;
    State<Kernel>& s = StateOf<Kernel>(m);
    s.sample_rate = static_cast<float>(rate);
    s.Design();
}

// "rate block cutoff name": the filter at that cutoff, its memories clear.
template <class Kernel>
t_module* Create(const char* construction) {
    ConstructionText text;
    if (!read_construction_text(Kernel::kFactory, construction, 1, true, text)) return nullptr;
    t_module* m = qvn::NewRecord<State<Kernel>>({.factory = Kernel::kFactory,
                                                 .type_key = Kernel::kTypeKey,
                                                 .inputs = 1,
                                                 .outputs = 1,
                                                 .name = text.name,
                                                 .callbacks = {.process = Process<Kernel>,
                                                               .tick = Tick<Kernel>,
                                                               .set_parameter = SetParameter<Kernel>,
                                                               .save_state = SaveState<Kernel>,
                                                               .load_state = LoadState<Kernel>,
                                                               .get_parameter = GetParameter<Kernel>,
                                                               .set_sample_rate = SetSampleRate<Kernel>}},
                                                text.sample_rate, text.arguments[0], Kernel{});
    if (!m) return nullptr;
    State<Kernel>* s = &qvn::RecordState<State<Kernel>>(m);
    s->Design();
    return m;
}

}  // namespace qvn::analog::first_order
