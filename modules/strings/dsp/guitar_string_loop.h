#pragma once
// The plucked-string model behind the guitar string types: two coupled
// string loops (s1, s2), each a pair of delay rails between bridge and nut,
// a left-hand finger junction that follows the fret pitch and the mute
// input, the nut reflection, the bridge with its loss, dispersion and body
// filters, a palm mute near the bridge, a pitch-modulation read point, and
// the plectrum and hammer exciters. Framework-free: the record fills
// `settings` and calls the designs; Process runs the sample loop.
//
// The editions (acoustic, electric, mx1) reuse the loop through
// `GuitarStringVariant`: what differs between them is switched there, not
// copied.
#include <cstdint>

#include "modular/dsp/lagrange5.h"
#include "parameters/smooth_var.h"

namespace qvn::strings {

// What the loop reads of the record's parameters (effective values where an
// offset applies).
struct GuitarStringSettings {
    float semitone_offset = 0.0f;
    float delta0[2] = {0.05f, 0.05f};
    float gamma[2] = {0.004f, 0.004f};
    float inharmonicity[2] = {0.01f, 0.01f};
    bool variable_inharmonicity = true;
    float mode_coupling = 1.0f;  // degrees
    float plectrum_stiffness = 1.0f;
    float plectrum_soft_hard = 5000.0f;
    float plectrum_position = 0.23f;
    float plectrum_stiffness_mod = 0.0f;
    float plectrum_damping_mod = 0.0f;
    float plectrum_speed_mod = 0.0f;  // electric
    float plectrum_protrusion = 0.001f;
    float plectrum_speed = 0.4f;
    float plectrum_damping = 0.1f;
    int32_t plectrum_type = 0;
    float ham_amplitude = 2.5f;
    float ham_amplitude_mod = 4.3f;  // the parameter itself: the hammer reads it unshifted
    float ham_frequency = 200.0f;
    float nut_amplitude = 0.9f;
    float nut_frequency = 1.0f;
    float pm_amplitude = 0.97f;
    float pm_frequency = 16.0f;
    float pm_frequency_mod = 0.0f;
    float switching_time = 0.01f;
    float muting_time = 0.1f;
    float z_mute = 1.0f;
    float body_on = 1.0f;
    int32_t body_size = 2;
    float body_amp[2] = {0.84139514f, 0.7498942f};
    float body_q[2] = {24.2f, 18.1f};
};

// The editions that share this loop.
//  - acoustic: body resonances on both loops (s1 switchable), warped
//    first-order loss filters, switchable fret-following dispersion.
//  - electric: no body; open-string and fretted loss filters from a plain
//    cutoff; dispersion always follows the fret; a bilinear plectrum filter
//    that shapes the contact force itself; finer fret steps; outputs are the
//    outgoing and incoming waves at the bridge.
//  - mx1: fixed body resonances on s1 only; third-order open-string and
//    fretted loss filters; fixed dispersion always; a palm-mute filter
//    designed ahead; bilinear plectrum filter; outputs are the sound times
//    the body and direct gains.
enum class GuitarStringEdition : uint8_t { kAcoustic, kElectric, kMx1 };

struct GuitarStringVariant {
    GuitarStringEdition edition = GuitarStringEdition::kAcoustic;
    float output_gain = 0.2f;
};

class GuitarStringLoop {
public:
    static constexpr int kRail = 2048;
    static constexpr uint32_t kMask = kRail - 1;
    static constexpr float kReferenceHz = 261.625f;

    GuitarStringSettings settings;
    GuitarStringVariant variant;

    void SetSampleRate(float fs) noexcept { fs_ = fs; }
    float SampleRate() const noexcept { return fs_; }

    // The full set-up: every coefficient from the settings, rails and filter
    // states cleared, mute engaged, a fret change due on the first sample.
    void Reset() noexcept;

    void DesignBodyFilter() noexcept;
    void DesignLossFilters() noexcept;
    void DesignDispersion() noexcept;
    void DesignNutFilter() noexcept;
    void DesignPlectrumFilter() noexcept;
    void DesignHammerFilter() noexcept;
    void DesignCoupling() noexcept;
    // mx1: the palm-mute lowpass and its tap, designed ahead of the palm mute.
    void DesignPalmMuteAhead() noexcept;
    void DesignSwitching() noexcept;  // switching, muting and fixed 5 ms pairs

    // Consumed at the next pluck.
    void RequestLoss() noexcept { loss_request_ = true; }
    void RequestDispersion() noexcept { dispersion_request_ = true; }
    void RequestPluckPoint() noexcept { pluck_request_ = true; }

    // Balance of the two loops (0 = s1 only): ramps over 500 samples, or
    // jumps when `snap`.
    void SetBalance(float b, bool snap) noexcept;
    // mx1: the body and direct gains for the angle theta (radians): ramps over
    // 500 samples, or jumps when `snap`.
    void SetDryWet(float theta, bool snap) noexcept;
    // A new mute impedance reaches an engaged mute at once.
    void MuteImpedanceChanged() noexcept;

