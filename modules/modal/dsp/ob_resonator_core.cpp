/*
 * Turns an excitation signal into the sound of a struck object, either as a bank of two-pole
 * resonators, one per mode, or as a pair of delay lines closed into a loop for the tubes. Rebuild
 * fetches the mode set and thereby picks the voice; Process then runs that voice sample by sample.
 * Both voices call Step first for pitch and gate edges, and refresh costly coefficients only at
 * countdown ticks, note starts or damper edges. Setters mostly raise dirty flags that the loops
 * consume, so Init or Reset has to come before Process.
 */
#include "modules/modal/dsp/ob_resonator_core.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "modular/chunk.h"
#include "modular/dsp/fast_exp2.h"

namespace qvn::modal {

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kThreshold = 0.1f;
constexpr float kBaseOmega = 1643.807f;  // 2 pi 261.626 rad/s
// As a frequency this is 5/12 of the sample rate, for example 18375 Hz at 44100 Hz.
constexpr float kCutOff = 2.6179938f;    // 5 pi / 6 rad per sample
// Pitch is counted in octaves, so this is about one cent.
constexpr float kPitchStep = 0.00083f;   // smaller pitch moves are ignored
constexpr float kIdle = 1e-22f;          // keeps decaying states out of denormal numbers
constexpr float kOutputScale = 3000.0f;
constexpr int kCoefPeriod = 200;
constexpr int kTubePeriod = 10;
constexpr int kListenPeriod = 20;
// Wrapping by mask needs kLineLength to be a power of two. It also wraps negative differences: (3
// - 10) & kMask gives kLineLength - 7.
constexpr int kMask = ObResonatorCore::kLineLength - 1;

inline float Read(const float* buffer, int32_t i) noexcept { return buffer ? buffer[i] : 0.0f; }

// The factor is 1 / ln 2, so a ratio of 4 gives 2. The ratio has to be positive.
inline float Log2(float r) noexcept { return std::log(r) * 1.442695f; }

// Decay exponent of a mode of log2-ratio l: tone > 0 damps the low modes
// more, tone < 0 the high ones; tone is used within -1..1.
inline float DecayExponent(float l, float tone) noexcept {
    // The result is a power of two on the decay rate. With tone 1 the fundamental (l = 0) gets 5
    // and dies 32 times faster, while a mode at l = 5 is unchanged; with tone -1 a mode at l = 3
    // dies 8 times faster.
    return tone >= 0.0f ? (5.0f - l) * std::min(tone, 1.0f) : -std::max(tone, -1.0f) * l;
}

}  // namespace

// The rate and seed are stored before Reset because Reset derives its filters from the rate.
// tube_open_ also needs its default first, as Rebuild only overwrites it for a tube type.
void ObResonatorCore::Init(float sample_rate, uint32_t seed, bool kez) noexcept {
    kez_ = kez;
    sample_rate_ = sample_rate;
    random_.Seed(seed);
    for (int side = 0; side < 2; ++side) {
        ramp_[side].length = kListeningRamp;
        ramp_[side].Jump(values.list_x[side]);
    }
    tube_open_ = true;
    on_ = true;
    Reset();
}

