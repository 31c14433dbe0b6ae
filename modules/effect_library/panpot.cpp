/*
 * Wraps the Panpot kernel as a module that turns one input and a modulation signal into two
 * outputs. The kernel sits in the module's record, where messages, state loading and construction
 * write its angle and modulation and the process callback uses them for each frame. Messages work
 * on a 0..127 scale, while the kernel, the saved text and the construction argument hold the plain
 * float.
 */
#include "modules/effect_library/panpot.h"

#include <initializer_list>
#include <istream>
#include <ostream>
#include <string>

#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/wires.h"
#include "modules/effect_library/dsp/panpot.h"

namespace qvn::effect_library {
namespace {

enum : int32_t { kAngle = 1, kModulation = 2 };
constexpr int kKeyWidth = 12;  // " angle        ": a blank, the key in 12 columns, a blank

struct State {
    Panpot kernel;
    float rate = 44100.0f;
};

State& S(t_module* m) noexcept { return qvn::RecordState<State>(m); }

// If a buffer is null the block is skipped and the outputs keep what they held. Input 2 is the
// modulation signal, read per frame, and is separate from parameter 2, the stored modulation
// value.
void Process(t_module* m, int32_t frames) {
    const float* in = module_input_buffer(m, 1);
    const float* mod = module_input_buffer(m, 2);
    float* out1 = module_output_buffer(m, 1);
    float* out2 = module_output_buffer(m, 2);
    if (!in || !mod || !out1 || !out2 || frames <= 0) return;
    Panpot& k = S(m).kernel;
    for (int32_t i = 0; i < frames; ++i) k.Run(in[i], mod[i], out1[i], out2[i]);
}

// A tick is a block of one frame, so it shares the kernel's running state with block processing.
void Tick(t_module* m) { Process(m, 1); }

void SetSampleRate(t_module* m, int32_t rate) {
    // A zero or negative rate leaves the previous one in place.
    if (rate > 0) S(m).rate = static_cast<float>(rate);
}

int32_t SetParameter(t_module* m, param_message* msg) {
    if (!msg) return 0;
    // The factor is about 1/127, so 64 becomes roughly 0.503937 and 127 roughly 1. The value is
    // not limited here.
    const float v = record_message_value(msg) * 0.007874016f;
    Panpot& k = S(m).kernel;
    if (msg->param_id == kAngle) k.angle = v;
    if (msg->param_id == kModulation) k.modulation = v;
    return 0;
}

int32_t GetParameter(t_module* m, int32_t id, param_message* out) {
    const Panpot& k = S(m).kernel;
    float v;
    if (id == kAngle)
        v = k.angle;
    else if (id == kModulation)
        v = k.modulation;
    else
        return 1;
    // With no message to fill, the return value alone tells whether the id exists: 0 for the two
    // known ids, 1 for others.
    if (!out) return 0;
    // Adding 0.5 before truncating rounds to the nearest step: a stored 0.503937 gives about 64.5
    // and reads back as 64, the value that was sent.
    return record_answer(m, id, record_truncate(static_cast<double>(v) * 127.0 + 0.5, 0, 127), out);
}

int32_t SaveState(t_module* m, std::ostream& out, const char* indent) {
    const Panpot& k = S(m).kernel;
    // Written unscaled, so a fraction between two of the 127 steps is not rounded to a step as it
    // is in GetParameter.
    record_write_float(out, indent, "angle", kKeyWidth, k.angle);
    record_write_float(out, indent, "modulation", kKeyWidth, k.modulation);
    return 0;
}

int32_t LoadState(t_module* m, std::istream& in) {
    Panpot& k = S(m).kernel;
    // Keys may come in any order; an unknown key is ignored, and a missing one leaves its field as
    // it was.
    record_read_pairs(in, [&k](const std::string& key, const std::string& value) {
        if (key == "angle") k.angle = record_parse_float(value);
        if (key == "modulation") k.modulation = record_parse_float(value);
    });
    // Posted after the whole text is read, and for both ids even if the text held only one of
    // them.
    for (int32_t id : {kAngle, kModulation}) record_post(m, id);
    return 0;
}

}  // namespace

// The reference points into the module's own record, so it must not outlive the module, and m has
// to be a panpot.
const Panpot& PanpotOf(t_module* m) noexcept { return S(m).kernel; }

}  // namespace qvn::effect_library

using namespace qvn::effect_library;

t_module* create_panpot(const char* construction) {
    ConstructionText text;
    if (!read_construction_text("create_panpot", construction, 2, true, text)) return nullptr;
    t_module* m = qvn::NewRecord<State>({.factory = PanpotType::kTypeKey,
                                         .type_key = PanpotType::kTypeKey,
                                         .inputs = PanpotType::kInputs,
                                         .outputs = PanpotType::kOutputs,
                                         .name = text.name,
                                         .callbacks = {.process = Process,
                                                       .tick = Tick,
                                                       .set_parameter = SetParameter,
                                                       .save_state = SaveState,
                                                       .load_state = LoadState,
                                                       .get_parameter = GetParameter,
                                                       .set_sample_rate = SetSampleRate}});
    if (!m) return nullptr;
    State& s = S(m);
    s.rate = text.sample_rate;
    // The angle is taken as given, without the 1/127 scaling that messages get; modulation keeps
    // the kernel's initial value.
    s.kernel.angle = text.arguments[0];
    return m;
}
