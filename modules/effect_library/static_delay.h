#pragma once
// "static_delay": a mono delay line without feedback, up to 5 seconds
// (message 1: 5 × (c/127)² seconds), whose read point glides to a new time
// over one second. Construction text "rate block name"; the line (131072 to
// 1048576 samples by rate) is made at construction, no module above 192 kHz.
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/state_text.h"
#include "modules/effect_library/dsp/glide_delay.h"

namespace qvn::effect_library {
class GlideDelay;
struct StaticDelayType {
    static constexpr const char* kTypeKey = "static_delay";
    static constexpr int32_t kInputs = 1, kOutputs = 1;
};
GlideDelay& StaticDelayLineOf(t_module* m) noexcept;

// The state body of the one-setting delays: either bare numbers (each one
// applied in turn) or "key value" pairs of which only `key` is applied.
template <typename Apply>
void ReadOneSetting(std::istream& in, const char* key, Apply&& apply);

// The message and state callbacks the one-setting delays share. State has
// `GlideDelay line`, `float rate`, `int32_t setting` (message 1, answered
// within 0..127) and `Apply(int32_t)`, and names its state key kKey, padded
// to kKeyWidth and written right after the indent (no blank before it).
template <class State>
struct OneSettingDelay {
    static State& Of(t_module* m) noexcept { return *module_state_as<State>(m); }
    static int32_t Set(t_module* m, param_message* msg);
    static int32_t Get(t_module* m, int32_t id, param_message* out);
    static int32_t Save(t_module* m, std::ostream& out, const char* indent);
    static int32_t Load(t_module* m, std::istream& in);
    static void SetRate(t_module* m, int32_t rate);
    // The record's callbacks: the type's own block and tick, these for the rest.
    static constexpr RecordCallbacks Callbacks(module_process_fn process, module_tick_fn tick) noexcept {
        return {.process = process,
                .tick = tick,
                .set_parameter = Set,
                .save_state = Save,
                .load_state = Load,
                .get_parameter = Get,
                .set_sample_rate = SetRate};
    }
};
}  // namespace qvn::effect_library

t_module* create_static_delay(const char* construction);

// ---- implementation of the templates ----

template <typename Apply>
void qvn::effect_library::ReadOneSetting(std::istream& in, const char* key, Apply&& apply) {
    if (state_block_end(in)) return;
    const int next = in.peek();
    if (next >= '0' && next <= '9') {
        std::string word;
        while (!state_block_end(in) && state_read_word(in, word, 127)) apply(record_parse_int(word));
        return;
    }
    record_read_pairs(in, [&](const std::string& k, const std::string& value) {
        if (k == key) apply(record_parse_int(value));
    });
}

template <class State>
int32_t qvn::effect_library::OneSettingDelay<State>::Set(t_module* m, param_message* msg) {
    if (!msg) return 0;
    const float v = record_message_value(msg);
    if (msg->param_id != 1) return 0;
    State& s = Of(m);
    const int32_t c = record_truncate(v, -1000000, 1000000);
    if (c != s.setting) s.Apply(c);
    return 0;
}

template <class State>
int32_t qvn::effect_library::OneSettingDelay<State>::Get(t_module* m, int32_t id, param_message* out) {
    if (id != 1) return 1;
    if (!out) return 0;
    const int32_t v = Of(m).setting;
    return record_answer(m, id, v < 0 ? 0 : (v > 127 ? 127 : v), out);
}

template <class State>
int32_t qvn::effect_library::OneSettingDelay<State>::Save(t_module* m, std::ostream& out, const char* indent) {
    record_write_int(out, indent, State::kKey, State::kKeyWidth, Of(m).setting, false);
    return 0;
}

template <class State>
int32_t qvn::effect_library::OneSettingDelay<State>::Load(t_module* m, std::istream& in) {
    State& s = Of(m);
    ReadOneSetting(in, State::kKey, [&](int32_t c) { s.Apply(c); });
    record_post(m, 1);
    return 0;
}

template <class State>
void qvn::effect_library::OneSettingDelay<State>::SetRate(t_module* m, int32_t rate) {
    if (rate <= 0) return;
    State& s = Of(m);
    s.rate = static_cast<float>(rate);
    s.line.SetSampleRate(s.rate);
}
