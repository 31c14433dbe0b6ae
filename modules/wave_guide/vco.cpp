/*
 * Generates one of five waveforms, swapping the record's tick and process callbacks when the wave
 * is chosen. A control update shared by the pitched shapes glides the period and pulse width,
 * applies the modulation inputs and leaves a sine increment or impulse durations in the state; the
 * sample code reads those until the next update. Pulse and saw are made by integrating the
 * impulses of a ring with a slight leak, while the impulse shape puts the ring out directly. Pitch
 * settings take effect through Retune, which gives the period glide a new target.
 */
#include "modules/wave_guide/vco.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <new>
#include <ostream>
#include <string>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/lfo_wave.h"
#include "modular/dsp/name_seed.h"
#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modules/wave_guide/noise.h"

namespace qvn::wave_guide {

namespace {

constexpr char kFactory[] = "create_vco";
constexpr int kKeyWidth = 16;
constexpr float kInitialCoarse = 8.031329f;  // 261.62 Hz
constexpr float kInitialPulseWidth = 0.2f;
constexpr float kMinPulsePart = 1.1f;  // samples, per-sample pulse schedule
constexpr float kMinBlockPulsePart = 4.0f;  // samples, block pulse schedule

VcoState& StateOf(t_module* m) { return *module_state_as<VcoState>(m); }

// ---- the control update, every 21st sample ----

inline bool ControlDue(VcoState& s) noexcept {
    // A countdown of zero makes the update fall on the current sample, which is how SelectWave
    // forces one by clearing it.
    if (s.countdown > 0) {
        --s.countdown;
        return false;
    }
    s.countdown = VcoState::kControlPeriod;
    return true;
}

// The wave and the schedule are template arguments, so each kernel gets its own version with the
// other branches fixed. kBlock chooses between the block and the per-sample pulse limits and DC
// amounts. The glides move one step per update, not per sample.
template <int W, bool kBlock>
void ControlUpdate(VcoState& s, float in1, float in2, float in3) noexcept {
    s.period.Advance();
    if (W != VCO_SINE) s.pulse_width.Advance();
    // The modulation is in octaves: a sum of 1 doubles the frequency, so a period of 100 samples
    // becomes 50 below.
    const float m = in1 * s.mod1 + in2 * s.mod2;
    if (W == VCO_SINE) {
        // Cycles per sample: a period of 100 samples with m = 1 gives 0.02.
        s.sine_increment = fast_exp2(m) / s.period.current;
        return;
    }
    const float t = s.period.current / fast_exp2(m);
    s.current_period = t;
    VcoImpulseRing& ring = s.ring;
    if (W == VCO_SAW) {
        for (VcoImpulseSlot& slot : ring.slots) slot.duration = t;
        // Spread over one period this takes off 1 in the block form and 1.107 in the per-sample
        // form, which keeps the integrated saw from drifting. At t = 100 that is 0.01 or 0.01107
        // per sample.
        s.dc_per_sample = (kBlock ? 1.0f : 1.107f) / t;
        return;
    }
    // Length of the first part of the cycle in samples. A width of 0.2 with full width modulation
    // and in3 = 1 becomes 0.36, or 36 samples of a period of 100.
    float b = s.pulse_width.current * (1.0f + 0.8f * s.pulse_width_mod * in3) * t;
    if (W == VCO_PULSE && kBlock) {
        // With t = 100 a part of 98 is cut to 96 and one of 1 is raised to 4, so both edges stay
        // at least 4 samples apart.
        const float e = b > t - kMinBlockPulsePart ? t - kMinBlockPulsePart : (b >= kMinBlockPulsePart ? b : kMinBlockPulsePart);
        ring.block_durations[0] = e;
        ring.block_durations[1] = t - e;
        return;
    }
    // Kept inside the period too: a part longer than the cycle would start a
    // successor past its impulse time, and that slot would never sound again.
    b = std::max(b, kMinPulsePart);
    // With t = 100 a part of 120 becomes 98.9 and leaves 1.1 for the other. The inner max stops
    // the upper limit from dropping below the lower one when the period is under 2.2 samples.
    b = std::min(b, std::max(kMinPulsePart, t - kMinPulsePart));
    // Even slots carry the first part of the cycle and odd slots the rest, so two neighbouring
    // slots add up to one period.
    for (int32_t k = 0; k < VcoImpulseRing::kSlots; ++k) ring.slots[k].duration = k % 2 == 0 ? b : t - b;
}

const float* Input(t_module* m, int k) { return m->buffer_table[k - 1].buffer; }
// The buffer table lists the three inputs first, so the output sits at index 3.
float* Output(t_module* m) { return m->buffer_table[3].buffer; }

// ---- sine ----

inline float SineStep(VcoState& s) noexcept {
    // Subtracting the floor wraps the phase whatever the size of the step: 0.9 + 1.3 = 2.2 becomes
    // 0.2.
    const float p = s.sine_phase + s.sine_increment;
    s.sine_phase = static_cast<float>(static_cast<double>(p) - std::floor(static_cast<double>(p)));
    return lfo_poly_sine(s.sine_phase);
}

// The tick forms make a single sample and use entry 0 of the buffers; the process forms below run
// the same steps over a block.
void SineTick(t_module* m) {
    VcoState& s = StateOf(m);
    if (ControlDue(s)) ControlUpdate<VCO_SINE, false>(s, Input(m, 1)[0], Input(m, 2)[0], Input(m, 3)[0]);
    Output(m)[0] = SineStep(s);
}

void SineProcess(t_module* m, int32_t frames) {
    VcoState& s = StateOf(m);
    const float *in1 = Input(m, 1), *in2 = Input(m, 2), *in3 = Input(m, 3);
    float* out = Output(m);
    for (int32_t i = 0; i < frames; ++i) {
        if (ControlDue(s)) ControlUpdate<VCO_SINE, true>(s, in1[i], in2[i], in3[i]);
        out[i] = SineStep(s);
    }
}

// ---- noise: no control update, the glides stand still ----

void NoiseTick(t_module* m) { Output(m)[0] = noise_sample(StateOf(m).random.Next()); }

void NoiseProcess(t_module* m, int32_t frames) {
    // Tick and block draw from the same generator, so changing between them continues one
    // sequence.
    qvn::Random& random = StateOf(m).random;
    float* out = Output(m);
    for (int32_t i = 0; i < frames; ++i) out[i] = noise_sample(random.Next());
}

// ---- the band-limited shapes ----

// The previous output sample is the integrator of the per-sample forms.
inline float Leak(double previous, double coefficient, double input) noexcept {
    // The result is fed back on the next call, so a non-finite value would never leave the
    // integrator; it is replaced by 0. Since the output buffer holds that memory, its entry 0 must
    // be left alone between ticks.
    const double y = coefficient * previous + input;
    return std::isfinite(y) ? static_cast<float>(y) : 0.0f;
}

void PulseTick(t_module* m) {
    VcoState& s = StateOf(m);
    if (ControlDue(s)) ControlUpdate<VCO_PULSE, false>(s, Input(m, 1)[0], Input(m, 2)[0], Input(m, 3)[0]);
    bool started;
    const float sum = s.ring.RingStep(started);
    float* out = Output(m);
    out[0] = Leak(out[0], 0.999995, sum);
}

void PulseProcess(t_module* m, int32_t frames) {
    VcoState& s = StateOf(m);
    const float *in1 = Input(m, 1), *in2 = Input(m, 2), *in3 = Input(m, 3);
    float* out = Output(m);
    // The block form integrates in running_sum, not in the output buffer, and works on a local
    // copy during the block.
    float y = s.running_sum;
    float v[VcoImpulseRing::kSlots];
    for (int32_t i = 0; i < frames; ++i) {
        if (ControlDue(s)) ControlUpdate<VCO_PULSE, true>(s, in1[i], in2[i], in3[i]);
        // The duration is fetched anew for each sample because the control update just above may
        // have changed it.
        s.ring.ChainStep(s.ring.CurrentBlockDuration(), v);
        // The leak is slow: over 1000 samples about 0.5 percent of the sum is lost, enough to let
        // an offset die away without bending the flat parts much.
        y = 0.99999499f * y + (v[0] + v[1] + v[2] + v[3]);
        out[i] = y;
    }
    // Checked once per block, so that a bad sum cannot carry over into the next one.
    s.running_sum = std::isfinite(y) ? y : 0.0f;
}

void SawTick(t_module* m) {
    VcoState& s = StateOf(m);
    if (ControlDue(s)) ControlUpdate<VCO_SAW, false>(s, Input(m, 1)[0], Input(m, 2)[0], Input(m, 3)[0]);
    bool started;
    const float sum = s.ring.RingStep(started);
    // The DC term is taken over when an impulse starts, so it stays constant until the next one
    // even if the control update changes the period in between.
    if (started) s.dc_applied = s.dc_per_sample;
    float* out = Output(m);
    out[0] = Leak(out[0], 0.9995, static_cast<double>(sum) - s.dc_applied);
}

void SawProcess(t_module* m, int32_t frames) {
    VcoState& s = StateOf(m);
    const float *in1 = Input(m, 1), *in2 = Input(m, 2), *in3 = Input(m, 3);
    float* out = Output(m);
    float y = s.running_sum;
    float v[VcoImpulseRing::kSlots];
    for (int32_t i = 0; i < frames; ++i) {
        const float dc = s.dc_per_sample;  // a new DC term takes effect from the next sample
        if (ControlDue(s)) ControlUpdate<VCO_SAW, true>(s, in1[i], in2[i], in3[i]);
        s.ring.ChainStep(s.current_period, v);
        // The leak is stronger than the pulse's: about 39 percent of the sum is lost over 1000
        // samples.
        y = 0.9995f * y + (v[0] - dc) + v[1] + v[2] + v[3];
        out[i] = y;
    }
    s.running_sum = std::isfinite(y) ? y : 0.0f;
}

void ImpulsesTick(t_module* m) {
    VcoState& s = StateOf(m);
    if (ControlDue(s)) ControlUpdate<VCO_IMPULSES, false>(s, Input(m, 1)[0], Input(m, 2)[0], Input(m, 3)[0]);
    bool started;
    Output(m)[0] = s.ring.RingStep(started);
}

void ImpulsesProcess(t_module* m, int32_t frames) {
    VcoState& s = StateOf(m);
    const float *in1 = Input(m, 1), *in2 = Input(m, 2), *in3 = Input(m, 3);
    float* out = Output(m);
    bool started;
    for (int32_t i = 0; i < frames; ++i) {
        // The block form uses the per-sample schedule as well, because RingStep works from the
        // slot durations and not from block_durations.
        if (ControlDue(s)) ControlUpdate<VCO_IMPULSES, false>(s, in1[i], in2[i], in3[i]);
        out[i] = s.ring.RingStep(started);
    }
}

// ---- wave selection ----

// A message also makes the next sample update the controls; a state read
// does not, and keeps the running sum of a sine.
void SelectWave(t_module* m, int32_t wave, bool from_message) {
    VcoState& s = StateOf(m);
    s.wave_type = wave;
    if (from_message) s.countdown = 0;
    switch (wave) {
        case VCO_SINE:
            m->tick = SineTick;
            m->process = SineProcess;
            s.sine_phase = 0.0f;
            if (from_message) s.running_sum = 0.0f;
            break;
        case VCO_PULSE:
        case VCO_SAW:
            // The ring restarts from the gliding width and the last computed period, and the sum
            // is cleared with it, so nothing of the previous shape is left in the integrator.
            s.ring.Restart(s.pulse_width.current, s.current_period, wave == VCO_PULSE);
            s.running_sum = 0.0f;
            m->tick = wave == VCO_PULSE ? PulseTick : SawTick;
            m->process = wave == VCO_PULSE ? PulseProcess : SawProcess;
            break;
        case VCO_NOISE:
            m->tick = NoiseTick;
            m->process = NoiseProcess;
            break;
        case VCO_IMPULSES:
            // The slots go on as the previous shape left them.
            m->tick = ImpulsesTick;
            m->process = ImpulsesProcess;
            break;
        default:
            break;  // kept and saved, but the running kernel stays
    }
}

// Sets the target alone, so the pitch glides to its new value over the following control updates.
void Retune(VcoState& s) noexcept { s.period.SetTarget(s.BasePeriod()); }

// Coarse, fine and range leave the switch by break, to be followed by a retune and a post of the
// new frequency; the other cases return directly because the base pitch does not depend on them.
int32_t VcoSetParameter(t_module* m, param_message* msg) {
    VcoState& s = StateOf(m);
    float v = record_message_value(msg);
    if (std::isnan(v) && msg->param_id == VCO_RANGE) v = 0.0f;  // the lowest range
    // Range is let through because its clamp copes with infinities: plus infinity ends as 4, two
    // octaves up.
    if (!std::isfinite(v) && msg->param_id != VCO_RANGE) return 0;
    switch (msg->param_id) {
        case VCO_COARSE:
            s.coarse = vco_coarse_from_old_school(v);
            break;
        case VCO_FINE: {
            const float u = v / 64.0f;
            // A quadratic curve in octaves, finest near the middle: 0 gives -0.25, 64 gives 0 and
            // 96 gives 0.0625.
            s.fine = v >= 64.0f ? 0.25f * (u - 1.0f) * (u - 1.0f) : -0.25f * (1.0f - u) * (1.0f - u);
            break;
        }
        case VCO_RANGE:
            s.range = std::clamp(v, 0.0f, 4.0f) - 2.0f;
            break;
        case VCO_WAVE_TYPE:
            SelectWave(m, record_truncate(v, INT32_MIN, INT32_MAX), true);
            return 0;
        case VCO_MOD1:
            s.mod1 = v / 64.0f;
            return 0;
        case VCO_MOD2:
            s.mod2 = v / 64.0f;
            return 0;
        case VCO_PULSE_WIDTH:
            // Maps 0 to a width of about 0.036 and 127 to 0.5, a square wave.
            s.pulse_width.SetTarget(0.003649635f * v + 0.036496349f);
            return 0;
        case VCO_PULSE_WIDTH_MOD:
            s.pulse_width_mod = 0.007874016f * v;
            return 0;
        default:
            return 0;
    }
    Retune(s);
    record_post(m, VCO_FREQUENCY);
    return 0;
}

// Inverts the message mappings. The results are truncated, so each formula carries an extra 0.5 to
// round: a fine of 0.0625 gives 64 x 0.5 + 64.5 = 96.5 and is answered as 96.
int32_t VcoGetParameter(t_module* m, int32_t id, param_message* out) {
    const VcoState& s = StateOf(m);
    double v;
    switch (id) {
        case VCO_COARSE:
            return record_answer(m, id, vco_coarse_to_old_school(s.coarse), out);
        case VCO_FINE:
            v = s.fine >= 0.0f ? 64.0 * std::sqrt(4.0 * s.fine) + 64.5 : 64.5 - 64.0 * std::sqrt(-4.0 * s.fine);
            break;
        case VCO_RANGE:
            v = static_cast<double>(s.range) + 2.5;
            break;
        case VCO_WAVE_TYPE:
            return record_answer(m, id, s.wave_type, out);
        case VCO_MOD1:
            v = 64.0 * s.mod1 + 0.5;
            break;
        case VCO_MOD2:
            v = 64.0 * s.mod2 + 0.5;
            break;
        case VCO_PULSE_WIDTH:
            // 274 is 1 / 0.003649635, and -9.5 combines the offset of -10 with the rounding half:
            // 64 was stored as about 0.27 and comes back as 64.5.
            v = 274.0 * s.pulse_width.target - 9.5;
            break;
        case VCO_PULSE_WIDTH_MOD:
            v = 127.0 * s.pulse_width_mod + 0.5;
            break;
        case VCO_FREQUENCY:
            // The settled pitch in whole Hz, without modulation and without a glide still under
            // way.
            return record_answer(m, id, record_truncate(vco_base_frequency(s), 0, INT32_MAX), out);
        default:
            // Unknown ids are answered with 0, as the interface expects of this type.
            return record_answer(m, id, 0, out);
    }
    return record_answer(m, id, record_truncate(v, 0, 127), out);
}

int32_t VcoSaveState(t_module* m, std::ostream& out, const char* indent) {
    const VcoState& s = StateOf(m);
    record_write_float(out, indent, "coarse", kKeyWidth, s.coarse);
    record_write_float(out, indent, "fine", kKeyWidth, s.fine);
    record_write_float(out, indent, "range", kKeyWidth, s.range);
    record_write_int(out, indent, "wave_type", kKeyWidth, s.wave_type);
    record_write_float(out, indent, "freq_mod1", kKeyWidth, s.mod1);
    record_write_float(out, indent, "freq_mod2", kKeyWidth, s.mod2);
    // The target is written, not the gliding value, so a save made during a glide keeps the width
    // that was asked for.
    record_write_float(out, indent, "pulse_width", kKeyWidth, s.pulse_width.target);
    record_write_float(out, indent, "pulse_width_mod", kKeyWidth, s.pulse_width_mod);
    return 0;
}

int32_t VcoLoadState(t_module* m, std::istream& in) {
    VcoState& s = StateOf(m);
    record_read_pairs(in, [&s](const std::string& key, const std::string& value) {
        if (key == "coarse")
            s.coarse = record_parse_float(value);
        else if (key == "fine")
            s.fine = record_parse_float(value);
        else if (key == "range")
            s.range = static_cast<float>(record_parse_int(value));  // whole octaves
        else if (key == "wave_type")
            s.wave_type = record_parse_int(value);
        else if (key == "freq_mod1")
            s.mod1 = record_parse_float(value);
        else if (key == "freq_mod2")
            s.mod2 = record_parse_float(value);
        else if (key == "pulse_width")
            s.pulse_width.SetTarget(record_parse_float(value));
        else if (key == "pulse_width_mod")
            s.pulse_width_mod = record_parse_float(value);
    });
    // Done after the last pair, since the period depends on three keys that may come in any order.
    // A key that is absent leaves its field as it was.
    Retune(s);
    // Loading wave_type sets the number alone; this call installs the matching kernels.
    SelectWave(m, s.wave_type, false);
    // Relies on the parameter ids being consecutive from coarse to frequency.
    for (int32_t id = VCO_COARSE; id <= VCO_FREQUENCY; ++id) record_post(m, id);
    return 0;
}

void VcoSetSampleRate(t_module* m, int32_t rate) {
    // The pitch keeps following the rate the record was made with.
    if (rate > 0) StateOf(m).sample_rate = static_cast<float>(rate);
}

}  // namespace

float vco_coarse_from_old_school(float v) noexcept {
    const double vd = v;
    // Gives log2 of the frequency in Hz: 0 gives 0, or 1 Hz, 64 gives about 8.031, or 261.6 Hz,
    // and 127 gives about 12, or 4096 Hz.
    return static_cast<float>(0.156984993 * vd - 0.0004921093398 * vd * vd);
}

int32_t vco_coarse_to_old_school(float coarse) noexcept {
    // The smaller root of the quadratic above, with 0.5 added for rounding. A coarse of 0 gives
    // 160.002 - 159.502 = 0.5 and so 0.
    return record_truncate(
        160.00214749409233 - 1016.0343638330597 * std::sqrt(0.024644288027210047 - 4.0 * 0.0004921093398 * coarse), 0,
        127);
}

// Subtracting logarithms divides the rate by the frequency: at 44100 Hz and 261.62 Hz the period
// is about 168.6 samples.
float VcoState::BasePeriod() const noexcept { return fast_exp2(log2_rate - (coarse + fine + range)); }

float vco_base_frequency(const VcoState& s) noexcept { return fast_exp2(s.coarse + s.fine + s.range); }

VcoState& vco_state(t_module* vco) noexcept { return StateOf(vco); }

}  // namespace qvn::wave_guide

