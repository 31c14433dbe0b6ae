#pragma once
// A lip-blown brass instrument as digital wave guides: a lip valve (called the
// "reed" in the settings) drives a bore made of a mouthpiece and a conical
// tube ending in a radiating bell. One model plays a whole chromatic
// instrument: every MIDI note has its own bore delay, bore filters, lip
// values, pressure range and tuning corrections, kept in per-note tables.
//
// Framework-free: the owner keeps the per-note tables (BrassTables points at
// them), mirrors its settings into `set`, and hears about note starts and
// block ends through a BrassListener (to show the note's values and meters).
// Init allocates; nothing else does.
#include <complex>
#include <cstdint>
#include <vector>

#include "modules/wave_guide/dsp/note_vel_control.h"
#include "platform/random.h"

namespace qvn::wave_guide {

constexpr int kBrassNotes = 128;
constexpr int kBrassRing = 8192;  // every history ring; positions wrap with a mask
// The longest delay any tap may use: the bore filters read up to four samples
// behind it, and every read must stay inside the ring.
constexpr int kBrassMaxDelay = 8186;

// Envelope, wheel, breath and pitch-verdict codes of the sample loop.
enum BrassCode : int {
    kEnvAttack = 87, kEnvAttack2 = 88, kEnvSustain = 89, kEnvRelease = 90,
    kBreathOn = 97, kBreathOff = 98,
    kWheelVelocity = 99, kWheelMode = 100,
    kWheelBelow = 101, kWheelAbove = 102, kWheelEqual = 103, kWheelReleased = 104,
    kControlTuneUa = 108, kControlTuneZeta = 109,
    kTuningIdle = 110,
    // tuning-mode steps: the flow bias at the reference pressure, raising the
    // pressure, lowering it to extinction, waiting for silence, settling,
    // climbing the levels, descending and storing
    kTuneFlowBias = 114, kTuneRaise = 115, kTuneLower = 116, kTuneSilence = 117, kTuneSettle = 118,
    kTuneClimb = 119, kTuneStore = 120,
    kPitchInTune = 123, kPitchUnknown = 124, kPitchFarHigh = 125, kPitchFarLow = 126,
};

// The per-note tables, 128 entries each (the two level tables 128 rows).
struct BrassTables {
    float* reed_height = nullptr;
    float* reed_freq = nullptr;
    float* reed_mass = nullptr;
    float* reed_Q = nullptr;
    float* reed_deph = nullptr;
    float* freq_shift = nullptr;
    float* gamma_coef = nullptr;
    float* reed_width = nullptr;
    float* gamma_min = nullptr;
    float* gamma_max = nullptr;
    float* gamma_ref_tuning = nullptr;
    float* baU_pitch = nullptr;
    int* note_corresp = nullptr;
    int* length_correction = nullptr;
    int* tube_D = nullptr;
    int* reg_D = nullptr;
    int* vel_ref_tuning = nullptr;
    int* tuning_done = nullptr;
    t_note_vel_control* reed_baU = nullptr;
    t_note_vel_control* zeta_tuning = nullptr;
};

// The owner's settings, in their own units.
struct BrassSettings {
    // bore and mouthpiece
    double tube_radius = 0.007, tube_losses_gain = 1, tube_radius_rad = 0.0025, ap = 0;
    double embouchure_length = 0, embouchure_radius = 0.005, cup_radius = 0.01;
    double loss_embouchure = 1, loss_embouchure_rad = 1, embouchure_gain = 1;
    int overblow_note = 69;
    double burger_coef = 0, register_hole = 0.86;
    // lip
    double reed_frequency = 2205.2283, reed_quality_factor = 0.228268, reed_gain = 1, reed_phase_lag = 100;
    double reed_mu = 0.0231, reed_H = 0.157402, reed_W = 0.01, Psi = 0;
    double reed_opening = 0.05, reed_viscosity = 0.01, reed_flow_inertia = 0;
    double noise_gain = 1, noise_color = 1, vibrato_gain_gamma = 1, vibrato_gain_zeta = 1;
    double breath_sensitivity = 0, attack_mod = 0, z_cor = 0;
    // pitch tracking and correction
    int transient_nb_periods = 10, pitchtrack_wait = 20;
    double tuning_param_first_step = 0.01;
    double hole_closing_time = 10;
    int piston = 7, pitchbase = 35;
};

// The lip resonator: delays in samples and the taps of
// Nr/Dr = (ba1 z^-1 + ba2 z^-2 + ba3 z^-3 + z^-Da (baD + baDm1 z^-1 + baDm2 z^-2)) /
//         (1 - aa1 z^-1 - aa2 z^-2 - aa3 z^-3 - z^-Da (aaD + aaDm1 z^-1 + aaDm2 z^-2)).
struct BrassLip {
    int Da = 0, Dm = 0;
    double aa1 = 0, aa2 = 0, aa3 = 0, aaD = 0, aaDm1 = 0, aaDm2 = 0;
    double ba1 = 0, ba2 = 0, ba3 = 0, baD = 0, baDm1 = 0, baDm2 = 0;
};

// A note's bore filter N/Dn: N = sum bc[k] z^-k + z^-D sum bcD[k] z^-k,
// Dn = 1 - sum_{k>=1} ac[k] z^-k - z^-D sum acD[k] z^-k (ac[0] unused).
struct BrassBoreTaps {
    double ac[6] = {};
    double acD[5] = {};
    double bc[6] = {};
    double bcD[5] = {};
};

class BrassListener {
public:
    virtual ~BrassListener() = default;
    // A note start chose `note`; called before the lip is retuned to it.
    virtual void OnNoteStart(int note) = 0;
    // End of every block (also of a block of 0 samples).
    virtual void OnBlockEnd() = 0;
    // A calibration in tuning mode finished `note`.
    virtual void OnCalibrated(int note) = 0;
};

class BrassModel {
public:
    // Allocates the rings; the tables must be set before. False when memory is short.
    bool Init(double sample_rate, const BrassTables& tables);