// Leaves the gate and damper marked low, so that a gate already high at the first sample counts as
// a note start. The dirty flags make the first tick compute coefficients even if the pitch equals
// the 0 stored in last_pitch_.
void ObResonatorCore::Reset() noexcept {
    Rebuild(true);
    last_pitch_ = 0.0f;
    damper_low_ = gate_low_ = coef_dirty_ = true;
    rebuild_pending_ = false;
    rebuild_at_note_ = false;
    excitation_dirty_ = true;
    inharm_cubed_ = 0.0f;
    tone_latched_ = 0.0f;
    active_modes_ = 0;
    coef_countdown_ = kCoefPeriod;
    tube_countdown_ = kTubePeriod;
    listen_countdown_ = kListenPeriod;

    write_a_ = 10;
    read_b_ = 0;
    read_a_ = 0;
    write_b_ = 10;
    end_u1_ = end_y1_ = 0.0f;
    std::fill(std::begin(line_a_), std::end(line_a_), 0.0f);
    std::fill(std::begin(line_b_), std::end(line_b_), 0.0f);
    tube_dirty_ = true;
    radius_in_use_ = values.tube_radius;
    if (kez_) {
        // The Kez end keeps the object's open or closed end and computes its
        // end filter at the loop's first update.
        tube_open_latched_ = tube_open_;
        end_filter_dirty_ = true;
    } else {
        // The latch is set before EndFilter, which reads it to decide whether the opening applies.
        tube_open_latched_ = true;
        EndFilter(values.tube_radius, values.tube_opening);
    }
    tube_gain_ = 1.0f;
    // With no loss factor computed yet, zero lets nothing return on the second line until
    // TubeUpdate has set the real length.
    tube_loss_ = 0.0f;
    LagrangeWeights(0.5f, lagrange_);
    line_delay_ = 2;
    window_a_ = {};
    window_b_ = {};
    // One-pole 30 Hz high-pass for the tube's input. It has a zero at 0 Hz, which keeps a constant
    // offset in the excitation from building up in the loop.
    const float k = std::tan(30.0f * kPi / sample_rate_);
    hp_c1_ = 1.0f / (1.0f + k);
    hp_c2_ = (k - 1.0f) / (1.0f + k);
    hp_v1_ = 0.0f;

    clear_pending_ = true;
    cleared_frames_ = 0;
    residual_on_ = false;
    residual_s1_ = residual_s2_ = 0.0f;
}

// With reset_states false the resonator states and omega_ survive, and UpdateCoefficients rescales
// them to the new frequencies, so a rebuild during a note keeps ringing.
void ObResonatorCore::Rebuild(bool reset_states) noexcept {
    ObModeRequest request;
    request.type = values.type;
    request.quality = values.quality;
    request.aspect = values.ratio;
    std::copy(values.manual, values.manual + kManualPartials, request.manual);
    build_ob_mode_set(request, modes_);
    // A tube leaves the old mode set in place. The new end type reaches the loop only when
    // TubeUpdate latches it, together with the matching line length.
    if (!modes_.modal) {
        tube_dirty_ = true;
        tube_open_ = values.type == kOpenTube;
        return;
    }
    const int c = modes_.mode_count;
    for (int i = 0; i < c; ++i) log_ratio_[i] = Log2(modes_.ratio[i]);
    // The old weights belong to other shapes. They stay zero until UpdateExcitation runs, which in
    // ProcessModal happens in the same sample as the rebuild.
    std::fill(excitation_weight_, excitation_weight_ + c, 0.0f);
    if (reset_states) {
        std::fill(y1_, y1_ + c, 0.0f);
        std::fill(y2_, y2_ + c, 0.0f);
        std::fill(omega_, omega_ + c, kBaseOmega);
    }
    coef_dirty_ = true;
    excitation_dirty_ = true;
    UpdateListeningGains();
}

// Only 2-D sets depend on the aspect. The Kez kind waits for the next note, the plain one for the
// next coefficient tick or note, whichever is first.
void ObResonatorCore::AspectChanged() noexcept {
    if (!modes_.grid_2d) return;
    if (kez_)
        rebuild_at_note_ = true;
    else
        rebuild_pending_ = true;
}

void ObResonatorCore::SetListeningX(int side, float x) noexcept {
    values.list_x[side] = x;
    if (x != ramp_[side].target) ramp_[side].SetTarget(x);
    listening_dirty_ = true;
}

// The plain kind recomputes at once. The Kez kind needs a flag only for the radius, because its
// loop reads the opening again at every tube tick.
void ObResonatorCore::TubeEndChanged(bool radius) noexcept {
    if (!kez_) {
        EndFilter(values.tube_radius, values.tube_opening);
    } else if (radius) {
        end_filter_dirty_ = true;
    }
}

void ObResonatorCore::SetOn(bool on) noexcept {
    on_ = on;
    clear_pending_ = true;
    cleared_frames_ = 0;
}

// Jumps the ramps instead of gliding, since gains taken from new shapes have no meaningful path
// from the old ones.
void ObResonatorCore::UpdateListeningGains() noexcept {
    if (!modes_.modal) return;
    for (int side = 0; side < 2; ++side) ramp_[side].Jump(values.list_x[side]);
    ListeningGains(values.list_x[0], values.list_x[1]);
}