    // in: the 8 inputs, out: 4 outputs (null entries are allowed; the
    // electric and mx1 editions write the first two).
    void Process(const float* const* in, float* const* out, int32_t n) noexcept;

    // Read-outs for checks.
    float LossCutoffOmega(int k) const noexcept { return loss_omega_[k]; }
    void LossCoefficients(int k, float& b0, float& a1) const noexcept {
        b0 = loss_[k].b0;
        a1 = loss_[k].a1;
    }
    // The designs of the electric and mx1 loss filters of loop k: slot 0
    // fretted, 1 open string. Numerator b0..b3 and denominator 1, a1..a3
    // (first-order designs leave the higher terms 0).
    struct LossDesign {
        float b[4] = {0, 0, 0, 0};
        float a[4] = {1, 0, 0, 0};
        float delay = 0;
    };
    const LossDesign& LossSlot(int k, int slot) const noexcept { return loss_slots_[k][slot]; }
    float LossShaping() const noexcept { return loss_shaping_; }
    float DryWetGain(int j) const noexcept { return dry_wet_[j].current; }  // 0 body, 1 direct
    int32_t PalmDesignShift() const noexcept { return palm_k_; }
    // The body biquads' coefficients {b0, b1, b2, a1, a2} of section j.
    const double* BodyCoefficients(int j) const noexcept { return body_[j].c; }
    float RailLength() const noexcept { return q_; }
    int32_t JunctionState() const noexcept { return state_; }
    bool MuteEngaged() const noexcept { return mute_engaged_; }
    bool PalmMuteActive() const noexcept { return palm_active_; }
    bool PitchModulationActive() const noexcept { return pm_active_; }
    float LastFretPitch() const noexcept { return last_fret_; }
    float DispersionDelay(int k) const noexcept { return disp_delay_[k]; }
    float LossDelay(int k) const noexcept { return loss_delay_[k]; }

    // The warped cutoff W of a first-order lowpass y = (W x + y1)/(1 + W),
    // for an angular frequency omega (radians per sample at fs) and the
    // warp's correction term r.
    static float WarpedCutoff(float omega, float r, float fs) noexcept;
    // Phase delay (samples) of the fourth-order allpass of coefficient c at omega.
    static float AllpassDelay(float c, float omega) noexcept;
    // Lagrange weights h0..h4 for the fractional position d.
    static void Lagrange(float d, float* h) noexcept;
    // The junction's interpolation taps (nut rail, bridge rail) for the
    // fractional part f of its position, and the interpolator's D: the
    // weights keep the fractional delay in (1.5, 2.5].
    static void JunctionTaps(float f, uint32_t jn, uint32_t jb, uint32_t& tn, uint32_t& tb, float& d) noexcept;
    // Phase delay (samples) of the body resonances of loop k at hz (0 where
    // the loop has none).
    float BodyDelay(int k, float hz) const noexcept;
    // Samples between the bridge and the pluck point of loop k, and the
    // palm-mute tap's offset from the bridge write index (negative: towards
    // the nut).
    int32_t PluckDistance(int k) const noexcept { return static_cast<int32_t>((ix_[k].bw - ix_[k].pluck_n) & kMask); }
    int32_t PalmTapOffset(int k) const noexcept {
        const int32_t d = static_cast<int32_t>((ix_[k].palm - ix_[k].bw) & kMask);
        return d >= kRail / 2 ? d - kRail : d;
    }

private:
    struct Indices {
        uint32_t bw, br, pm, palm, pluck_n, pluck_b, nr, nw, jn, jb, tn, tb;
        uint32_t jn2, jb2, tn2, tb2;
    };
    struct OnePole {  // y = b0 x - a1 y1 (loss), or w = x - a1 w1; y = b0 w + b1 w1
        float b0 = 0, b1 = 0, a1 = 0, s = 0;
    };
    struct Allpass4 {
        float c = 0;
        float w[4] = {0, 0, 0, 0};
        float Run(float x) noexcept;
    };
    struct Biquad {
        double c[5] = {1, 0, 0, 0, 0};  // b0 b1 b2 a1 a2
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };
    struct Interp {
        float h[5] = {0, 0, 0, 0, 0};
    };
    using History = FiveTapWindow<float>;

    bool Electric() const noexcept { return variant.edition == GuitarStringEdition::kElectric; }
    bool Mx1() const noexcept { return variant.edition == GuitarStringEdition::kMx1; }
    bool BodyRunsOn(int k) const noexcept {
        if (Electric()) return false;
        if (Mx1()) return k == 0;
        return k == 1 || settings.body_on > 0.5f;
    }
    void SelectLoss() noexcept;
    float RunLoss(int k, float x) noexcept;
    void DesignPalmFilter(float hz) noexcept;
    void PlacePalmTaps() noexcept;
    float PitchModulationOffset(float m) const noexcept;
    void SetupLoopIndices(int k) noexcept;
    void PlacePluckPoints() noexcept;
    void SetupNextJunction(float p) noexcept;
    void StartSwitch(float target) noexcept;
    float PhaseDelayOnePole(float b0, float a1) const noexcept;
    void JunctionPair(float z, float& r, float& t) const noexcept {
        r = -z / (2.0f + z);
        t = 2.0f / (2.0f + z);
    }
    void DesignPalmMute(float in8) noexcept;
    void StartPitchModulation(float m) noexcept;
    void StepPitchModulation(float m) noexcept;
    float BodyRun(Biquad* sections, float x) noexcept;
    void ContactStart(float velocity) noexcept;
    float PlectrumForce(float v_string, float& y_next) noexcept;

