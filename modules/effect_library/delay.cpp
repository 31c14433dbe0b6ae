/*
 * Runs an echo line whose length comes either from a time in seconds or from a note length at the
 * tempo of an attached sync source. Messages and loaded states change the settings in State; in
 * sync mode they raise update_needed, and the next block turns note length and tempo into samples.
 * The free time in seconds is kept while sync is on, so switching sync off can return to it. Sync
 * can be switched on only while the attached source is host driven, so a source must be attached
 * before a state with sync on is loaded.
 */
#include "modules/effect_library/delay.h"

#include <cmath>
#include <cstdarg>
#include <initializer_list>
#include <istream>
#include <ostream>
#include <string>

#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/sync_input.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "modules/effect_library/dsp/echo_delay.h"

namespace qvn::effect_library {
namespace {

enum : int32_t { kTime = 1, kFeedback = 2, kOn = 3, kSync = 4, kDivision = 5 };
constexpr int kKeyWidth = 12;  // plus the separating blank: 13 columns
// The key field starts at the indent, with no blank before the key.
constexpr bool kBlankBeforeKey = false;

// The settings beside the line they drive. sync_value and last_tempo matter in sync mode, seconds
// in free mode; update_needed forces a new distance even when the tempo has not moved.
struct State {
    EchoDelay line;
    float rate = 44100.0f;
    float seconds = 1.0f;
    float feedback = 0.3f;
    bool on = false;
    CSyncInputPort* source = nullptr;
    bool sync = false;
    float sync_value = 1.0f;  // quarter notes
    bool update_needed = true;
    float last_tempo = 120.0f;