void ObResonatorCore::ListeningGains(float left_x, float right_x) noexcept {
    for (int i = 0; i < modes_.mode_count; ++i) {
        gain_[0][i] = modes_.Lookup(i, left_x, values.list_y[0]);
        gain_[1][i] = modes_.Lookup(i, right_x, values.list_y[1]);
    }
}

float ObResonatorCore::DecayTime() const noexcept {
    return damper_low_ ? 0.05f + (values.decay - 0.05f) * values.decay_muted : values.decay;
}

void ObResonatorCore::Process(const ObInputs& inputs, float* left, float* right, int32_t frames) noexcept {
    if (!left || frames <= 0) return;
    if (!on_)
        ProcessSilent(left, right, frames);
    else if (modes_.modal)
        ProcessModal(inputs, left, right, frames);
    else
        ProcessTube(inputs, left, right, frames);
    if (!on_) return;
    // A blown-up state (a non-finite input) starts again from silence. The
    // tube's guard holds what entered its line, which is heard only later.
    float sum = tube_guard_ + residual_s1_;
    // Cleared for each block, or one bad value would silence all later blocks too.
    tube_guard_ = 0.0f;
    for (int i = 0; i < modes_.mode_count; ++i) sum += y1_[i];
    for (int32_t i = 0; i < frames; ++i) sum += std::fabs(left[i]);
    if (right)
        for (int32_t i = 0; i < frames; ++i) sum += std::fabs(right[i]);
    if (std::isfinite(sum)) return;
    ClearStates();
    std::fill(left, left + frames, 0.0f);
    if (right) std::fill(right, right + frames, 0.0f);
}

// Clears each state that feeds back, over the full arrays; a NaN left in one of them would spread
// through the recursion again.
void ObResonatorCore::ClearStates() noexcept {
    std::fill(std::begin(y1_), std::end(y1_), 0.0f);
    std::fill(std::begin(y2_), std::end(y2_), 0.0f);
    residual_s1_ = residual_s2_ = 0.0f;
    std::fill(std::begin(line_a_), std::end(line_a_), 0.0f);
    std::fill(std::begin(line_b_), std::end(line_b_), 0.0f);
    window_a_ = {};
    window_b_ = {};
    end_u1_ = end_y1_ = hp_v1_ = 0.0f;
}

void ObResonatorCore::ProcessSilent(float* left, float* right, int32_t frames) noexcept {
    if (clear_pending_) {
        std::fill(y1_, y1_ + modes_.mode_count, 0.0f);
        std::fill(y2_, y2_ + modes_.mode_count, 0.0f);
        clear_pending_ = false;
    }
    // The outputs are zeroed once, as far as the longest block reaches.
    const int32_t n = std::min(frames, kChunkFrames);
    // With blocks of 16 and then 32 frames, the first call zeroes 0..15, the second 16..31, and
    // later ones write nothing. This relies on the caller passing the same buffers with their
    // zeros untouched.
    if (n <= cleared_frames_) return;
    std::fill(left + cleared_frames_, left + n, 0.0f);
    if (right) std::fill(right + cleared_frames_, right + n, 0.0f);
    cleared_frames_ = n;
}

// Has to run exactly once per sample, because it finds edges by comparing with the stored levels
// and then replaces them. The damper reports both directions, the gate only its rise.
ObResonatorCore::Frame ObResonatorCore::Step(const ObInputs& inputs, int32_t n) noexcept {
    Frame f;
    f.pitch_in = Read(inputs.in[2], n);
    // Limits the fundamental to about 8.18 Hz at -5 and 12544 Hz at the top.
    f.p = std::clamp(values.frequency + f.pitch_in * values.frequency_mod, -5.0f, 5.583333f);
    const bool damped = !(Read(inputs.in[0], n) > kThreshold);
    f.damper_edge = damped != damper_low_;
    damper_low_ = damped;
    const bool gate_now_low = !(Read(inputs.in[5], n) > kThreshold);
    f.note_start = gate_low_ && !gate_now_low;
    gate_low_ = gate_now_low;
    return f;
}

// ---- modal voice ----------------------------------------------------------

