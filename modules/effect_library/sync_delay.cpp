/*
 * Delays input 2 by a tempo division of the period measured from the clock on input 1. Step feeds
 * both signals sample by sample: a finished clock measurement sets a new glide target, and the
 * line runs on regardless. Messages reach State.Apply through OneSettingDelay and only choose the
 * division. After a block or a tick, PostFits reports whether the last measured delay was within
 * the limit.
 */
#include "modules/effect_library/sync_delay.h"

#include <istream>
#include <ostream>

#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/sync/sync_clock.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "modules/effect_library/dsp/glide_delay.h"
#include "modules/effect_library/library_record.h"
#include "modules/effect_library/static_delay.h"

namespace qvn::effect_library {
namespace {

constexpr int32_t kFits = 2;

struct State {
    GlideDelay line;
    PulseSpan clock;
    float rate = 44100.0f;
    // In samples: five seconds at the rate given when the module is made, here 5 × 44100.
    float max_delay = 220500.0f;
    int32_t setting = 7;  // steps_param
    static constexpr const char* kKey = "steps_param";
    static constexpr int kKeyWidth = 11;
    float division = 24.0f;
    int32_t fits = 1;

    // Held to the table: an index past it would read beyond the divisions.
    void Apply(int32_t c) noexcept {
        // With the 25 sync values, 30 becomes 24 and -3 becomes 0. Only the division changes here;
        // the delay time follows at the next finished clock measurement.
        setting = c < 0 ? 0 : (c >= kSyncValueCount ? kSyncValueCount - 1 : c);
        division = get_sync_value_beats()[setting];
    }
    float Step(float clock_in, float x) noexcept {
        int32_t span = 0;
        if (clock.Sample(clock_in, span)) {
            // A span of 1000 samples with division 24 asks for 24000 samples. The product is
            // formed in double and limited before it is narrowed.
            const float y = static_cast<float>(record_truncate(static_cast<double>(span) * division, 0, 2000000000));
            // The comparison is strict, so exactly max_delay is reported as not fitting although
            // the line glides to that same time.
            fits = y < max_delay ? 1 : 0;
            line.GlideTo(fits ? y : max_delay);
        }
        return line.Step(x);
    }
};

State& S(t_module* m) noexcept { return qvn::RecordState<State>(m); }

void PostFits(t_module* m) {
    // The writer may be absent, in which case nothing is reported.
    if (m->gui_writer) m->gui_writer->PostInt(m, kFits, S(m).fits);
}

void Process(t_module* m, int32_t frames) {
    const float* clock = module_input_buffer(m, 1);
    const float* in = module_input_buffer(m, 2);
    float* out = module_output_buffer(m, 1);
    if (!clock || !in || !out || frames <= 0) return;
    State& s = S(m);
    for (int32_t i = 0; i < frames; ++i) out[i] = s.Step(clock[i], in[i]);
    PostFits(m);
}

void Tick(t_module* m) {
    const float* clock = module_input_buffer(m, 1);
    const float* in = module_input_buffer(m, 2);
    float* out = module_output_buffer(m, 1);
    if (!clock || !in || !out) return;
    out[0] = S(m).Step(clock[0], in[0]);
    PostFits(m);
}

}  // namespace

GlideDelay& SyncDelayLineOf(t_module* m) noexcept { return S(m).line; }
int32_t SyncDelayFits(t_module* m) noexcept { return S(m).fits; }

}  // namespace qvn::effect_library

using namespace qvn::effect_library;

t_module* create_sync_delay(const char* construction) {
    return NewLibraryRecord<SyncDelayType, State>("create_sync_delay", construction,
                                                  OneSettingDelay<State>::Callbacks(Process, Tick),
                                                  [](State& s, float rate) {
                                                      s.rate = rate;
                                                      s.max_delay = 5.0f * rate;
                                                      // Sets division from the table, so that it agrees
                                                      // with setting from the first sample on.
                                                      s.Apply(7);
                                                      s.line.Init(rate, GlideDelay::LineLengthFor(rate));
                                                  });
}
