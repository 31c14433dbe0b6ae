// Module types "transport" and "master_sync_input" (records "transport_slave"),
// and the tap timer. See transport_clock.h.
#include "modules/keyboard/transport_clock.h"

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <istream>
#include <new>
#include <ostream>
#include <string>

#include "modular/dsp/fast_exp2.h"
#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/state_text.h"
#include "modular/sync_input.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "modules/keyboard/keyboard_io_factories.h"
#include "parameters/direct_parameter.h"
#include "parameters/parameter_text.h"
#include "platform/os.h"

namespace qvn::keyboard {

// ---- tap timer ----------------------------------------------------------------------------------

void timer_init(t_timer* timer) noexcept {
    if (!timer) return;
    timer->start = 0;
    timer->clock = qvn::os::NowNanoseconds;
}

void timer_start(t_timer* timer) noexcept {
    if (timer && timer->clock) timer->start = timer->clock();
}

double timer_elapsed(const t_timer* timer) noexcept {
    if (!timer || !timer->clock) return 0.0;
    const uint64_t now = timer->clock();
    return now >= timer->start ? static_cast<double>(now - timer->start) * 1e-9 : 0.0;
}

namespace {

constexpr const char* kTransportType = "transport";

enum TransportMessage : int32_t {
    kTempoWhole = 2,
    kTempoTenths = 3,
    kSync = 4,
    kPlay = 5,
    kStopRestart = 6,
    kTempo = 8,
    kSyncAlt = 9,
    kTempoModulator = 10,
    kTap = 100,
    kTapTempo = 101,
};

constexpr float kDefaultTempo = 120.0f;
constexpr double kTapSeriesGap = 2.0;  // seconds: a longer pause starts a new tap series
constexpr double kTapHoldStale = 1.0;  // seconds: a tap held longer ends the series
constexpr float kMaxTapTempo = 999.9f;

struct Transport {
    float sample_rate = 44100.0f;
    float tempo = kDefaultTempo;       // effective
    float base_tempo = kDefaultTempo;  // before modulation
    float phase = 0.0f;
    float half_period = 0.0f;
    float clock_value = 0.0f;
    bool playing = false;
    bool restart = false;
    CSyncInputPort* port = nullptr;
    bool sync_requested = false;
    bool synced = false;
    bool dirty = true;
    bool last_host_playing = false;
    float last_host_tempo = kDefaultTempo;
    DirectParameter tempo_modulator;
    // Tap tempo.
    t_timer timer{};
    float taps[3] = {0.0f, 0.0f, 0.0f};
    int tap_count = 0;
    bool tap_stale = true;  // the first tap ever starts a series
    bool tap_pressed = false;
    bool tap_ready = false;
    // The buffers of the clock, gate and restart outputs where something
    // reads them (else null), and the table they were taken from: looked up
    // again only when the record's table was built again.
    const t_buffer_entry* outputs_table = nullptr;
    uint32_t outputs_builds = 0;
    float* outputs[3] = {nullptr, nullptr, nullptr};
};

Transport& State(t_module* m) { return *module_state_as<Transport>(m); }

float Modulation(const Transport& s) { return fast_exp2(s.tempo_modulator.value); }

// Every tempo change lands here. A tempo that is not positive stops the clock.
void SetTempo(Transport& s, float tempo) {
    s.tempo = tempo;
    s.half_period = tempo > 0.0f ? s.sample_rate * 30.0f / (tempo * 240.0f) : HUGE_VALF;
    s.dirty = true;
}

void Post(t_module* m, int32_t id) {
    if (m->saved && m->gui_writer) m->gui_writer->PostParameter(m, id);
}

float MessageValue(const param_message* msg) {
    switch (msg->kind) {
        case PARAM_OLD_SCHOOL_FLOAT:
        case PARAM_INTERNAL:
            return msg->value.as_float;
        case PARAM_OLD_SCHOOL_INT:
            return static_cast<float>(msg->value.as_int);
        default:
            return 0.0f;
    }
}

// The typed tempo is shown as two numbers: whole part (minus 1) and tenths.
// A fraction above 0.9499 shows as the next whole number with tenths 0.
bool FractionRoundsUp(float tempo) { return tempo - std::floor(tempo) > 0.9499f; }

int TempoWholeAnswer(float tempo) {
    return parameter_math::TruncToInt(std::floor(static_cast<double>(tempo))) - (FractionRoundsUp(tempo) ? 0 : 1);
}

int TempoTenthsAnswer(float tempo) {
    const double t = static_cast<double>(tempo);
    const double tenths = (t - std::floor(t)) * 10.0;
    int digit = parameter_math::TruncToInt(std::floor(tenths));
    if (tenths - std::floor(tenths) > 0.499) ++digit;
    return digit % 10;
}

void SyncOn(Transport& s) {
    if (s.port && s.port->IsHostDriven()) {
        s.synced = true;
    } else {
        s.sync_requested = true;
        s.synced = false;
    }
}

void SyncOff(Transport& s) {
    s.synced = false;
    s.sync_requested = false;
}

void SyncSwitch(t_module* m, bool on) {
    Transport& s = State(m);
    if (on) {
        SyncOn(s);
    } else {
        SyncOff(s);
    }
    s.dirty = true;
    Post(m, kTempoWhole);
    Post(m, kTempoTenths);
}

void TapPress(Transport& s) {
    if (s.tap_pressed) return;
    s.tap_pressed = true;
    const double x = timer_elapsed(&s.timer);
    timer_start(&s.timer);
    if (x > kTapSeriesGap || s.tap_stale || !(x > 0.0)) {
        s.taps[0] = s.taps[1] = s.taps[2] = 0.0f;
        s.tap_count = 1;
    } else {
        if (s.tap_count <= 0) {
            s.tap_count = 2;
        } else if (s.tap_count >= 4) {
            s.tap_count = 4;  // the oldest interval drops out
            s.taps[0] = s.taps[1];
            s.taps[1] = s.taps[2];
        } else {
            ++s.tap_count;
        }
        s.taps[s.tap_count - 2] = static_cast<float>(60.0 / x);
    }
    s.tap_stale = false;
    if (s.tap_count >= 2) s.tap_ready = true;
}

void TapRelease(Transport& s) {
    s.tap_pressed = false;
    if (timer_elapsed(&s.timer) > kTapHoldStale) s.tap_stale = true;
}

float TapTempo(const Transport& s) {
    if (s.tap_count < 2) return s.tempo;
    float sum = 0.0f;
    for (int i = 0; i < s.tap_count - 1; ++i) sum += s.taps[i];
    const float mean = sum > 0.0f ? sum / static_cast<float>(s.tap_count - 1) : sum;
    return mean < 0.0f ? 0.0f : (mean > kMaxTapTempo ? kMaxTapTempo : mean);
}

// ---- record callbacks ---------------------------------------------------------------------------

void FindReadOutputs(t_module* m, Transport& s) {
    if (m->buffer_table == s.outputs_table && m->table_builds == s.outputs_builds) return;
    for (int32_t k = 0; k < 3; ++k) s.outputs[k] = module_output_read(m, k + 1) ? module_output_buffer(m, k + 1) : nullptr;
    s.outputs_table = m->buffer_table;
    s.outputs_builds = m->table_builds;
}

void TransportProcess(t_module* m, int32_t frames) {
    Transport& s = State(m);
    if (frames <= 0) return;
    FindReadOutputs(m, s);
    if (s.synced && s.port) {
        const bool host_playing = s.port->current.playing != 0;
        const float host_tempo = s.port->current.tempo;
        if (s.dirty || host_playing != s.last_host_playing || host_tempo != s.last_host_tempo) {
            if (host_playing && !s.last_host_playing) s.restart = true;
            s.playing = host_playing;
            SetTempo(s, host_tempo * Modulation(s));
            s.dirty = false;
            for (int32_t id : {kSync, kSyncAlt, kTempoWhole, kTempoTenths, kPlay}) Post(m, id);
            s.last_host_playing = host_playing;
            s.last_host_tempo = host_tempo;
        }
    }
    if (s.tap_ready) {
        s.tap_ready = false;
        Post(m, kTapTempo);
    }
    const size_t n = static_cast<size_t>(frames);
    // Outputs nothing reads (unconnected) are not written.
    float* restart = s.outputs[2];
    if (restart) {
        std::memset(restart, 0, n * sizeof(float));
        if (s.restart) restart[0] = 1.0f;
    }
    s.restart = false;
    if (float* gate = s.outputs[1]) {
        const float g = s.playing ? 1.0f : 0.0f;
        for (size_t i = 0; i < n; ++i) gate[i] = g;
    }
    // The clock runs whether or not the transport plays.
    // In locals: the stores to the buffer would otherwise send the state
    // through memory every frame.
    float* clock = s.outputs[0];
    float phase = s.phase, value = s.clock_value;
    const float half_period = s.half_period;
    for (size_t i = 0; i < n; ++i) {
        phase += 1.0f;
        if (phase > half_period) {
            value = value == 1.0f ? 0.0f : 1.0f;
            phase -= half_period;
        }
        if (clock) clock[i] = value;
    }
    s.phase = phase;
    s.clock_value = value;
}

int32_t TransportSetParameter(t_module* m, param_message* msg) {
    if (!msg) return 0;
    Transport& s = State(m);
    const float v = MessageValue(msg);
    switch (msg->param_id) {
        case kTempoWhole:
            SetTempo(s, v + 1.0f + static_cast<float>(TempoTenthsAnswer(s.tempo)) * 0.1f);
            break;
        case kTempoTenths: {
            const float whole = std::floor(s.tempo) + (FractionRoundsUp(s.tempo) ? 1.0f : 0.0f);
            SetTempo(s, whole + v * 0.1f);
            break;
        }
        case kSync:
            SyncSwitch(m, v > 0.0f);
            break;
        case kPlay:
            s.playing = v > 0.0f;
            Post(m, kPlay);
            break;
        case kStopRestart:
            s.playing = false;
            s.restart = true;
            Post(m, kPlay);
            Post(m, kStopRestart);
            break;
        case kTempo:
            if (msg->kind == PARAM_INTERNAL) {
                s.base_tempo = v;
                SetTempo(s, v * Modulation(s));
            }
            break;
        case kSyncAlt:
            if (!(v > 0.0f)) SetTempo(s, s.base_tempo * Modulation(s));
            SyncSwitch(m, v > 0.0f);
            break;
        case kTempoModulator:
            module_default_set_parameter(m, msg);
            break;
        case kTap:
            if (s.synced) break;
            if (v >= 1.0f) {
                TapPress(s);
            } else if (v == 0.0f) {
                TapRelease(s);
            }
            break;
        default:
            break;
    }
    return 0;
}

int32_t TransportGetParameter(t_module* m, int32_t id, param_message* out) {
    if (!out) return 1;
    if (id == kTempoModulator) return module_default_get_parameter(m, id, out);
    const Transport& s = State(m);
    out->kind = PARAM_OLD_SCHOOL_INT;
    out->param_id = id;
    out->module_id = m->module_id;
    out->value.as_int = 0;
    out->owns = 0;
    switch (id) {
        case kTempoWhole:
            out->value.as_int = TempoWholeAnswer(s.tempo);
            return 0;
        case kTempoTenths:
            out->value.as_int = TempoTenthsAnswer(s.tempo);
            return 0;
        case kSync:
        case kSyncAlt:
            out->value.as_int = s.synced ? 1 : (s.sync_requested ? 1 : 0);
            return 0;
        case kPlay:
            out->value.as_int = s.playing ? 1 : 0;
            return 0;
        case kTempo:
            out->kind = PARAM_INTERNAL;
            out->value.as_float = s.tempo;
            return 0;
        case kTapTempo:
            out->kind = PARAM_OLD_SCHOOL_FLOAT;
            out->value.as_float = TapTempo(s);
            return 0;
        default:
            return 1;
    }
}

void TransportParameterChanged(t_module* m, int32_t id, int32_t) {
    if (id != kTempoModulator) return;
    Transport& s = State(m);
    SetTempo(s, s.base_tempo * Modulation(s));
}

int32_t TransportSaveState(t_module* m, std::ostream& out, const char* indent) {
    const Transport& s = State(m);
    ClassicLocaleScope classic(out);
    if (!indent) indent = "";
    out << indent << " tempo       " << s.tempo << "\n";
    out << indent << " sync_on_off " << (s.synced || s.sync_requested ? 1 : 0) << "\n";
    return 0;
}

bool ParseNumber(const std::string& text, float* value) {
    if (!parameter_text::IsNumberText(text)) return false;
    const float v = parameter_text::ParseFloat(text);
    if (!std::isfinite(v)) return false;
    *value = v;
    return true;
}

int32_t TransportLoadState(t_module* m, std::istream& in) {
    Transport& s = State(m);
    std::string key, value;
    while (!state_block_end(in)) {
        if (!state_read_word(in, key) || !state_read_word(in, value)) break;
        if (value == "}") {
            // A key without value: the "}" closes the block, not the next block's.
            state_load_fault("transport load_state: key '%.40s' has no value", key.c_str());
            break;
        }
        // Keys of other versions are passed over; a byte no version writes is damage.
        if (!state_word_is_printable(key) || !state_word_is_printable(value)) {
            state_load_fault("transport load_state: the damaged line '%.40s %.40s'", key.c_str(), value.c_str());
            continue;
        }
        float v = 0.0f;
        if (key == "tempo") {
            if (!ParseNumber(value, &v)) {
                state_load_fault("transport load_state: bad tempo '%.40s' ignored", value.c_str());
                continue;
            }
            // 0 is what it saves when the host gave it no tempo: the current one stays.
            if (!(v > 0.0f)) continue;
            s.base_tempo = v;
            SetTempo(s, v);
        } else if (key == "sync_on_off") {
            if (!ParseNumber(value, &v)) {
                state_load_fault("transport load_state: bad sync_on_off '%.40s' ignored", value.c_str());
                continue;
            }
            const bool on = v > 0.0f;
            if (s.port) {
                const bool host = s.port->IsHostDriven();
                s.synced = on && host;
                s.sync_requested = on && !host;
                if (s.synced) s.dirty = true;
            } else {
                s.synced = false;
                s.sync_requested = on;
            }
        }
    }
    for (int32_t id : {kSync, kSyncAlt, kTempoWhole, kTempoTenths, kPlay}) Post(m, id);
    return 0;
}

int32_t TransportAccepts(t_module*, int32_t kind) { return kind == ATTACH_SYNC_INPUT ? 1 : 0; }

int32_t TransportAttach(t_module* m, int32_t kind, ...) {
    if (kind != ATTACH_SYNC_INPUT) return 0;
    va_list args;
    va_start(args, kind);
    auto* port = reinterpret_cast<CSyncInputPort*>(va_arg(args, intptr_t));
    va_end(args);
    Transport& s = State(m);
    s.port = port;
    if (s.sync_requested && port && port->IsHostDriven()) {
        s.synced = true;
        s.sync_requested = false;
        s.dirty = true;
    }
    return 1;
}

void TransportSetSampleRate(t_module* m, int32_t rate) {
    Transport& s = State(m);
    if (rate <= 0) return;
    s.sample_rate = static_cast<float>(rate);
    SetTempo(s, s.base_tempo * Modulation(s));
}

// ---- transport_slave ----------------------------------------------------------------------------

// The synth hands the follower its clock, play-gate and reset buffers under this kind.
constexpr int32_t kAttachMasterClocks = 9;

struct TransportSlave {
    const float* buffers[3];  // clock, gate, reset
};

void SlaveProcess(t_module* m, int32_t frames) {
    if (frames <= 0) return;
    const TransportSlave& s = *module_state_as<TransportSlave>(m);
    const size_t n = static_cast<size_t>(frames);
    for (int i = 0; i < 3; ++i) {
        float* out = module_output_buffer(m, i + 1);
        if (!out) continue;
        if (s.buffers[i]) {
            std::memcpy(out, s.buffers[i], n * sizeof(float));
        } else {
            std::memset(out, 0, n * sizeof(float));
        }
    }
}

int32_t SlaveAccepts(t_module*, int32_t kind) { return kind == kAttachMasterClocks ? 1 : 0; }

int32_t SlaveAttach(t_module* m, int32_t kind, ...) {
    if (kind != kAttachMasterClocks) return 0;
    TransportSlave& s = *module_state_as<TransportSlave>(m);
    va_list args;
    va_start(args, kind);
    for (const float*& b : s.buffers) b = reinterpret_cast<const float*>(va_arg(args, intptr_t));
    va_end(args);
    return 1;
}

}  // namespace

// ---- transport queries --------------------------------------------------------------------------

t_module* module_as_transport(t_module* m) noexcept {
    return m && m->type_key && std::strcmp(m->type_key, kTransportType) == 0 ? m : nullptr;
}

float transport_tempo(const t_module* transport) noexcept {
    t_module* m = module_as_transport(const_cast<t_module*>(transport));
    return m ? State(m).tempo : kDefaultTempo;
}

void transport_set_tap_clock(t_module* transport, timer_clock_fn clock) noexcept {
    if (t_module* m = module_as_transport(transport)) State(m).timer.clock = clock ? clock : qvn::os::NowNanoseconds;
}

float transport_half_period(const t_module* transport) noexcept {
    t_module* m = module_as_transport(const_cast<t_module*>(transport));
    return m ? State(m).half_period : 0.0f;
}

}  // namespace qvn::keyboard

