#pragma once
// The waveguide string of "string_machine": two rails of 2048 samples between
// a filter end (fractional-delay reader, dispersion allpass, loss lowpass,
// loop gain) and a termination end (a plain inverting end, or a finger
// pressing the string onto an anvil). One of five exciters acts at the
// excitation point (force input, plectrum, hammer, pressed hammer, bow), a
// felt damper may rest on the string, and the output is read at the filter
// end or at a pickup, through a 10 Hz high-pass, doubled.
//
// Contacts follow F = K d^2 and are solved by bounded Newton iterations.
// Inputs: 1 gate (on above 0.1), 2 velocity (the force for the force
// exciter), 3 pitch in octaves from 261.62 Hz read every sample, 4 key pitch
// read at note-on. Framework-free; the record fills `settings` before each
// block.
#include <cstdint>

namespace qvn::strings {

// Internal exciter numbering (messages and the state text use another one).
enum StringMachineExciter : int32_t { kForce = 0, kPlectrum = 1, kHammer = 2, kPressedHammer = 3, kBow = 4 };

struct StringMachineSettings {
    // Loop.
    float decay_up = 1, decay_up_mod = 0, decay_factor = 1, decay_kbd = 0.1f;
    double decay_kbd_inv = 1;
    float cutoff = 5000, cutoff_mod = 0, cutoff_kbd = 0.01f;
    double cutoff_kbd_inv = 1;
    float inharmonicity = 0.02f, inharmonicity_mod = 0;
    // Exciters and their scaling by pitch and velocity.
    int32_t exciter = kHammer;
    bool exciter_on = true;
    float fx_kbd = 0.01f, fx_vel = 0.01f, sx_kbd = 0.01f, sx_vel = 0.01f, vx_kbd = 0.01f, vx_vel = 0.01f;
    double fx_kbd_inv = 1, fx_vel_inv = 1, sx_kbd_inv = 1, sx_vel_inv = 1, vx_kbd_inv = 1, vx_vel_inv = 1;
    float hammer_mass = 0.0001f, hammer_stiffness = 10000, hammer_velocity = 1, hammer_damping = 0.1f;
    float plectrum_velocity = 0.1f, plectrum_protrusion = 0.001f, plectrum_stiffness = 100000,
          plectrum_damping = 0.1f;
    float bow_force = 0.1f, bow_velocity = 0.1f, bow_vc = 0.01f;
    // Damper.
    bool damper_on = false, damper_gated = true;
    float damper_mass = 0.001f, damper_mass_kbd = 0.01f, damper_stiffness = 100000, damper_stiffness_kbd = 0.01f,
          damper_velocity = 1, damper_velocity_kbd = 0.01f, damper_damping = 0.1f;
    double damper_mass_kbd_inv = 1, damper_stiffness_kbd_inv = 1, damper_velocity_kbd_inv = 1;
    // Finger and anvil termination.
    bool termination_on = false;
    float finger_mass = 0.1f, finger_mass_kbd = 0.01f, finger_mass_vel = 0.01f, finger_stiffness = 1e9f,
          anvil_stiffness = 1e9f;
    double finger_mass_kbd_inv = 1, finger_mass_vel_inv = 1;
    // Points on the string.
    float exciter_position = 0.1429f, exciter_position_mod = 0, exciter_position_kbd = 0.01f,
          exciter_position_vel = 0.01f;
    double exciter_position_kbd_inv = 1, exciter_position_vel_inv = 1;
    bool exciter_position_abs = false;
    float damper_position = 0.77f, damper_position_kbd = 0.01f, damper_position_vel = 0.01f;
    double damper_position_kbd_inv = 1, damper_position_vel_inv = 1;
    bool damper_position_abs = false;
    float pickup_position = 0.1429f, pickup_position_mod = 0;
    bool pickup_on = false;
};

class StringMachineLoop {
public:
    static constexpr int kRail = 2048;
    static constexpr uint32_t kMask = kRail - 1;

    StringMachineSettings settings;

