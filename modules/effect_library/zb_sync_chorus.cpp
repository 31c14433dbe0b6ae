/*
 * Adapts the SyncChorus kernel to a module record with its own message, query and state callbacks.
 * Discrete settings are plain integers in State, copied to the kernel as they change; mix, spread,
 * depth and feedback are ramps the kernel reaches through pointers during Process. Tempo is held
 * as a whole part and tenths, with alt_tempo as a second view of the same value. TempoUpdate and
 * SyncUpdate derive the kernel's settings from these fields, so code that writes the fields has to
 * call them afterwards.
 */
#include "modules/effect_library/zb_sync_chorus.h"

#include <initializer_list>
#include <istream>
#include <ostream>
#include <string>

#include "modular/record_install.h"
#include "modular/zeroed_buffer.h"
#include "modular/record_protocol.h"
#include "modular/sync/sync_clock.h"
#include "modules/effect_library/dsp/sync_chorus.h"
#include "modules/effect_library/library_record.h"
#include "parameters/modulatable_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/smooth_parameter.h"

namespace qvn::effect_library {
namespace {

using Exponential = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using SmoothLinear = ModulatableParameter<SmoothParameter_T<LinearDriver>>;
using SmoothExponential = ModulatableParameter<SmoothParameter_T<ExponentialDriver>>;

enum : int32_t { kSource = 1, kCoarse = 2, kFine = 3, kSteps = 4, kAltTempo = 10, kDelay = 16, kMix = 17,
                 kSpread = 18, kMode = 19, kDepth = 20, kFeedback = 21, kCompensation = 22 };
constexpr int kKeyWidth = 20;  // plus the separating blank: 21 columns
// The key field starts at the indent, with no blank before the key.
constexpr bool kBlankBeforeKey = false;
constexpr int32_t kLastSyncValue = 24;

struct State {
    SyncChorus kernel;
    int32_t source = 0, coarse = 120, fine = 0, steps = 7, mode = 0, compensation = 0;
    bool snap = false;
    Exponential alt_tempo;
    Exponential delay;
    SmoothLinear mix, spread;
    SmoothExponential depth, feedback;

