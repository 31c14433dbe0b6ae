/*
 * Generates a slow control wave, one sample at a time, either at its own frequency or locked to
 * the host's tempo. InstallWave selects a matching tick and process for the wave; Process first
 * calls Synchronise, then Step and Lamps for every sample. Parameters, loaded state and sample
 * rate changes do not compute a synced increment themselves: they set resync, and the next block's
 * Synchronise does it. The phase in LfoState drives the waves and the lamps alike and carries on
 * when the wave type changes.
 */
#include "modules/wave_guide/lfo.h"

#include <cmath>
#include <cstdarg>
#include <istream>
#include <new>
#include <ostream>
#include <string>

#include "modular/dsp/lfo_wave.h"
#include "modular/dsp/name_seed.h"
#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/synth_queues.h"

namespace qvn::wave_guide {

namespace {

constexpr char kFactory[] = "create_lfo";
// The length of "sync_on_off", the longest key LfoSaveState writes.
constexpr int kKeyWidth = 11;
constexpr int32_t kLampPeriod = 2500;  // checked every 2502nd sample
// A phase advance of more than half a cycle per sample is no longer a wave.
constexpr float kMaxIncrement = 0.5f;

LfoState& StateOf(t_module* m) { return *module_state_as<LfoState>(m); }

// Keeps an increment within 0 to 0.5. The negated test also turns NaN into 0, which holds the
// wave. With at most half a cycle per sample, a single subtraction of 1 is enough to wrap the
// phase in every Step.
float Limited(float increment) noexcept {
    if (!(increment > 0.0f)) return 0.0f;
    return increment < kMaxIncrement ? increment : kMaxIncrement;
}

// Overwrites the increment even while synced, so callers that may be synced set resync afterwards.
void SetFreeIncrement(LfoState& s) noexcept { s.increment = Limited(s.frequency / s.sample_rate); }

bool HostDriven(const LfoState& s) noexcept { return s.sync_port && s.sync_port->IsHostDriven(); }

// ---- one sample of each wave ----
template <int W>
inline float Step(LfoState& s) noexcept;

// Falls from 1 to -1 in the first half of the cycle and climbs back in the second; each half
// covers 2 in half a cycle, hence the factor 4.
template <>
inline float Step<LFO_TRIANGLE>(LfoState& s) noexcept {
    // Incremental: one addition per sample, set to exactly 1 at each wrap.
    s.phase += s.increment;
    if (s.phase < 0.5f) {
        s.value -= 4.0f * s.increment;
    } else if (s.phase < 1.0f) {
        s.value += 4.0f * s.increment;
    } else {
        // Restarting from exactly 1 throws away the rounding errors the additions gathered during
        // the cycle, so they cannot build up over time.
        s.phase -= 1.0f;
        s.value = 1.0f;
    }
    return s.value;
}

// With an increment of 0.25 from phase 0 the samples are 1, -1, -1, 1: high below phase 0.5, low
// from there on.
template <>
inline float Step<LFO_SQUARE>(LfoState& s) noexcept {
    s.phase += s.increment;
    if (s.phase >= 0.5f) {
        if (s.phase >= 1.0f) {
            s.phase -= 1.0f;
            s.value = 1.0f;
        } else {
            s.value = -1.0f;
        }
    }
    // Needed after a switch from another wave during the first half, when value still holds that
    // wave's last sample.
    if (s.phase < 0.5f) s.value = 1.0f;
    return s.value;
}

// Computed from the phase alone, so it gathers no error in value and needs no correction when
// Synchronise moves the phase.
template <>
inline float Step<LFO_SINE>(LfoState& s) noexcept {
    s.phase += s.increment;
    if (s.phase > 1.0f) s.phase -= 1.0f;
    return lfo_poly_sine(s.phase);
}

// Holds one random level for a whole cycle and draws the next when the phase wraps. A draw of 0
// gives 1 and a draw of 32767 gives -1.
template <>
inline float Step<LFO_RANDOM>(LfoState& s) noexcept {
    s.phase += s.increment;
    if (s.phase > 1.0f) {
        s.phase -= 1.0f;
        s.value = 1.0f - static_cast<float>(s.random.Next()) * 0.000061037019f;
    }
    return s.value;
}

void PostLamps(t_module* m, int32_t first, int32_t second) {
    if (!m->gui_writer) return;  // a record the graph did not add has nobody to tell
    m->gui_writer->PostInt(m, LFO_LAMP_FIRST_HALF, first);
    m->gui_writer->PostInt(m, LFO_LAMP_SECOND_HALF, second);
}

inline void Lamps(t_module* m, LfoState& s) {
    // The value before the decrement is tested: 2500 down to 0 returns early 2501 times, and the
    // next sample sees -1 and does the check.
    const int32_t before = s.lamp_countdown--;
    if (before >= 0) return;
    s.lamp_countdown = kLampPeriod;
    // Posts only when the half differs from the one last shown. A wave that changes halves faster
    // than the check comes round skips some changes.
    if (s.phase >= 0.5f && s.lamp_state == 0) {
        s.lamp_state = 1;
        PostLamps(m, 0, 1);
    } else if (s.phase < 0.5f && s.lamp_state == 1) {
        s.lamp_state = 0;
        PostLamps(m, 1, 0);
    }
}

// At the start of a block: follow the host's tempo, and align the phase to
// the song position when the transport starts.
void Synchronise(LfoState& s) {
    if (!s.sync_on || !s.sync_port) return;
    const t_sync_state& t = s.sync_port->previous;
    t_sync_state& snap = s.transport_snapshot;
    const bool started = !snap.playing && t.playing;
    // A tempo change or a resync alone only renews the increment; the phase jumps only when the
    // transport starts.
    if (s.resync || started || t.tempo != snap.tempo) {
        if (started && s.sync_beats > 0.0f) {
            // Position 5.5 with a cycle of 2 beats leaves 1.5 beats, so the phase becomes 0.75.
            s.phase = static_cast<float>(std::fmod(t.position, static_cast<double>(s.sync_beats)) / s.sync_beats);
            if (!(s.phase >= 0.0f)) s.phase += 1.0f;  // a position before the song's start
            // Triangle builds on its previous value and square holds its own, so both must be set
            // to fit the new phase: at 0.75 the triangle is at 0 and the square at -1. Random
            // keeps its held level.
            if (s.wave_type == LFO_TRIANGLE)
                s.value = s.phase < 0.5f ? 1.0f - 4.0f * s.phase : 4.0f * s.phase - 3.0f;
            else if (s.wave_type == LFO_SQUARE)
                s.value = s.phase < 0.5f ? 1.0f : -1.0f;
        }
        // A stopped or reversed tempo, or a cycle of no length (a damaged state text), holds the wave.
        s.increment = t.tempo > 0.0f && s.sync_beats > 0.0f
                          ? Limited(1.0f / (s.sync_beats * s.sample_rate * 60.0f / t.tempo))
                          : 0.0f;
        s.resync = 0;
        snap = t;
        return;
    }
    // Only the playing flag is taken over on a stop, so that the next start is noticed as one; the
    // increment stays and the wave runs on.
    if (snap.playing && !t.playing) snap.playing = 0;
}

// Gives a single sample without calling Synchronise, so a tempo change is taken up only through
// Process.
template <int W>
void Tick(t_module* m) {
    LfoState& s = StateOf(m);
    m->buffer_table[0].buffer[0] = Step<W>(s);
    Lamps(m, s);
}

// Synchronises once before the loop; tempo and transport changes therefore take effect at block
// borders.
template <int W>
void Process(t_module* m, int32_t frames) {
    LfoState& s = StateOf(m);
    Synchronise(s);
    float* out = m->buffer_table[0].buffer;
    for (int32_t i = 0; i < frames; ++i) {
        out[i] = Step<W>(s);
        Lamps(m, s);
    }
}

// Swaps tick and process together so both ways of running give the same wave. An unknown number
// becomes triangle, and the corrected number is what is stored, read back and saved.
void InstallWave(t_module* m, int32_t wave) {
    LfoState& s = StateOf(m);
    switch (wave) {
        case LFO_SQUARE:
            m->tick = Tick<LFO_SQUARE>;
            m->process = Process<LFO_SQUARE>;
            break;
        case LFO_SINE:
            m->tick = Tick<LFO_SINE>;
            m->process = Process<LFO_SINE>;
            break;
        case LFO_RANDOM:
            m->tick = Tick<LFO_RANDOM>;
            m->process = Process<LFO_RANDOM>;
            break;
        default:
            wave = LFO_TRIANGLE;
            m->tick = Tick<LFO_TRIANGLE>;
            m->process = Process<LFO_TRIANGLE>;
            break;
    }
    s.wave_type = wave;
}

// These three go together because switching sync changes what LFO_RATE reports: a tempo division
// when on, a frequency when off.
void PostRateGroup(t_module* m) {
    record_post(m, LFO_RATE);
    record_post(m, LFO_DISPLAY);
    record_post(m, LFO_DIVISION);
}

int32_t LfoSetParameter(t_module* m, param_message* msg) {
    LfoState& s = StateOf(m);
    const float v = record_message_value(msg);
    if (!std::isfinite(v)) return 0;
    switch (msg->param_id) {
        case LFO_RATE:
            if (s.sync_on) {
                // The knob runs backwards over the divisions, and LfoGetParameter turns it round
                // again with its own 127 minus. The free frequency is left alone and returns when
                // sync is switched off.
                s.sync_beats = kTempoDivisionBeats[tempo_division_from_knob(127.0f - v)];
                record_post(m, LFO_DIVISION);
                s.resync = 1;
            } else {
                s.frequency = lfo_frequency_from_old_school(v);
                SetFreeIncrement(s);
            }
            record_post(m, LFO_DISPLAY);
            break;
        case LFO_WAVE_TYPE:
            InstallWave(m, record_truncate(v, INT32_MIN, INT32_MAX));
            break;
        case LFO_SYNC:
            if (record_truncate(v, INT32_MIN, INT32_MAX) <= 0) {
                s.sync_on = 0;
                // Returns at once to the stored frequency; the phase is not touched, so the wave
                // continues without a jump.
                SetFreeIncrement(s);
            } else if (HostDriven(s)) {
                s.sync_on = 1;
                s.resync = 1;
            } else {
                // Refused without a host transport: the switch must show off again.
                s.sync_on = 0;
                if (m->gui_writer) m->gui_writer->PostParameter(m, LFO_SYNC);
            }
            PostRateGroup(m);
            break;
        default:
            break;
    }
    return 0;
}

int32_t LfoGetParameter(t_module* m, int32_t id, param_message* out) {
    const LfoState& s = StateOf(m);
    int32_t value;
    switch (id) {
        case LFO_RATE:
            if (s.sync_on) {
                value = 127 - static_cast<int32_t>(tempo_division_to_knob(tempo_division_nearest(s.sync_beats)));
            } else {
                // The inverse of lfo_frequency_from_old_school: 6.6666665 is 1/0.15 and 26.18321
                // is 1/0.03819241. A frequency of 1 gives 49.67 and is answered as 49.
                value = record_truncate(std::log(static_cast<double>(s.frequency) * 6.6666665) * 26.18321, 0, 127);
            }
            break;
        case LFO_WAVE_TYPE:
            value = s.wave_type;
            break;
        case LFO_DISPLAY:
            value = record_truncate(static_cast<double>(s.frequency) * 15.0, 0, INT32_MAX);
            break;
        case LFO_SYNC:
            value = s.sync_on ? 1 : 0;
            break;
        case LFO_DIVISION:
            value = tempo_division_nearest(s.sync_beats);
            break;
        default:
            return 1;  // the lamps carry no parameter
    }
    return record_answer(m, id, value, out);
}

// Phase and the current value are not saved, so a loaded wave carries on from wherever the record
// stands.
int32_t LfoSaveState(t_module* m, std::ostream& out, const char* indent) {
    const LfoState& s = StateOf(m);
    record_write_float(out, indent, "frequency", kKeyWidth, s.frequency);
    record_write_int(out, indent, "wave_type", kKeyWidth, s.wave_type);
    record_write_int(out, indent, "sync_on_off", kKeyWidth, s.sync_on ? 1 : 0);
    record_write_float(out, indent, "sync_value", kKeyWidth, s.sync_beats);
    return 0;
}

// Pairs take effect in the order of the text. The frequency becomes an increment with the rate
// known at that moment, so an srate pair has to come before it to count.
int32_t LfoLoadState(t_module* m, std::istream& in) {
    LfoState& s = StateOf(m);
    record_read_pairs(in, [m, &s](const std::string& key, const std::string& value) {
        if (key == "srate") {
            const float rate = record_parse_float(value);
            if (rate > 0.0f) s.sample_rate = rate;
        } else if (key == "frequency") {
            s.frequency = record_parse_float(value);
            SetFreeIncrement(s);
        } else if (key == "wave_type") {
            InstallWave(m, record_parse_int(value));
        } else if (key == "sync_on_off") {
            // Sync comes on only if a host-driven port is already attached. The increment waits
            // for the next block, so sync_value may follow this key, as it does in the saved text.
            s.sync_on = HostDriven(s) && record_parse_int(value) > 0;
            if (s.sync_on) s.resync = 1;
        } else if (key == "sync_value") {
            s.sync_beats = record_parse_float(value);
        }
    });
    for (int32_t id : {LFO_RATE, LFO_WAVE_TYPE, LFO_DISPLAY, LFO_SYNC, LFO_DIVISION}) record_post(m, id);
    return 0;
}

int32_t LfoAccepts(t_module*, int32_t kind) { return kind == ATTACH_SYNC_INPUT ? 1 : 0; }

// Returns 1 when the port was taken and 0 for another kind. The argument must be passed as exactly
// a CSyncInputPort pointer, because va_arg does not convert. The record only keeps the pointer and
// does not free it.
int32_t LfoAttach(t_module* m, int32_t kind, ...) {
    if (kind != ATTACH_SYNC_INPUT) return 0;
    va_list args;
    va_start(args, kind);
    StateOf(m).sync_port = va_arg(args, CSyncInputPort*);
    va_end(args);
    return 1;
}

// Sets the free increment straight away; the resync lets the next block replace it if the wave
// follows the host. A rate of 0 or less is ignored.
void LfoSetSampleRate(t_module* m, int32_t rate) {
    if (rate <= 0) return;
    LfoState& s = StateOf(m);
    s.sample_rate = static_cast<float>(rate);
    SetFreeIncrement(s);
    s.resync = 1;
}

}  // namespace

float lfo_frequency_from_old_school(float v) noexcept {
    return static_cast<float>(0.15 * std::exp(0.03819241 * static_cast<double>(v)));
}

// Replaces the seed that create_lfo took from the instance name.
void lfo_seed(t_module* lfo, uint32_t seed) noexcept { StateOf(lfo).random.Seed(seed); }

}  // namespace qvn::wave_guide

