/*
 * Shifts pitch by a total in octaves made up of range, coarse and fine. SetParameter bends knob
 * values through curves into these parts, and GetParameter applies the inverse curves so that a
 * knob reads back as it was set. The sum goes into the kernel, which Process runs with a pitch
 * input and two modulation inputs. State text stores the converted parts, and the total is worked
 * out again after loading.
 */
#include "modules/effect_library/shifter.h"

#include <cmath>
#include <initializer_list>
#include <istream>
#include <ostream>
#include <string>

#include "modular/dsp/fast_exp2.h"
#include "modular/record_protocol.h"
#include "modular/synth_queues.h"
#include "modules/effect_library/dsp/pitch_shifter.h"
#include "modules/effect_library/library_record.h"

namespace qvn::effect_library {
namespace {

// The read-out can only be asked for: SetParameter ignores its id.
enum : int32_t { kCoarse = 1, kFine = 2, kRange = 3, kModulation1 = 5, kModulation2 = 6, kReadOut = 9 };
constexpr int kKeyWidth = 12;  // " coarse       ": a blank, the key in 12 columns, a blank

struct State {
    PitchShifter kernel;
    float coarse = 0.0f, fine = 0.0f;
    int32_t range = 0;

    // Has to be called after any change to the three parts, because the kernel sees only their
    // sum.
    void Total() noexcept { kernel.total = static_cast<float>(range) + coarse + fine; }
};

State& S(t_module* m) noexcept { return qvn::RecordState<State>(m); }

void Process(t_module* m, int32_t frames) {
    const float* in = module_input_buffer(m, 1);
    const float* pitch = module_input_buffer(m, 2);
    const float* mod1 = module_input_buffer(m, 3);
    const float* mod2 = module_input_buffer(m, 4);
    float* out = module_output_buffer(m, 1);
    // All four inputs must be present, not just the audio; otherwise the kernel does not run and
    // its state stands still.
    if (!in || !pitch || !mod1 || !mod2 || !out || frames <= 0) return;
    S(m).kernel.Process(in, pitch, mod1, mod2, out, frames);
}

void SetSampleRate(t_module* m, int32_t rate) {
    if (rate > 0) S(m).kernel.SetSampleRate(static_cast<float>(rate));
}

// Call it after Total(), since the read-out is computed from the kernel's total.
void PostReadOut(t_module* m) {
    if (m->saved && m->gui_writer) m->gui_writer->PostParameter(m, kReadOut);
}

int32_t SetParameter(t_module* m, param_message* msg) {
    if (!msg) return 0;
    const float v = record_message_value(msg);
    State& s = S(m);
    switch (msg->param_id) {
        // A quadratic with its zero at the knob's centre: 64 gives 0, 0 gives about -2.39 octaves
        // and 127 about +3.26.
        case kCoarse: s.coarse = (0.00011326262f * v + 0.030055411f) * v - 2.3874702f; break;
        case kFine: {
            // The distance from the centre is raised to 1.3, which makes steps finer near 64. The
            // power is taken in semitones and divided by 12: knob 0 lies 64 away, giving 2.328,
            // then about 3.0 semitones, so -0.25 octave. The sign is put back afterwards because a
            // negative base would give NaN.
            const double f = std::pow(std::fabs(static_cast<double>(v) - 64.0) * 0.036375, 1.3) / 12.0;
            s.fine = static_cast<float>(v < 64.0f ? -f : f);
            break;
        }
        // Whole octaves: message 2 is no shift, 0 is two octaves down and 4 is two up.
        case kRange: s.range = record_truncate(static_cast<double>(v) - 2.0, -1000, 1000); break;
        // Scales so that 64 means 1.0. Both depths return at once because the total does not
        // depend on them.
        case kModulation1: s.kernel.modulation1 = v / 64.0f; return 0;
        case kModulation2: s.kernel.modulation2 = v / 64.0f; return 0;
        default: return 0;
    }
    s.Total();
    PostReadOut(m);
    return 0;
}

int32_t GetParameter(t_module* m, int32_t id, param_message* out) {
    const State& s = S(m);
    double v;
    switch (id) {
        case kCoarse:
            // Solves the quadratic of SetParameter for the knob. The last constant includes half a
            // step, so that the later truncation rounds: coarse 0 gives 64.5 and reads 64.
            v = std::sqrt(static_cast<double>(s.coarse) * 0.0004530504811555147 + 0.0019849722106993206) *
                    4414.519094867658 -
                132.18018646988415;
            break;
        case kFine:
            // Inverts the fine curve with the exponent 1/1.3, choosing the branch that keeps the
            // base of the power from being negative. The added 0.4 guards against truncating one
            // step too low: knob 127 comes back as about 127.4.
            v = s.fine < 0.0f ? 64.4 - 27.491407 * std::pow(-12.0 * s.fine, 0.7692)
                              : 64.4 + 27.491407 * std::pow(12.0 * s.fine, 0.7692);
            break;
        case kRange: v = s.range + 2.5; break;
        case kModulation1: v = static_cast<double>(s.kernel.modulation1) * 64.0 + 0.5; break;
        case kModulation2: v = static_cast<double>(s.kernel.modulation2) * 64.0 + 0.5; break;
        // Doubles with each octave of shift: a total of 0 reads 261 and a total of 1 reads 523.
        case kReadOut: v = std::exp2(static_cast<double>(s.kernel.total) + 8.03133); break;
        default: return 1;
    }
    // Not held to 0..127: the read-out shows up to five digits.
    return out ? record_answer(m, id, record_truncate(v, -100000, 100000), out) : 0;
}

int32_t SaveState(t_module* m, std::ostream& out, const char* indent) {
    const State& s = S(m);
    record_write_float(out, indent, "coarse", kKeyWidth, s.coarse);
    record_write_float(out, indent, "fine", kKeyWidth, s.fine);
    record_write_int(out, indent, "range", kKeyWidth, s.range);
    record_write_float(out, indent, "modulation1", kKeyWidth, s.kernel.modulation1);
    record_write_float(out, indent, "modulation2", kKeyWidth, s.kernel.modulation2);
    return 0;
}

int32_t LoadState(t_module* m, std::istream& in) {
    State& s = S(m);
    // A key absent from the text keeps its present value, and unknown keys are passed over.
    record_read_pairs(in, [&s](const std::string& key, const std::string& value) {
        if (key == "coarse") s.coarse = record_parse_float(value);
        if (key == "fine") s.fine = record_parse_float(value);
        if (key == "range") s.range = record_parse_int(value);
        if (key == "modulation1") s.kernel.modulation1 = record_parse_float(value);
        if (key == "modulation2") s.kernel.modulation2 = record_parse_float(value);
    });
    // Waits until every pair is read, since the parts may come in any order; the posts follow so
    // that the read-out shows the new sum.
    s.Total();
    for (int32_t id : {kCoarse, kFine, kRange, kModulation1, kModulation2, kReadOut}) record_post(m, id);
    return 0;
}

}  // namespace

const PitchShifter& ShifterOf(t_module* m) noexcept { return S(m).kernel; }

}  // namespace qvn::effect_library

using namespace qvn::effect_library;

// Registers no parameters: the values are plain fields, reached through the handlers given here.
t_module* create_shifter(const char* construction) {
    return NewLibraryRecord<ShifterType, State>("create_shifter", construction,
                                                {.process = Process,
                                                 .set_parameter = SetParameter,
                                                 .save_state = SaveState,
                                                 .load_state = LoadState,
                                                 .get_parameter = GetParameter,
                                                 .set_sample_rate = SetSampleRate},
                                                [](State& s, float rate) { s.kernel.Init(rate); });
}
