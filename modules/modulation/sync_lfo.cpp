#include "modules/modulation/sync_lfo.h"

#include <cctype>
#include <cmath>
#include <istream>
#include <string>

#include "modular/dsp/name_seed.h"
#include "modular/dsp/sync_lfo_kernel.h"
#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/state_text.h"
#include "modular/wires.h"

namespace qvn::modulation {
namespace {

constexpr char kFactory[] = "create_sync_lfo";

// Messages 1..7 are the kernel's settings in its order (SyncLfoKernel::Setting).
constexpr int32_t kFirstSetting = 1;
enum Id : int32_t {
    kTempo = 8,
    kReset = 9,
};
enum Wave : int32_t { kTriangle = 0, kSquare = 1, kSine = 2, kSampleHold = 3 };

struct State {
    // Settings, in message-id order (1..7).
    SyncLfoKernel lfo{{{0, 120, 0, 7, 0, 0, 64}}};
    float fall_slope = -4.0f, rise_slope = 4.0f, rise_offset = -3.0f;
    bool reset_input_high = false;
    float held_value = 0.0f;
    float signal = 0.0f;  // output 3 holds it while the phase waits at the cycle end
};

State& S(t_module* m) noexcept { return *module_state_as<State>(m); }

float Wave(const State& s, float x, int32_t wave) noexcept {
    const float sign = s.lfo.sign;
    switch (wave) {
        case kSquare: return x <= s.lfo.b ? sign : -sign;
        case kSine: {
            const float u = (x - 0.25f) - std::floor(x - 0.25f);
            return sign * (((20.785267f * u - 31.177902f) * u + 10.392633f) * u);
        }
        case kSampleHold: return s.held_value;
        default: return x < s.lfo.w ? sign * (1.0f + s.fall_slope * x) : sign * (s.rise_slope * x + s.rise_offset);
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
    SyncLfoKernel& lfo = s.lfo;
    const bool external = lfo.External();
    for (int32_t k = 0; k < n; ++k) {
        // 1. Reset, by message or by a rise of input 2.
        float reset_pulse = 0.0f;
        if (lfo.TakeResetRequest(0.0f)) {
            reset_pulse = 1.0f;
        } else {
            const float r = reset_in ? reset_in[k] : 0.0f;
            if (r >= 0.1f && !s.reset_input_high) {
                s.reset_input_high = true;
                reset_pulse = 1.0f;
                lfo.pulse_count = 0;
                lfo.phase = 0.0f;
            } else if (!(r >= 0.1f)) {
                s.reset_input_high = false;
            }
        }
        if (reset_out) reset_out[k] = reset_pulse;
        // 2. Clock.
        const float level = lfo.Level(external, sync_in, k);
        if (sync_out) sync_out[k] = level;
        // 3. Pulse: a finished cycle restarts at 0 (a new held level), the rest is steered.
        lfo.Pulse(level, true, 1.0f, 1.0f, [&s](float) {
            if constexpr (kWave == kSampleHold) s.held_value = s.lfo.random.NextBipolar();
            return 0.0f;
        });
        // 4. Output; the phase waits at 1 for the next cycle.
        if (lfo.phase < 1.0f) {
            s.signal = Wave(s, lfo.phase, kWave);
            lfo.phase += lfo.increment;
        }
        if (signal_out) signal_out[k] = s.signal;
        lfo.clock.Count();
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
    switch (S(m).lfo.settings.wave_type()) {
        case kSquare: m->process = Process<kSquare>, m->tick = Tick<kSquare>; break;
        case kSine: m->process = Process<kSine>, m->tick = Tick<kSine>; break;
        case kSampleHold: m->process = Process<kSampleHold>, m->tick = Tick<kSampleHold>; break;
        default: m->process = Process<kTriangle>, m->tick = Tick<kTriangle>; break;
    }
}

// The triangle's slopes at the kernel's width (w: its peak).
void UpdateSlopes(State& s) {
    const float w = s.lfo.w;
    // The segment that is never reached at w = 0 or 1 keeps finite constants.
    s.fall_slope = w > 0.0f ? -2.0f / w : 0.0f;
    s.rise_slope = w < 1.0f ? 2.0f / (1.0f - w) : 0.0f;
    s.rise_offset = w < 1.0f ? -1.0f - 2.0f * w / (1.0f - w) : 0.0f;
}

void Update(t_module* m) {
    State& s = S(m);
    s.lfo.UpdateTempo();
    s.lfo.UpdateSteps();
    s.lfo.UpdateWidth();
    UpdateSlopes(s);
    s.lfo.UpdatePolarity();
    SelectWave(m);
}

int32_t SetParameter(t_module* m, param_message* msg) {
    const int32_t v = record_truncate(record_message_value(msg), INT32_MIN, INT32_MAX);
    State& s = S(m);
    const int32_t setting = msg->param_id - kFirstSetting;
    if (setting >= 0 && setting < SyncLfoKernel::kSettings) {
        s.lfo.Set(setting, v);
        if (setting == SyncLfoKernel::kPulseWidth) UpdateSlopes(s);  // the kernel has the new width
        if (setting == SyncLfoKernel::kWaveType) SelectWave(m);
    } else if (msg->param_id == kReset) {
        s.lfo.reset.Take(v);
    }  // 8 (tempo) and unknown ids: nothing
    return 0;
}

int32_t GetParameter(t_module* m, int32_t id, param_message* out) {
    const int32_t setting = id - kFirstSetting;
    if (setting < 0 || setting >= SyncLfoKernel::kSettings) {
        record_answer(m, id, 0, out);
        return 1;
    }
    return record_answer(m, id, S(m).lfo.Answer(setting), out);
}

int32_t SaveState(t_module* m, std::ostream& out, const char* indent) {
    S(m).lfo.settings.Write(out, indent);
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
            if (state_read_int(in, v)) s.lfo.settings.values[k] = v;
            k = (k + 1) % 7;
        }
    } else {
        in.clear();
        record_read_pairs(in, [&s](const std::string& key, const std::string& value) { s.lfo.settings.Read(key, value); });
    }
    Update(m);
    for (int32_t id = kFirstSetting; id < kFirstSetting + SyncLfoKernel::kSettings; ++id) record_post(m, id);
    return 0;
}

void SetSampleRate(t_module* m, int32_t rate) {
    if (rate > 0) S(m).lfo.clock.SetSampleRate(static_cast<float>(rate));
}

}  // namespace

void sync_lfo_seed(t_module* m, uint32_t seed) noexcept { S(m).lfo.random.Seed(seed); }
float sync_lfo_half_period(t_module* m) noexcept { return S(m).lfo.clock.half_period; }

}  // namespace qvn::modulation

using namespace qvn::modulation;

t_module* create_sync_lfo(const char* construction) {
    ConstructionText text;
    if (!read_construction_text(kFactory, construction, 0, true, text)) return nullptr;
    t_module* m = qvn::NewRecord<State>({.factory = kFactory,
                                         .type_key = SyncLfoType::kTypeKey,
                                         .inputs = SyncLfoType::kInputs,
                                         .outputs = SyncLfoType::kOutputs,
                                         .name = text.name,
                                         .callbacks = {.set_parameter = SetParameter,
                                                       .save_state = SaveState,
                                                       .load_state = LoadState,
                                                       .get_parameter = GetParameter,
                                                       .set_sample_rate = SetSampleRate}});
    if (!m) return nullptr;
    qvn::RecordState<State>(m).lfo.Init(text.sample_rate, seed_from_name(text.name));
    Update(m);
    return m;
}