// ---- factories ----------------------------------------------------------------------------------

t_module* create_transport(const char* construction) {
    using namespace qvn::keyboard;
    float rate = 0.0f;
    t_module* m = qvn::NewRecordFromText<Transport>(construction,
                                                    {.factory = "create_transport",
                                                     .type_key = kTransportType,
                                                     .inputs = 0,
                                                     .outputs = 3,
                                                     .callbacks = {.process = TransportProcess,
                                                                   .set_parameter = TransportSetParameter,
                                                                   .save_state = TransportSaveState,
                                                                   .load_state = TransportLoadState,
                                                                   .get_parameter = TransportGetParameter,
                                                                   .attach = TransportAttach,
                                                                   .accepts = TransportAccepts,
                                                                   .set_sample_rate = TransportSetSampleRate,
                                                                   .parameter_changed = TransportParameterChanged}},
                                                    rate);
    if (!m) return nullptr;
    Transport* s = &qvn::RecordState<Transport>(m);
    s->sample_rate = rate;
    timer_init(&s->timer);
    SetTempo(*s, kDefaultTempo);
    s->tempo_modulator.id = kTempoModulator;
    s->tempo_modulator.name = "tempo_modulator";
    s->tempo_modulator.min = -kUnboundedParameter;
    s->tempo_modulator.max = kUnboundedParameter;
    s->tempo_modulator.value = 0.0f;
    module_register_parameter(m, &s->tempo_modulator, 0);
    return m;
}

t_module* create_master_sync_input(const char* construction) {
    using namespace qvn::keyboard;
    float rate = 0.0f;  // the slave follows the master's clock: its rate is not kept
    return qvn::NewRecordFromText<TransportSlave>(
        construction,
        {.factory = "create_master_sync_input",
         .type_key = "transport_slave",
         .inputs = 0,
         .outputs = 3,
         .callbacks = {.process = SlaveProcess, .attach = SlaveAttach, .accepts = SlaveAccepts}},
        rate);
}