    // Coarse 120 and fine 5 give 120.5. The result is also written to alt_tempo, so both views of
    // the tempo agree whichever one was changed.
    void TempoUpdate() {
        const float t = static_cast<float>(coarse) + 0.1f * static_cast<float>(fine);
        kernel.SetTempo(t);
        alt_tempo.SetInternalValue(t);
    }
    // Steps decides the clock source as well as the cycle length, replacing a source set by
    // message. At 0 or below, the cycle is 6 pulses per beat of table entry 7 with source 0;
    // otherwise it is 60 per beat of the chosen entry with source 1. An entry of 4 beats would
    // give 24 or 240 pulses.
    void SyncUpdate() {
        const float* beats = get_sync_value_beats();
        if (steps <= 0) {
            kernel.SetCyclePulses(static_cast<int32_t>(6.0f * beats[7]));
            source = 0;
        } else {
            // Bounds the table index and keeps the bounded value: 30 is stored, and later
            // answered, as 24.
            if (steps > kLastSyncValue) steps = kLastSyncValue;
            kernel.SetCyclePulses(static_cast<int32_t>(60.0f * beats[steps]));
            source = 1;
        }
        kernel.SetClockSource(source);
    }
    SyncChorusControls Controls() {
        // These point at the live ramps, not at copies. The order is by position: each value's
        // ramp, then its modulator's.
        return {&mix.Ramp(), &mix.AutoModulator().ramp, &spread.Ramp(), &spread.AutoModulator().ramp,
                &depth.Ramp(), &depth.AutoModulator().ramp, &feedback.Ramp(), &feedback.AutoModulator().ramp};
    }
};

State& S(t_module* m) noexcept { return qvn::RecordState<State>(m); }

void Process(t_module* m, int32_t frames) {
    const StereoPorts p = StereoPortsOf(m, 2, frames);
    if (!p.ok) return;
    State& s = S(m);
    const SyncChorusControls c = s.Controls();
    // Requested by Reset. The flag is cleared only once a block has usable ports, so the request
    // survives blocks that return early.
    if (s.snap) {
        for (t_smooth_var* r : {c.mix, c.mix_mod, c.spread, c.spread_mod, c.depth, c.depth_mod, c.feedback,
                                c.feedback_mod})
            r->Snap();
        s.snap = false;
    }
    s.kernel.Process(p.clock, p.in_l, p.in_r, p.out_l, p.out_r, frames, c);
}

void SetMode(State& s, int32_t mode) {
    s.mode = mode;
    s.kernel.SetMode(mode);
}

int32_t SetParameter(t_module* m, param_message* msg) {
    if (!msg) return 0;
    State& s = S(m);
    const int32_t id = msg->param_id;
    // Passes foreign ids to the default handler before the value is read. A new parameter needs a
    // case here, in the second switch and in GetParameter.
    switch (id) {
        case kSource: case kCoarse: case kFine: case kSteps: case kAltTempo: case kDelay: case kMix: case kSpread:
        case kMode: case kDepth: case kFeedback: case kCompensation: break;
        default: return module_default_set_parameter(m, msg);
    }
    const float c = record_message_value(msg);
    // True only for NaN, which has no integer value and is dropped.
    if (c != c) return 0;
    const int32_t b = record_truncate(c, -1000000, 1000000);
    switch (id) {
        case kSource: s.source = b; s.kernel.SetClockSource(b); break;
        // Messages count from 0 and the stored tempo from 1, so 119 sets 120; GetParameter takes
        // the 1 off again.
        case kCoarse: s.coarse = b + 1; s.TempoUpdate(); break;
        case kFine: s.fine = b; s.TempoUpdate(); break;
        case kSteps: s.steps = b; s.SyncUpdate(); break;
        case kAltTempo: {
            s.alt_tempo.SetOldSchoolValue(c);
            const float t = s.alt_tempo.InternalValue();
            // Splits the tempo into whole part and tenths, cutting off the rest: 97.38 becomes 97
            // and 3, and TempoUpdate then sets 97.3 everywhere.
            s.coarse = record_truncate(t, -1000000, 1000000);
            s.fine = record_truncate((static_cast<double>(t) - s.coarse) * 10.0, -1000000, 1000000);
            s.TempoUpdate();
            break;
        }
        case kDelay:
            s.delay.SetOldSchoolValue(c);
            // The flag is false for a message, and true on a state load and at creation.
            s.kernel.SetDelay(s.delay.InternalValue(), false);
            break;
        case kMix: s.mix.SetOldSchoolValue(c); break;
        case kSpread: s.spread.SetOldSchoolValue(c); break;
        case kDepth: s.depth.SetOldSchoolValue(c); break;
        case kFeedback: s.feedback.SetOldSchoolValue(c); break;
        case kMode: SetMode(s, b); break;
        case kCompensation: s.compensation = b; s.kernel.SetCompensation(b != 0); break;
        default: break;
    }
    return 0;
}

// Returns 0 for a known id and 1 for an unknown one, despite the name of the variable. With a null
// out it only tests the id.
int32_t GetParameter(t_module* m, int32_t id, param_message* out) {
    State& s = S(m);
    int32_t v = 0;
    int32_t found = 0;
    switch (id) {
        case kSource: v = s.source; break;
        case kCoarse: v = s.coarse - 1; break;
        case kFine: v = s.fine; break;
        case kSteps: v = s.steps; break;
        case kAltTempo: v = s.alt_tempo.OldSchoolIntValue(); break;
        case kDelay: v = s.delay.OldSchoolIntValue(); break;
        case kDepth: v = s.depth.OldSchoolIntValue(); break;
        case kFeedback: v = s.feedback.OldSchoolIntValue(); break;
        case kMix: v = s.mix.OldSchoolIntValue(); break;
        case kSpread: v = s.spread.OldSchoolIntValue(); break;
        case kMode: v = s.mode; break;
        case kCompensation: v = s.compensation; break;
        default: found = 1; break;
    }
    if (!out) return found;
    record_answer(m, id, v, out);
    return found;
}

// The coarse tempo is written as stored, without the message offset. alt_tempo is left out because
// loading rebuilds it from coarse and fine.
int32_t SaveState(t_module* m, std::ostream& out, const char* indent) {
    State& s = S(m);
    record_write_int(out, indent, "clock_source_param", kKeyWidth, s.source, kBlankBeforeKey);
    record_write_int(out, indent, "tempo_coarse_param", kKeyWidth, s.coarse, kBlankBeforeKey);
    record_write_int(out, indent, "tempo_fine_param", kKeyWidth, s.fine, kBlankBeforeKey);
    record_write_int(out, indent, "steps_param", kKeyWidth, s.steps, kBlankBeforeKey);
    record_write_float(out, indent, "delay", kKeyWidth, s.delay.InternalValue(), kBlankBeforeKey);
    // The value the ramp has reached, not its target, so a save during a glide stores a point on
    // the way.
    record_write_float(out, indent, "mix", kKeyWidth, s.mix.Ramp().current, kBlankBeforeKey);
    record_write_float(out, indent, "spread", kKeyWidth, s.spread.Ramp().current, kBlankBeforeKey);
    record_write_float(out, indent, "depth", kKeyWidth, s.depth.Ramp().current, kBlankBeforeKey);
    record_write_float(out, indent, "feedback", kKeyWidth, s.feedback.Ramp().current, kBlankBeforeKey);
    record_write_int(out, indent, "mode", kKeyWidth, s.mode, kBlankBeforeKey);
    return 0;
}

int32_t LoadState(t_module* m, std::istream& in) {
    State& s = S(m);
    // Pairs may come in any order. A missing key leaves its setting as it was, and an unknown key
    // is ignored.
    record_read_pairs(in, [&](const std::string& key, const std::string& value) {
        const float v = record_parse_float(value);
        if (key == "mix") s.mix.SetInternalValue(v);
        else if (key == "spread") s.spread.SetInternalValue(v);
        else if (key == "depth") s.depth.SetInternalValue(v);
        else if (key == "feedback") s.feedback.SetInternalValue(v);
        else if (key == "delay") {
            s.delay.SetInternalValue(v);
            s.kernel.SetDelay(s.delay.InternalValue(), true);
        } else if (key == "mode") SetMode(s, record_parse_int(value));
        else if (key == "steps_param") s.steps = record_parse_int(value);
        else if (key == "tempo_fine_param") s.fine = record_parse_int(value);
        else if (key == "tempo_coarse_param") s.coarse = record_parse_int(value);
        else if (key == "clock_source_param") s.source = record_parse_int(value);
    });
    // Done once after all pairs, since the tempo needs both coarse and fine. The posts come last,
    // when steps is bounded and the clock source settled.
    s.TempoUpdate();
    s.SyncUpdate();
    for (int32_t id : {kSource, kAltTempo, kCoarse, kFine, kSteps, kDelay, kMix, kSpread, kDepth, kFeedback, kMode})
        record_post(m, id);
    return 0;
}

void SetSampleRate(t_module* m, int32_t rate) {
    if (rate > 0) S(m).kernel.SetSampleRate(static_cast<float>(rate));
}

void Reset(t_module* m) {
    State& s = S(m);
    s.kernel.Reset();
    // The ramps are left alone here; the next usable block snaps them.
    s.snap = true;
}

}  // namespace

SyncChorus& SyncChorusOf(t_module* m) noexcept { return S(m).kernel; }

}  // namespace qvn::effect_library

