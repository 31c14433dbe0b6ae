/*
 * Turns pitch, decay and tone settings into two-pole filter coefficients for a mode table, and
 * runs those filters, or a two-line wave guide, one sample at a time. Coefficients must be
 * computed before the drive functions run. Within a sample the free response has to be read before
 * the drive, which moves the states and read positions it is taken from. The other functions act
 * at note events or control steps.
 */
#include "modules/modal/dsp/mode_bank.h"

#include <algorithm>
#include <cmath>

#include "modular/dsp/limit.h"

namespace qvn::modal {

namespace {

constexpr double kHalfPi = 1.5707963705062866;
// The tube's delay stays inside its lines, with room for the interpolator's
// five history taps behind the read position.
constexpr double kLongestTubeDelay = Tube::kLength - 8;
constexpr int kMask = Tube::kLength - 1;

// Fourth-order Lagrange interpolator through the taps first .. first + 4 (tap
// j lies j samples behind tap 0), evaluated at delay d.
void LagrangeCoefficients(double d, int first, double* c) noexcept {
    for (int j = 0; j < 6; ++j) c[j] = 0.0;
    for (int j = first; j < first + 5; ++j) {
        double product = 1.0;
        for (int l = first; l < first + 5; ++l)
            if (l != j) product *= (d - l) / static_cast<double>(j - l);
        c[j] = product;
    }
}

// The decay and admittance curves are single-precision powers.
double PowF(double base, double exponent) noexcept {
    return static_cast<double>(std::pow(static_cast<float>(base), static_cast<float>(exponent)));
}

}  // namespace

void Tube::ClearState() noexcept {
    for (double& v : line1) v = 0.0;
    for (double& v : line2) v = 0.0;
    for (double& v : history) v = 0.0;
    z = 0.0;
}

void Tube::Clear() noexcept {
    ClearState();
    write1 = write2 = read1 = read2 = 0;
    for (double& v : c) v = 0.0;
    reflection = rho = t0 = t1 = 0.0;
}

void ComputeModeCoefficients(ModeTable& t, int type, int n, const ModeDrive& d) noexcept {
    n = std::clamp(n, 0, kMaxModes);
    int active = n;
    double sum_b = 0.0;
    double sum_gain_b = 0.0;
    for (int i = 0; i < n; ++i) {
        const double ratio = t.ratio[i];
        double theta = ratio * d.omega;
        bool last = false;
        if (theta > kModeOmegaLimit) {
            if (type != kManual) {
                // Stopping at the first mode that is too high relies on ratios that rise with the
                // index.
                active = i;
                break;
            }
            // Manual partials keep the first one above the limit, at the limit.
            theta = kModeOmegaLimit;
            last = true;
        }
        ModeFilter& m = t.mode[i];
        // 6.9 is about ln 1000, or 60 dB. With tone 0 and 6900 decay samples sigma is 0.001, the
        // pole radius about 0.999, and 6900 samples later the level is about 0.001.
        const double sigma = 6.9 / (PowF(d.tone_base * ratio, d.tone) * d.decay_samples);
        const double rho = 1.0 / (1.0 + sigma);
        const double admittance = PowF(d.imp_freq > 0.0 ? 0.05 * ratio : ratio, d.imp_freq);
        const double g = d.modulated ? rho * rho * admittance / d.rate
                                     : rho * rho * t.gain[i] * admittance / (d.rate * d.output_weight);
        const double c = std::cos(theta);
        const double sn = std::sin(theta);
        m.a1 = -2.0 * rho * c;
        m.a2 = (1.0 - sigma) * rho;
        m.c1 = g * c;
        m.g = g;
        m.b = 0.5 * (1.0 + sigma) * g;
        if (d.modulated) {
            // Slopes per octave of pitch: 0.693 is ln 2, so d1 and d2 are the derivatives of g *
            // cos(theta) and -2 * rho * cos(theta) as theta doubles per unit of mod. The poles are
            // stable while |a1| < 1 + a2, which equals 2 * rho; h sits just inside that.
            m.d1 = -0.693 * theta * sn * g;
            m.d2 = 1.386 * rho * theta * sn;
            m.h = 1.999998 * rho;
        }
        // Below a quarter of the sample rate a moved mode keeps ringing with
        // its amplitude rescaled; elsewhere a new fundamental restarts it.
        if (ratio * d.previous_omega < kHalfPi && theta < kHalfPi) {
            // s1 scales with the period while s2 - s1 is kept. From omega 0.1 to 0.2, states 0.8
            // and 0.5 become 0.4 and 0.1, the difference still -0.3.
            const double s1 = m.s1 * d.previous_omega / d.omega;
            m.s2 = m.s2 - m.s1 + s1;
            m.s1 = s1;
        } else if (d.restart) {
            m.s1 = m.s2 = 0.0;
        }
        sum_b += m.b;
        sum_gain_b += t.gain[i] * m.b;
        if (last) {
            active = i + 1;
            break;
        }
    }
    for (int i = active; i < n; ++i) t.mode[i].s1 = t.mode[i].s2 = 0.0;
    t.active = active;
    t.sum_b = sum_b;
    t.sum_gain_b = sum_gain_b;
}

double ModesFreeResponse(const ModeTable& t, bool modulated, double mod) noexcept {
    double sum = 0.0;
    for (int i = 0; i < t.active; ++i) {
        const ModeFilter& m = t.mode[i];
        double c1 = m.c1;
        if (modulated) {
            const double bound = 0.999999 * std::fabs(m.g);
            c1 = std::clamp(c1 + m.d1 * mod, -bound, bound);
        }
        sum += c1 * m.s1 - m.g * m.s2;
    }
    return sum;
}

double DriveModesA(ModeTable& t, double e, double coupling, double mod, bool summing) noexcept {
    double y = 0.0;
    for (int i = 0; i < t.active; ++i) {
        ModeFilter& m = t.mode[i];
        const double u = t.gain[i] * e - coupling;
        if (summing) y += m.c1 * m.s1 - m.g * m.s2 + m.b * u;
        const double a1 = std::clamp(m.a1 + m.d2 * mod, -m.h, m.h);
        const double s1 = kModeLeak * u - (a1 * m.s1 + m.a2 * m.s2);
        m.s2 = m.s1;
        m.s1 = s1;
    }
    return y;
}

void DriveModesB(ModeTable& t, double x) noexcept {
    for (int i = 0; i < t.active; ++i) {
        ModeFilter& m = t.mode[i];
        const double s1 = kModeLeak * x - (m.a1 * m.s1 + m.a2 * m.s2);
        m.s2 = m.s1;
        m.s1 = s1;
    }
}

void SetTubeDelay(Tube& tube, ModeTable& t, double period, double loss_omega, double reflection,
                  double output_weight) noexcept {
    // t0 + t1 / (1 - rho) is 1, so the loss filter passes a constant unchanged and reflection
    // alone sets the loop gain there. For loss_omega 0.25: rho 0.8, t0 0.2, t1 0.16, and 0.2 +
    // 0.16 / 0.2 = 1.
    tube.rho = 1.0 / (1.0 + loss_omega);
    tube.t0 = loss_omega * tube.rho;
    tube.t1 = loss_omega * tube.rho * tube.rho;
    tube.reflection = reflection;
    // The loop delay is whole samples in each line plus the interpolator's delay, 2 * period in
    // all unless the limit acts. Period 100.5 gives q 99.75, whole 99, delay 3.0, and 99 + 99 + 3
    // = 201.
    const double q = Limit(period - 0.75, 1.0, kLongestTubeDelay);
    const int whole = static_cast<int>(q);
    const double delay = 2.0 * (q - whole) + 1.5;
    tube.read1 = (tube.write1 - whole) & kMask;
    tube.read2 = (tube.write2 - whole) & kMask;
    // The read position may have jumped, so the history is reloaded from the line to match it.
    for (int h = 0; h < 5; ++h) tube.history[h] = tube.line1[(tube.read1 - 1 - h) & kMask];
    // The delay lies in 1.5 .. 3.5; this choice keeps it within half a sample of the middle tap, 2
    // or 3.
    LagrangeCoefficients(delay, delay < 2.5 ? 0 : 1, tube.c);
    t.sum_b = kTubeWeight / output_weight;
    t.sum_gain_b = kTubeWeight;
}

void TubeStep(Tube& t, double u) noexcept {
    const double p = kModeLeak * u - t.line2[t.read2];
    t.line1[t.write1] = p;
    const double tap0 = t.line1[t.read1];
    double y = t.c[0] * tap0;
    for (int k = 1; k < 6; ++k) y += t.c[k] * t.history[k - 1];
    for (int k = 4; k > 0; --k) t.history[k] = t.history[k - 1];
    t.history[0] = tap0;
    // Uses z from the previous sample, so it must come before z is updated.
    t.line2[t.write2] = t.reflection * (t.t0 * y + t.t1 * t.z);
    t.z = y + t.rho * t.z;
    t.write1 = (t.write1 + 1) & kMask;
    t.write2 = (t.write2 + 1) & kMask;
    t.read1 = (t.read1 + 1) & kMask;
    t.read2 = (t.read2 + 1) & kMask;
}

void ExcitationHighPass::Design(float sample_rate) noexcept {
    // 502.65 is 2 pi * 80 Hz and 0.5556 is 1 / (2 * 0.9). b0 + b1 + b2 is 0, so a constant input
    // is removed.
    const double w0 = 502.6548385620117 / sample_rate;
    const double alpha = 0.5555555555555556 * std::sin(w0);
    const double a0 = 1.0 + alpha;
    const double cw = std::cos(w0);
    b0 = b2 = (1.0 + cw) / (2.0 * a0);
    b1 = -(1.0 + cw) / a0;
    a1 = -2.0 * cw / a0;
    a2 = (1.0 - alpha) / a0;
}

double StrikePosition(double x, double mod_v, double mod_k, double error, double velocity, double pitch,
                      Random& random) noexcept {
    const double v = velocity * mod_v;
    // Negative mod_v pulls the strike toward 0, positive toward the middle: x 0.2 becomes 0.1 at v
    // -0.5 and 0.35 at v 0.5.
    double pos = mod_v < 0.0 ? (v + 1.0) * x : x + (0.5 - x) * v;
    pos *= 1.0 + 0.25 * mod_k * pitch;
    if (error > 0.02) {
        // A normally distributed spread (Box-Muller) from two draws.
        const int r1 = random.Next();
        const int r2 = random.Next();
        // A draw of 0 gives log(1), not the log of zero.
        const double u = 1.0 - r1 / 32768.0;
        const double normal = std::sqrt(-2.0 * std::log(u)) *
                              static_cast<double>(std::cos(static_cast<float>(6.283185307179586 * r2 / 32768.0)));
        pos += error * pos * normal;
    }
    return Limit(pos, 0.01, 0.99);
}

void Restrike(const ModeSettings& settings, ModeTable& t, double x, bool keep_level) noexcept {
    double previous[kMaxModes];
    const int active = std::clamp(t.active, 0, kMaxModes);
    for (int i = 0; i < active; ++i) previous[i] = t.gain[i];
    set_position_gains(settings, t, x, 0.9 * x);
    if (!keep_level) return;
    for (int i = 0; i < active; ++i) {
        // A gain falling from 0.6 to 0.3 doubles the states.
        const double scale = previous[i] / t.gain[i];
        t.mode[i].s1 *= scale;
        t.mode[i].s2 *= scale;
    }
}

bool StartDampedDecay(t_smooth_var& ramp, double decay, double damped, int steps) noexcept {
    // The negated comparison also treats NaN as no damping, and comparing as float makes a
    // parameter of 0.9 equal the limit.
    if (!(static_cast<float>(damped) < 0.9f)) return false;
    ramp.target = static_cast<float>(decay * damped);
    if (steps <= 0) {
        ramp.current = ramp.target;
        ramp.remaining = 0;
    } else {
        ramp.remaining = steps;
        ramp.step = (ramp.target - ramp.current) / static_cast<float>(steps);
    }
    return true;
}

bool FollowManualRatios(ModeSettings& settings, ModeTable& t, const double* ratios, const bool* moved) noexcept {
    if (settings.type != kManual) return false;
    bool any = false;
    for (int k = 0; k < kManualPartials; ++k) any = any || moved[k];
    if (!any) return false;
    // Only the ratios change here; the filters keep their old tuning until ComputeModeCoefficients
    // runs again.
    for (int k = 0; k < kManualPartials; ++k) t.ratio[k] = settings.manual[k] = ratios[k];
    return true;
}

}  // namespace qvn::modal
