/*
 * Delays one input by a time set through a single message, with no feedback. Process and Tick push
 * samples through the same GlideDelay, so block and single-sample running share one state. The
 * message, state and rate callbacks come from OneSettingDelay, which reaches into State by member
 * name and calls Apply for a new setting. The creator checks the rate before it makes a record.
 */
#include "modules/effect_library/static_delay.h"

#include <cstdio>
#include <istream>
#include <ostream>

#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/wires.h"
#include "modules/effect_library/dsp/glide_delay.h"
#include "platform/os.h"

namespace qvn::effect_library {
namespace {

// OneSettingDelay uses line, rate, setting, kKey, kKeyWidth and Apply by these names, so renaming
// one breaks the template.
struct State {
    GlideDelay line;
    float rate = 44100.0f;
    int32_t setting = 0;  // time_param
    static constexpr const char* kKey = "time_param";
    static constexpr int kKeyWidth = 12;

    // 5 × (c/127)² seconds, in samples (c = 127: 5 s).
    void Apply(int32_t c) noexcept {
        setting = c;
        const float cf = static_cast<float>(c);
        // At 44100 Hz, c = 64 gives 4096 × 0.00031 × 44100, cut to 55996 samples or about 1.27 s.
        // The square gives fine steps at short times.
        const float samples = cf * cf * 0.0003100006f * rate;
        line.GlideTo(static_cast<float>(record_truncate(samples, 0, 2000000000)));
    }
};

State& S(t_module* m) noexcept { return qvn::RecordState<State>(m); }

void Process(t_module* m, int32_t frames) {
    const float* in = module_input_buffer(m, 1);
    float* out = module_output_buffer(m, 1);
    if (!in || !out || frames <= 0) return;
    GlideDelay& line = S(m).line;
    for (int32_t i = 0; i < frames; ++i) out[i] = line.Step(in[i]);
}

void Tick(t_module* m) {
    const float* in = module_input_buffer(m, 1);
    float* out = module_output_buffer(m, 1);
    if (in && out) out[0] = S(m).line.Step(in[0]);
}

}  // namespace

GlideDelay& StaticDelayLineOf(t_module* m) noexcept { return S(m).line; }

}  // namespace qvn::effect_library

using namespace qvn::effect_library;

t_module* create_static_delay(const char* construction) {
    float rate = 0.0f;
    char name[64] = {0};
    if (!qvn::ReadRateBlockName("create_static_delay", construction, rate, name)) return nullptr;
    // Refused before the record exists, so there is nothing to undo on this path.
    if (rate > 192000.0f) {
        qvn::os::SayProblem("ERROR create_static_delay: sample rate %g above 192000\n", static_cast<double>(rate));
        return nullptr;
    }
    return qvn::NewRecord<State>({.factory = "create_static_delay",
                                  .type_key = StaticDelayType::kTypeKey,
                                  .inputs = StaticDelayType::kInputs,
                                  .outputs = StaticDelayType::kOutputs,
                                  .name = name,
                                  .callbacks = OneSettingDelay<State>::Callbacks(Process, Tick)},
                                 qvn::SetUp{[rate](State& s) {
                                     s.rate = rate;
                                     // The line needs its length for this rate before GlideTo can
                                     // set a target on it.
                                     s.line.Init(rate, GlideDelay::LineLengthFor(rate));
                                     s.line.GlideTo(0.0f);  // a new instance starts with its one-second glide running
                                 }});
}
