// `audio_out` (recorded as "audio_send"): a mono signal copied to both
// buffers of a channel pair behind an on/off switch. The pair arrives under
// attach kind 4; every chunk is written from the buffers' first element, so
// whoever attaches the pair collects each chunk (or attaches it anew).
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <istream>
#include <new>
#include <ostream>
#include <string>

#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/synth_queues.h"
#include "modules/analog/analog_factories.h"

namespace {

constexpr char kFactory[] = "create_audio_out";
constexpr int32_t kOnId = 1;
constexpr int32_t kIndicatorId = 2;

struct AudioOutState {
    float sample_rate;
    float* left;   // not owned
    float* right;  // not owned
    int32_t on;    // as stored; any nonzero value means on
};

AudioOutState& StateOf(t_module* m) { return *module_state_as<AudioOutState>(m); }

void AudioOutTick(t_module* m) {
    AudioOutState& s = StateOf(m);
    if (!s.on || !s.left || !s.right) return;
    s.left[0] = s.right[0] = m->buffer_table[0].buffer[0];
}

void AudioOutProcess(t_module* m, int32_t frames) {
    AudioOutState& s = StateOf(m);
    if (!s.on || !s.left || !s.right || frames <= 0) return;
    const size_t bytes = static_cast<size_t>(frames) * sizeof(float);
    std::memcpy(s.left, m->buffer_table[0].buffer, bytes);
    std::memcpy(s.right, m->buffer_table[0].buffer, bytes);
}

int32_t AudioOutSetParameter(t_module* m, param_message* msg) {
    // Truncated toward zero: 0.9 is off, -1 is on; kinds without a value are off.
    const float v = record_message_value(msg);
    if (msg->param_id != kOnId) return 0;
    StateOf(m).on = (!std::isnan(v) && std::trunc(v) != 0.0f) ? 1 : 0;
    if (m->saved && m->gui_writer) m->gui_writer->PostInt(m, kIndicatorId, StateOf(m).on);
    return 0;
}

int32_t AudioOutGetParameter(t_module* m, int32_t id, param_message* out) {
    if (id != kOnId && id != kIndicatorId) {
        record_answer(m, id, 0, out);
        return 1;
    }
    return record_answer(m, id, StateOf(m).on, out);
}

int32_t AudioOutSaveState(t_module* m, std::ostream& out, const char* indent) {
    record_write_int(out, indent, "on", 6, StateOf(m).on);
    return 0;
}

int32_t AudioOutLoadState(t_module* m, std::istream& in) {
    AudioOutState& s = StateOf(m);
    record_read_pairs(in, [&s](const std::string& key, const std::string& value) {
        if (key == "on") s.on = record_parse_int(value);
    });
    record_post(m, kOnId);
    record_post(m, kIndicatorId);
    return 0;
}

int32_t AudioOutAccepts(t_module*, int32_t kind) { return kind == ATTACH_MONO_OUTPUT; }

// The pair itself is always given; either of its buffers may be null.
int32_t AudioOutAttach(t_module* m, int32_t kind, ...) {
    if (kind != ATTACH_MONO_OUTPUT) return 0;
    va_list args;
    va_start(args, kind);
    auto** pair = reinterpret_cast<float**>(va_arg(args, intptr_t));
    va_end(args);
    AudioOutState& s = StateOf(m);
    s.left = pair ? pair[0] : nullptr;
    s.right = pair ? pair[1] : nullptr;
    return 1;
}

void AudioOutSetSampleRate(t_module* m, int32_t rate) { StateOf(m).sample_rate = static_cast<float>(rate); }

}  // namespace

t_module* create_audio_out(const char* construction) {
    ConstructionText text;
    if (!read_construction_text(kFactory, construction, 0, false, text)) return nullptr;
    return qvn::NewRecord<AudioOutState>({.factory = kFactory,
                                          .type_key = "audio_send",
                                          .inputs = 1,
                                          .outputs = 0,
                                          .name = text.name,
                                          .callbacks = {.process = AudioOutProcess,
                                                        .tick = AudioOutTick,
                                                        .set_parameter = AudioOutSetParameter,
                                                        .save_state = AudioOutSaveState,
                                                        .load_state = AudioOutLoadState,
                                                        .get_parameter = AudioOutGetParameter,
                                                        .attach = AudioOutAttach,
                                                        .accepts = AudioOutAccepts,
                                                        .set_sample_rate = AudioOutSetSampleRate}},
                                         text.sample_rate, nullptr, nullptr, 1);
}
