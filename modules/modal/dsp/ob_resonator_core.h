#pragma once
// The sound of the Ob resonators: a struck or driven object of one of nine
// types. The seven modal types run a bank of up to 70 two-pole resonators
// (ratios and shapes from ObModeSet), excited at one point and heard at two
// listening points, plus a wide high-pass (the residual) standing for the
// partials above the last mode. The two tubes run a wave-guide loop of two
// delay lines with a fractional (five-tap Lagrange) delay and an end filter
// for the radiating opening.
//
// Coefficients follow the parameters on clocks (200 samples for the modes, 10
// for the tube, 20 for the listening ramps), at note starts and damper edges,
// never every sample. The Kez variant adds inputs 7..10 (radius, opening,
// decay, damping tilt) and starts a new note at a new pitch from silence.
// Framework-free; nothing here allocates after construction.
#include <cstdint>

#include "modular/dsp/lagrange5.h"
#include "modules/modal/dsp/ob_mode_set.h"
#include "parameters/smooth_var.h"
#include "platform/random.h"

namespace qvn::modal {

// The parameter values, kept in step with the owner's parameter objects.
struct ObValues {
    float frequency = 0.0f;  // octaves relative to 261.626 Hz
    float inharmonicity = 0.0f;
    float frequency_mod = 0.0f;
    float amp = 1.0f;
    float amp_freq = 0.6f;
    float amp_mod = 0.0f;
    float amp_hp = 0.01f;
    float decay = 1.0f;  // seconds
    float tone = 0.0f;
    float decay_mod = 0.0f;
    float decay_muted = 0.2f;
    float list_x[2] = {0.5f, 0.5f};  // left, right (the targets of the ramps)
    float list_y[2] = {0.44375f, 0.44375f};
    float exci_x = 0.5f;
    float exci_y = 0.44375f;
    float ratio = 1.5f;
    float exci_x_mod = 0.0f;
    float exci_y_mod = 0.0f;
    float exci_error = 0.0f;
    bool stereo = false;
    int type = kString;
    int quality = 2;
    float tube_radius = 0.02f;
    float tube_opening = 1.0f;
    float manual[kManualPartials] = {1.0f, 1.0f, 1.0f, 1.0f};
    float inharm_opening_mod = 0.0f;
};

// Input buffers; a null one reads as 0. 1 damper, 2 force, 3 pitch, 4 and
// 5 modulations, 6 gate; 7..10 (Kez only) radius, opening, decay, damping tilt.
struct ObInputs {
    const float* in[10] = {};
};

class ObResonatorCore {
public:
    static constexpr int kLineLength = 2048;
    static constexpr int kListeningRamp = 200;  // steps of the listening clock

    ObValues values;

    // Factory state: a 30-mode string, on, the tube open, every clock reset;
    // `kez` chooses the Kez variant.
    void Init(float sample_rate, uint32_t seed, bool kez = false) noexcept;
    // Stores the rate; coefficients follow at their next update.
    void SetSampleRate(float sample_rate) noexcept { sample_rate_ = sample_rate; }
    // The reset sequence: rebuild with state reset, silent loop and bank
    // until the clocks compute them again.
    void Reset() noexcept;

    // The mode set of values.type / quality / ratio / manual. With
    // `reset_states` the mode states start from rest.
    void Rebuild(bool reset_states) noexcept;
    void MarkCoefficients() noexcept { coef_dirty_ = true; }
    void MarkCoefficientsWhileDamped() noexcept {
        if (damper_low_) coef_dirty_ = true;
    }
    void MarkTube() noexcept { tube_dirty_ = true; }
    void MarkExcitation() noexcept { excitation_dirty_ = true; }
    // A rebuild at the next modal tick or note start (states kept).
    void RequestRebuild() noexcept { rebuild_pending_ = true; }
    // A change of the 2-D aspect ratio: the plain voice rebuilds at its next
    // tick, the Kez voice at the next note start.
    void AspectChanged() noexcept;
    // A new listening x for side 0 (left) or 1 (right): the ramp glides there
    // over 200 listening ticks.
    void SetListeningX(int side, float x) noexcept;
    // Tube radius or opening changed: the plain voice recomputes its end
    // filter now, the Kez voice takes a new radius at its next update.
    void TubeEndChanged(bool radius) noexcept;
    // Module switch: off silences the outputs once (and the mode states).
    void SetOn(bool on) noexcept;

    void Process(const ObInputs& inputs, float* left, float* right, int32_t frames) noexcept;