    // Construction: rates, the initial string (silent: loop gain 0) and the
    // initial exciter, damper and finger values from `settings`. The felt
    // constants of the hammer and damper enter only the initial coefficients.
    void Init(double fs, float hammer_felt, float damper_felt) noexcept;
    // The module's rate; the rate copy the exciters use follows at Reset().
    void SetSampleRate(double fs) noexcept { fs_ = fs; }
    // Clears the recent past of the string, parks plectrum and hammer; the
    // loop gain, the damper and the finger keep their state.
    void Reset() noexcept;
    // The dispersion allpass for x (see the record for which x).
    void SetAllpass(double x) noexcept;
    // The next note-on re-initialises the whole string.
    void RequestRecompute() noexcept { recompute_ = true; }
    // A change of exciter stops a running bow.
    void StopBow() noexcept { bow_force_ = 0; }

    // in: the 4 inputs (null entries read 0); out: output 1 (may be null).
    void Process(const float* const* in, float* out, int32_t n) noexcept;

    // Read-outs for checks.
    double LoopGain() const noexcept { return g_; }
    // The loss lowpass's last output (the signal at the filter end).
    double FilterEnd() const noexcept { return lp_; }
    uint32_t RailLength() const noexcept { return d_int_; }
    uint32_t ExcitationDistance() const noexcept { return e_; }
    double Allpass() const noexcept { return ap_coef_; }
    bool Sounding() const noexcept { return gate_; }

private:
    struct Contact {  // a mass with a felt: hammer or damper
        double x_m = 0, u = 0, x_c = 0, y = 0;
    };
    double N(float pitch) const noexcept;
    void Lagrange(double d) noexcept;
    float GainTarget(float pitch, float factor) const noexcept;
    void StartRamp(float target, double seconds) noexcept;
    void NoteOn(float v, float p3, float p4) noexcept;
    void FingerCoefficients(float v, float p4) noexcept;
    void BlockConstants() noexcept;
    void NoteOnExciterFactors(float v, float p3) noexcept;
    void Excite(int mode, float v, int32_t type) noexcept;
    void Damp(int mode, float p3, bool gated) noexcept;
    void Terminate() noexcept;
    double ContactStep(Contact& c, double m, double k, double coef, double damping, double g_a, double f0,
                       double& a, double& b) noexcept;
    static double Solve(double k, double c, double d0, double f) noexcept;

    double fs_ = 44100, fs_copy_ = 44100, fs_built_ = 44100;
    double a_[kRail] = {}, b_[kRail] = {};
    uint32_t d_int_ = 178, e_ = 26, r_ = 0, k_ = 0, w_ = 178, ex_a_ = 152, ex_b_ = 26, dm_a_ = 0, dm_b_ = 0,
             pk_a_ = 0, pk_b_ = 0;
    float g_ = 0, g_step_ = 0;
    int32_t g_remaining_ = 0;
    double z_ = 1.0, x_delay_ = 0;
    double h_[5] = {1, 0, 0, 0, 0};
    double lp_ = 0, ap_prev_ = 0, y_prev_ = 0, ap_coef_ = 0, lp_c0_ = 0, lp_c1_ = 0;
    double hp_a_ = 1, hp_b_ = 0, hp_x_ = 0, hp_y_ = 0;
    bool gate_ = false, recompute_ = true, damper_active_ = false, termination_active_ = false;
    // Exciters.
    double fx_ = 1, sx_ = 1, vx_ = 1;
    double x_p_ = 0, y_p_ = 0, z_p_ = 0, c_p_ = 0;
    Contact hammer_;
    double c_h_ = 0;
    double bow_force_ = 0;
    // Per-block constants.
    double c_s_ = 0, c_n_ = 0, m_h_ = 0, k_h_ = 0, c_t_ = 0, c_m_ = 0, c_pp_ = 0, k_p_ = 0, u_p_ = 0, e_p_ = 0,
           u_b_ = 0, vc_ = 0;
    // Damper.
    Contact damper_;
    double k_d_ = 0, m_d_ = 0, d_d_ = 0, felt_d_ = 80, c_d_ = 0;
    // Termination.
    double d_f_ = 0, d_a_ = 0, u_f_ = 0, grav_step_ = 0, k_f_ = 0, m_f_ = 0, k_a_ = 0, c_ff_ = 0;
};

}  // namespace qvn::strings