    // ---- coefficient routines ----
    void UpdateReed() noexcept;  // the lip resonator from the lip settings and omega_r
    void UpdateZetaTable() noexcept;
    void UpdateBetauTable() noexcept;
    void UpdateBetaxTable() noexcept;
    void UpdateBore() noexcept;  // mouthpiece junction and the bore of all notes
    // One note's bore from a given length (no register delay); returns its last bcD tap.
    double ComputeNoteFilters(double length, int note) noexcept;
    void BuildPitchTrackingFilters(double q, double width) noexcept;
    void BuildTransientFilters(double q) noexcept;
    // Moves the lip to frequency f (Hz) with the fades of a retune; a
    // frequency outside what the rings can hold is not applied.
    void RetuneLip(double f) noexcept;
    // Retunes every note's bore so that it speaks at its note: from the
    // resonances of the note filters with a strong lip, else from where the
    // bore's impedance meets the lip's. Runs to completion in the call.
    void TuneInstrument() noexcept;
    void TuneFromNoteFilters() noexcept;
    void TuneFromBoreImpedance() noexcept;
    // The numerator and denominator of note n's bore input response at w
    // radians per sample (with the register hole's second path weighted `rho`).
    void BoreResponse(int n, double w, double rho, std::complex<double>& N, std::complex<double>& Dn) const noexcept;

    // Per-note delays as a stored text's rate `rate` needs them.
    void RebuildDelays(double rate) noexcept;
    // A delay bounded to what the rings hold.
    static int BoundDelay(double d) noexcept;
    // A stored delay (at the construction rate) at the running rate, bounded.
    int RunningDelay(double stored) const noexcept;
    // Clears the history and running state (a new record, a tuning-mode note start).
    void ClearHistory() noexcept;
    // Sets the envelope lengths from milliseconds.
    static int Samples(double ms, double fs) noexcept;

    void Process(const float* pitch, const float* level, const float* gate, const float* vibrato,
                 const float* wheel, const float* breath, const float* bend, float* out, float* fundamental,
                 int32_t n) noexcept;

    double TanhT(double x) const noexcept;

    // ---- state (public: the owner's parameter handling reads and writes it) ----
    BrassTables t;
    BrassSettings set;
    BrassListener* listener = nullptr;
    qvn::Random random{1};

    double fs = 44100, inv_fs = 1.0 / 44100, half_fs = 22050, lowest_lip = 0;
    float sample_rate = 44100.0f;  // follows set_sample_rate; fs stays the construction rate
    std::vector<double> ring_store;  // four rings of kBrassRing
    double* P = nullptr;  // mouthpiece pressure
    double* U = nullptr;  // lip flow
    double* X = nullptr;  // lip position fed back to the lip filter
    double* Y = nullptr;  // pitch-tracker output
    int w = 0;
    const double* tanh_table = nullptr;

    // per note
    double freq[kBrassNotes] = {}, period[kBrassNotes] = {};
    int bore_delay[kBrassNotes] = {};       // computed D(n)
    int shown_delay[kBrassNotes] = {};      // as the dumps show it
    int total_delay[kBrassNotes] = {};      // bore delay + length correction, at the running rate
    int register_delay[kBrassNotes] = {};   // working register-hole delay
    int register_hole_delay[kBrassNotes] = {};
    int correction_copy[kBrassNotes] = {};
    double note_length[kBrassNotes] = {};
    double ae[kBrassNotes] = {}, be[kBrassNotes] = {};
    BrassBoreTaps taps[kBrassNotes];
    double bp_b[kBrassNotes][5] = {}, bp_a[kBrassNotes][5] = {};
    double tr_b[kBrassNotes][3] = {}, tr_a[kBrassNotes][3] = {};
    float note_zeta[kBrassNotes] = {}, note_betau[kBrassNotes] = {}, note_betax[kBrassNotes] = {};
    double x0 = 1e10;  // apex distance of the tube taper

    // mouthpiece junction
    int jm[4] = {};
    double jd[11] = {};
    double norm_emb = 1;
    double prev_pr = 0, prev_out = 0;
    double out_big = 1e10, out_one = 1.0;

