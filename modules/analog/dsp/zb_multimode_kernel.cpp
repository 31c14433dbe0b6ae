/*
 * Runs a block sample by sample: modulation inputs are summed, coefficients are redesigned now and
 * then, and the faded input passes through either the one or two cascaded sections or three
 * parallel formant bands. Presence filtering for the last type, a check for non-finite memories
 * and the drive stage then work on the whole block. The input fade doubles as state: a target of
 * zero tells Update that the filter is muted and may take new coefficients without gliding. A
 * slave reads its master's log by update index, so the master has to process the same block first.
 * Init comes before processing, since it sets the rate and ramp lengths.
 */
#include "modules/analog/dsp/zb_multimode_kernel.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/limit.h"

namespace qvn::analog {

namespace {

constexpr float kTwoPi = 6.2831853f;
constexpr float kJumpOctaves = 0.0769230798f;  // 1/13: larger modulation steps mute and restart
// Added to the input and to the section outputs, so that memories fed with silence do not decay
// into slow denormal numbers.
constexpr float kAntiDenormal = 1e-22f;
constexpr int32_t kSectionRamp = 30;  // coefficient glide, samples
constexpr int32_t kUpdateInterval = 30;  // countdown after an update: the next comes 31 samples later

// Anchor vowels every 14 positions from position 1; the last row (127) only
// sets the slope of the final segment.
struct Anchor {
    int f[3];
    float g[3];
};
constexpr Anchor kAnchors[10] = {
    {{270, 2290, 3010}, {0.63f, 0.063f, 0.05f}},  {{390, 1990, 2550}, {0.71f, 0.071f, 0.045f}},
    {{530, 1840, 2480}, {0.79f, 0.14f, 0.063f}},  {{650, 1720, 2410}, {0.89f, 0.25f, 0.089f}},
    {{660, 1090, 2440}, {0.89f, 0.56f, 0.04f}},   {{570, 840, 2410}, {1.0f, 0.45f, 0.02f}},
    {{440, 1020, 2240}, {0.89f, 0.25f, 0.02f}},   {{300, 870, 2240}, {0.71f, 0.11f, 0.0071f}},
    {{640, 1190, 2390}, {0.89f, 0.89f, 0.045f}},  {{486, 1344, 1578}, {0.56f, 0.18f, 0.1f}},
};

// Frequencies climb by whole Hz (the step rounded down), levels by exact fractions.
constexpr int FloorDiv(int a, int b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

constexpr FormantTables MakeFormantTables() {
    FormantTables t{};
    for (int a = 0; a < 9; ++a) {
        for (int row = 0; row < 3; ++row) {
            // Rounding down matters for falling formants: from 2290 to 1990 Hz the step is
            // -300/14, floored to -22 where plain division gives -21. Position 14 then holds 2290
            // - 13·22 = 2004 Hz, and position 15 starts afresh at the anchor's 1990, so the
            // rounding error never carries past a segment.
            const int f_step = FloorDiv(kAnchors[a + 1].f[row] - kAnchors[a].f[row], 14);
            const float g_step = (kAnchors[a + 1].g[row] - kAnchors[a].g[row]) / 14.0f;
            for (int k = 0; k < 14; ++k) {
                const int p = 1 + 14 * a + k;
                t.frequency[row][p] = static_cast<float>(kAnchors[a].f[row] + k * f_step);
                t.gain[row][p] = kAnchors[a].g[row] + static_cast<float>(k) * g_step;
            }
        }
    }
    // The loops above fill positions 1 to 126. Both ends repeat their neighbour, which also gives
    // the interpolation a valid upper entry at 127.
    for (int row = 0; row < 3; ++row) {
        t.frequency[row][0] = t.frequency[row][1];
        t.gain[row][0] = t.gain[row][1];
        t.frequency[row][127] = t.frequency[row][126];
        t.gain[row][127] = t.gain[row][126];
    }
    return t;
}

constexpr FormantTables kFormantTables = MakeFormantTables();

float In(const float* in, uint32_t i) noexcept { return in ? in[i] : 0.0f; }

// Relies on the two vowel types being the last in the enum; a new filter type has to be placed
// before them.
bool IsFormant(int32_t type) noexcept { return type >= ZbMultimodeKernel::kFormant; }

}  // namespace

const FormantTables& formant_tables() noexcept { return kFormantTables; }

void ZbMultimodeKernel::Init(float sample_rate, float cutoff_hz, float cutoff_knob, float resonance,
                             float resonance_knob) noexcept {
    sample_rate_ = sample_rate;
    // At 44100 Hz this gives 147 samples of fade-in and, below, 44 samples of fade-out.
    fade_in_length_ = static_cast<int32_t>(sample_rate * 0.0033333334f);
    jump_length_ = static_cast<int32_t>(sample_rate * 0.001f);
    for (t_ramped_biquad& s : section_) ramped_biquad_init(s, kSectionRamp);
    input_fade_ = t_smooth_var{0.0f, 0.0f, 0.0f, 0, fade_in_length_};
    cutoff_hz_ = cutoff_hz;
    cutoff_knob_ = cutoff_knob;
    resonance_ = resonance;
    resonance_knob_ = resonance_knob;
    for (t_smooth_var* r : {&cutoff_ramp_, &resonance_ramp_, &cutoff_knob_ramp_, &resonance_knob_ramp_}) {
        *r = t_smooth_var{0.0f, 0.0f, 0.0f, 0, kRampUpdates};
    }
    cutoff_ramp_.Jump(cutoff_hz);
    cutoff_knob_ramp_.Jump(cutoff_knob);
    resonance_ramp_.Jump(resonance);
    resonance_knob_ramp_.Jump(resonance_knob);
    presence_.Prepare(sample_rate);
    omega_ = cutoff_hz * kTwoPi / sample_rate;
    // The first sample counts this down to -1 and so designs coefficients at once, unless its
    // modulation already differs from the previous sums by more than the jump limit; then the mute
    // wait runs first.
    control_countdown_ = 0;
    log_index_ = 0;
}

void ZbMultimodeKernel::Reset() noexcept {
    cutoff_ramp_.Jump(cutoff_hz_);
    cutoff_knob_ramp_.Jump(cutoff_knob_);
    resonance_ramp_.Jump(resonance_);
    resonance_knob_ramp_.Jump(resonance_knob_);
    input_fade_.Jump(0.0f);
    // A jump may have left the shorter fade-out length here.
    input_fade_.length = fade_in_length_;
    control_countdown_ = 0;
    for (t_ramped_biquad& s : section_) ramped_biquad_snap(s);
    x1_ = x2_ = z1_ = z2_ = 0.0f;
    std::memset(y_, 0, sizeof(y_));
    omega_ = cutoff_hz_ * kTwoPi / sample_rate_;
}

// Both forms are kept because the filter types use the Hz value while the vowel types use only the
// knob position. The plain members hold the final values for Reset; the ramps move only in Update,
// so a full glide takes 200·31 = 6200 samples, about 141 ms at 44100 Hz.
void ZbMultimodeKernel::SetCutoff(float hz, float knob) noexcept {
    cutoff_hz_ = hz;
    cutoff_knob_ = knob;
    cutoff_ramp_.SetTarget(hz);
    cutoff_knob_ramp_.SetTarget(knob);
}

void ZbMultimodeKernel::SetResonance(float q, float knob) noexcept {
    resonance_ = q;
    resonance_knob_ = knob;
    resonance_ramp_.SetTarget(q);
    resonance_knob_ramp_.SetTarget(knob);
}

void ZbMultimodeKernel::SetType(int32_t type) noexcept { type_ = Limit<int32_t>(type, kLowPass, kFormantPresence); }

void ZbMultimodeKernel::SetSlave(const ZbMultimodeKernel* master, bool on, int32_t cutoff_knob) noexcept {
    master_ = master;
    slave_ = on;
    slave_knob_ = cutoff_knob;
}

// One coefficient update with the sample's modulation sums c and q (octaves).
void ZbMultimodeKernel::Update(float c, float q) noexcept {
    cutoff_ramp_.Advance();
    resonance_ramp_.Advance();
    cutoff_knob_ramp_.Advance();
    resonance_knob_ramp_.Advance();
    if (slave_ && master_) {
        // The index counts updates within the block, so master and slave pair up by update number
        // and not by sample position. A vowel slave takes only the master's modulation, because
        // its design does not use omega_.
        omega_ = master_->OmegaLog(log_index_);
        c += master_->ModulationLog(log_index_);
        // Knob 64 gives 0 octaves, 32 gives -1 and 0 gives -2. Position 127 would give 1.97 and is
        // set to a full 2.
        if (!IsFormant(type_)) c += slave_knob_ == 127 ? 2.0f : static_cast<float>(slave_knob_) / 32.0f - 2.0f;
    } else {
        omega_ = cutoff_ramp_.current * kTwoPi / sample_rate_;
    }
    if (log_index_ < kLogSize) {
        omega_log_[log_index_] = omega_;
        // Logged after the master's share and the knob offset are added, so a slave of this slave
        // inherits the whole sum.
        modulation_log_[log_index_] = c;
        ++log_index_;
    }
    const int designed = IsFormant(type_) ? 3 : 1;
    if (IsFormant(type_)) {
        DesignFormants(c, q);
        for (int j = 0; j < 3; ++j) formant_gain_[j] = section_[j].gain.current;
    } else {
        // A four-pole low- or high-pass shares the resonance between its sections.
        const bool root = two_sections_ && (type_ == kLowPass || type_ == kHighPass);
        // The sections run in series and their peaks multiply: a resonance of 9 becomes 3 in each,
        // and 3·3 restores 9.
        const float resonance = root ? std::sqrt(resonance_ramp_.current) : resonance_ramp_.current;
        switch (type_) {
            case kLowPass: ramped_biquad_set_lowpass(section_[0], omega_, c, resonance, q); break;
            case kBandPass: ramped_biquad_set_bandpass(section_[0], omega_, c, resonance, q); break;
            case kNotch: ramped_biquad_set_notch(section_[0], omega_, c, resonance, q); break;
            default: ramped_biquad_set_highpass(section_[0], omega_, c, resonance, q); break;
        }
    }
    if (input_fade_.target == 0.0f) {
        // Muted (fresh, reset or after a jump): the new coefficients apply at once.
        for (int j = 0; j < designed; ++j) ramped_biquad_snap(section_[j]);
        input_fade_.length = fade_in_length_;
        input_fade_.SetTarget(1.0f);
    }
    control_countdown_ = kUpdateInterval;
}

void ZbMultimodeKernel::DesignFormants(float c, float q) noexcept {
    const float quality = two_sections_ ? 45.0f : 20.0f;
    const float level = 8.0f * std::sqrt(quality);
    // The knob spans an octave down (0) to an octave up (127).
    const float shift = fast_exp2(cutoff_knob_ramp_.current * 0.015748031f - 1.0f + c);
    // A resonance modulation of 1 moves the vowel by 64 positions. The limit of 126.9 keeps i + 1
    // at 127 or below, inside the tables.
    const float position = Limit(q * 64.0f + resonance_knob_ramp_.current, 0.0f, 126.9f);
    const int i = static_cast<int>(position);
    const float t = position - static_cast<float>(i);
    for (int j = 0; j < 3; ++j) {
        const float* f = kFormantTables.frequency[j];
        const float* g = kFormantTables.gain[j];
        // At position 8.5 the first formant lies halfway between 326 and 334 Hz, at 330 Hz.
        const float hz = (1.0f - t) * f[i] + t * f[i + 1];
        const float gain = (1.0f - t) * g[i] + t * g[i + 1];
        ramped_biquad_set_unit_bandpass(section_[j], shift * kTwoPi * hz / sample_rate_, quality, level * gain);
    }
}

float ZbMultimodeKernel::FilterSections(float x) noexcept {
    t_ramped_biquad& s = section_[0];
    const float b0 = s.b0.current, b1 = s.b1.current, b2 = s.b2.current;
    const float a0 = s.a0.current, a1 = s.a1.current, a2 = s.a2.current, g = s.gain.current;
    float* y = y_[0];
    // The coefficients glide separately and are not normalised, hence the division by a0 on each
    // sample.
    const float y0 = (b0 * x + b1 * x1_ + b2 * x2_ - a1 * y[0] - a2 * y[1]) / a0 + kAntiDenormal;
    float out = g * y0;
    if (two_sections_) {
        // The second section reuses the first one's coefficients and takes y[0] and y[1] as its
        // input history. They must still hold the two previous outputs here, so they are shifted
        // only afterwards.
        const float z = (g * b0 * y0 + b1 * y[0] + b2 * y[1] - a1 * z1_ - a2 * z2_) / a0 + kAntiDenormal;
        z2_ = z1_;
        z1_ = z;
        out = g * z;
    }
    y[1] = y[0];
    y[0] = y0;
    x2_ = x1_;
    x1_ = x;
    ramped_biquad_step(s);
    return out;
}

float ZbMultimodeKernel::FilterFormants(float x) noexcept {
    float band[3];
    for (int j = 0; j < 3; ++j) {
        t_ramped_biquad& s = section_[j];
        float* y = y_[j];
        band[j] = (s.b0.current * x + s.b1.current * x1_ + s.b2.current * x2_ - s.a1.current * y[0] -
                   s.a2.current * y[1]) /
                  s.a0.current;
        y[1] = y[0];
        y[0] = band[j];
        ramped_biquad_step(s);
    }
    // Shifted once, after the loop, because all three bands read the same input history.
    x2_ = x1_;
    x1_ = x;
    // The middle formant is subtracted.
    return formant_gain_[0] * band[0] - formant_gain_[1] * band[1] + formant_gain_[2] * band[2];
}

void ZbMultimodeKernel::Process(const float* const in[kInputs], float* out, uint32_t n) noexcept {
    if (!out) return;
    // Frames beyond the limit are left unwritten, so a caller with longer blocks has to split
    // them.
    if (n > kLogSize) n = kLogSize;
    const Depths d = depths_;
    const int32_t type = type_;
    // Restarting the log for each block keeps the update numbers of master and slave aligned.
    log_index_ = 0;
    for (int j = 0; j < 3; ++j) formant_gain_[j] = section_[j].gain.current;
    for (uint32_t i = 0; i < n; ++i) {
        const float c = d.key_cutoff * In(in[1], i) + d.lfo_cutoff * In(in[2], i) + d.env_cutoff * In(in[3], i) +
                        d.cutoff_offset;
        const float q = d.key_q * In(in[4], i) + d.lfo_q * In(in[5], i) + d.env_q * In(in[6], i);
        --control_countdown_;
        // A change of 0.05 octaves between samples is left to the coefficient glide, while a step
        // of 0.1 mutes the input.
        if (c - previous_c_ > kJumpOctaves || previous_c_ - c > kJumpOctaves || q - previous_q_ > kJumpOctaves ||
            previous_q_ - q > kJumpOctaves) {
            // Set after the decrement, this also cancels an update due on this very sample. At
            // 44100 Hz it is 132, so the input is silent after 44 samples and the update comes 133
            // samples after the jump. Another jump during the wait starts it over.
            control_countdown_ = 3 * jump_length_;
            input_fade_.length = jump_length_;
            input_fade_.SetTarget(0.0f);
        }
        if (control_countdown_ < 0) Update(c, q);
        const float x = input_fade_.current * In(in[0], i) + kAntiDenormal;
        out[i] = IsFormant(type) ? FilterFormants(x) : FilterSections(x);
        input_fade_.Advance();
        // The jump test compares the sample's own sums: a slave's offset from
        // its master is not a jump.
        previous_c_ = c;
        previous_q_ = q;
    }
    if (type == kFormantPresence) {
        // The presence stage works in runs of at most kKernelFrames and leaves its result in its
        // own buffer, so each run is copied back over its input.
        for (uint32_t at = 0; at < n; at += kKernelFrames) {
            const uint32_t run = n - at < kKernelFrames ? n - at : kKernelFrames;
            presence_.input = out + at;
            presence_.Process(run);
            std::memcpy(out + at, presence_.output, run * sizeof(float));
        }
        if (!presence_.IsFinite()) presence_.Clear();
    }
    // An unstable moment (non-finite input or modulation) must not stick.
    if (!kernel_output_finite(out, n) || !std::isfinite(x1_ + x2_ + z1_ + z2_ + y_[0][0] + y_[0][1] + y_[1][0] +
                                                         y_[1][1] + y_[2][0] + y_[2][1])) {
        // The recursion would feed a NaN or infinity back into every later sample; zeroed memories
        // let the next block start anew.
        x1_ = x2_ = z1_ = z2_ = 0.0f;
        std::memset(y_, 0, sizeof(y_));
    }
    multimode_drive(drive_, out, n);
}

}  // namespace qvn::analog