t_module* create_lfo(const char* construction) {
    using namespace qvn::wave_guide;
    ConstructionText text;
    if (!read_construction_text(kFactory, construction, 0, true, text)) return nullptr;
    t_module* m = qvn::NewRecord<LfoState>({.factory = kFactory,
                                            .type_key = "lfo",
                                            .inputs = 0,
                                            .outputs = 1,
                                            .name = text.name,
                                            .callbacks = {.set_parameter = LfoSetParameter,
                                                          .save_state = LfoSaveState,
                                                          .load_state = LfoLoadState,
                                                          .get_parameter = LfoGetParameter,
                                                          .attach = LfoAttach,
                                                          .accepts = LfoAccepts,
                                                          .set_sample_rate = LfoSetSampleRate}});
    if (!m) return nullptr;
    LfoState* s = &qvn::RecordState<LfoState>(m);
    s->sample_rate = text.sample_rate;
    s->frequency = 1.0f;
    s->increment = 1.0f / text.sample_rate;
    s->phase = 0.0f;
    s->lamp_countdown = kLampPeriod;
    // Fits phase 0, where triangle and square both stand at 1.
    s->value = 1.0f;
    s->lamp_state = 0;
    s->sync_port = nullptr;
    s->sync_on = 0;
    s->sync_beats = 1.0f;
    s->resync = 1;
    // Starting from a stopped transport makes the first synced block that finds the host playing
    // count as a start, which aligns the phase to the song.
    s->transport_snapshot = t_sync_state{0, 120.0f, 0.0};
    s->random = qvn::Random(seed_from_name(text.name));
    // The callbacks above name no tick or process; this call installs them, so it must happen
    // before the record is returned.
    InstallWave(m, LFO_TRIANGLE);
    return m;
}
