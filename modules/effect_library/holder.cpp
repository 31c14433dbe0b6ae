/*
 * Adapts the SignalHolder kernel to the module callbacks, with the kernel as the record's whole
 * state. Messages and loaded text both end in the kernel's setters, and the audio callback hands
 * it the bound buffers a block at a time. The getter answers on the 0 to 127 message scale, while
 * the saved text holds length and offset in the kernel's own units, so saving and loading avoids
 * the rounding of that scale.
 */
#include "modules/effect_library/holder.h"

#include <cmath>
#include <istream>
#include <ostream>
#include <string>

#include "modular/record_events.h"
#include "modular/record_protocol.h"
#include "modular/synth_queues.h"
#include "modules/effect_library/dsp/sample_hold.h"
#include "modules/effect_library/library_record.h"

namespace qvn::effect_library {
namespace {

enum : int32_t { kMode = 1, kArm = 2, kTrigger = 3, kLength = 4, kOffset = 5 };
constexpr int kKeyWidth = 12;  // " trigger_mode ": a blank, the key in 12 columns, a blank
using Mode = SignalHolder::Mode;

struct State {
    SignalHolder kernel;
};

State& S(t_module* m) noexcept { return qvn::RecordState<State>(m); }

void Process(t_module* m, int32_t frames) {
    const ControlledPorts p = ControlledPortsOf(m, frames);  // the trigger, the signal
    if (!p.ok) return;
    qvn::RecordEvents events(m);
    // The kernel gets a null event pointer when m->saved is null, so it must accept one.
    S(m).kernel.Process(p.control, p.in, p.out, frames, m->saved ? &events : nullptr);
}

void Tick(t_module*) {}

int32_t SetParameter(t_module* m, param_message* msg) {
    if (!msg) return 0;
    const int32_t id = msg->param_id;
    const float v = record_message_value(msg);
    SignalHolder& k = S(m).kernel;
    switch (id) {
        case kMode:
            // A value equal to none of 2, 1 and 0 leaves the mode alone, but arm is still posted
            // as 0 below.
            if (v == 2.0f) k.SetMode(Mode::kRising);
            if (v == 1.0f) k.SetMode(Mode::kFalling);
            if (v == 0.0f) k.SetMode(Mode::kManual);
            if (m->gui_writer) m->gui_writer->PostInt(m, kArm, 0);
            break;
        case kArm:
            if (v > 0.0f) k.Arm();
            break;
        case kTrigger:
            if (v > 0.0f) k.TriggerManually();
            break;
        // Exponential scale: 0 gives 2^-8.30482, about 0.00316, and 127 gives 2^-3.36086, about
        // 0.0974.
        case kLength: k.SetLength(std::exp2(v * 0.038928844f - 8.30482f)); break;
        case kOffset: k.SetOffset(v * 0.00015748032f - 0.01f); break;
        default: break;
    }
    return 0;
}

int32_t GetParameter(t_module* m, int32_t id, param_message* out) {
    const SignalHolder& k = S(m).kernel;
    double v;
    switch (id) {
        case kMode: v = static_cast<int32_t>(k.mode()) - 1; break;
        case kArm: v = k.armed_display() ? 1 : 0; break;
        // Inverts the message scale and adds one half, so that truncation rounds to the nearest
        // step: a length of 0.00316 has log10 of -2.5, and -213.33 + 213.83 gives 0.5, truncated
        // to 0. The 64 of the offset is 63.5 plus the same half.
        case kLength: v = std::log10(static_cast<double>(k.length())) * 85.333336 + 213.83334; break;
        case kOffset: v = static_cast<double>(k.offset()) * 6350.0 + 64.0; break;
        // The manual trigger has no value to read back, so it lands here with the unknown ids.
        default:
            if (out) record_answer(m, id, 0, out);
            return 1;
    }
    return out ? record_answer(m, id, record_truncate(v, 0, 127), out) : 0;
}

int32_t SaveState(t_module* m, std::ostream& out, const char* indent) {
    const SignalHolder& k = S(m).kernel;
    const int32_t mode = static_cast<int32_t>(k.mode());
    record_write_int(out, indent, "trigger_mode", kKeyWidth, mode);
    record_write_int(out, indent, "arm", kKeyWidth, mode);
    record_write_float(out, indent, "length", kKeyWidth, k.length());
    record_write_float(out, indent, "offset", kKeyWidth, k.offset());
    return 0;
}

int32_t LoadState(t_module* m, std::istream& in) {
    SignalHolder& k = S(m).kernel;
    record_read_pairs(in, [&k](const std::string& key, const std::string& value) {
        if (key == "trigger_mode") {
            const int32_t mode = record_parse_int(value);
            // A mode outside the three leaves the one in force.
            if (mode >= 1 && mode <= 3) k.SetMode(static_cast<Mode>(mode));
        }
        if (key == "length") k.SetLength(record_parse_float(value));
        if (key == "offset") k.SetOffset(record_parse_float(value));
    });
    // Loading bypasses the message path, so the values are posted once all the text is read.
    for (int32_t id : {kMode, kArm, kLength, kOffset}) record_post(m, id);
    return 0;
}

}  // namespace

const SignalHolder& HolderOf(t_module* m) noexcept { return S(m).kernel; }

}  // namespace qvn::effect_library

using namespace qvn::effect_library;

t_module* create_holder(const char* construction) {
    return NewLibraryRecord<HolderType, State>("create_holder", construction,
                                               {.process = Process,
                                                .tick = Tick,
                                                .set_parameter = SetParameter,
                                                .save_state = SaveState,
                                                .load_state = LoadState,
                                                .get_parameter = GetParameter},
                                               [](State& s, float rate) { s.kernel.Init(rate); });
}