void ObResonatorCore::ProcessModal(const ObInputs& inputs, float* left, float* right, int32_t frames) noexcept {
    const ObValues& v = values;
    const float* const* in = inputs.in;
    for (int32_t n = 0; n < frames; ++n) {
        const float x = Read(in[1], n);
        const Frame f = Step(inputs, n);
        const float pitch_in = f.pitch_in, p = f.p;
        const bool damper_edge = f.damper_edge, note_start = f.note_start;

        // A Kez note at a new pitch does not inherit the old note's ringing.
        if (kez_ && note_start && std::fabs(p - last_pitch_) > kPitchStep) {
            std::fill(y1_, y1_ + modes_.mode_count, 0.0f);
            std::fill(y2_, y2_ + modes_.mode_count, 0.0f);
        }
        // A note start ticks early without restarting the countdown. The order below matters: a
        // rebuild changes ratios and shapes, which the coefficients and then the excitation
        // weights read.
        const bool tick = coef_countdown_ <= 0 || note_start;
        if ((tick && rebuild_pending_) || (note_start && rebuild_at_note_)) {
            rebuild_pending_ = rebuild_at_note_ = false;
            Rebuild(false);
        }
        // last_pitch_ is the pitch of the last update, not of the last sample, so a slow glide
        // adds up until it passes the step.
        if (damper_edge || (tick && (std::fabs(p - last_pitch_) > kPitchStep || coef_dirty_)))
            UpdateCoefficients(p, pitch_in, Read(in[4], n), Read(in[8], n), Read(in[9], n), note_start);
        if (note_start || (coef_countdown_ <= 0 && excitation_dirty_)) UpdateExcitation(Read(in[3], n), Read(in[4], n));
        coef_countdown_ = coef_countdown_ <= 0 ? kCoefPeriod - 1 : coef_countdown_ - 1;

        if (listen_countdown_ <= 0) {
            if (listening_dirty_) {
                for (int side = 0; side < 2; ++side)
                    if (v.list_x[side] != ramp_[side].target) ramp_[side].SetTarget(v.list_x[side]);
                listening_dirty_ = false;
            }
            // Read before Advance, so that the step which completes a ramp still refreshes the
            // gains.
            const bool moving = ramp_[0].remaining > 0 || ramp_[1].remaining > 0;
            ramp_[0].Advance();
            ramp_[1].Advance();
            if (moving) ListeningGains(ramp_[0].current, ramp_[1].current);
            listen_countdown_ = kListenPeriod;
        }

        float l = 0.0f, r = 0.0f;
        // Two-pole recursion per mode. Taking s minus the state two samples back puts zeros at 0
        // Hz and at half the sample rate, making each mode a band-pass.
        for (int i = 0; i < active_modes_; ++i) {
            const float s = x * excitation_weight_[i] + kIdle - (a1_[i] * y1_[i] + a2_[i] * y2_[i]);
            const float out = b0_[i] * (s - y2_[i]);
            l += gain_[0][i] * out;
            r += gain_[1][i] * out;
            y2_[i] = y1_[i];
            y1_[i] = s;
        }
        if (residual_on_) {
            const float s = x + (kez_ ? kIdle : 0.0f) - residual_c1_ * residual_s1_ - residual_d2_ * residual_s2_;
            // The 1, -2, 1 pattern is a double zero at 0 Hz: a second-order high-pass tuned to the
            // top mode, passing the part of the strike above it. It ignores positions, so both
            // sides get the same amount.
            const float res = residual_c0_ * v.amp_hp * (residual_s2_ - 2.0f * residual_s1_ + s);
            l += res;
            r += res;
            residual_s2_ = residual_s1_;
            residual_s1_ = s;
        }
        left[n] = kOutputScale * l;
        if (right) right[n] = kOutputScale * (v.stereo ? r : l);
        --listen_countdown_;
    }
}