t_module* create_vco(const char* construction) {
    using namespace qvn::wave_guide;
    ConstructionText text;
    if (!read_construction_text(kFactory, construction, 0, true, text)) return nullptr;
    // The callbacks start as the pulse kernels and must agree with the wave_type assigned below.
    t_module* m = qvn::NewRecord<VcoState>({.factory = kFactory,
                                            .type_key = "vco",
                                            .inputs = 3,
                                            .outputs = 1,
                                            .name = text.name,
                                            .callbacks = {.process = PulseProcess,
                                                          .tick = PulseTick,
                                                          .set_parameter = VcoSetParameter,
                                                          .save_state = VcoSaveState,
                                                          .load_state = VcoLoadState,
                                                          .get_parameter = VcoGetParameter,
                                                          .set_sample_rate = VcoSetSampleRate}});
    if (!m) return nullptr;
    VcoState* s = &qvn::RecordState<VcoState>(m);
    s->sample_rate = text.sample_rate;
    s->wave_type = VCO_PULSE;
    s->coarse = kInitialCoarse;
    // Needed by BasePeriod, as is the coarse value, so both are set before the call.
    s->log2_rate = std::log(text.sample_rate) * 1.442695f;
    const float p = s->BasePeriod();
    // Current value and target start out equal, so a new module does not glide into its pitch.
    s->period = t_smooth_var{p, p, 0.0f, 0, VcoState::kRampLength};
    s->pulse_width = t_smooth_var{kInitialPulseWidth, kInitialPulseWidth, 0.0f, 0, VcoState::kRampLength};
    s->countdown = VcoState::kControlPeriod;
    // 0.0038223378 s is one cycle at 261.62 Hz. The countdown starts full, so the ring runs on
    // this period until the first control update.
    s->current_period = 0.0038223378f * text.sample_rate;
    s->ring.Create(kInitialPulseWidth, s->current_period);
    s->random = qvn::Random(seed_from_name(text.name));
    return m;
}
