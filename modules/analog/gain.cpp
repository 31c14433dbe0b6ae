#include <cctype>
#include <cmath>
#include <istream>
#include <new>
#include <string>

#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/state_text.h"
#include "modules/analog/analog_factories.h"
#include "modules/analog/analog_records.h"
#include "parameters/smooth_var.h"

// "gain", "gain2", "gain3", "gain4": one to four independent channels, each
// a gain of 0 .. 2 on a square-law 0 .. 127 control that glides over 4000
// samples, with a unity request per channel. Message 2k - 1 sets channel k,
// 2k sends it to unity. No registered parameters: the record answers and
// saves its gains itself. A new record is silent until a gain is set.
namespace {

constexpr int32_t kMaxChannels = 4;
constexpr float kSquareScale = 0.00012400025f;  // 2 / 127^2
constexpr int kKeyWidth = 12;                   // the key in a field of 13
constexpr size_t kWordLimit = 127;
constexpr const char* kKeys[kMaxChannels] = {"amplitude", "amplitude2", "amplitude3", "amplitude4"};

struct GainState {
    float sample_rate;
    int32_t channels;
    t_smooth_var ramp[kMaxChannels];
};

GainState& StateOf(t_module* m) { return *module_state_as<GainState>(m); }

void GainProcess(t_module* m, int32_t frames) {
    GainState& s = StateOf(m);
    const int32_t n = s.channels;
    for (int32_t j = 0; j < frames; ++j) {
        for (int32_t k = 0; k < n; ++k) {
            s.ramp[k].Advance();
            m->buffer_table[n + k].buffer[j] = s.ramp[k].current * m->buffer_table[k].buffer[j] + kRecordDenormalGuard;
        }
    }
}

void GainTick(t_module* m) { GainProcess(m, 1); }

int32_t GainSetParameter(t_module* m, param_message* msg) {
    const float v = record_message_value(msg);
    GainState& s = StateOf(m);
    const int32_t id = msg->param_id;
    const int32_t k = (id - 1) / 2;
    if (id < 1 || k >= s.channels) return 0;
    s.ramp[k].SetTarget(id % 2 == 1 ? v * v * kSquareScale : 1.0f);
    return 0;
}

int32_t GainGetParameter(t_module* m, int32_t id, param_message* out) {
    GainState& s = StateOf(m);
    const int32_t k = (id - 1) / 2;
    if (id < 1 || id % 2 == 0 || k >= s.channels) {
        record_answer(m, id, 0, out);
        return 1;
    }
    return record_answer(m, id, record_truncate(127.0 * std::sqrt(s.ramp[k].target * 0.5) + 0.5, 0, 127), out);
}

int32_t GainSaveState(t_module* m, std::ostream& out, const char* indent) {
    GainState& s = StateOf(m);
    for (int32_t k = 0; k < s.channels; ++k)
        record_write_float(out, indent, kKeys[k], kKeyWidth, s.ramp[k].target, false);
    return 0;
}

// Two formats: older texts hold bare numbers, N at a time in channel order,
// that glide; newer ones hold "amplitudeK value" lines that apply at once.
int32_t GainLoadState(t_module* m, std::istream& in) {
    GainState& s = StateOf(m);
    in >> std::ws;
    if (std::isdigit(in.peek())) {
        std::string word;
        for (int32_t k = 0; !state_block_end(in) && state_read_word(in, word, kWordLimit); k = (k + 1) % s.channels)
            s.ramp[k].SetTarget(record_parse_float(word));
    } else {
        record_read_pairs(in, [&s](const std::string& key, const std::string& value) {
            for (int32_t k = 0; k < s.channels; ++k)
                if (key == kKeys[k]) s.ramp[k].Jump(record_parse_float(value));
        });
    }
    for (int32_t k = 0; k < s.channels; ++k) record_post(m, 2 * k + 1);
    return 0;
}

void GainReset(t_module* m) { StateOf(m).ramp[0].Snap(); }

t_module* CreateGain(const char* factory, const char* type_key, int32_t channels, const char* construction) {
    ConstructionText text;
    if (!read_words_with_optional_integer(factory, construction, 0, text)) return nullptr;
    // Only the one-channel gain snaps its glide on reset; graphs made with
    // the wider ones may rely on their glides running on.
    t_module* m = qvn::NewRecord<GainState>({.factory = factory,
                                             .type_key = type_key,
                                             .inputs = channels,
                                             .outputs = channels,
                                             .name = text.name,
                                             .callbacks = {.process = GainProcess,
                                                           .tick = GainTick,
                                                           .set_parameter = GainSetParameter,
                                                           .save_state = GainSaveState,
                                                           .load_state = GainLoadState,
                                                           .get_parameter = GainGetParameter,
                                                           .reset = channels == 1 ? GainReset : nullptr}});
    if (!m) return nullptr;
    GainState* s = &qvn::RecordState<GainState>(m);
    s->sample_rate = text.sample_rate;
    s->channels = channels;
    for (t_smooth_var& r : s->ramp) r = t_smooth_var{0.0f, 0.0f, 0.0f, 0, kRecordGainRampFrames};
    return m;
}

}  // namespace

t_module* create_gain(const char* construction) { return CreateGain("create_gain", "gain", 1, construction); }
t_module* create_gain2(const char* construction) { return CreateGain("create_gain2", "gain2", 2, construction); }
t_module* create_gain3(const char* construction) { return CreateGain("create_gain3", "gain3", 3, construction); }
t_module* create_gain4(const char* construction) { return CreateGain("create_gain4", "gain4", 4, construction); }