void ObResonatorCore::UpdateCoefficients(float p, float pitch_in, float inharm_in, float decay_in, float tone_in,
                                         bool note_start) noexcept {
    const ObValues& v = values;
    // Inharmonicity is latched here, so its input has no effect during a held note unless
    // something marks the coefficients dirty. Cubing gives fine control near zero and keeps the
    // sign: 0.5 becomes 0.125.
    if (note_start || coef_dirty_) {
        const float h = v.inharmonicity + inharm_in * v.inharm_opening_mod;
        inharm_cubed_ = std::clamp(h * h * h, -1.0f, 1.0f);
        if (kez_) tone_latched_ = v.tone + tone_in;
    }
    const float h = inharm_cubed_;
    const float tone = kez_ ? tone_latched_ : v.tone;
    // The Kez voice tracks the decay from its own input, the plain one from the pitch input.
    const float track = (kez_ ? decay_in : pitch_in) * v.decay_mod;
    const float t = DecayTime();
    const float base = kBaseOmega * fast_exp2(p);
    const int prev = active_modes_;
    float last_k = 1.0f;
    bool all = true;
    for (int i = 0; i < modes_.mode_count; ++i) {
        const float ratio = modes_.ratio[i];
        const float l = log_ratio_[i];
        // Equals base * ratio^(1 + h): with h = 0.125 a ratio of 4 becomes about 4.76. As h is at
        // least -1, the order of the ratios is never reversed.
        const float w = base * ratio * fast_exp2(h * l);
        // Ratios ascend, so the first mode over the limit ends the bank. The negated test also
        // stops on NaN, and the limit keeps pi - theta positive in the divisions below.
        if (!(w < kCutOff * sample_rate_)) {
            active_modes_ = i;
            residual_on_ = false;
            all = false;
            break;
        }
        if (i < prev) {
            // The displacement scales with the period; the difference of the
            // two states (the velocity) stays, so ringing modes glide.
            const float k = omega_[i] / w;
            // y2_ goes first because it needs the old y1_. One octave up (k = 0.5), states 0.4 and
            // 0.3 become 0.2 and 0.1, and their difference stays 0.1.
            y2_[i] = y2_[i] - y1_[i] + k * y1_[i];
            y1_[i] = k * y1_[i];
            last_k = k;
        } else {
            // A mode coming back into range starts silent instead of resuming stale states.
            y1_[i] = y2_[i] = 0.0f;
        }
        omega_[i] = w;
        // For modes well below the sample rate the amplitude falls as exp(-sigma * time), so with
        // a zero exponent it drops by e^-8, about 69 dB, in t seconds.
        const float sigma = 8.0f * fast_exp2(DecayExponent(l, tone) - track) / t;
        // The spectral tilt pivots at ratio 4 (l = 2), where amp_freq changes nothing.
        const float a = fast_exp2((l - 2.0f) * v.amp_freq + pitch_in * v.amp_mod);
        const float theta = w / sample_rate_;
        const float g = kPi * sigma * std::sin(theta) / ((kPi - theta) * w);
        b0_[i] = v.amp * a * g / (2.0f * sigma * (1.0f + g));
        a1_[i] = -2.0f * std::cos(theta) / (1.0f + g);
        a2_[i] = (1.0f - g) / (1.0f + g);
    }
    // The residual runs only when the whole set fits below the limit. It is tuned to the last
    // mode, so its states are rescaled by that mode's k.
    if (all && modes_.mode_count > 0) {
        active_modes_ = modes_.mode_count;
        if (residual_on_) {
            residual_s2_ = residual_s2_ - residual_s1_ + last_k * residual_s1_;
            residual_s1_ = last_k * residual_s1_;
        } else {
            residual_s1_ = residual_s2_ = 0.0f;
        }
        residual_on_ = true;
        const int last = modes_.mode_count - 1;
        const float l = log_ratio_[last];
        const float w = omega_[last];
        const float sigma = 8.0f * fast_exp2(DecayExponent(l, tone) - track) / t;
        const float a = fast_exp2((l - 2.0f) * v.amp_freq + pitch_in * v.amp_mod);
        const float theta = w / sample_rate_;
        // 32 times the damping term of the mode itself, so the high-pass does not ring at a pitch
        // of its own.
        const float g = 32.0f * kPi * sigma * std::sin(theta) / ((kPi - theta) * w);
        const float c = std::cos(theta);
        residual_c0_ = (1.0f + c) / 2.0f * v.amp * a / (w * (1.0f + g));
        residual_c1_ = -2.0f * c / (1.0f + g);
        residual_d2_ = (1.0f - g) / (1.0f + g);
    }
    coef_dirty_ = false;
    last_pitch_ = p;
}

