#pragma once
// The sounding parts that the two-resonator modules share: a bank of
// two-pole mode filters over a ModeTable (coefficients, free response, one
// sample of drive), the tubes' wave guide, the excitation high-pass and the
// strike position with its random spread. The modules differ in how values
// reach these parts (control rates, glides, gates); the arithmetic is here.
#include <cstdint>

#include "modules/modal/dsp/resonator_mode_table.h"
#include "parameters/smooth_var.h"
#include "platform/random.h"

namespace qvn::modal {

// The tubes' wave guide: two delay lines with a six-tap interpolator on the
// first and a one-pole loss filter before the second.
struct Tube {
    static constexpr int kLength = 2048;
    double line1[kLength];
    double line2[kLength];
    int write1, write2, read1, read2;
    double c[6];         // interpolation coefficients over tap 0 and the history
    double history[5];   // the samples before line 1's read position, newest first
    double reflection;   // G, negative for the open tube
    double rho, t0, t1;  // loss filter
    double z;

    void ClearState() noexcept;  // lines, history and filter state
    // Everything zero: lines, indices, coefficients.
    void Clear() noexcept;
};

// The input weight of a tube resonator (its drive-point admittance).
constexpr double kTubeWeight = 0.00025;
constexpr double kModeLeak = 0.999999;
constexpr double kModeOmegaLimit = 2.9845131039619446;  // 0.95 pi: higher modes would alias

// What the mode coefficients are computed from.
struct ModeDrive {
    double omega;           // the fundamental, radians per sample
    double previous_omega;  // the fundamental of the last computation
    bool restart;           // the fundamental moved: modes that cannot follow it smoothly restart
    double decay_samples;   // decay time to -60 dB, in samples
    double tone;            // exponent of the decay's dependence on mode frequency
    double tone_base;       // the pitch factor the tone exponent acts on
    double imp_freq;        // exponent of the admittance's dependence on mode frequency
    double rate;            // sample rate
    bool modulated;         // resonator A: pitch modulation per sample, gains at the input
    double output_weight;   // resonator B: its output gain; the gains sit in its output weights
};

// Mode filters of the first min(n, kMaxModes) modes of a table built for
// `type`; modes above kModeOmegaLimit are dropped (a manual partial sounds
// at the limit, and is the last). Moved modes below a quarter of the sample
// rate keep ringing with their states rescaled. Sets active, sum_b and
// sum_gain_b; clears the states of the dropped modes.
void ComputeModeCoefficients(ModeTable& t, int type, int n, const ModeDrive& d) noexcept;

// The part of the output that does not depend on this sample's input; for
// resonator A with its weights moved by the pitch modulation `mod`.
double ModesFreeResponse(const ModeTable& t, bool modulated, double mod) noexcept;

// One sample of resonator A: each mode takes gain * e - coupling; the sum of
// the modes' outputs is returned when `summing`, else 0.
double DriveModesA(ModeTable& t, double e, double coupling, double mod, bool summing) noexcept;

// One sample of resonator B, every mode driven by x.
void DriveModesB(ModeTable& t, double x) noexcept;

// The tube's loss filter and delays for fundamental f (Hz): `period` is the
// loop's half length in samples (a quarter wave for the closed tube, a half
// wave for the open one), `loss_omega` the loss filter's corner in radians
// per sample, `reflection` the loop gain (negative for the open tube).
// Sets sum_b (the input weight, divided by `output_weight` for B) and
// sum_gain_b of the table.
void SetTubeDelay(Tube& tube, ModeTable& t, double period, double loss_omega, double reflection,
                  double output_weight) noexcept;

// One sample through a tube: input u, the output written back into line 2
// through the loss filter and the reflection.
void TubeStep(Tube& t, double u) noexcept;

// The tube's free response: what its input weight sees returning.
inline double TubeFreeResponse(const Tube& tube, const ModeTable& t) noexcept {
    return -2.0 * t.sum_b * tube.line2[tube.read2];
}

// The excitation's fixed high-pass: 80 Hz, Q 0.9, direct form II.
struct ExcitationHighPass {
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double w1 = 0.0, w2 = 0.0;

    void Design(float sample_rate) noexcept;
    void Clear() noexcept { w1 = w2 = 0.0; }
    double Step(double x) noexcept {
        const double w = x - a1 * w1 - a2 * w2;
        const double y = b0 * w + b1 * w1 + b2 * w2;
        w2 = w1;
        w1 = w;
        return y;
    }
};

// Where a note strikes: the position x moved by velocity (mod_v) and pitch
// (mod_k), spread at random by `error` above 0.02 (two draws), within
// 0.01 .. 0.99.
double StrikePosition(double x, double mod_v, double mod_k, double error, double velocity, double pitch,
                      Random& random) noexcept;

// New gains for a strike at x (0.9 x across), the first `active` modes'
// states rescaled by old gain over new gain when `keep_level` (resonator B,
// whose output weights carry the gains, so what rings keeps its level).
void Restrike(const ModeSettings& settings, ModeTable& t, double x, bool keep_level) noexcept;

// A release: unless `damped` is 0.9 or more (as the parameter holds it: no
// damping), the decay ramp heads from where it is for decay * damped in
// `steps` steps, or jumps there when `steps` is 0. True when it was started.
bool StartDampedDecay(t_smooth_var& ramp, double decay, double damped, int steps) noexcept;

// The manual partials' ratios moved at a control step (`moved[k]`): a table
// built for them follows in place. True when any moved.
bool FollowManualRatios(ModeSettings& settings, ModeTable& t, const double* ratios, const bool* moved) noexcept;

}  // namespace qvn::modal
