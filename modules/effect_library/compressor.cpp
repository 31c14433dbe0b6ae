/*
 * Connects the compressor kernel to the record protocol. Messages and answers use the 0..127
 * scale, while the kernel and the saved text hold linear gains, a slope and seconds. SetParameter
 * and GetParameter are inverse mappings, so a curve changed in one must change in the other.
 * SaveState and LoadState bypass these curves, so a reloaded state is not rounded to whole knob
 * steps. Process hands the audio and control inputs to the kernel kept in the record, with an
 * event sink for its meters.
 */
#include "modules/effect_library/compressor.h"

#include <cmath>
#include <initializer_list>
#include <istream>
#include <ostream>
#include <string>

#include "modular/record_events.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/wires.h"
#include "modules/effect_library/dsp/compressor.h"
#include "modules/effect_library/library_record.h"

namespace qvn::effect_library {
namespace {

enum : int32_t { kInGain = 1, kOutGain = 2, kThreshold = 3, kRatio = 4, kBypass = 5, kAttack = 6, kRelease = 7,
                 kLevelDisplay = 9 };
constexpr int kKeyWidth = 13;  // " in_gain       ": a blank, the key in 13 columns, a blank

struct State {
    Compressor kernel;
};

Compressor& K(t_module* m) noexcept { return qvn::RecordState<State>(m).kernel; }

float GainOf(float v) noexcept { return std::exp2(0.072215825f * v - 6.643856f); }

void Process(t_module* m, int32_t frames) {
    const MonoPorts p = MonoPortsOf(m, frames);
    const float* control = module_input_buffer(m, 2);
    // With a port missing nothing is written and the kernel's envelope does not advance.
    if (!p.ok || !control) return;
    qvn::RecordEvents events(m);
    K(m).Process(p.in, control, p.out, frames, events);
}

int32_t SetParameter(t_module* m, param_message* msg) {
    if (!msg) return 0;
    Compressor& k = K(m);
    const float v = record_message_value(msg);
    // A NaN is the one value that differs from itself; it is dropped before it can reach a
    // setting.
    if (v != v) return 0;
    switch (msg->param_id) {
        case kInGain: k.SetInGain(GainOf(v)); break;
        case kOutGain: k.SetOutGain(GainOf(v)); break;
        // Four decades: 0 gives 0.001 and 127 gives about 10.
        case kThreshold: k.SetThreshold(std::exp2(0.10462765f * v) * 0.001f); break;
        // The kernel takes the slope, the inverse of the ratio. Knob 55 makes q 1 and the slope
        // 0.5, that is 2:1; knob 0 gives slope 1, no reduction.
        case kRatio: {
            const float q = 0.018181818f * v;
            k.SetSlope(1.0f / (q * q * q * q + 1.0f));
            break;
        }
        // The message means bypassed and the kernel flag means active, so the sense is turned
        // round here and again in GetParameter.
        case kBypass: k.SetActive(v == 0.0f); break;
        // The square gives finer steps at short times: 0 is 0.1 ms, 127 about 50.1 ms.
        case kAttack: k.SetAttack(3.100006e-6f * v * v + 0.0001f); break;
        // 0 is 10 ms, 127 about 9.01 s.
        case kRelease: k.SetRelease(0.0005580011f * v * v + 0.01f); break;
        case kLevelDisplay: k.SetShowDetector(v == 0.0f); break;
        default: break;
    }
    return 0;
}

int32_t GetParameter(t_module* m, int32_t id, param_message* out) {
    const Compressor& k = K(m);
    double v = 0.0;
    switch (id) {
        // The extra half turns the later truncation into rounding: a gain of 1 gives 92.5,
        // answered as 92.
        case kInGain: v = std::log10(k.InGain()) * 46.0f + 92.5f; break;
        case kOutGain: v = std::log10(k.OutGain()) * 46.0f + 92.5f; break;
        case kThreshold: v = std::log10(k.Threshold() * 999.99994f) * 31.75f + 0.5f; break;
        // Two square roots undo the fourth power: slope 0.5 leaves 1 under them, giving 55.5,
        // answered as 55.
        case kRatio: v = std::sqrt(std::sqrt(1.0f / k.Slope() - 1.0f)) * 55.0f + 0.5f; break;
        case kBypass: v = k.Active() ? 0 : 1; break;
        case kAttack: v = std::sqrt(k.Attack() * 20.0f - 0.0019999999f) * 127.0f + 0.5f; break;
        case kRelease: v = std::sqrt(k.Release() * 0.11111111f - 0.0011111111f) * 127.0f + 0.5f; break;
        case kLevelDisplay: v = k.ShowsDetector() ? 0 : 1; break;
        default:
            // An unknown id is still answered with 0, but the return value 1 sets it apart from a
            // known one.
            if (out) record_answer(m, id, 0, out);
            return 1;
    }
    if (!out) return 0;
    return record_answer(m, id, record_truncate(v, 0, 127), out);
}

int32_t SaveState(t_module* m, std::ostream& out, const char* indent) {
    const Compressor& k = K(m);
    record_write_float(out, indent, "in_gain", kKeyWidth, k.InGain());
    record_write_float(out, indent, "out_gain", kKeyWidth, k.OutGain());
    record_write_float(out, indent, "threshold", kKeyWidth, k.Threshold());
    // Despite its key this is the slope, so 4:1 is stored as 0.25.
    record_write_float(out, indent, "ratio", kKeyWidth, k.Slope());
    record_write_float(out, indent, "attack", kKeyWidth, k.Attack());
    record_write_float(out, indent, "release", kKeyWidth, k.Release());
    // 1 means active here, the opposite of message 5.
    record_write_int(out, indent, "on_off", kKeyWidth, k.Active() ? 1 : 0);
    record_write_int(out, indent, "level_in_out", kKeyWidth, k.ShowsDetector() ? 1 : 0);
    return 0;
}

int32_t LoadState(t_module* m, std::istream& in) {
    Compressor& k = K(m);
    // The order of the pairs does not matter: setting the threshold or the slope recomputes the
    // factor that depends on both. Missing keys leave the present setting.
    record_read_pairs(in, [&k](const std::string& key, const std::string& value) {
        const float f = record_parse_float(value);
        if (key == "in_gain")
            k.SetInGain(f);
        else if (key == "out_gain")
            k.SetOutGain(f);
        else if (key == "threshold")
            k.SetThreshold(f);
        else if (key == "ratio")
            k.SetSlope(f);
        else if (key == "attack")
            k.SetAttack(f);
        else if (key == "release")
            k.SetRelease(f);
        else if (key == "on_off")
            k.SetActive(record_parse_int(value) != 0);
        else if (key == "level_in_out")
            k.SetShowDetector(record_parse_int(value) != 0);
    });
    // The kernel was set directly, without messages, so the new values are posted once all pairs
    // are in.
    for (int32_t id : {kInGain, kOutGain, kThreshold, kRatio, kAttack, kRelease, kBypass, kLevelDisplay})
        record_post(m, id);
    return 0;
}

}  // namespace

const Compressor& CompressorOf(t_module* m) noexcept { return K(m); }

}  // namespace qvn::effect_library

using namespace qvn::effect_library;

t_module* create_compressor(const char* construction) {
    return NewLibraryRecord<CompressorType, State>("create_compressor", construction,
                                                   {.process = Process,
                                                    .set_parameter = SetParameter,
                                                    .save_state = SaveState,
                                                    .load_state = LoadState,
                                                    .get_parameter = GetParameter},
                                                   [](State& s, float rate) { s.kernel.Init(rate); });
}