void ObResonatorCore::UpdateExcitation(float x_in, float y_in) noexcept {
    const ObValues& v = values;
    // The Kez mallet strikes within a narrow band of the object.
    const float lo = kez_ ? 0.5f : 0.0f;
    const float hi = kez_ ? 0.72323f : 1.0f;
    const float x0 = std::clamp(v.exci_x + x_in * v.exci_x_mod, lo, hi);
    // Squared for fine control: an error of 0.5 gives a deviation of 0.05.
    const float spread = 0.2f * v.exci_error * v.exci_error;
    const float r1 = static_cast<float>(random_.Next());
    const float r2 = static_cast<float>(random_.Next());
    // Box-Muller transform: two uniform draws make one normally distributed d. The draws have to
    // stay below 32768, or the logarithm's argument reaches zero.
    const float d = std::sqrt(-2.0f * std::log(1.0f - r1 / 32768.0f)) *
                    std::cos(2.0f * kPi - r2 * 2.0f * kPi / 32768.0f);
    float x;
    if (d >= 0.0f) {
        // Near an end the deviation shrinks to the room left, and overshoot is reflected. With x0
        // = 0.98, spread 0.05 and d = 2, x is 0.98 + 2 * 0.02 = 1.02, which folds back to 0.98.
        x = x0 + d * (x0 + spread > 1.0f ? 1.0f - x0 : spread);
        if (x > 1.0f) x = 2.0f - x;
    } else {
        x = x0 + d * (x0 - spread < 0.0f ? x0 : spread);
        if (x < 0.0f) x = -x;
    }
    // The ends are nodes of the sine shapes; a strike exactly there would excite nothing.
    x = std::clamp(x, 0.02f, 0.98f);
    excitation_x_ = x;
    const float y = modes_.grid_2d ? std::clamp(v.exci_y + y_in * v.exci_y_mod, 0.05f, 0.95f) : 0.0f;
    for (int i = 0; i < modes_.mode_count; ++i) excitation_weight_[i] = modes_.Lookup(i, x, y);
    excitation_dirty_ = false;
}

// ---- tube voice -----------------------------------------------------------

float ObResonatorCore::TubeLength(float sample_rate, float p, bool open) noexcept {
    // Length of one of the two lines. At 44100 Hz and p = 0 it is about 83.5 samples open and 41.4
    // closed. The closed loop inverts once per round trip and so repeats after two, which is why
    // half the length gives the same pitch.
    return sample_rate / ((open ? 523.24f : 1046.48f) * fast_exp2(p)) - 0.75f;
}

void ObResonatorCore::LagrangeWeights(float m, float h[5]) noexcept { LagrangeWeights5(m, -1.5f, 1.0f, h); }

float ObResonatorCore::TubeLoss(float p, float decay_in) const noexcept {
    // The loss is applied once per round trip. For one second at p = 0 it is exp(-4 / 261.62),
    // about 0.985.
    const float periods = 261.62f * DecayTime() * fast_exp2(p) * fast_exp2(values.decay_mod * decay_in);
    return static_cast<float>(std::exp(-4.0 / static_cast<double>(periods)));
}

// First-order reflection filter. Its gain at 0 Hz is -1 for any positive opening and radius, since
// k1 + k2 = -2oc / q and 1 + k0 = 2oc / q. A closed end uses o = 1, which leaves an inverted
// low-pass. The cap on c takes over for very small radii.
void ObResonatorCore::EndFilter(float radius, float opening) noexcept {
    const float c = std::min(344.0f / (radius * sample_rate_), 2.8274333f);
    const float o = tube_open_latched_ ? opening : 1.0f;
    end_opening_ = o;
    const float q = 1.0f + o * (c + o);
    end_k0_ = (o * (c - o) - 1.0f) / q;
    end_k1_ = (1.0f - o * (c + o)) / q;
    end_k2_ = (-1.0f - o * (c - o)) / q;
}