    // False with no source attached, which makes a request for sync fall back to the free time.
    bool HostDriven() const noexcept { return source && source->IsHostDriven(); }
    // Leaving sync must also restore the free distance, as FollowTempo has overwritten the one in
    // the line.
    void SyncOff() noexcept {
        sync = false;
        line.SetSeconds(rate, seconds);
    }
};

State& S(t_module* m) noexcept { return qvn::RecordState<State>(m); }

// The note length at the source's tempo; halved until it fits the line.
void FollowTempo(t_module* m, State& s) {
    const float tempo = s.source ? s.source->current.tempo : 0.0f;
    // The usual case: same tempo and no changed setting, so the line is not touched.
    if (!s.update_needed && tempo == s.last_tempo) return;
    // A tempo of 0 or less has no note length: keep the delay as it is
    // rather than halve an infinite one for ever.
    if (!(tempo > 0.0f) || !std::isfinite(tempo)) return;
    // Samples in a quarter note: 44100 Hz at 120 beats a minute gives 22050.
    const float per_beat = s.rate * 60.0f / tempo;
    float value = s.sync_value;
    bool halved = false;
    double d = std::trunc(static_cast<double>(value * per_beat));
    // At 44100 Hz and 60 beats a minute, four quarter notes need 176400 samples, more than the
    // line's 131072; one halving gives 88200, which fits. The guard ends the loop for a NaN or
    // infinite length, which halving can never bring into range.
    for (int guard = 0; guard < 160 && !(d < EchoDelay::kLength); ++guard) {
        value *= 0.5f;
        halved = true;
        d = std::trunc(static_cast<double>(value * per_beat));
    }
    // Also refuses a negative length. update_needed stays set, so the next synced block tries
    // again.
    if (!(d >= 0.0 && d < EchoDelay::kLength)) return;  // NaN note length
    if (halved) {
        // The shorter note replaces the setting, so a later, faster tempo does not bring the
        // longer one back.
        s.sync_value = value;
        record_post(m, kDivision);
    }
    s.line.SetSamples(static_cast<int32_t>(d));
    // Cleared only after the line has its new distance; the early returns above leave the request
    // standing.
    s.update_needed = false;
    s.last_tempo = tempo;
}

void Process(t_module* m, int32_t frames) {
    const float* in = module_input_buffer(m, 1);
    float* out = module_output_buffer(m, 1);
    if (!in || !out || frames <= 0) return;
    State& s = S(m);
    // The tempo is read once a block, before the audio, so the distance holds for the whole block.
    if (s.sync) FollowTempo(m, s);
    s.line.Process(in, out, frames, s.on, s.feedback);
}

void Tick(t_module* m) {
    const float* in = module_input_buffer(m, 1);
    float* out = module_output_buffer(m, 1);
    if (!in || !out) return;
    State& s = S(m);
    s.line.Process(in, out, 1, s.on, s.feedback);
}

int32_t SetParameter(t_module* m, param_message* msg) {
    if (!msg) return 0;
    State& s = S(m);
    const float v = record_message_value(msg);
    switch (msg->param_id) {
        case kTime:
            // One knob has two meanings: under sync it picks a note length, otherwise a time. The
            // distance is left to the next block under sync, because it needs the tempo.
            if (s.sync) {
                s.sync_value = kTempoDivisionBeats[tempo_division_from_knob(v)];
                record_post(m, kDivision);
                s.update_needed = true;
            } else if (std::isfinite(v)) {
                // The square law gives finer steps at short times: 64 gives 0.5 squared, 0.25 s.
                const double q = static_cast<double>(v) / 128.0;
                s.seconds = static_cast<float>(q * q);
                s.line.SetSeconds(s.rate, s.seconds);
            }
            break;
        case kFeedback:
            if (std::isfinite(v)) s.feedback = v / 128.0f;
            break;
        case kOn: s.on = v != 0.0f; break;
        case kSync:
            if (record_truncate(v, -1000000, 1000000) < 1) {
                s.SyncOff();
            } else if (s.HostDriven()) {
                s.sync = true;
                s.update_needed = true;
            } else {
                // Sync was asked for but no host drives the source. The state stays off, and the
                // GUI is sent the parameter so that it can show the refusal.
                s.SyncOff();
                if (m->gui_writer) m->gui_writer->PostParameter(m, kSync);
            }
            // The answer for kTime switches between seconds and note length with sync, so it is
            // posted along with the switch.
            record_post(m, kTime);
            record_post(m, kDivision);
            break;
        default: break;
    }
    return 0;
}

int32_t GetParameter(t_module* m, int32_t id, param_message* out) {
    State& s = S(m);
    int32_t v = 0;
    switch (id) {
        case kTime:
            // The stored note length is matched to the nearest table entry, since halving or a
            // loaded state can leave a value that is not in the table.
            v = s.sync ? record_truncate(tempo_division_to_knob(tempo_division_nearest(s.sync_value)), 0, 127)
                       : record_truncate(std::sqrt(static_cast<double>(s.seconds)) * 128.0 + 0.5, 0, 127);
            break;
        case kFeedback: v = record_truncate(static_cast<double>(s.feedback) * 128.0 + 0.4, 0, 127); break;
        case kOn: v = s.on ? 1 : 0; break;
        case kSync: v = s.sync ? 1 : 0; break;
        case kDivision: v = tempo_division_nearest(s.sync_value); break;
        default: return 1;
    }
    // Without a place for the answer the call only tells a known id, 0, from an unknown one, 1.
    if (!out) return 0;
    return record_answer(m, id, v, out);
}

int32_t SaveState(t_module* m, std::ostream& out, const char* indent) {
    State& s = S(m);
    // The free time is saved even under sync, so both modes survive a reload.
    record_write_float(out, indent, "delay", kKeyWidth, s.seconds, kBlankBeforeKey);
    record_write_float(out, indent, "feedback", kKeyWidth, s.feedback, kBlankBeforeKey);
    record_write_int(out, indent, "on", kKeyWidth, s.on ? 1 : 0, kBlankBeforeKey);
    record_write_int(out, indent, "sync_on_off", kKeyWidth, s.sync ? 1 : 0, kBlankBeforeKey);
    record_write_float(out, indent, "sync_value", kKeyWidth, s.sync_value, kBlankBeforeKey);
    return 0;
}

int32_t LoadState(t_module* m, std::istream& in) {
    State& s = S(m);
    record_read_pairs(in, [&](const std::string& key, const std::string& value) {
        if (key == "delay") {
            s.seconds = record_parse_float(value);
            s.line.SetSeconds(s.rate, s.seconds);
        } else if (key == "feedback") {
            s.feedback = record_parse_float(value);
        } else if (key == "on") {
            s.on = record_parse_int(value) != 0;
        } else if (key == "sync_on_off") {
            // A saved "on" is honoured only when a host drives the source now; otherwise the
            // record falls back to the free time.
            if (s.HostDriven()) {
                s.sync = record_parse_int(value) > 0;
                if (s.sync) s.update_needed = true;
            } else {
                s.sync = false;
            }
        } else if (key == "sync_value") {
            // Taken as it stands; FollowTempo checks and, if needed, halves it at the next synced
            // block.
            s.sync_value = record_parse_float(value);
        }
    });
    for (int32_t id : {kTime, kFeedback, kOn, kSync, kDivision}) record_post(m, id);
    return 0;
}

void SetSampleRate(t_module* m, int32_t rate) {
    if (rate <= 0) return;
    State& s = S(m);
    s.rate = static_cast<float>(rate);
    // The same time needs a different number of samples at the new rate. Under sync this distance
    // is provisional: the flag below makes the next block compute it from the tempo.
    s.line.SetSeconds(s.rate, s.seconds);
    s.update_needed = true;
}

int32_t Accepts(t_module*, int32_t kind) { return kind == ATTACH_SYNC_INPUT ? 1 : 0; }

int32_t Attach(t_module* m, int32_t kind, ...) {
    if (kind != ATTACH_SYNC_INPUT) return 0;
    va_list args;
    va_start(args, kind);
    // The pointer travels through the variable arguments as an intptr_t and must be read back as
    // that type. The record borrows the source, so it must outlive its use here; a zero detaches
    // it.
    S(m).source = reinterpret_cast<CSyncInputPort*>(va_arg(args, intptr_t));
    va_end(args);
    return 1;
}

}  // namespace

int32_t DelayDistance(t_module* m) noexcept { return S(m).line.Distance(); }
float DelaySyncValue(t_module* m) noexcept { return S(m).sync_value; }

}  // namespace qvn::effect_library

