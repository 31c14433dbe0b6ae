#include "modules/modulation/sync_lfo.h"

#include <cctype>
#include <cmath>
#include <istream>
#include <new>
#include <string>

#include "modular/dsp/name_seed.h"
#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/state_text.h"
#include "modular/sync/pulse_clock.h"
#include "modular/wires.h"
#include "platform/random.h"

namespace qvn::modulation {
namespace {

constexpr char kFactory[] = "create_sync_lfo";

enum Id : int32_t {
    kClockSource = 1,
    kTempoCoarse = 2,
    kTempoFine = 3,
    kSteps = 4,
    kWaveType = 5,
    kPolarity = 6,
    kPulseWidth = 7,
    kTempo = 8,
    kReset = 9,
};
enum Wave : int32_t { kTriangle = 0, kSquare = 1, kSine = 2, kSampleHold = 3 };

struct State {
    // Settings, in message-id order (1..7).
    ClockedLfoSettings settings{{0, 120, 0, 7, 0, 0, 64}};
    PulseClock clock;
    int32_t pulses_per_cycle = 0;
    float sign = 1.0f;
    float w = 0.5f, b = 0.5f;
    float fall_slope = -4.0f, rise_slope = 4.0f, rise_offset = -3.0f;

    float phase = 0.0f;
    float increment = 0.0f;
    int32_t pulse_count = 0;
    bool reset_input_high = false;
    ResetMessageLatch reset;
    float held_value = 0.0f;
    float signal = 0.0f;  // output 3 holds it while the phase waits at the cycle end
    Random random;
};

State& S(t_module* m) noexcept { return *module_state_as<State>(m); }

float Wave(const State& s, float x, int32_t wave) noexcept {
    switch (wave) {
        case kSquare: return x <= s.b ? s.sign : -s.sign;
        case kSine: {
            const float u = (x - 0.25f) - std::floor(x - 0.25f);
            return s.sign * (((20.785267f * u - 31.177902f) * u + 10.392633f) * u);
        }
        case kSampleHold: return s.held_value;
        default: return x < s.w ? s.sign * (1.0f + s.fall_slope * x) : s.sign * (s.rise_slope * x + s.rise_offset);
    }
}

// One run of the algorithm over `n` samples. The wave type is a template
// argument so that the sample loop does not branch on it; the running state
// stays in the record (the compiler keeps it in registers).
template <int32_t kWave>
void Run(t_module* m, State& s, int32_t n) {
    const float* sync_in = module_input_buffer(m, 1);
    const float* reset_in = module_input_buffer(m, 2);
    float* sync_out = module_output_buffer(m, 1);
    float* reset_out = module_output_buffer(m, 2);
    float* signal_out = module_output_buffer(m, 3);
    const bool external = s.settings.clock_source() == 1;
    for (int32_t k = 0; k < n; ++k) {
        // 1. Reset, by message or by a rise of input 2.
        float reset_pulse = 0.0f;
        if (s.reset.request) {
            s.reset.request = false;
            reset_pulse = 1.0f;
            s.pulse_count = 0;
            s.phase = 0.0f;
        } else {
            const float r = reset_in ? reset_in[k] : 0.0f;
            if (r >= 0.1f && !s.reset_input_high) {
                s.reset_input_high = true;
                reset_pulse = 1.0f;
                s.pulse_count = 0;
                s.phase = 0.0f;
            } else if (!(r >= 0.1f)) {
                s.reset_input_high = false;
            }
        }
        if (reset_out) reset_out[k] = reset_pulse;
        // 2. Clock.
        const float level = external ? (sync_in ? sync_in[k] : 0.0f) : s.clock.Internal();
        if (sync_out) sync_out[k] = level;
        // 3. Pulse: restart a finished cycle, steer the rest of it.
        if (s.clock.Pulse(level)) {
            if (s.pulse_count >= s.pulses_per_cycle) {
                s.phase = 0.0f;
                s.pulse_count = 0;
                if constexpr (kWave == kSampleHold) s.held_value = s.random.NextBipolar();
            }
            s.increment = steered_increment(1.0f, s.phase, s.pulses_per_cycle - s.pulse_count,
                                            s.clock.samples_since_pulse);
            if (s.increment < 0.0f) {
                s.increment = 0.0f;
                s.phase = 1.0f;
            }
            ++s.pulse_count;
            s.clock.samples_since_pulse = 0;
        }
        // 4. Output; the phase waits at 1 for the next cycle.
        if (s.phase < 1.0f) {
            s.signal = Wave(s, s.phase, kWave);
            s.phase += s.increment;
        }
        if (signal_out) signal_out[k] = s.signal;
        s.clock.Count();
    }
}

template <int32_t kWave>
void Process(t_module* m, int32_t frames) {
    if (frames > 0) Run<kWave>(m, S(m), frames);
}
template <int32_t kWave>
void Tick(t_module* m) {
    Run<kWave>(m, S(m), 1);
}

void SelectWave(t_module* m) {
    switch (S(m).settings.wave_type()) {
        case kSquare: m->process = Process<kSquare>, m->tick = Tick<kSquare>; break;
        case kSine: m->process = Process<kSine>, m->tick = Tick<kSine>; break;
        case kSampleHold: m->process = Process<kSampleHold>, m->tick = Tick<kSampleHold>; break;
        default: m->process = Process<kTriangle>, m->tick = Tick<kTriangle>; break;
    }
}

void UpdateTempo(State& s) { s.clock.SetTempo(s.settings.tempo_coarse(), s.settings.tempo_fine()); }

void UpdateShape(State& s) {
    const int32_t pw = s.settings.pulse_width();
    s.w = static_cast<float>(pw) * 0.007874016f;
    s.b = 0.05f + static_cast<float>(pw) * 0.007086614f;
    // The segment that is never reached at w = 0 or 1 keeps finite constants.
    s.fall_slope = s.w > 0.0f ? -2.0f / s.w : 0.0f;
    s.rise_slope = s.w < 1.0f ? 2.0f / (1.0f - s.w) : 0.0f;
    s.rise_offset = s.w < 1.0f ? -1.0f - 2.0f * s.w / (1.0f - s.w) : 0.0f;
}

void UpdatePolarity(State& s) { s.sign = s.settings.Sign(s.sign); }

// The sync value is an index into the table: never used outside it.
void UpdateSteps(State& s) {
    s.settings.steps() = s.settings.steps() < 0 ? 0 : (s.settings.steps() >= kSyncValueCount ? kSyncValueCount - 1 : s.settings.steps());
    s.pulses_per_cycle = sync_value_pulses(s.settings.steps());
}

void Update(t_module* m) {
    State& s = S(m);
    s.settings.tempo_coarse() = record_truncate(s.settings.tempo_coarse(), 1, 999);
    s.settings.tempo_fine() = record_truncate(s.settings.tempo_fine(), 0, 9);
    UpdateTempo(s);
    UpdateSteps(s);
    UpdateShape(s);
    UpdatePolarity(s);
    SelectWave(m);
}

int32_t SetParameter(t_module* m, param_message* msg) {
    const int32_t v = record_truncate(record_message_value(msg), INT32_MIN, INT32_MAX);
    State& s = S(m);
    switch (msg->param_id) {
        case kClockSource: s.settings.clock_source() = v; break;
        case kTempoCoarse:
            s.settings.tempo_coarse() = record_truncate(static_cast<double>(v) + 1.0, 1, 999);
            UpdateTempo(s);
            break;
        case kTempoFine:
            s.settings.tempo_fine() = record_truncate(v, 0, 9);
            UpdateTempo(s);
            break;
        case kSteps:
            s.settings.steps() = v;
            UpdateSteps(s);
            break;
        case kWaveType:
            s.settings.wave_type() = v;
            SelectWave(m);
            break;
        case kPolarity:
            s.settings.polarity() = v;
            UpdatePolarity(s);
            break;
        case kPulseWidth:
            s.settings.pulse_width() = record_truncate(v, 0, 127);
            UpdateShape(s);
            break;
        case kReset:
            s.reset.Take(v);
            break;
        default: break;  // 8 (tempo) and unknown ids
    }
    return 0;
}

int32_t GetParameter(t_module* m, int32_t id, param_message* out) {
    if (id < kClockSource || id > kPulseWidth) {
        record_answer(m, id, 0, out);
        return 1;
    }
    const int32_t v = S(m).settings.values[id - 1];
    return record_answer(m, id, id == kTempoCoarse ? v - 1 : v, out);
}

int32_t SaveState(t_module* m, std::ostream& out, const char* indent) {
    S(m).settings.Write(out, indent);
    return 0;
}

int32_t LoadState(t_module* m, std::istream& in) {
    State& s = S(m);
    in >> std::ws;
    if (std::isdigit(in.peek())) {
        // The positional form: groups of the seven integers in message-id order.
        int k = 0;
        while (!state_block_end(in)) {
            int32_t v = 0;
            if (state_read_int(in, v)) s.settings.values[k] = v;
            k = (k + 1) % 7;
        }
    } else {
        in.clear();
        record_read_pairs(in, [&s](const std::string& key, const std::string& value) { s.settings.Read(key, value); });
    }
    Update(m);
    for (int32_t id = kClockSource; id <= kPulseWidth; ++id) record_post(m, id);
    return 0;
}

void SetSampleRate(t_module* m, int32_t rate) {
    if (rate > 0) S(m).clock.SetSampleRate(static_cast<float>(rate));
}

void Destroy(t_module* m) { S(m).~State(); }

}  // namespace

void sync_lfo_seed(t_module* m, uint32_t seed) noexcept { S(m).random.Seed(seed); }
float sync_lfo_half_period(t_module* m) noexcept { return S(m).clock.half_period; }

}  // namespace qvn::modulation

using namespace qvn::modulation;

t_module* create_sync_lfo(const char* construction) {
    ConstructionText text;
    if (!read_construction_text(kFactory, construction, 0, true, text)) return nullptr;
    t_module* m = record_new(kFactory, sizeof(State), SyncLfoType::kInputs, SyncLfoType::kOutputs,
                             SyncLfoType::kTypeKey, text.name);
    if (!m) return nullptr;
    State& s = *new (module_state(m)) State();
    s.clock.sample_rate = text.sample_rate;
    s.random.Seed(seed_from_name(text.name));
    qvn::InstallRecord(m, {.set_parameter = SetParameter,
                           .destroy = Destroy,
                           .save_state = SaveState,
                           .load_state = LoadState,
                           .get_parameter = GetParameter,
                           .set_sample_rate = SetSampleRate});
    Update(m);
    return m;
}