void ObResonatorCore::TubeUpdate(float p, float pitch_in, float decay_in) noexcept {
    tube_loss_ = TubeLoss(p, decay_in);
    // With amp_mod 0 the gain halves per octave of pitch input; with 1 it stays level.
    tube_gain_ = values.amp * fast_exp2((values.amp_mod - 1.0f) * pitch_in);
    tube_open_latched_ = tube_open_;
    const float length = TubeLength(sample_rate_, p, tube_open_);
    int d = static_cast<int>(std::floor(length));
    float m = length - static_cast<float>(d);
    if (!(length >= 2.0f)) {
        d = 2;
        m = 0.0f;
    } else if (d >= kLineLength - 1) {
        d = kLineLength - 2;
        m = 0.0f;
    }
    line_delay_ = d;
    LagrangeWeights(m, lagrange_);
    // The lines keep their contents and only the read points move. The windows are refilled from
    // there, or the interpolation would mix samples from the old and new positions.
    read_a_ = (write_a_ - d) & kMask;
    read_b_ = (write_b_ - d) & kMask;
    for (int k = 0; k < 5; ++k) {
        window_a_.v[k] = line_a_[(read_a_ - k) & kMask];
        window_b_.v[k] = line_b_[(read_b_ - k) & kMask];
    }
    tube_dirty_ = false;
    last_pitch_ = p;
}

void ObResonatorCore::ProcessTube(const ObInputs& inputs, float* left, float* right, int32_t frames) noexcept {
    const ObValues& v = values;
    const float* const* in = inputs.in;
    for (int32_t n = 0; n < frames; ++n) {
        const Frame f = Step(inputs, n);
        const float pitch_in = f.pitch_in, p = f.p;
        const bool damper_edge = f.damper_edge, note_start = f.note_start;
        // The loss tracks the pitch input (Kez: the decay input); the gain
        // always follows the pitch input.
        const float decay_in = kez_ ? Read(in[8], n) : pitch_in;

        if (kez_ && (tube_countdown_ <= 0 || end_filter_dirty_ || note_start)) {
            // The radius input is sampled only at a note start or after a radius change, while the
            // opening input is followed at each tick.
            if (note_start || end_filter_dirty_) {
                radius_in_use_ = v.tube_radius / fast_exp2(Read(in[6], n));
                end_filter_dirty_ = false;
            }
            EndFilter(radius_in_use_, std::clamp(v.tube_opening * fast_exp2(Read(in[7], n)), 0.1f, 1.0f));
        }
        if ((std::fabs(p - last_pitch_) > kPitchStep || tube_dirty_) && (note_start || tube_countdown_ <= 0)) {
            TubeUpdate(p, pitch_in, decay_in);
        } else if (damper_edge) {
            // Uses last_pitch_, the pitch the lines are tuned to, rather than a newer p that has
            // not been applied yet. TubeUpdate needs no such branch, as its own loss already sees
            // the new damper state.
            tube_loss_ = TubeLoss(last_pitch_, decay_in);
        }
        tube_countdown_ = tube_countdown_ <= 0 ? kTubePeriod - 1 : tube_countdown_ - 1;

        write_a_ = (write_a_ + 1) & kMask;
        read_b_ = (read_b_ + 1) & kMask;
        read_a_ = (read_a_ + 1) & kMask;
        window_b_.Push(line_b_[read_b_]);
        const float b = window_b_.Read(lagrange_);
        const float x = Read(in[1], n);
        const float hv = x - hp_c2_ * hp_v1_;
        const float hp = hp_c1_ * (hv - hp_v1_);
        hp_v1_ = hv;
        // The struck end reflects with inverted sign and a slight loss; b has to be read from the
        // returning line before this write.
        line_a_[write_a_] = -0.999f * b + hp;
        tube_guard_ += line_a_[write_a_];
        window_a_.Push(line_a_[read_a_]);
        const float a = window_a_.Read(lagrange_);
        const float y = end_k1_ * a + end_k2_ * end_u1_ - end_k0_ * end_y1_;
        end_u1_ = a;
        end_y1_ = y;
        // The filter already inverts low frequencies. Flipping again for a closed end makes that
        // reflection positive, which gives the odd harmonics of a closed tube.
        const float w = tube_open_latched_ ? y : -y;
        write_b_ = (write_b_ + 1) & kMask;
        // Only the returning wave is damped, so the output below is taken before the loss.
        line_b_[write_b_] = w * tube_loss_;
        left[n] = w * tube_gain_;
        if (right) right[n] = left[n];
    }
}

}  // namespace qvn::modal