    // The sample loop's stages (Process runs them in this order per sample).
    struct Block {  // what holds for the whole block
        float nut_gain, scale34, fret_step, nut_bias;
        int32_t type;
        bool electric, mx1;
        bool body_runs_s1, body_runs_s2;
    };
    struct Frame {  // this sample's inputs 1..8 and the velocity about neutral
        float in1, in2, in3, in4, in5, in6, in7, in8;
        float vel;
    };
    struct Wave {  // the waves at the bridge this sample, and the balance they are heard at
        float bridge_in[2];
        float p_out, o1, o2;
        float b1, b2;
    };
    void AdvanceIndices() noexcept;
    void TakeInputs(const Frame& f, const Block& b) noexcept;
    void ApplyWaitingDesigns(const Frame& f) noexcept;
    void JunctionEvents(const Frame& f) noexcept;
    void PluckTiming(const Frame& f) noexcept;
    void RampJunctions(const Frame& f) noexcept;
    void Bridge(const Block& b, Wave& w) noexcept;
    void PalmMute(const Wave& w) noexcept;
    float Sound(const Block& b, Wave& w) noexcept;
    void Excite(const Block& b) noexcept;
    void Junction(int k, int bank, uint32_t jn, uint32_t jb, uint32_t tn, uint32_t tb, float r, float t) noexcept;
    void FingerJunctions() noexcept;
    void Nut(const Block& b) noexcept;
    void Outputs(const Block& b, const Wave& w, float o, float* const* out, int32_t i) noexcept;

    float fs_ = 44100.0f;
    float ref_ = kReferenceHz;
    float q_ = 0.0f;
    float nut_[2][kRail] = {};
    float bridge_[2][kRail] = {};
    Indices ix_[2] = {};

    float cos_ = 1.0f, sin_ = 0.0f;
    float loss_delay_[2] = {};
    float disp_delay_[2] = {};
    float loss_omega_[2] = {};
    bool loss_request_ = false, dispersion_request_ = false, pluck_request_ = false;

    OnePole loss_[2];
    LossDesign loss_slots_[2][2];  // electric and mx1: [loop][fretted, open]
    float loss3_w_[2][3] = {};      // mx1: the third-order filters' histories
    float loss_shaping_ = 1.0f;
    Biquad body_[2];       // designs
    Biquad body_run_[2][2];  // per loop, the two sections with their histories
    Allpass4 fixed_disp_[2];
    Allpass4 var_disp_[2][2];  // [bank][loop]
    float var_c_[2][2] = {};
    OnePole out_lp_;
    OnePole nut_lp_[2];
    float ham_c_[5] = {};  // b0 b1 b2 a1 a2
    float ham_w_[3] = {};
    OnePole plectrum_lp_;
    Interp interp_[2][2];  // [bank][loop]
    History hist_n_[2][2], hist_b_[2][2];  // [bank][loop]: nut-rail and bridge-rail reads
    bool variable_on_ = true;
    bool body_changed_ = false, body_on_placed_ = true;  // the junction follows the body's delay

    float z_ = 1.0f, z_next_ = 0.001f, z_target_ = 1.0f, z_next_target_ = 1000.0f;
    float r_ = 0.0f, t_ = 1.0f, r2_ = 0.0f, t2_ = 1.0f;
    float ramp_x_ = 0.0f;
    float switching_x_ = 0.0f, muting_x_ = 0.0f, fixed_x_ = 0.0f, fixed_time_ = 0.005f;
    int32_t countdown_ = 0;
    float last_fret_ = 0.0f;
    bool fret_change_ = false, open_string_ = true, mute_engaged_ = true, mute_event_ = false;
    bool trigger_latched_ = false, hammer_active_ = false, pm_active_ = false, switch_started_ = false;
    int32_t pm_countdown_ = 0;
    int32_t pm_n_ = 0;
    Interp pm_interp_;
    History pm_hist_[2];
    bool palm_active_ = false;
    int32_t palm_countdown_ = 0;
    float palm_in8_ = 0.0f, palm_amplitude_ = 0.97f;
    float palm_w_[3] = {};  // quadratic interpolation weights, newest first
    int32_t palm_k_ = 0;    // the tap's shift from the bridge write index
    History palm_hist_[2];
    OnePole palm_lp_[2];

    bool released_ = true, pending_ = false;
    float y_ = 0.0f, k_ = 0.0f, speed_ = 0.0f, d_ = 0.0f, p_ = 0.0f;
    float c0_ = 0.0f, c1_ = -2.5f;
    int32_t state_ = 0;
    int bank_ = 0;
    t_smooth_var balance_[2] = {};
    t_smooth_var dry_wet_[2] = {};  // mx1: body and direct gains
};

}  // namespace qvn::strings
