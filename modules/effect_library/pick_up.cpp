/*
 * Runs a pickup coil model as a module with one input and one output, by block or by single
 * sample, and maps control messages on the 0..127 scale to the coil's own units. SetParameter and
 * GetParameter hold inverse formulas, so a constant changed in one must change in the other.
 * SaveState and LoadState skip that scale and move the coil's units directly. All of them work on
 * the one State kept in the module record.
 */
#include "modules/effect_library/pick_up.h"

#include <cmath>
#include <initializer_list>
#include <istream>
#include <ostream>
#include <string>

#include "modular/record_protocol.h"
#include "modules/effect_library/dsp/pick_up.h"
#include "modules/effect_library/library_record.h"

namespace qvn::effect_library {
namespace {

enum : int32_t { kSymmetry = 1, kDistance = 2, kAmpIn = 3, kAmpOut = 7, kSaturation = 9, kModel = 20 };
constexpr int kKeyWidth = 11;  // " a           ": a blank, the key in 11 columns, a blank

// The coil keeps its own settings; saturation sits beside it because messages and saved text are
// all that touch it. Construction leaves it at 0.11, which reads back as 14 (0.11 * 127 + 0.5 =
// 14.47).
struct State {
    PickUpCoil coil;
    float saturation = 0.11f;
};

State& S(t_module* m) noexcept { return qvn::RecordState<State>(m); }

void Process(t_module* m, int32_t frames) {
    const MonoPorts p = MonoPortsOf(m, frames);
    if (p.ok) S(m).coil.Process(p.in, p.out, frames);
}

// Single-sample path. A NaN or infinite result is replaced by 0 so that it does not travel on to
// whatever reads the output.
void Tick(t_module* m) {
    const MonoPorts p = MonoPortsOf(m, 1);
    if (!p.ok) return;
    const float y = S(m).coil.Tick(p.in[0]);
    p.out[0] = std::isfinite(y) ? y : 0.0f;
}

void SetSampleRate(t_module* m, int32_t rate) {
    if (rate > 0) S(m).coil.SetSampleRate(static_cast<float>(rate));
}

int32_t SetParameter(t_module* m, param_message* msg) {
    if (!msg) return 0;
    const float v = record_message_value(msg);
    State& s = S(m);
    switch (msg->param_id) {
        // Message 0 gives -2, 64 gives 0 and 127 gives 1.96875.
        case kSymmetry: s.coil.SetSymmetry(v / 32.0f - 2.0f); break;
        // Runs backwards: message 0 gives the largest distance, 1.5, and 127 gives about 0.508.
        case kDistance: s.coil.SetDistance(1.5f - v / 128.0f); break;
        // Even steps of 0.1875 dB, from about 0.032 at message 0 to 0.49 at 127. Unity would need
        // 160, so only construction or loaded state can set a gain that high.
        case kAmpIn: s.coil.amp_in = std::exp2(0.031143077f * v - 4.982892f); break;
        // Even steps of about 0.234 dB: roughly 0.5 at message 0, unity near 25.6 and 15.4 at 127.
        case kAmpOut: s.coil.amp_out = std::exp2(0.038928844f * v - 0.99657845f); break;
        case kSaturation: s.saturation = v / 127.0f; break;
        case kModel: s.coil.SetModel(v > 0.0f, true); break;
        default: break;
    }
    return 0;
}

// Undoes SetParameter's formulas. The extra 0.4 or 0.5 in the offsets keeps float error from
// dropping a value to the step below: symmetry 0 gives 64.4 and reads as 64, distance 1.0 gives
// 192.4 - 128 = 64.4, also 64. An unknown id answers 0 and returns 1.
int32_t GetParameter(t_module* m, int32_t id, param_message* out) {
    const State& s = S(m);
    const PickUpCoil& c = s.coil;
    double v;
    switch (id) {
        case kSymmetry: v = static_cast<double>(c.symmetry()) * 32.0 + 64.4; break;
        case kDistance: v = std::floor(-128.0 * c.distance() + 192.4); break;
        case kAmpIn: v = std::log10(static_cast<double>(c.amp_in)) * 106.66667 + 160.5; break;
        case kAmpOut: v = std::log10(static_cast<double>(c.amp_out)) * 85.333336 + 26.100002; break;
        case kSaturation: v = static_cast<double>(s.saturation) * 127.0 + 0.5; break;
        case kModel: v = c.model1() ? 1 : 0; break;
        default:
            if (out) record_answer(m, id, 0, out);
            return 1;
    }
    return out ? record_answer(m, id, record_truncate(v, 0, 127), out) : 0;
}

int32_t SaveState(t_module* m, std::ostream& out, const char* indent) {
    const State& s = S(m);
    record_write_float(out, indent, "a", kKeyWidth, s.coil.symmetry());
    record_write_float(out, indent, "b", kKeyWidth, s.coil.distance());
    record_write_float(out, indent, "saturation", kKeyWidth, s.saturation);
    record_write_float(out, indent, "amp_in", kKeyWidth, s.coil.amp_in);
    record_write_float(out, indent, "amp_out", kKeyWidth, s.coil.amp_out);
    record_write_int(out, indent, "model", kKeyWidth, s.coil.model1() ? 1 : 0);
    return 0;
}

// Pairs may come in any order; a missing key keeps its present value and an unknown one is
// skipped. The srate key is accepted although SaveState does not write it, and counts only when
// positive. The posts come last so that they follow the complete new state.
int32_t LoadState(t_module* m, std::istream& in) {
    State& s = S(m);
    record_read_pairs(in, [&s](const std::string& key, const std::string& value) {
        if (key == "a") s.coil.SetSymmetry(record_parse_float(value));
        if (key == "b") s.coil.SetDistance(record_parse_float(value));
        if (key == "saturation") s.saturation = record_parse_float(value);
        if (key == "amp_in") s.coil.amp_in = record_parse_float(value);
        if (key == "amp_out") s.coil.amp_out = record_parse_float(value);
        if (key == "model") s.coil.SetModel(record_parse_int(value) != 0, false);
        if (key == "srate") {
            const float rate = record_parse_float(value);
            if (rate > 0.0f) s.coil.SetSampleRate(rate);
        }
    });
    for (int32_t id : {kSymmetry, kDistance, kAmpIn, kAmpOut, kModel}) record_post(m, id);
    return 0;
}

}  // namespace

const PickUpCoil& PickUpOf(t_module* m) noexcept { return S(m).coil; }

}  // namespace qvn::effect_library

using namespace qvn::effect_library;

t_module* create_pick_up(const char* construction) {
    ConstructionText text;
    if (!read_construction_text("create_pick_up", construction, 4, true, text)) return nullptr;
    t_module* m = qvn::NewRecord<State>({.factory = PickUpType::kTypeKey,
                                         .type_key = PickUpType::kTypeKey,
                                         .inputs = PickUpType::kInputs,
                                         .outputs = PickUpType::kOutputs,
                                         .name = text.name,
                                         .callbacks = {.process = Process,
                                                       .tick = Tick,
                                                       .set_parameter = SetParameter,
                                                       .save_state = SaveState,
                                                       .load_state = LoadState,
                                                       .get_parameter = GetParameter,
                                                       .set_sample_rate = SetSampleRate}});
    if (!m) return nullptr;
    PickUpCoil& c = S(m).coil;
    // Init goes first, so the four construction values are applied on top of whatever it sets.
    c.Init(text.sample_rate);
    c.SetSymmetry(text.arguments[0]);
    c.SetDistance(text.arguments[1]);
    c.amp_in = text.arguments[2];
    c.amp_out = text.arguments[3];
    return m;
}