    // geometry flags
    double tube_theta = 0, emb_theta = 0;  // radians
    double tube_end_sign = 1, radiation_sign = 1;
    int localized = 0;

    // lip
    BrassLip lip, prev_lip;
    double aa = 0;
    double omega_r = 0;
    double mode_sign = -1, choc_sign = -1;
    int coarse = 0, full_range = 0, strong_reed = 1;
    double lip_ramp_len = 0, lip_ramp = 0, lip_ramp_target = 0, lip_ramp_step = 0;

    // lengths in samples and reciprocals
    double interp_len = 441, inv_interp = 1.0 / 441, legato_len = 1323, inv_legato = 1.0 / 1323;
    double attack1_len = 441, inv_attack1 = 1.0 / 441, attack2_len = 441, inv_attack2 = 1.0 / 441;
    double release_len = 441, inv_release = 1.0 / 441;
    double sustain_auto_len = 44100, release_auto_len = 44100, inv_release_auto = 1.0 / 44100;
    double sustain_factor = 1;
    double hole_step = 1, slide_step = 1;

    // controls
    double gamma = 0, gamma_s = 0, gamma_L = 0, env_target = 0, env_step = 0;
    double zeta = 0.211352, Ua = 0;
    double Bx = 0, Bx_target = 0, Bx_step = 0, Bu = 0, Bu_target = 0, Bu_step = 0;
    float* note_ramp_table = nullptr;  // per-note ramp: the table it reads and the value it drives
    double* note_ramp_value = nullptr;
    double note_ramp_target = 0, note_ramp_step = 0;
    double level_ramp_target = 0.211352, level_ramp_step = 0;  // drives zeta from zeta_tuning
    double fade_A = 1, fade_Bl = 1, fade_Cl = 1;
    int control_mode = kControlTuneZeta;

    // notes and envelope
    int note = 15, pitch_note = 15, prev_note = 15, pitch_note_before = 15;
    int env_code = kEnvRelease, breath_code = kBreathOff, wheel_code = kWheelVelocity, wheel_sub = kWheelBelow;
    int mod_wheel_flag = 0, wheel_restart = 0, wheel_level = 0;
    double wheel_seen = 0;
    int level_index = 64;
    double note_level = 0;
    int silence = 0, reattack = 0, sustain_count = 0;
    double saved_gamma_L = 0;
    int release_count = 1;
    double inv_release_count = 1;
    int note_sounding = 0;
    double prev_gate = 0;
    int transient = 0, correct = 0, tuning = 0, tuning_state = kTuningIdle;

    // lip and flow solver memories
    double flow_s1 = 0, flow_s2 = 0;
    double inertia_c = 0, prev_section = 0;
    double tr_x1 = 0, tr_x2 = 0, tr_y1 = 0, tr_y2 = 0;

    // noise
    double noise_amp = 0, ng0 = 0, na1 = 0, na2 = 0;
    double nr1 = 0, nr2 = 0, ny1 = 0, ny2 = 0;

    // pitch measurement and correction
    int crossings = 0, wait_count = 0, wait_len = 0, waited = 0, periods = 0, period_ready = 0;
    int oscillating = 0, restart = 0, verdict = kPitchUnknown;
    double peak = 0, prev_fraction = 0, measured_period = 0.0038222563643148487, ratio = 1, error = 0;
    double prev_tried = 0, prev_error = 0;
    double* tuned_value = nullptr;
    double* tuning_row = nullptr;  // the per-level row a calibration fills
    int locked = 0;
    double tuning_timer = 0;
    double bound_hi = 3.5, bound_lo = -3.5;
    double tuning_direction = 1;

    double pitch_bp_q = 0.8, pitch_bp_width = 1.2, transient_q = 50;

    // Work space of the tunings, allocated once by Init.
    std::vector<double> tune_work;
    std::vector<int> tune_peaks;  // kTunePeaks per valve setting
    static constexpr int kTunePeaks = 512, kMaxPistons = 26;

private:
    double LevelToGamma(int level) const noexcept;
    int GammaToLevel(double g) const noexcept;
    void NoteStart(double pitch, double level) noexcept;
    void NoteEnd() noexcept;
    void Envelope() noexcept;
    void Wheel(double mw) noexcept;
    void PitchCorrection(double yb) noexcept;
    void TuningNoteStart() noexcept;
    void TuningStep() noexcept;
    void EndCalibration(bool update) noexcept;
    void Aim(double target, double step_factor) noexcept;
    double LipSum(const BrassLip& l, int Dl, double Bu_now) const noexcept;
    void BoreSums(int n, int delay, double& undelayed, double& delayed) const noexcept;
    double NoteFrequency(int n) const noexcept { return freq[n]; }
    void BoreOfNote(int n, double length, bool with_allpass) noexcept;
    // Copies a note's computed bore delay into the stored and running delays.
    void StoreDelays(int n) noexcept;
    double last_unrounded_delay_ = 0;
};

}  // namespace qvn::wave_guide
