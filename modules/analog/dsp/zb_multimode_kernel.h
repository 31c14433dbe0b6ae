#pragma once
// The ZB multimode filter: low-pass, band-pass, notch and high-pass at 12 or
// 24 dB per octave on ramped biquad coefficients, and two vowel types (three
// band-passes on the formants of a vowel path, the second with a presence
// high-pass after them), followed by the multimode drive stage.
//
// Cutoff and resonance glide over 200 coefficient updates; the coefficients
// are designed once every 31 samples. A modulation jump larger than 1/13
// octave between two samples fades the input out over 1 ms, waits 3 ms,
// sets the new coefficients at once and fades back in over 3.3 ms, so a
// stepped modulation never clicks through a gliding filter. A slave follows
// the cutoff its master used at each coefficient update of the block.
//
// Framework-free: the owner sets the values each block and calls Process
// with runs of at most kLogSize frames. All arithmetic is single precision.
#include <cstdint>

#include "modular/dsp/ramped_biquad.h"
#include "modules/analog/dsp/multimode_filter_kernels.h"
#include "parameters/smooth_var.h"

namespace qvn::analog {

// The vowel path: the first three formants (Hz) and their levels at 128
// positions, interpolated between nine anchor vowels every 14 positions.
struct FormantTables {
    float frequency[3][128];
    float gain[3][128];
};
const FormantTables& formant_tables() noexcept;

class ZbMultimodeKernel {
public:
    enum Type : int32_t { kLowPass, kBandPass, kNotch, kHighPass, kFormant, kFormantPresence };
    static constexpr int kInputs = 7;  // audio, cutoff by key/LFO/envelope, resonance by key/LFO/envelope
    static constexpr uint32_t kLogSize = 512;
    static constexpr int kRampUpdates = 200;  // glide of cutoff and resonance, in coefficient updates

    // Per-block modulation depths (octaves per unit of input), signs applied.
    struct Depths {
        float key_cutoff = 0.0f, lfo_cutoff = 0.0f, env_cutoff = 0.0f;
        float key_q = 0.0f, lfo_q = 0.0f, env_q = 0.0f;
        float cutoff_offset = 0.0f;  // octaves added to the cutoff sum
    };

    // Sets the rate and the starting cutoff and resonance (values and knob
    // positions 0..127); silent until the first sample fades the input in.
    void Init(float sample_rate, float cutoff_hz, float cutoff_knob, float resonance, float resonance_knob) noexcept;
    // Glides to the values, jumps back to them, restarts the fade-in; the
    // presence high-pass and the last modulation sums stay.
    void Reset() noexcept;

    void SetCutoff(float hz, float knob) noexcept;
    void SetResonance(float q, float knob) noexcept;
    void SetDepths(const Depths& d) noexcept { depths_ = d; }
    void SetType(int32_t type) noexcept;
    void SetTwoSections(bool two) noexcept { two_sections_ = two; }
    void SetDrive(int32_t drive) noexcept { drive_ = drive; }
    // Follows `master` (null: no master) while `on`; cutoff_knob offsets the
    // filter types from the master by knob/32 - 2 octaves (+2 at 127).
    void SetSlave(const ZbMultimodeKernel* master, bool on, int32_t cutoff_knob) noexcept;

    // Inputs may be null (read as 0). n is limited to kLogSize.
    void Process(const float* const in[kInputs], float* out, uint32_t n) noexcept;

    // What a slave and tests read.
    float Omega() const noexcept { return omega_; }
    float OmegaLog(uint32_t i) const noexcept { return omega_log_[i < kLogSize ? i : kLogSize - 1]; }
    float ModulationLog(uint32_t i) const noexcept { return modulation_log_[i < kLogSize ? i : kLogSize - 1]; }
    uint32_t LogCount() const noexcept { return log_index_; }
    const t_smooth_var& InputFade() const noexcept { return input_fade_; }
    const t_ramped_biquad& Section(int j) const noexcept { return section_[j]; }

private:
    void Update(float c, float q) noexcept;
    void DesignFormants(float c, float q) noexcept;
    float FilterSections(float x) noexcept;
    float FilterFormants(float x) noexcept;

    float sample_rate_ = 44100.0f;
    int32_t fade_in_length_ = 0;  // 3.3 ms
    int32_t jump_length_ = 0;     // 1 ms
    float cutoff_hz_ = 1000.0f, cutoff_knob_ = 0.0f, resonance_ = 1.0f, resonance_knob_ = 0.0f;

    Depths depths_;
    int32_t type_ = kLowPass;
    bool two_sections_ = true;
    int32_t drive_ = 0;
    const ZbMultimodeKernel* master_ = nullptr;
    bool slave_ = false;
    int32_t slave_knob_ = 0;

    t_ramped_biquad section_[3] = {};
    float omega_ = 0.0f;
    int32_t control_countdown_ = 0;
    t_smooth_var cutoff_ramp_{}, resonance_ramp_{}, cutoff_knob_ramp_{}, resonance_knob_ramp_{};
    float previous_c_ = 0.0f, previous_q_ = 0.0f;
    float x1_ = 0.0f, x2_ = 0.0f;     // input history, shared by the sections
    float y_[3][2] = {};              // output history of each section
    float z1_ = 0.0f, z2_ = 0.0f;     // second low/band/notch/high-pass section
    float formant_gain_[3] = {};      // gains in use, taken at the block start and at updates
    PresenceKernel presence_;
    float omega_log_[kLogSize] = {};
    float modulation_log_[kLogSize] = {};
    uint32_t log_index_ = 0;
    t_smooth_var input_fade_{};
};

}  // namespace qvn::analog