    // What tests and tools observe.
    const ObModeSet& Modes() const noexcept { return modes_; }
    bool On() const noexcept { return on_; }
    bool TubeOpen() const noexcept { return tube_open_; }
    int ActiveModes() const noexcept { return active_modes_; }
    float ListeningRampX(int side) const noexcept { return ramp_[side].current; }
    float ListeningGain(int side, int mode) const noexcept { return gain_[side][mode]; }
    float ExcitationX() const noexcept { return excitation_x_; }
    float ModeState(int mode) const noexcept { return y1_[mode]; }
    float Lagrange(int k) const noexcept { return lagrange_[k]; }
    int LineDelay() const noexcept { return line_delay_; }
    float ToneLatched() const noexcept { return tone_latched_; }
    float RadiusInUse() const noexcept { return radius_in_use_; }
    float EndOpening() const noexcept { return end_opening_; }
    bool ResidualOn() const noexcept { return residual_on_; }

    // The loop length in samples for pitch p (octaves) and the weights of
    // the five taps for a fraction m.
    static float TubeLength(float sample_rate, float p, bool open) noexcept;
    static void LagrangeWeights(float m, float h[5]) noexcept;

private:
    // One sample's pitch (octaves, clamped), damper edge and note start; the
    // damper and gate states move on.
    struct Frame {
        float pitch_in, p;
        bool damper_edge, note_start;
    };
    Frame Step(const ObInputs& inputs, int32_t n) noexcept;
    void ProcessModal(const ObInputs& inputs, float* left, float* right, int32_t frames) noexcept;
    void ProcessTube(const ObInputs& inputs, float* left, float* right, int32_t frames) noexcept;
    void ProcessSilent(float* left, float* right, int32_t frames) noexcept;
    void UpdateCoefficients(float p, float pitch_in, float inharm_in, float decay_in, float tone_in,
                            bool note_start) noexcept;
    void UpdateExcitation(float x_in, float y_in) noexcept;
    void UpdateListeningGains() noexcept;  // ramps snapped to the values
    void ListeningGains(float left_x, float right_x) noexcept;
    float TubeLoss(float p, float decay_in) const noexcept;
    void TubeUpdate(float p, float pitch_in, float decay_in) noexcept;
    void EndFilter(float radius, float opening) noexcept;
    void ClearStates() noexcept;
    float DecayTime() const noexcept;

    bool kez_ = false;
    float sample_rate_ = 44100.0f;
    Random random_;
    ObModeSet modes_;
    float log_ratio_[kObModeCapacity] = {};  // log2 of each mode ratio, kept with the set

    float gain_[2][kObModeCapacity] = {};
    float excitation_weight_[kObModeCapacity] = {};
    float b0_[kObModeCapacity] = {};
    float a1_[kObModeCapacity] = {};
    float a2_[kObModeCapacity] = {};
    float y1_[kObModeCapacity] = {};
    float y2_[kObModeCapacity] = {};
    float omega_[kObModeCapacity] = {};
    int active_modes_ = 0;
    int coef_countdown_ = 200;
    int tube_countdown_ = 10;
    int listen_countdown_ = 20;
    float last_pitch_ = 0.0f;
    float inharm_cubed_ = 0.0f;
    float tone_latched_ = 0.0f;
    float excitation_x_ = 0.5f;
    t_smooth_var ramp_[2] = {};

    bool damper_low_ = true;
    bool gate_low_ = true;
    bool coef_dirty_ = true;
    bool rebuild_pending_ = false;
    bool rebuild_at_note_ = false;
    bool excitation_dirty_ = true;
    bool listening_dirty_ = false;
    bool end_filter_dirty_ = true;
    bool tube_dirty_ = true;
    bool tube_open_ = true;
    bool tube_open_latched_ = true;

    // Tube loop.
    float line_a_[kLineLength] = {};
    float line_b_[kLineLength] = {};
    int write_a_ = 10, read_b_ = 0, read_a_ = 0, write_b_ = 10;
    int line_delay_ = 2;
    float tube_gain_ = 1.0f;
    float tube_loss_ = 0.0f;
    float lagrange_[5] = {0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    FiveTapWindow<float> window_a_;
    FiveTapWindow<float> window_b_;
    float end_k0_ = 0.0f, end_k1_ = 0.0f, end_k2_ = 0.0f;
    float end_u1_ = 0.0f, end_y1_ = 0.0f;
    float end_opening_ = 1.0f;
    float radius_in_use_ = 0.02f;
    float hp_v1_ = 0.0f, hp_c1_ = 1.0f, hp_c2_ = 0.0f;
    float tube_guard_ = 0.0f;  // sum of the block's line input, finite while the loop is

    // Residual high-pass.
    bool residual_on_ = false;
    float residual_s1_ = 0.0f, residual_s2_ = 0.0f;
    float residual_c0_ = 0.0f, residual_c1_ = 0.0f, residual_d2_ = 0.0f;

    bool on_ = true;
    bool clear_pending_ = true;
    int32_t cleared_frames_ = 0;  // output frames the silent process zeroed since switching off
};

}  // namespace qvn::modal