using namespace qvn::effect_library;

t_module* create_delay(const char* construction) {
    ConstructionText text;
    // Text that cannot be read or a rate that cannot be used ends the call before a record is
    // made, and the caller gets null.
    if (!read_construction_text("create_delay", construction, 2, true, text) ||
        !qvn::RecordRateUsable("create_delay", text.sample_rate))
        return nullptr;
    return qvn::NewRecord<State>({.factory = "create_delay",
                                  .type_key = DelayType::kTypeKey,
                                  .inputs = DelayType::kInputs,
                                  .outputs = DelayType::kOutputs,
                                  .name = text.name,
                                  .callbacks = {.process = Process,
                                                .tick = Tick,
                                                .set_parameter = SetParameter,
                                                .save_state = SaveState,
                                                .load_state = LoadState,
                                                .get_parameter = GetParameter,
                                                .attach = Attach,
                                                .accepts = Accepts,
                                                .set_sample_rate = SetSampleRate}},
                                 qvn::SetUp{[&](State& s) {
                                     s.rate = text.sample_rate;
                                     // Non-finite arguments fall back to the same defaults State
                                     // has: 1 second and 0.3 feedback.
                                     s.seconds = std::isfinite(text.arguments[0]) ? text.arguments[0] : 1.0f;
                                     s.feedback = std::isfinite(text.arguments[1]) ? text.arguments[1] : 0.3f;
                                     // Comes last, as the line is set up from the rate and time
                                     // stored just above.
                                     s.line.Init(s.rate, s.seconds);
                                 }});
}