using namespace qvn::effect_library;

t_module* create_zb_sync_chorus(const char* construction) {
    float rate = 0.0f;
    t_module* m = NewLibraryRecord<ZbSyncChorusType, State>("create_zb_sync_chorus", construction,
                                                            {.process = Process,
                                                             .set_parameter = SetParameter,
                                                             .save_state = SaveState,
                                                             .load_state = LoadState,
                                                             .get_parameter = GetParameter,
                                                             .set_sample_rate = SetSampleRate,
                                                             .reset = Reset},
                                                            [&rate](State& s, float r) {
                                                                // The rate is kept because the ramp length below
                                                                // needs it.
                                                                rate = r;
                                                                s.kernel.Init(r);
                                                                if (!qvn::DeferResidency::Active()) s.kernel.MakeResident();
                                                            });
    if (!m) return nullptr;
    State& s = S(m);

    // Glide length of 0.05 seconds in frames: 2400 at 48000 Hz.
    const int32_t ramp = record_truncate(static_cast<double>(rate) * 0.05, 0, 1 << 30);
    s.alt_tempo.Init(kAltTempo, 2.0f, 240.0f, 60.0f, "alt_tempo", 13);
    s.delay.Init(kDelay, 0.001f, 0.15f, 0.04f, "delay", 0);
    s.mix.InitSmooth(kMix, 0.0f, 1.0f, 0.0f, ramp, "mix", 2);
    s.spread.InitSmooth(kSpread, 0.5f, 1.0f, 0.5f, ramp, "spread", 0);
    s.depth.InitSmooth(kDepth, 0.0001f, 0.05f, 0.0005f, ramp, "depth", 0);
    s.feedback.InitSmooth(kFeedback, 0.01f, 0.999f, 0.01f, ramp, "feedback", 0);
    // Brings the kernel in line with the starting fields, and must follow alt_tempo's Init because
    // it writes to it. Tempo becomes 120, replacing alt_tempo's 60, and since steps starts at 7,
    // SyncUpdate turns the source from 0 to 1.
    s.TempoUpdate();
    s.SyncUpdate();
    s.kernel.SetDelay(s.delay.InternalValue(), true);
    // Delay is not in this list; messages, queries and state text reach it through the callbacks
    // above.
    for (Parameter* p : {static_cast<Parameter*>(&s.alt_tempo), static_cast<Parameter*>(&s.spread),
                         static_cast<Parameter*>(&s.feedback), static_cast<Parameter*>(&s.mix),
                         static_cast<Parameter*>(&s.depth)})
        module_register_parameter(m, p, 0);
    return m;
}
