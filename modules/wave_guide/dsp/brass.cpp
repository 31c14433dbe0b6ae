/*
 * Simulates a blown tube one sample at a time: a lip resonator sets an opening, a flow equation
 * joins that opening to the bore pressure, and short filter taps around one long delay give the
 * bore's answer. Init has to succeed first, because it allocates the rings P, U, X and Y and the
 * tables the rest reads. The tuning methods then choose a length, delay and taps for each note and
 * store the delays in the table t. Process runs the loop: gate edges start and end notes, the
 * envelope, wheel or calibration steers gamma and zeta, and the rings carry the past into the next
 * sample. Tables and taps are built at the construction rate fs, while the delays are rescaled to
 * the running rate.
 */
#include "modules/wave_guide/dsp/brass.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <new>

#include "modular/dsp/fast_exp2.h"

namespace qvn::wave_guide {

namespace {

// Wraps a ring index with a bitwise and, which works only while kBrassRing is a power of two.
// Negative differences wrap as well: with w = 0, one step back gives -1 & kMask, the last slot.
constexpr int kMask = kBrassRing - 1;
constexpr double kPi = 3.14159265358979;
constexpr double kTwoPi = 6.28318530717958;
constexpr double kStep127 = 0.007874015748031496;  // one level of 127
constexpr int kTanhEntries = 655360;              // tanh of 0..10 in steps of 1/65536
// No playing of the model comes near this mouthpiece pressure (its built-in instrument stays below 6): the
// loop has run away.
constexpr double kRunaway = 20.0;

// Program-wide, filled on first use and read-only afterwards.
const double* SharedTanhTable() {
    // A function-local static is built once even when several threads arrive together. If the
    // allocation throws, it stays unbuilt and the next call tries again; Init turns that exception
    // into a false result.
    static const std::vector<double> table = [] {
        std::vector<double> t(kTanhEntries);
        for (int i = 0; i < kTanhEntries; ++i) t[static_cast<size_t>(i)] = std::tanh(i / 65536.0);
        return t;
    }();
    return table.data();
}

// Moves `value` toward `target` by `step`, landing on it when within one step.
inline bool MoveToward(double& value, double target, double step) noexcept {
    // The step must carry the sign of target - value. A zero step arrives only if the value is
    // already there. Example: value 0.9, target 1.0, step 0.25 lands on exactly 1.0 instead of
    // overshooting to 1.15, so callers may compare with the target afterwards.
    if (std::fabs(target - value) <= std::fabs(step)) {
        value = target;
        return true;
    }
    value += step;
    return false;
}

// A polynomial in x = z^-1 with an undelayed part and a part delayed by x^D.
struct SplitPoly {
    // u[k] belongs to x^k and d[k] to x^(D+k). Eight places are enough: the products in BoreOfNote
    // reach x^5 in u and x^4 in d, and MulLinear drops whatever would pass x^7.
    double u[8] = {};
    double d[8] = {};
};

// p * (a + b x)
SplitPoly MulLinear(const SplitPoly& p, double a, double b) {
    // Each result takes a times its own coefficient plus b times the one below. Example: (1 +
    // 2x)(3 + 4x) gives 3, then 3*2 + 4*1 = 10, then 4*2 = 8.
    SplitPoly r;
    for (int k = 0; k < 8; ++k) {
        r.u[k] = a * p.u[k] + (k > 0 ? b * p.u[k - 1] : 0.0);
        r.d[k] = a * p.d[k] + (k > 0 ? b * p.d[k - 1] : 0.0);
    }
    return r;
}

SplitPoly Add(const SplitPoly& p, const SplitPoly& q, double qs = 1.0) {
    SplitPoly r;
    for (int k = 0; k < 8; ++k) {
        r.u[k] = p.u[k] + qs * q.u[k];
        r.d[k] = p.d[k] + qs * q.d[k];
    }
    return r;
}

// Result of Geometry: r2 is the radius at the wide end of the embouchure and re_m the one used for
// its losses. St, Sm and Sc are the cross sections of tube, embouchure and cup, V the cup's
// volume, wH the resonance of cup and neck in radians per second, and tm the loss term.
struct Mouthpiece {
    double r2, re_m, St, Sm, Sc, V, wH, tm;
};

}  // namespace

// Turns milliseconds into whole samples, at least 1 so that a reciprocal of the result stays
// finite, and at most 1e9 so that the cast fits an int. At 44100, 10 ms gives 441 and 0.01 ms
// gives 1.
int BrassModel::Samples(double ms, double rate) noexcept {
    const double v = std::floor(ms * rate / 1000.0);
    return v < 1.0 ? 1 : (v > 1e9 ? 1000000000 : static_cast<int>(v));
}

int BrassModel::BoundDelay(double d) noexcept {
    // The negated comparison also sends NaN to 1. Larger values are truncated, not rounded, so
    // callers that want rounding add 0.5 first: 2.9 becomes 2.
    if (!(d >= 1.0)) return 1;
    if (d > kBrassMaxDelay) return kBrassMaxDelay;
    return static_cast<int>(d);
}

// Takes all the memory the model uses, so that the later noexcept methods allocate nothing
// themselves. It computes no bore and no lip; a false result means the rings or tables could not
// be allocated and the model must not run.
bool BrassModel::Init(double rate, const BrassTables& tables) {
    t = tables;
    fs = rate;
    inv_fs = 1.0 / rate;
    half_fs = rate / 2.0;
    sample_rate = static_cast<float>(rate);
    // Half a period at this frequency is about 8191 samples at any rate, which limits how long the
    // lip delay can get. At 44100 it is about 2.69 Hz; RetuneLip ignores anything lower.
    lowest_lip = rate * 6.104260774020266e-05;
    try {
        ring_store.assign(static_cast<size_t>(kBrassRing) * 4, 0.0);
        // TuneFromBoreImpedance writes entries 0 to 4095 whatever the rate, hence the lower limit
        // of 4096.
        tune_work.assign(static_cast<size_t>(std::max(4096.0, std::floor(rate / 2.0))), 0.0);
        tune_peaks.assign(static_cast<size_t>(kTunePeaks) * kMaxPistons, 0);
        tanh_table = SharedTanhTable();
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The four rings lie back to back in ring_store. The pointers stay valid only while that
    // vector is not reallocated, which is why ClearHistory refills it in place.
    P = ring_store.data();
    U = P + kBrassRing;
    X = U + kBrassRing;
    Y = X + kBrassRing;
    for (int n = 0; n < kBrassNotes; ++n) {
        // Equal temperament around note 69 at 440 Hz; the factor is ln(2)/12, so note 81 comes out
        // at 880 Hz.
        freq[n] = 440.0 * std::exp((n - 69) * 0.057762265);
        period[n] = 1.0 / freq[n];
    }
    return true;
}

double BrassModel::TanhT(double x) const noexcept {
    // Rounds |x| to the nearest table step and restores the sign afterwards. For x = -1 the index
    // is 65536 and the result -0.7616. From 10 upwards the result is plus or minus 1, and NaN
    // fails both comparisons and yields 0.
    const double i = std::floor(std::fabs(x) * 65536.0 + 0.5);
    if (i < kTanhEntries) {
        const double v = tanh_table[static_cast<int>(i)];
        return x < 0 ? -v : v;
    }
    return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0);
}

// ---- lip resonator and per-note lip tables ---------------------------------------

void BrassModel::UpdateReed() noexcept {
    // Fills the lip taps from omega_r and the settings. A mode_sign of -1 builds a resonator
    // around a long delay, +1 a plain two-pole one; with any other value the taps stay as they
    // were and only the delays are clamped.
    const double q = set.reed_quality_factor;
    const double G = set.reed_gain;
    const double phi = set.reed_phase_lag;
    if (mode_sign == -1.0) {
        const double h = 0.8105694691387021 * q;
        const double w0 = 2.0 * omega_r / std::sqrt(4.0 - h * h);
        // Da is about half a period of the lip in samples, because the delayed feedback is
        // inverted and so repeats after two passes. A 100 Hz lip at 44100 gives roughly 220, plus
        // the correction in aa.
        lip.Da = static_cast<int>(std::floor(kPi * fs / w0 + (1.0 - aa) / (2.0 - aa - 1.0 / (aa + 1e-5)) + 0.5));
        // The lag is in degrees and Da stands for 180 of them, so with Da = 220 a lag of 90 gives
        // 110 samples.
        lip.Dm = static_cast<int>(std::floor(phi * lip.Da * 0.005555555555555556 + 0.5));
        const double tt = (1.0 - aa) * std::exp(-1.2732395447351654 * q);
        const double k = 1.0 - 0.5 * h * w0 / fs;
        const double g = 0.63661977236758 * G * w0 / fs;
        // The recursive taps are (1 - k x)(1 - aa x + tt x^Da) multiplied out, x being one sample
        // of delay, with the signs turned because the taps are added. The input taps g and -g tt
        // use the same second factor, so changing one group alone breaks the pairing.
        lip.aa1 = aa + k;
        lip.aa2 = -aa * k;
        lip.aa3 = 0;
        lip.aaD = -tt;
        lip.aaDm1 = k * tt;
        lip.aaDm2 = 0;
        lip.ba1 = g;
        lip.ba2 = -g * aa;
        lip.ba3 = 0;
        lip.baD = 0;
        lip.baDm1 = -g * tt;
        lip.baDm2 = 0;
    } else if (mode_sign == 1.0) {
        // The delayed taps are all zero in this mode, so Da has no effect on the sum. RetuneLip
        // still reads it for the length of its ramp.
        lip.Da = 3;
        const double w0 = 2.0 * omega_r / std::sqrt(4.0 - q * q);
        lip.Dm = static_cast<int>(std::floor(phi * 0.01745329251994 * fs / w0 + 0.5));
        // Central differences of a damped oscillator: A weighs the acceleration and B the damping,
        // and solving for the newest sample divides by A + B.
        const double A = fs * fs / (w0 * w0);
        const double B = q * fs / (2.0 * w0);
        const double Lr = 1.0 / (A + B);
        // The values are positional, so they depend on the order of the fields in BrassLip. Da and
        // Dm are passed back in because the assignment replaces the whole struct.
        lip = BrassLip{lip.Da, lip.Dm, (2.0 * A - 1.0) * Lr, (B - A) * Lr, 0, 0, 0, 0, G * Lr, 0, 0, 0, 0, 0};
    }
    // Whatever the lip, its delays never reach past the rings.
    lip.Da = std::clamp(lip.Da, 0, kBrassMaxDelay);
    lip.Dm = std::clamp(lip.Dm, 0, kBrassMaxDelay);
}

void BrassModel::UpdateZetaTable() noexcept {
    const double r = set.tube_radius;
    for (int n = 0; n < kBrassNotes; ++n)
        note_zeta[n] = static_cast<float>(0.8749 * t.reed_width[n] * std::sqrt(static_cast<double>(t.reed_height[n]) /
                                                                               t.reed_mass[n]) /
                                          (t.reed_freq[n] * r * r));
    // In this mode a calibration has note_ramp_value pointing at zeta, so a changed table must
    // also redirect the ramp in progress; otherwise zeta would settle on the old value.
    if (control_mode == kControlTuneUa && note_ramp_value) {
        note_ramp_target = note_zeta[note];
        note_ramp_step = (note_ramp_target - *note_ramp_value) * inv_interp;
    }
}

void BrassModel::UpdateBetauTable() noexcept {
    for (int n = 0; n < kBrassNotes; ++n) {
        const double F = t.reed_freq[n];
        note_betau[n] = static_cast<float>(1.32367e-7 * set.Psi * t.reed_mass[n] * t.reed_height[n] * F * F);
    }
}

void BrassModel::UpdateBetaxTable() noexcept {
    const double r = set.tube_radius;
    // The radius enters with its fourth power: halving the tube radius multiplies every entry by
    // 16.
    const double k = set.Psi * 0.1032 * 1e-6 / (r * r * r * r);
    for (int n = 0; n < kBrassNotes; ++n) {
        const double hw = static_cast<double>(t.reed_height[n]) * t.reed_width[n];
        note_betax[n] = static_cast<float>(k * hw * hw);
    }
}

void BrassModel::RetuneLip(double f) noexcept {
    // Written as a negation so that NaN is refused too. A refused frequency leaves lip, fades and
    // ramp untouched.
    if (!(f >= lowest_lip && f <= half_fs)) return;
    fade_Bl = 0;
    fade_Cl = 0;
    // Has to be saved before UpdateReed overwrites lip, because Process crossfades from prev_lip
    // while fade_Bl and fade_Cl climb from 0 to 1.
    prev_lip = lip;
    omega_r = kTwoPi * f;
    // Uses the old Da, since UpdateReed has not run yet; the target below uses the new, clamped
    // one. With lip_ramp at an old Da of 200, interp_len 100 and a new Da of 230, the delay moves
    // by 30/300 = 0.1 per sample.
    lip_ramp_len = lip.Da + interp_len;
    UpdateReed();
    lip_ramp_target = lip.Da;
    lip_ramp_step = (lip_ramp_target - lip_ramp) / lip_ramp_len;
}

// ---- bore and mouthpiece ---------------------------------------------------------------

namespace {

Mouthpiece Geometry(const BrassSettings& s, double emb_theta, double fs) {
    Mouthpiece m{};
    const double L1 = s.embouchure_length, r1 = s.embouchure_radius, r0 = s.tube_radius, rb = s.cup_radius;
    // A zero length or a zero angle is treated as a cylinder of radius r1, which avoids dividing
    // by the sine of zero.
    if (L1 != 0.0 && emb_theta != 0.0) {
        const double x1 = r1 / std::sin(emb_theta / 2.0);
        m.r2 = r1 * std::sqrt((x1 + L1) / x1);
        const double e = 0.41666666666666663 * L1 / x1 + 1.0;
        m.re_m = e * e * m.r2;
    } else {
        m.r2 = m.re_m = r1;
    }
    m.St = M_PI * r0 * r0;
    m.Sm = M_PI * m.r2 * m.r2;
    m.Sc = M_PI * rb * rb;
    // Two thirds of pi times the radius cubed, the volume of a hemisphere.
    m.V = 2.094395102393193 * rb * rb * rb;
    // Resonance of the cup's volume on the embouchure's neck, with sound at 340 m/s. Without an
    // embouchure it becomes 2 pi fs, above the pi fs limit tested in BoreOfNote, so no cup is
    // modelled.
    m.wH = L1 != 0.0 ? std::min(0.49975012493753124 * fs, 1.0 / std::sqrt(8.65051903114187e-6 * L1 * m.V / m.Sm))
                     : 2.0 * M_PI * fs;
    const double beta =
        std::exp(-0.2003669480401238 * L1 * s.loss_embouchure * std::sqrt(0.5 * m.wH) / (6269.290230959164 * m.re_m));
    // Zero loss gives beta = 1 and tm = 0; stronger loss moves tm towards 1.
    m.tm = (1.0 - beta) / (1.0 + beta);
    return m;
}

}  // namespace

// Reduces a bore of the given length to a delay and a few taps. It picks two frequencies, works
// out how much a round trip leaves at each, fits a one-pole low-pass to both, and expands the
// reflection into taps on the past of P and U. The delays derived from it are stored by
// StoreDelays, which callers run afterwards.
void BrassModel::BoreOfNote(int n, double length, bool with_allpass) noexcept {
    const Mouthpiece mp = Geometry(set, emb_theta, fs);
    const double r0 = set.tube_radius, L1 = set.embouchure_length;
    const double Lb = length;
    note_length[n] = Lb;
    double re, w1, w2;
    if (tube_theta != 0.0) {
        x0 = r0 / std::sin(tube_theta / 2.0);
        re = (0.41666666666666663 * Lb / x0 + 1.0) * r0;
        w1 = 85.0 * (88.82643960980404 * x0 + 53.69911184307748 * Lb) / ((9.42477796076937 * x0 + 4 * x0 + 4 * Lb) * Lb);
        w2 = 85.0 * (483.6106156533776 * x0 + 103.96459430051412 * Lb) /
             ((21.99114857512853 * x0 + 4 * x0 + 4 * Lb) * Lb);
    } else {
        // Stands for a cone whose tip is practically at infinity, that is, a cylinder.
        x0 = 1e10;
        re = r0;
        // Quarter-wave resonance in radians per second; the next one of a cylinder lies at three
        // times that. For 1.7 m these are about 314 and 942, or 50 and 150 Hz.
        w1 = 534.0707511102643 / Lb;
        w2 = 3.0 * w1;
    }
    // The cup takes part only if its resonance lies below half the sample rate; otherwise the fit
    // uses the bore's own first two resonances.
    const bool cup = L1 != 0.0 && mp.wH > 0.0 && mp.wH < M_PI * fs;
    const double wlo = cup ? std::min(w1, mp.wH) : w1;
    const double whi = cup ? std::max(w1, mp.wH) : w2;

    double a, Rlo = 1.0, Rhi = 1.0;
    if (radiation_sign == -1.0) {
        const int ob = std::clamp(set.overblow_note, 0, kBrassNotes - 1);
        // Zero for a tube longer than the quarter wave of the overblow note. At 0.6 of that length
        // the quotient is 1.67, so k = 1 and the radius is taken at three tube lengths instead of
        // one.
        const double k = std::floor(std::max(170.0 / fs, 340.0 / (4.0 * freq[ob])) / Lb);
        a = r0 + Lb * (2.0 * k + 1.0) * std::sin(tube_theta / 2.0);
        auto R = [a](double w) {
            const double s = w * a, s4 = s * s * s * s / 16.0, c = 340.0 * s;
            return (s4 + 1.336336e10 - 0.12386311000000005 * c * c) / (s4 + 1.336336e10 + 0.87613689 * c * c);
        };
        Rlo = std::fabs(R(wlo));
        Rhi = std::fabs(R(whi));
    } else {
        a = set.tube_radius_rad;
    }
    // Coefficients of the bell filter in Process. As be is 1 - ae, a larger radius or rate raises
    // ae and lowers the gain on the pressure difference. A radius of 0.01 at 44100 gives about
    // 0.443 and 0.557.
    ae[n] = 0.6133 * a * fs / (0.6133 * a * fs + 340.0);
    be[n] = 1.0 - ae[n];

    auto lambda = [&](double w) {
        return std::exp(-0.2003669480401238 * Lb * set.tube_losses_gain * std::sqrt(2.0 * w) / (6269.290230959164 * re));
    };
    const double Xlo = lambda(wlo) * Rlo, Xhi = lambda(whi) * Rhi;
    const double clo = std::cos(wlo / fs), chi = std::cos(whi / fs);
    // Xlo and Xhi act as squared magnitudes. Matching g^2 / (1 + p^2 - 2 p cos w) to both leaves
    // dX p^2 - 2 a0 p + dX = 0. Its roots multiply to 1, and subtracting the square root picks the
    // smaller one for positive a0, so the pole stays inside the unit circle.
    const double a0 = Xlo * clo - Xhi * chi;
    const double dX = Xlo - Xhi;
    const double q = a0 - std::sqrt(a0 * a0 - dX * dX);
    const double p = q / dX;
    const double g = tube_end_sign * std::sqrt(2.0 * (clo - chi) * Xlo * Xhi * q) / dX;
    // Round trip in samples at 340 m/s, less the group delay the low-pass itself adds at the lower
    // fit frequency. For 1.7 m at 44100 the first term is 441. Without the second term notes would
    // sound flat.
    const double Du = 2.0 * Lb * fs / 340.0 + p * (clo - p) / (p * (2.0 * clo - p) - 1.0);
    bore_delay[n] = BoundDelay(std::floor(Du + 0.5));
    // UpdateBore takes a third of this for the register hole; starting from the rounded delay
    // would add a second rounding error.
    last_unrounded_delay_ = Du;

    BrassBoreTaps& tp = taps[n];
    // Each branch below writes only the taps it needs, so leftovers of an earlier shape must be
    // cleared first.
    tp = BrassBoreTaps{};
    const double ap = set.ap;
    // The taps are the impedance (1 + R) / (1 - R) multiplied out, where R = -g x^D / (1 - p x).
    // ac and acD weigh past pressure, bc and bcD weigh flow, and bc[0] is the share of the current
    // sample.
    if (!cup && tube_theta == 0.0) {
        if (with_allpass) {
            // Here R has the extra factor (ap + x) / (1 + ap x), which changes phase but not
            // magnitude. The with_allpass argument is read only in this cylinder case.
            tp.ac[1] = p - ap;
            tp.ac[2] = p * ap;
            tp.acD[0] = -g * ap;
            tp.acD[1] = -g;
            tp.bc[0] = 1.0;
            tp.bc[1] = ap - p;
            tp.bc[2] = -p * ap;
            tp.bcD[0] = -g * ap;
            tp.bcD[1] = -g;
        } else {
            tp.ac[1] = p;
            tp.acD[0] = -g;
            tp.bc[0] = 1.0;
            tp.bc[1] = -p;
            tp.bcD[0] = -g;
        }
    } else if (!cup) {
        // bc equals G (1 - x)(1 - p x) and bcD equals -g G (1 - x), so both sum to zero: in a cone
        // a steady flow adds no pressure.
        const double h = 170.0 / (fs * x0);
        const double G = 1.0 / (1.0 + h);
        const double Np = (1.0 - h) * G;
        tp.bc[0] = G;
        tp.bc[1] = -(1.0 + p) * G;
        tp.bc[2] = p * G;
        tp.bcD[0] = -g * G;
        tp.bcD[1] = g * G;
        tp.ac[1] = p + Np;
        tp.ac[2] = -p * Np;
        tp.acD[0] = -g * Np;
        tp.acD[1] = g * Np;
    } else {
        // The cup's neck in series with the bore, its volume across them, through the bilinear transform.
        const double u = L1 * (1.0 - mp.tm) / 340.0;
        // In this order: the neck's inertance, its loss, and the cup's compliance, each relative
        // to the tube's cross section.
        const double a_ = u * mp.St / mp.Sm, r_ = mp.tm * mp.St / mp.Sm, b = mp.V / (340.0 * mp.St);
        SplitPoly Nc, Dc;
        // Nc over Dc is again (1 + R) / (1 - R) with the allpass included. The two differ only in
        // the sign of the delayed part.
        Nc.u[0] = Dc.u[0] = 1.0;
        Nc.u[1] = Dc.u[1] = ap - p;
        Nc.u[2] = Dc.u[2] = -p * ap;
        Nc.d[0] = -g * ap;
        Nc.d[1] = -g;
        Dc.d[0] = g * ap;
        Dc.d[1] = g;
        SplitPoly E, M;
        if (tube_theta == 0.0) {
            E = Dc;
            M = Nc;
        } else {
            const double c = 2.0 * fs * x0 / 340.0;
            // E / M is the bore's admittance. For a cone, (1 + x) / (c (1 - x)) is added to that
            // of the cylinder, which is why the numerator Nc turns up in both polynomials.
            E = Add(MulLinear(Nc, 1.0, 1.0), MulLinear(Dc, c, -c));
            M = MulLinear(Nc, c, -c);
        }
        const double tf = 2.0 * fs;
        // K = 2 fs a' (1 - x)(1 + x) + r' (1 + x)^2
        SplitPoly num;
        {
            SplitPoly KE;
            const double k0 = tf * a_ + r_, k1 = 2.0 * r_, k2 = r_ - tf * a_;
            for (int i = 0; i < 8; ++i) {
                KE.u[i] = k0 * E.u[i] + (i >= 1 ? k1 * E.u[i - 1] : 0.0) + (i >= 2 ? k2 * E.u[i - 2] : 0.0);
                KE.d[i] = k0 * E.d[i] + (i >= 1 ? k1 * E.d[i - 1] : 0.0) + (i >= 2 ? k2 * E.d[i - 2] : 0.0);
            }
            // Neck plus bore in series, brought to a common (1 + x)^2. The denominator further
            // down adds the cup in parallel and must use the same powers of (1 + x), or numerator
            // and denominator no longer belong together.
            num = Add(KE, MulLinear(MulLinear(M, 1.0, 1.0), 1.0, 1.0));
        }
        const SplitPoly inner = Add(MulLinear(E, tf * a_ + r_, -tf * a_ + r_), MulLinear(M, 1.0, 1.0));
        const SplitPoly den = Add(MulLinear(inner, tf * b, -tf * b), MulLinear(MulLinear(E, 1.0, 1.0), 1.0, 1.0));
        // Dividing by the constant term gives the current pressure a weight of 1, so ac[0] stays
        // zero. The ac and acD signs flip because BoreSums adds the taps.
        const double d0 = den.u[0];
        for (int k = 0; k < 6; ++k) tp.bc[k] = num.u[k] / d0;
        for (int k = 1; k < 6; ++k) tp.ac[k] = -den.u[k] / d0;
        for (int k = 0; k < 5; ++k) {
            tp.bcD[k] = num.d[k] / d0;
            tp.acD[k] = -den.d[k] / d0;
        }
    }
    // Scales only the flow taps. The pressure per unit of flow grows with the gain, while the
    // recursive taps, and with them the resonances, stay put.
    for (double& c : tp.bc) c *= set.embouchure_gain;
    for (double& c : tp.bcD) c *= set.embouchure_gain;
}

// Keeps t.tube_D at the construction rate and without correction, which is what RebuildDelays
// starts from. Only total_delay has the length correction and the running rate in it.
void BrassModel::StoreDelays(int n) noexcept {
    t.tube_D[n] = bore_delay[n];
    shown_delay[n] = bore_delay[n];
    total_delay[n] = RunningDelay(static_cast<double>(bore_delay[n]) + correction_copy[n]);
}

int BrassModel::RunningDelay(double stored) const noexcept {
    // fs is a double and sample_rate a float, so both are compared as floats; a rate that a float
    // cannot hold exactly would otherwise count as different. At another rate the delay scales:
    // 441 stored at 44100 becomes 480 at 48000.
    if (static_cast<float>(sample_rate) == static_cast<float>(fs)) return BoundDelay(stored);
    return BoundDelay(std::floor(stored * sample_rate / fs + 0.5));
}

double BrassModel::ComputeNoteFilters(double length, int n) noexcept {
    norm_emb = 1.0;
    // Passes false, so a cylinder without a cup loses the allpass taps that UpdateBore gave it.
    // The returned tap stays zero unless the note has a cup.
    BoreOfNote(n, length, false);
    StoreDelays(n);
    return taps[n].bcD[4];
}

void BrassModel::UpdateBore() noexcept {
    norm_emb = 1.0;
    const double L1 = set.embouchure_length, rb = set.cup_radius;
    const double Le = L1 != 0.0 ? L1 + (2.0 / 3.0) * rb : 0.0;
    for (int n = 0; n < kBrassNotes; ++n) {
        // Quarter wavelength at 340 m/s less the length the mouthpiece takes up: without a
        // mouthpiece, 440 Hz gives 0.193 m.
        double len = 85.0 / freq[n] - Le;
        const bool upper = n >= set.overblow_note;
        // From overblow_note up the tube is three times as long, so the note sounds on the second
        // resonance, which in a cylinder lies at three times the first.
        if (upper) len *= 3.0;
        // 170 / fs is a round trip of exactly one sample. This also catches lengths that went
        // negative once the mouthpiece was subtracted.
        len = std::max(len, 170.0 / fs);
        BoreOfNote(n, len, true);
        register_hole_delay[n] =
            upper ? BoundDelay(std::floor(last_unrounded_delay_ * 0.33333333333333337 + 0.5)) : bore_delay[n];
        StoreDelays(n);
        t.reg_D[n] = register_hole_delay[n];
        register_delay[n] = RunningDelay(register_hole_delay[n]);
    }

    // The mouthpiece junction between the lip and the bell.
    const Mouthpiece mp = Geometry(set, emb_theta, fs);
    const double acu = set.loss_embouchure_rad;
    std::fill(std::begin(jm), std::end(jm), 0);
    std::fill(std::begin(jd), std::end(jd), 0.0);
    if (L1 == 0.0) {
        // With jm[0] at 0, these two weights make the junction's output simply the current
        // pressure plus the current flow.
        jd[1] = 1.0;
        jd[6] = 1.0;
        norm_emb = 1.0;
    } else if (localized == 1) {
        const double Sm = mp.Sm, Sc = mp.Sc, St = mp.St, r0 = set.tube_radius;
        // Lumped form: the taps sit at fixed distances of 0 to 4 samples, and the mouthpiece's
        // dimensions appear in the weights alone.
        jm[1] = 2;
        jm[2] = 3;
        jm[3] = 4;
        const double Eq = 340.0 * fs * (2 * acu - 2), Kq = (2.0 / 3.0) * rb * fs * (2 * acu - 2);
        const double Fq = fs * fs * (2.0 / 3.0) * rb * (0.25 - 0.25 * acu), Bq = L1 * Sc;
        const double Gq = 363168.1107549797 * mp.r2 * mp.r2, Hq = Bq * Fq / Gq, Iq = 1.0 / Hq, Jq = Iq / 4.0;
        const double Lq = Sm * Sm * L1, Tq = 462400.0 * (1 - acu), Mq = (2 - 2 * acu) * Sm * 340.0 * fs * (2.0 / 3.0) * rb;
        const double Nq = 0.7853981633974475 * r0 * r0, Cq = 340.0 * 340.0 * Sc;
        jd[0] = acu;
        jd[1] = 1.0;
        jd[2] = Jq * (340.0 * Kq * Sc * Sm + Lq * Eq) / (Gq * St);
        jd[3] = Jq * (Bq * fs * Kq + Sm * Tq) / Gq;
        jd[4] = Jq * (340.0 * fs * (2 - 2 * acu) * Lq + Sc * Mq) / (Gq * St);
        jd[5] = Hq * Iq;
        jd[6] = Iq * Sm * Fq * L1 / Cq;
        jd[7] = Iq * Nq * (340.0 * Kq * Sm + Bq * Eq) / (Sm * Cq);
        jd[8] = Jq * (fs * Kq * Lq + Sc * Sm * Tq) / (Sm * Cq);
        jd[9] = Iq * Nq * (340.0 * fs * (2 - 2 * acu) * Bq + Mq) / (Sm * Cq);
        jd[10] = jd[6];
        norm_emb = Iq;
    } else {
        const double Sm = mp.Sm, Sc = mp.Sc, St = mp.St;
        // Round trips in samples through the embouchure and through a cup of two thirds of its
        // radius. A neck of 0.017 m at 44100 gives 4.41, rounded to 4.
        const int Km = static_cast<int>(std::floor(L1 * fs / 170.0 + 0.5));
        const int Cd = static_cast<int>(std::floor((2.0 / 3.0) * rb * fs / 170.0 + 0.5));
        jm[1] = std::clamp(Km, 0, kBrassMaxDelay);
        jm[2] = std::clamp(Cd, 0, kBrassMaxDelay);
        jm[3] = std::clamp(Km + Cd, 0, kBrassMaxDelay);
        const double c1 = (St / Sm + St / Sc + Sm / Sc) / 4.0 + 0.25;
        const double f1 = (1.0 + Sc / Sm + Sc / St + Sm / St) / 4.0;
        // Equal cross sections give c1 = f1 = 1 and nu = 1. The sum holds each ratio with its
        // inverse, so unequal sections raise it above 2 and nu scales the weights back: a sum of
        // 2.5 gives 0.8.
        const double nu = c1 + f1 >= 2.0 ? 2.0 / (c1 + f1) : 1.0;
        const double nu1 = nu * (1.0 - acu);
        const double q1 = nu * (1.0 + Sc / Sm - Sc / St - Sm / St) / 4.0;
        const double q2 = nu * (1.0 + Sm / Sc - St / Sc - St / Sm) / 4.0;
        norm_emb = nu;
        jd[0] = acu;
        jd[1] = q1;
        jd[2] = -acu * q1;
        jd[3] = nu1 * (1.0 + Sm / St - Sc / St - Sc / Sm) / 4.0;
        jd[4] = nu1 * (1.0 + Sc / St - Sc / Sm - Sm / St) / 4.0;
        jd[5] = nu1 * f1;
        jd[6] = q2;
        jd[7] = -acu * q2;
        jd[8] = nu1 * (1.0 + St / Sm - St / Sc - Sm / Sc) / 4.0;
        jd[9] = nu1 * (1.0 + St / Sc - St / Sm - Sm / Sc) / 4.0;
        jd[10] = nu1 * c1;
    }
}

// Works from the table t alone, without computing a bore. The taps and bell coefficients stay
// those of the construction rate.
void BrassModel::RebuildDelays(double rate) noexcept {
    // The stored delays are at the construction rate; a different running
    // rate scales them (and they stay inside the rings).
    sample_rate = static_cast<float>(rate);
    for (int n = 0; n < kBrassNotes; ++n) {
        shown_delay[n] = t.tube_D[n];
        correction_copy[n] = t.length_correction[n];
        total_delay[n] = RunningDelay(static_cast<double>(t.tube_D[n]) + t.length_correction[n]);
        register_delay[n] = RunningDelay(t.reg_D[n]);
    }
}

// ---- tuning -------------------------------------------------------------------------------

void BrassModel::BoreResponse(int n, double w, double rho, std::complex<double>& N,
                              std::complex<double>& Dn) const noexcept {
    // Evaluates numerator and denominator separately at w radians per sample, so callers decide
    // whether to divide. It reads the uncorrected delays at the construction rate, since tuning
    // happens there.
    const BrassBoreTaps& tp = taps[n];
    std::complex<double> sumb = 0, suma = 0;
    N = 0;
    Dn = 1;
    for (int k = 0; k <= 5; ++k) N += tp.bc[k] * std::polar(1.0, -k * w);
    for (int k = 1; k <= 5; ++k) Dn -= tp.ac[k] * std::polar(1.0, -k * w);
    for (int k = 0; k < 5; ++k) {
        const std::complex<double> e = std::polar(1.0, -k * w);
        sumb += tp.bcD[k] * e;
        suma += tp.acD[k] * e;
    }
    const std::complex<double> delay = std::polar(1.0, -bore_delay[n] * w);
    N += delay * sumb;
    Dn -= delay * suma;
    // rho adds the delayed taps once more at the register hole's distance; zero leaves that path
    // out.
    if (rho != 0.0) {
        const std::complex<double> reg = std::polar(1.0, -register_hole_delay[n] * w);
        N += rho * reg * sumb;
        Dn -= rho * reg * suma;
    }
}

void BrassModel::TuneInstrument() noexcept {
    // The lip goes first because TuneFromBoreImpedance reads its taps, and the bore must exist
    // before either method rescales note_length.
    UpdateReed();
    UpdateBore();
    if (strong_reed)
        TuneFromNoteFilters();
    else
        TuneFromBoreImpedance();
}

// Tunes one length per piston position, each a semitone below the one before, then assigns every
// note from 20 to 90 to the position with the nearest resonance. Up to four passes are made, since
// a new length also changes the filters the next search looks at.
void BrassModel::TuneFromNoteFilters() noexcept {
    const int P = std::clamp(set.piston, 0, kMaxPistons);
    const int base = set.pitchbase;
    const double half = std::floor(fs / 2.0);
    int counts[kMaxPistons] = {};
    double target = 0;
    double* R = tune_work.data();
    for (int d = 0; d < P; ++d) {
        const int m = std::clamp(base - d < 1 ? 0 : base - d, 0, kBrassNotes - 1);
        int* peaks = &tune_peaks[static_cast<size_t>(d) * kTunePeaks];
        int c = 0;
        for (int pass = 0; pass < 4; ++pass) {
            for (int k = 1; k <= 2000; ++k) {
                std::complex<double> N, Dn;
                BoreResponse(m, kPi * k / half, 0.0, N, Dn);
                // Same sign as the imaginary part of Dn / N but without a division, so a zero of
                // either cannot upset it. As half is fs / 2, k is a frequency in hertz.
                R[k] = N.real() * Dn.imag() - N.imag() * Dn.real();
            }
            c = 0;
            // A crossing from negative to positive marks a resonance, and the neighbour closer to
            // zero is kept: with -1 at l - 1 and 3 at l, the peak is l - 1.
            for (int l = 2; l <= 1998 && c < kTunePeaks; ++l)
                if (R[l - 1] <= 0.0 && R[l] >= 0.0) peaks[c++] = std::fabs(R[l - 1]) <= R[l] ? l - 1 : l;
            double e;
            // Averages the second to fourth peaks, each divided by its order, and leaves out the
            // first. Peaks at 232, 348 and 464 all point to a fundamental of 116.
            if (c >= 4)
                e = (peaks[1] / 2.0 + peaks[2] / 3.0 + peaks[3] / 4.0) / 3.0;
            else if (c == 3)
                e = (peaks[1] / 2.0 + peaks[2] / 3.0) / 2.0;
            else if (c == 2)
                e = peaks[1] / 2.0;
            else
                break;  // too few resonances in range for an estimate: the note keeps its bore
            if (d == 0) target = 440.0 * std::exp2((std::floor(17.312340490667562 * std::log(e / 440.0) + 69.5) - 69.0) / 12.0);
            // Only the first position sets the target, by rounding its estimate to the nearest
            // semitone: 116 Hz becomes note 46 at 116.54 Hz. If it found too few peaks, target
            // stays 0 and the other positions keep their bores too.
            if (!(target > 0.0)) break;
            // A tube that sounds too high gets longer in proportion, and position d aims d
            // semitones below the target.
            ComputeNoteFilters(e * note_length[m] / (target * std::exp2(-d / 12.0)), m);
        }
        counts[d] = c;
    }
    for (int i = 20; i <= 90; ++i) {
        const double u = std::floor(freq[i] + 0.5);
        double best = 1000;
        int chosen = 0;
        for (int j = 0; j < P; ++j) {
            const int* peaks = &tune_peaks[static_cast<size_t>(j) * kTunePeaks];
            // Ties go to the later candidate because of <=. A note with no peak within 1000 Hz
            // stays on position 0.
            for (int k = 0; k < counts[j]; ++k)
                if (std::fabs(peaks[k] - u) <= best) {
                    chosen = j;
                    best = std::fabs(peaks[k] - u);
                }
        }
        t.note_corresp[i] = std::clamp(base - chosen, 0, kBrassNotes - 1);
    }
}

// Tunes each note so that the resonance of bore and lip together falls on its frequency. Bins are
// one hertz wide, since K is half the sample rate.
void BrassModel::TuneFromBoreImpedance() noexcept {
    const int K = static_cast<int>(std::floor(fs / 2.0));
    const double Nr = std::floor(17.312340490667562 * std::log(set.reed_frequency / 440.0) + 69.5);
    // Stops two notes above the one nearest the reed's frequency: 440 Hz gives 71, so notes 0 to
    // 70 are tuned. A reed frequency with no finite logarithm gives 0 and the loop tunes nothing.
    const int Un = std::isfinite(Nr) ? static_cast<int>(std::clamp(Nr + 2.0, 0.0, 128.0)) : 0;
    UpdateBore();
    // The lip's side of the junction, per hertz.
    double* C = tune_work.data();
    const double z = set.z_cor, Pz = 0.5830951894845301 * z, qz = 0.5659453309702791 * z;
    for (int k = 0; k < 4096; ++k) {
        // Without a z_cor the lip has no share and the search runs on the bore alone.
        if (z == 0.0) {
            C[k] = 0.0;
            continue;
        }
        const double w = kPi * k / K;
        auto e = [w](int back) { return std::polar(1.0, -back * w); };
        const std::complex<double> num = lip.ba1 * e(1) + lip.ba2 * e(2) + lip.ba3 * e(3) +
                                         e(lip.Da) * (lip.baD + lip.baDm1 * e(1) + lip.baDm2 * e(2));
        const std::complex<double> den = 1.0 - lip.aa1 * e(1) - lip.aa2 * e(2) - lip.aa3 * e(3) -
                                         e(lip.Da) * (lip.aaD + lip.aaDm1 * e(1) + lip.aaDm2 * e(2));
        const std::complex<double> Yl = num / den;
        C[k] = -std::imag((Pz * Yl - (1.0 + qz)) / (Pz * Yl + (1.0 - qz)));
    }
    // Repeated because each new length changes the rounded delay and the low-pass, which shifts
    // the resonance again.
    for (int pass = 0; pass < 5; ++pass) {
        for (int j = 0; j < Un; ++j) {
            // Notes below overblow_note are tuned on the first crossing found, the others on the
            // second.
            const int I = j < set.overblow_note ? 1 : 2;
            const double rho = I == 2 ? 1.0 - set.register_hole : 0.0;
            // Starts below the expected resonance: for a 440 Hz note on its first crossing, at 293
            // Hz.
            const int s = static_cast<int>(std::clamp(std::floor(freq[j] / (1.5 * I) + 0.5), 20.0, 4000.0));
            // A positive start value lets the very first bin count as a crossing if it is already
            // at or below zero.
            float prev = 1.0f;
            int found[2] = {4095, 4095};
            int recorded = 0;
            for (int k = s + 1; k <= 4095 && recorded < I; ++k) {
                std::complex<double> N, Dn;
                BoreResponse(j, kPi * k / K, rho, N, Dn);
                const std::complex<double> H = N / Dn;
                const float x = static_cast<float>(std::imag((H - 1.0) / (H + 1.0)) - C[k]);
                // The last bin always records something, so at least one entry is found even when
                // there is no crossing.
                if ((x <= 0.0f && prev >= 0.0f) || k == 4095) found[recorded++] = std::fabs(prev) <= std::fabs(x) ? k - 1 : k;
                prev = x;
            }
            // One value only (the search ran out): tune on it.
            const double F = found[std::min(recorded, I) - 1 < 0 ? 0 : std::min(recorded, I) - 1];
            ComputeNoteFilters(note_length[j] * F / freq[j], j);
            // An overblown bore delay spans about one and a half periods; taking off one period
            // leaves the half that places the register hole. With a delay of 150 and a period of
            // 100 samples the result is 50.
            const int B = I == 2 ? BoundDelay(std::floor(bore_delay[j] + 0.5 - fs / F)) : bore_delay[j];
            register_hole_delay[j] = B;
            t.reg_D[j] = B;
            register_delay[j] = RunningDelay(B);
        }
    }
    // New lengths make earlier calibrations meaningless, so every note falls back to zero flow
    // bias and a level table filled with note_zeta, which must be up to date by now.
    for (int n = 0; n < kBrassNotes; ++n) {
        t.baU_pitch[n] = 0;
        std::fill_n(t.zeta_tuning[n].level, 128, static_cast<double>(note_zeta[n]));
        std::fill_n(t.reed_baU[n].level, 128, 0.0);
    }
}

// ---- pitch-tracking and transient banks ----------------------------------------------

void BrassModel::BuildPitchTrackingFilters(double qp, double width) noexcept {
    pitch_bp_q = qp;
    pitch_bp_width = width;
    for (int n = 0; n < kBrassNotes; ++n) {
        const double f = 440.0 * std::exp2((n - 69) * 0.08333333333333333);
        const double w = kTwoPi * f;
        // A low-pass above the note in series with a high-pass below it. With a width of 1.5, note
        // 69 keeps roughly 293 to 660 Hz, so Process can read the period off clean zero crossings.
        const double w1 = w * width / fs, w2 = w / (width * fs);
        const double al1 = std::sin(w1) / (2 * qp), al2 = std::sin(w2) / (2 * qp);
        const double c1 = std::cos(w1), c2 = std::cos(w2);
        const double u = 1.0 / ((1 + al1) * (1 + al2));
        double* a = bp_a[n];
        double* b = bp_b[n];
        a[0] = 1.0;
        a[1] = (-2 * c2 * (1 + al1) - 2 * c1 * (1 + al2)) * u;
        a[2] = ((1 - al1) * (1 + al2) + 4 * c1 * c2 + (1 + al1) * (1 - al2)) * u;
        a[3] = (-2 * c1 * (1 - al2) - 2 * c2 * (1 - al1)) * u;
        a[4] = (1 - al1) * (1 - al2) * u;
        const double k = (1 + c2) * (1 - c1) * u;
        // These are k / 4 times (1 - x^2)^2, so the filter blocks both a constant pressure and
        // half the sample rate.
        b[0] = k / 4;
        b[1] = 0;
        b[2] = -k / 2;
        b[3] = 0;
        b[4] = k / 4;
    }
}

void BrassModel::BuildTransientFilters(double qt) noexcept {
    transient_q = qt;
    for (int n = 0; n < kBrassNotes; ++n) {
        if (!(qt > 0.0)) {
            // No resonance to design: the smoothed pressure follows the envelope.
            tr_b[n][0] = 1.0;
            tr_b[n][1] = tr_b[n][2] = 0.0;
            tr_a[n][0] = 1.0;
            tr_a[n][1] = tr_a[n][2] = 0.0;
            continue;
        }
        // Second-order low-pass at the note's own frequency. Its gain at zero frequency is 1, so a
        // held pressure passes unchanged and only its changes are shaped.
        const double w = kTwoPi * freq[n] / fs;
        const double al = std::sin(w) * 0.5 * (1.0 / qt);
        const double c = std::cos(w), e = 1 + al;
        tr_a[n][0] = 1.0;
        tr_a[n][1] = -2 * c / e;
        tr_a[n][2] = (1 - al) / e;
        tr_b[n][0] = (1 - c) / (2 * e);
        tr_b[n][1] = (1 - c) / e;
        tr_b[n][2] = (1 - c) / (2 * e);
    }
}

// ---- the sample loop ----------------------------------------------------------------------

void BrassModel::ClearHistory() noexcept {
    // The write position w is left alone: with all rings at zero it does not matter where writing
    // goes on.
    std::fill(ring_store.begin(), ring_store.end(), 0.0);
    lip_ramp = lip_ramp_target = lip.Da;
    lip_ramp_step = 0;
    gamma = gamma_s = 0;
    Bx = Bx_target = Bx_step = Bu = Bu_target = Bu_step = 0;
    flow_s1 = flow_s2 = 0;
    inertia_c = prev_section = 0;
    prev_pr = prev_out = 0;
    tr_x1 = tr_x2 = tr_y1 = tr_y2 = 0;
    crossings = 0;
    prev_fraction = 0;
    wait_count = 0;
    peak = 0;
    prev_tried = prev_error = 0;
    // Marks the crossfades as finished. TuningNoteStart relies on this, since NoteStart has just
    // set them to 0 and a calibration must not blend in the previous note.
    fade_A = fade_Bl = fade_Cl = 1.0;
    out_big = 1e10;
    out_one = 1.0;
    nr1 = nr2 = ny1 = ny2 = 0;
}

// Level 0 is gamma_min and 127 is gamma_max; other integers extrapolate. With 0.4 and 1.0, level
// 64 gives 0.7024.
double BrassModel::LevelToGamma(int lvl) const noexcept {
    const double lo = t.gamma_min[note], hi = t.gamma_max[note];
    return lo + lvl * kStep127 * (hi - lo);
}

// Inverse of LevelToGamma, rounded. The result may lie above 127 or below 0, so callers clamp it
// before indexing. An empty range can produce NaN or infinity, which end as 0 or 1e9 and never
// reach the cast.
int BrassModel::GammaToLevel(double g) const noexcept {
    const double lo = t.gamma_min[note], hi = t.gamma_max[note];
    const double v = (g - lo) * 127.0 / (hi - lo) + 0.5;
    if (!(v > -1e9)) return 0;
    return v > 1e9 ? 1000000000 : static_cast<int>(v);
}

namespace {
inline int ClampLevel(int l) { return std::clamp(l, 0, 127); }
}  // namespace

void BrassModel::NoteEnd() noexcept {
    env_code = kEnvRelease;
    wheel_sub = kWheelReleased;
    env_target = 0;
    // Proportional to the current pressure, so a release takes the same time from any loudness.
    env_step = -gamma * inv_release;
    level_index = std::max(GammaToLevel(gamma), 0);
    const int li = ClampLevel(std::max(level_index - 1, 0));
    level_ramp_target = t.zeta_tuning[note].level[li];
    // A note ending at level 0 or at rest has no count of its own: the release length stands in.
    double count = release_len;
    // Samples per level: the part of the release spent above gamma_min, divided among the
    // remaining levels. With a release of 4410, gamma 0.8, minimum 0.4 and level 63, it is 4410 *
    // 0.4 / (63 * 0.8) = 35.
    if (level_index > 0 && gamma > 0) count = release_len * (gamma - t.gamma_min[note]) / (level_index * gamma);
    release_count = count >= 1.0 ? (count > 1e9 ? 1000000000 : static_cast<int>(count)) : 1;
    inv_release_count = 1.0 / release_count;
    level_ramp_step = (level_ramp_target - zeta) * inv_release_count;
    note_sounding = 0;
    oscillating = 0;
    if (tuning) tuning_state = kTuningIdle;
    ratio = 1.0;
    silence = 0;
}

void BrassModel::NoteStart(double pitch, double level) noexcept {
    verdict = kPitchUnknown;
    // Pitch counts octaves from note 60, rounded to the nearest semitone: 0.75 gives 69. Outside 1
    // to 127 the current note stays.
    const double Lf = std::floor(pitch * 12.0 + 60.5);
    int n_new = note;
    int Lnote = pitch_note;
    if (Lf >= 1.0 && Lf <= 127.0) {
        Lnote = static_cast<int>(Lf);
        // The sounding note may differ from the requested one: note_corresp names the fingering
        // whose bore is used, while pitch_note keeps the request.
        n_new = std::clamp(t.note_corresp[Lnote], 0, kBrassNotes - 1);
    }
    const double T = period[n_new];
    // The owner shows the note's values (and the lip settings follow them) before the lip is retuned.
    if (listener) listener->OnNoteStart(n_new);
    if (coarse == 0) {
        if (note_ramp_table && note_ramp_value) {
            note_ramp_target = note_ramp_table[n_new];
            note_ramp_step = (note_ramp_target - *note_ramp_value) * inv_interp;
        }
        Bx_target = note_betax[n_new];
        Bx_step = (Bx_target - Bx) * inv_interp;
        Bu_target = note_betau[n_new];
        Bu_step = (Bu_target - Bu) * inv_interp;
    } else {
        const double r = set.tube_radius;
        const double hw = set.reed_H * set.reed_W;
        const double bx = hw * hw * 0.1032 * set.Psi / (r * r * r * r * 1e6);
        const double bu = set.reed_frequency * set.reed_frequency * set.Psi * set.reed_mu * set.reed_H * 1.3257000000000003e-07;
        // Compared first so that a ramp already under way to the same value is not restarted.
        if (bx != Bx_target) {
            Bx_target = bx;
            Bx_step = (Bx_target - Bx) * inv_interp;
        }
        if (bu != Bu_target) {
            Bu_target = bu;
            Bu_step = (Bu_target - Bu) * inv_interp;
        }
    }
    fade_A = 0;
    if (coarse == 0) RetuneLip(t.reed_freq[n_new]);

    const int interval = n_new - note;
    // interval and prev_note need the old note, and the LevelToGamma calls below need the new one,
    // so the assignment belongs exactly here. Process fades from prev_note to note while fade_A
    // climbs.
    prev_note = note;
    note = n_new;
    note_level = level;
    // Samples to let the tone settle before its pitch is trusted: 10 periods of 440 Hz at 44100
    // are 1002.
    wait_len = static_cast<int>(std::floor(set.transient_nb_periods * T * fs));
    wait_count = 0;
    waited = 0;

    const double lo = t.gamma_min[note], hi = t.gamma_max[note];
    // silence counts samples spent at zero pressure. From 21 on the note is a fresh attack and
    // velocity takes over again; below that it is joined to the previous one.
    if (silence >= 21 && mod_wheel_flag == 0) {
        wheel_code = kWheelVelocity;
        wheel_restart = 1;
    }
    if (wheel_code == kWheelVelocity) {
        level_index = ClampLevel(static_cast<int>(std::floor(level * 127.0)));
        gamma_L = LevelToGamma(level_index);
        if (silence < 21) {
            env_target = gamma_L;
            env_step = (gamma_L - gamma) * inv_legato;
            level_ramp_target = t.zeta_tuning[note].level[level_index];
            level_ramp_step = (level_ramp_target - zeta) * inv_legato;
        } else {
            // A fresh attack first aims past the held pressure, up to gamma_max at most, and
            // Envelope then settles on gamma_L in its second stage.
            env_target = std::min(gamma_L * sustain_factor, hi);
            const int li = ClampLevel(static_cast<int>((env_target - lo) * 127.0 / (hi - lo)));
            level_ramp_target = t.zeta_tuning[note].level[li];
            // Stretches the attack by 2^((64 - level) * attack_mod). Level 64 leaves it unchanged;
            // level 114 with 0.02 halves it.
            const double a = fast_exp2(static_cast<float>((64 - level_index) * set.attack_mod));
            env_step = (env_target - gamma) * inv_attack1 / a;
            level_ramp_step = (level_ramp_target - zeta) * inv_attack1 / a;
        }
    } else {
        wheel_sub = kWheelEqual;
        gamma_L = LevelToGamma(wheel_level);
        env_target = gamma_L;
        env_step = (gamma_L - gamma) * inv_interp;
        level_ramp_target = t.zeta_tuning[note].level[ClampLevel(wheel_level)];
        level_ramp_step = (level_ramp_target - zeta) * inv_interp;
    }
    // After a drop of eight or more notes the old tone could hold on to a higher resonance, so the
    // pressure first falls to zero. Envelope sees reattack there and climbs to saved_gamma_L.
    if (env_target - gamma <= 1.0 && interval <= -8 && gamma > 0) {
        env_target = 0;
        env_step = -gamma * inv_legato;
        env_code = kEnvRelease;
        reattack = 1;
        saved_gamma_L = gamma_L;
    } else {
        env_code = kEnvAttack;
    }
    // Comes after the normal envelope set-up because it replaces it, and after note was assigned
    // because it reads that note's tables.
    if (tuning) TuningNoteStart();
    note_sounding = 1;
    pitch_note_before = pitch_note;
    pitch_note = Lnote;
}

// ---- tuning mode: a calibration runs while each note is held -----------------------------

void BrassModel::Aim(double target, double step_factor) noexcept {
    // Besides moving the pressure this discards the verdict and restarts the wait, so TuningStep
    // cannot act on a pitch measured at the old pressure. A factor of 50 / fs arrives in a
    // fiftieth of a second, 882 samples at 44100.
    env_target = target;
    env_step = (target - gamma) * step_factor;
    env_code = kEnvAttack;
    verdict = kPitchUnknown;
    wait_count = 0;
    waited = 0;
}

void BrassModel::TuningNoteStart() noexcept {
    // Runs first because it zeroes gamma, from which env_step is worked out below.
    ClearHistory();
    tuning_state = kTuneFlowBias;
    control_mode = kControlTuneUa;
    tuning_row = t.reed_baU[note].level;
    // PitchCorrection works through this pointer. The calibration starts by varying Ua within plus
    // or minus 3.5 while zeta is held at the note's value.
    tuned_value = &Ua;
    bound_hi = 3.5;
    bound_lo = -3.5;
    tuning_direction = 1;
    tuning_timer = 0;
    zeta = note_zeta[note];
    note_ramp_table = note_zeta;
    note_ramp_value = &zeta;
    note_ramp_target = note_zeta[note];
    note_ramp_step = 0;
    Ua = 0;
    env_target = t.gamma_ref_tuning[note];
    env_step = (env_target - gamma) * inv_attack1;
    env_code = kEnvAttack;
    oscillating = 0;
    locked = 0;
}

void BrassModel::EndCalibration(bool update) noexcept {
    env_code = kEnvRelease;
    env_target = 0;
    // While Ua is tuned the pressure falls in 20 ms, or in 100 ms below level 20; otherwise the
    // normal release applies.
    env_step = control_mode == kControlTuneUa ? -(level_index >= 20 ? 50.0 : 10.0) * inv_fs * gamma : -gamma * inv_release;
    tuning_state = kTuningIdle;
    if (update) {
        t.tuning_done[note] = 0;
        if (listener) listener->OnCalibrated(note);
    }
}

// One step per sample through the calibration: find a flow bias that is in tune at the reference
// pressure, raise the pressure to the maximum, lower it until the tone dies, pause, start again at
// the reference level, climb to level 127, then walk down storing a value for each level. Moves
// between pressures wait for a verdict from PitchCorrection or for the tone to stop.
void BrassModel::TuningStep() noexcept {
    // Process has just computed the noise level for this sample; clearing it here keeps noise from
    // disturbing the measured pitch.
    noise_amp = 0;
    const double f = (level_index >= 20 ? 50.0 : 10.0) * inv_fs;
    const double hi = t.gamma_max[note];
    const bool settled = verdict == kPitchInTune || verdict == kPitchFarHigh || verdict == kPitchFarLow;
    switch (tuning_state) {
        case kTuneFlowBias:
            if (env_code == kEnvSustain) {
                if (!locked) {
                    // Holding both at zero keeps PitchCorrection from changing anything until the
                    // tone has sounded for one second in all.
                    waited = 0;
                    wait_count = 0;
                    if (oscillating) tuning_timer += inv_fs;
                    if (tuning_timer > 1.0) {
                        locked = 1;
                        tuning_timer = 0;
                    }
                } else if (verdict == kPitchInTune) {
                    // The bias found here is fixed, and from now on zeta is the value being tuned.
                    // The ramp is pointed at Ua with its own value as target so that it holds
                    // still, and the direction flips for the corrections to zeta.
                    t.baU_pitch[note] = static_cast<float>(Ua);
                    control_mode = kControlTuneZeta;
                    tuning_row = t.zeta_tuning[note].level;
                    tuned_value = &zeta;
                    bound_hi = 4;
                    bound_lo = 0;
                    note_ramp_table = t.baU_pitch;
                    note_ramp_value = &Ua;
                    note_ramp_target = Ua;
                    note_ramp_step = 0;
                    tuning_direction = -1;
                    tuning_state = kTuneRaise;
                    Aim(env_target + kStep127, 50.0 * inv_fs);
                }
            }
            break;
        case kTuneRaise:
            if (oscillating && settled) {
                double target = env_target + kStep127;
                if (target >= hi) {
                    target = hi;
                    tuning_state = kTuneLower;
                }
                Aim(target, 50.0 * inv_fs);
            }
            break;
        case kTuneLower:
            if (oscillating && settled) {
                const double target = env_target - kStep127;
                Aim(target, (target >= 0.45 ? 50.0 : 10.0) * inv_fs);
            } else if (!oscillating) {
                // Sets the minimum a little below the pressure at which the tone died, so that
                // this pressure falls on level 2. With gamma 0.4 and hi 1.0, lo is 0.3904 and
                // 0.0096 * 127 / 0.6096 = 2. Levels 0 and 1 lie below it and get the current zeta.
                const double lo = gamma + (gamma - hi) * 0.016;
                t.gamma_min[note] = static_cast<float>(lo);
                const double v = (t.gamma_ref_tuning[note] - lo) * 127.0 / (hi - lo);
                const int ref = std::isfinite(v) ? std::clamp(static_cast<int>(v), 0, 127) : 64;
                t.vel_ref_tuning[note] = ref;
                t.reed_baU[note].level[ref] = t.baU_pitch[note];
                t.zeta_tuning[note].level[ref] = note_zeta[note];
                t.zeta_tuning[note].level[0] = zeta;
                t.zeta_tuning[note].level[1] = zeta;
                env_code = kEnvRelease;
                env_target = 0;
                env_step = -gamma * inv_release;
                tuning_state = kTuneSilence;
                waited = 0;
                tuning_timer = 0;
            }
            break;
        case kTuneSilence:
            waited = 0;
            // An exact comparison is enough, because MoveToward lands on the target itself.
            if (gamma == 0.0) {
                level_index = std::clamp(t.vel_ref_tuning[note], 0, 127);
                Aim(LevelToGamma(level_index), inv_attack1);
                zeta = t.zeta_tuning[note].level[level_index];
                tuning_state = kTuneSettle;
                locked = 0;
            }
            break;
        case kTuneSettle:
            wait_count = 0;
            waited = 0;
            if (env_code == kEnvSustain && !locked && oscillating) {
                tuning_timer += inv_fs;
                if (tuning_timer > 1.0) {
                    locked = 1;
                    tuning_timer = 0;
                    tuning_state = kTuneClimb;
                }
            }
            break;
        case kTuneClimb:
            if (verdict == kPitchInTune && env_code == kEnvSustain) {
                // Climbs one level each time the pitch is right, without storing. At 127 the walk
                // down begins.
                if (level_index < 127 && level_index >= t.vel_ref_tuning[note])
                    ++level_index;
                else
                    tuning_state = kTuneStore;
                Aim(LevelToGamma(level_index), f);
            }
            break;
        case kTuneStore:
            if (settled) {
                const int l = std::clamp(level_index, 0, 127);
                // Levels are stored from the top down, so the entry above is already filled when a
                // value of zero or less has to borrow it. Level 127 has nothing above and takes
                // its value as it is.
                tuning_row[l] = *tuned_value > 0.0 || l == 127 ? *tuned_value : tuning_row[l + 1];
                Aim(LevelToGamma(l - 1), 10.0 * inv_fs);
                if (level_index > 0) --level_index;
                if (level_index == 0) EndCalibration(control_mode == kControlTuneUa);
            } else if (!oscillating) {
                // A tone that dies above level 7 sends the calibration back to the reference
                // level. Lower down that counts as the end of the playable range.
                if (level_index > 7) {
                    tuning_state = kTuneFlowBias;
                    level_index = std::clamp(t.vel_ref_tuning[note], 0, 127);
                    Aim(LevelToGamma(level_index), f);
                    zeta = t.zeta_tuning[note].level[level_index];
                } else {
                    // Runs downwards so that the last measured value is copied on to level 0; the
                    // limit of 126 keeps i + 1 inside the row.
                    for (int i = std::min(level_index, 126); i >= 0; --i) tuning_row[i] = tuning_row[i + 1];
                    level_index = -1;
                    EndCalibration(true);
                    level_index = 0;
                }
            }
            break;
        default:
            break;
    }
    // The envelope of a calibration: straight to the target, no second attack.
    if (env_code == kEnvAttack) {
        if (MoveToward(gamma, env_target, env_step)) env_code = kEnvSustain;
    } else if (env_code == kEnvRelease) {
        waited = 0;
        if (MoveToward(gamma, 0.0, env_step)) {
            gamma = 0;
            peak = 0;
        }
    }
}

void BrassModel::Wheel(double mw) noexcept {
    // The wheel takes control only when it moves during a sounding note, so its resting position
    // does not override velocity.
    if (mw != wheel_seen && note_sounding) {
        wheel_code = kWheelMode;
        verdict = kPitchUnknown;
        wheel_level = ClampLevel(static_cast<int>(std::floor(mw * 127.0)));
        wheel_seen = mw;
    }
    if (wheel_code != kWheelMode) return;
    if (wheel_restart) {
        wheel_restart = 0;
        // Soft takeover: a wheel below or above the sounding level has no effect until it meets
        // it, which avoids a jump. At level 80, a wheel moved to 30 is ignored until it reaches
        // 80.
        wheel_sub = wheel_level < level_index ? kWheelBelow : (wheel_level > level_index ? kWheelAbove : kWheelEqual);
        return;
    }
    switch (wheel_sub) {
        case kWheelBelow:
            if (wheel_level >= level_index) wheel_sub = kWheelEqual;
            break;
        case kWheelAbove:
            if (wheel_level <= level_index) wheel_sub = kWheelEqual;
            break;
        case kWheelEqual:
            if (wheel_level != level_index) {
                gamma_L = LevelToGamma(wheel_level);
                env_target = gamma_L;
                env_step = (gamma_L - gamma) * inv_interp;
                env_code = kEnvAttack;
                level_ramp_target = t.zeta_tuning[note].level[wheel_level];
                level_ramp_step = (level_ramp_target - zeta) * inv_interp;
                level_index = wheel_level;
            }
            break;
        case kWheelReleased:
            // During a release only the numbers are kept; moving env_target here would bring the
            // fading note back.
            gamma_L = LevelToGamma(wheel_level);
            level_index = wheel_level;
            break;
        default:
            break;
    }
}

void BrassModel::Envelope() noexcept {
    switch (env_code) {
        case kEnvAttack: {
            MoveToward(zeta, level_ramp_target, level_ramp_step);
            // The first stage ends at its peak. Where that already equals gamma_L, as in joined
            // notes, the second step is zero and its stage ends on the next call.
            if (MoveToward(gamma, env_target, env_step)) {
                env_code = kEnvAttack2;
                env_target = gamma_L;
                env_step = (gamma_L - gamma) * inv_attack2;
                level_ramp_target = t.zeta_tuning[note].level[ClampLevel(GammaToLevel(gamma_L))];
                level_ramp_step = (level_ramp_target - zeta) * inv_attack2;
            }
            break;
        }
        case kEnvAttack2:
            MoveToward(zeta, level_ramp_target, level_ramp_step);
            if (MoveToward(gamma, gamma_L, env_step)) {
                env_code = kEnvSustain;
                sustain_count = 0;
            }
            break;
        case kEnvSustain:
            // A held note fades by itself after sustain_auto_len samples, unless the wheel is in
            // control.
            if (++sustain_count >= sustain_auto_len && wheel_code != kWheelMode) {
                env_code = kEnvRelease;
                wheel_sub = kWheelReleased;
                env_target = 0;
                env_step = -gamma * inv_release_auto;
                level_index = std::max(GammaToLevel(gamma), 0);
                level_ramp_target = t.zeta_tuning[note].level[ClampLevel(std::max(level_index - 1, 0))];
                double count = release_auto_len;
                if (level_index > 0 && gamma > 0)
                    count = release_auto_len * (gamma - t.gamma_min[note]) / (level_index * gamma);
                release_count = count >= 1.0 ? (count > 1e9 ? 1000000000 : static_cast<int>(count)) : 1;
                inv_release_count = 1.0 / release_count;
                level_ramp_step = (level_ramp_target - zeta) * inv_release_count;
                silence = 0;
            }
            break;
        default: {  // release
            MoveToward(zeta, level_ramp_target, level_ramp_step);
            if (MoveToward(gamma, 0.0, env_step)) {
                gamma = 0;
                // The target has been reached, so each further sample at rest lands here again and
                // counts up. NoteStart reads the count to tell a fresh note from a joined one.
                ++silence;
                if (reattack) {
                    reattack = 0;
                    env_code = kEnvAttack;
                    env_target = saved_gamma_L;
                    env_step = saved_gamma_L * inv_legato;
                    level_ramp_target = t.zeta_tuning[note].level[ClampLevel(level_index)];
                    level_ramp_step = (level_ramp_target - zeta) * inv_legato;
                }
            } else if (!reattack && level_index > 0 && GammaToLevel(gamma) <= level_index - 1) {
                zeta = t.zeta_tuning[note].level[ClampLevel(level_index)];
                level_index = std::max(level_index - 1, 0);
                level_ramp_target = t.zeta_tuning[note].level[ClampLevel(level_index)];
                level_ramp_step = (level_ramp_target - zeta) * inv_release_count;
            }
            break;
        }
    }
}

void BrassModel::PitchCorrection(double yb) noexcept {
    // Counts samples since the last upward zero crossing; the name is not meant literally.
    ++crossings;
    if (correct) {
        if (env_code == kEnvSustain && !waited && ++wait_count >= wait_len) {
            waited = 1;
            restart = 1;
            periods = 0;
        }
    }
    peak = std::max(peak, std::fabs(yb));
    // Y[w] is not written until after this call, so the slot before w holds the previous filtered
    // sample.
    const double y1 = Y[(w - 1) & kMask];
    if (yb >= 0.0 && y1 < 0.0) {
        // Judged once per period from the largest swing since the last crossing, then started
        // afresh.
        oscillating = peak > 0.01;
        if (!oscillating) verdict = kPitchUnknown;
        peak = 0;
        if (++periods >= set.pitchtrack_wait) {
            periods = 0;
            period_ready = 1;
        }
        // How long ago, in samples, the line between the two values crossed zero. With -0.1 then
        // 0.3 it is 0.75. The division cannot fail, as yb is at least 0 and y1 is below it.
        const double frac = yb / (yb - y1);
        // Corrects the whole-sample count at both ends: 100 samples with fractions 0.25 and then
        // 0.75 make 99.5. Without this, high notes could not be tuned to the 0.05 percent asked
        // for below.
        measured_period = (crossings + prev_fraction - frac) / fs;
        // Above 1 the note sounds sharp, below 1 flat.
        ratio = period[note] / measured_period;
        error = 1.0 / measured_period - 1.0 / period[note];
        crossings = 0;
        prev_fraction = frac;
    }
    if (!(waited && period_ready) || !tuned_value) return;
    // Corrects only within a semitone of the note but more than about 0.9 cent away. Between a
    // semitone and the far limits below, the verdict stays as it was.
    if ((ratio > 1.0005 && ratio < 1.05946) || (ratio > 0.943874 && ratio < 0.9995)) {
        verdict = kPitchUnknown;
        // The first move has a fixed size, because a slope needs two tried values; its sign
        // follows sharp or flat and tuning_direction.
        if (restart) {
            restart = 0;
            prev_tried = *tuned_value;
            *tuned_value += (ratio > 1.0 ? -1.0 : 1.0) * tuning_direction * set.tuning_param_first_step;
        } else {
            const double denom = error - prev_error;
            if (denom != 0.0) *tuned_value += (prev_tried - *tuned_value) * error / denom;
            // An estimate that leaves the allowed range is pulled back to its edge, a non-finite
            // one to 0, and the next move is a fixed one again.
            if (*tuned_value > bound_hi || *tuned_value < bound_lo || !std::isfinite(*tuned_value)) {
                *tuned_value = std::isfinite(*tuned_value) ? std::clamp(*tuned_value, bound_lo, bound_hi) : 0.0;
                restart = 1;
            }
        }
        prev_error = error;
    } else if (ratio >= 0.9995 && ratio <= 1.0005) {
        verdict = kPitchInTune;
    } else if (ratio > 1.5) {
        verdict = kPitchFarHigh;
    } else if (ratio < 0.7) {
        verdict = kPitchFarLow;
    }
    // Forces another pitchtrack_wait periods to pass, so that the next correction sees the effect
    // of this one.
    period_ready = 0;
}

// The lip is driven by bore pressure plus bu times the flow squared. Every term lies at least one
// sample back, so this can run before the current sample exists. Taps that UpdateReed leaves at
// zero in both modes have no term here; giving one a value means adding its term.
double BrassModel::LipSum(const BrassLip& l, int Dl, double bu) const noexcept {
    auto q = [&](int back) {
        const int j = (w - back) & kMask;
        return P[j] + bu * U[j] * U[j];
    };
    return l.aa1 * X[(w - 1) & kMask] + l.aa2 * X[(w - 2) & kMask] + l.aaD * X[(w - Dl) & kMask] +
           l.aaDm1 * X[(w - Dl - 1) & kMask] + l.ba1 * q(1) + l.ba2 * q(2) + l.baDm1 * q(Dl + 1);
}

// Returns the delayed part apart from the rest so that Process can blend two delays for the
// register hole. bc[0] is left out because it multiplies the flow not yet known. The delay must be
// at least 1, which BoundDelay guarantees, since slot w is still unwritten.
void BrassModel::BoreSums(int n, int delay, double& undelayed, double& delayed) const noexcept {
    const BrassBoreTaps& tp = taps[n];
    double s = 0;
    for (int j = 1; j <= 5; ++j) {
        const int i = (w - j) & kMask;
        s += tp.ac[j] * P[i] + tp.bc[j] * U[i];
    }
    undelayed = s;
    double d = 0;
    for (int j = 0; j < 5; ++j) {
        const int i = (w - delay - j) & kMask;
        d += tp.acD[j] * P[i] + tp.bcD[j] * U[i];
    }
    delayed = d;
}

void BrassModel::Process(const float* pitch, const float* level, const float* gate, const float* vibrato,
                         const float* wheel, const float* breath, const float* bend, float* out, float* fundamental,
                         int32_t n) noexcept {
    const double eps = set.reed_opening, mu = set.reed_viscosity, phi = set.reed_flow_inertia;
    // Minus the value the softened opening below takes at h = -4. Adding it brings a shut lip to
    // about zero flow area instead of slightly under it.
    const double c0 = 2.0 - 1.27323954473516 * std::atan(4.0 / eps);
    const double inv_mu = 1.0 / mu;
    const double bl_step = 44.1 / sample_rate;
    for (int32_t k = 0; k < n; ++k) {
        const double g = gate[k], vib_in = vibrato[k], mw = wheel[k], br = breath[k], bd_in = bend[k];
        // gate
        const double dg = g - prev_gate;
        prev_gate = g;
        // Looks at the jump between two samples, so a gate that rises in steps of 0.5 or less
        // starts no note.
        if (dg < -0.5) {
            NoteEnd();
        } else if (dg > 0.5) {
            const double p_in = std::isfinite(pitch[k]) ? pitch[k] : 0.0;
            const double l_in = std::isfinite(level[k]) ? std::clamp(static_cast<double>(level[k]), 0.0, 1.0) : 0.0;
            NoteStart(p_in, l_in);
        }
        // noise filter from the lip's stiffness at the current pressure
        {
            // Proportional to gamma, so the breath noise disappears with the pressure.
            const double H = omega_r * omega_r * set.reed_mu * gamma * 0.001 * set.reed_H;
            noise_amp = set.noise_gain * H * 0.0006000000000000001;
            const double x = std::max(set.noise_color * 6.283185308 * std::sqrt(std::max(H, 0.0) * 1.6666666004392863) /
                                          (fs * set.reed_H),
                                      100.0);
            const double D = x * x + 2 * x + 4;
            ng0 = 2 * x / D;
            na1 = (2 * x * x - 8) / D;
            na2 = (x * x - 2 * x + 4) / D;
        }
        // breath and wheel
        double vib = vib_in, bd = bd_in;
        const double lo = t.gamma_min[note], hi = t.gamma_max[note];
        if (breath_code == kBreathOn) {
            const double target = br == 0.0 ? 0.0 : hi * br;
            env_target = target;
            // Recomputed on every sample from what remains, so the pressure approaches the breath
            // exponentially rather than along a straight line.
            env_step = (target - gamma) * inv_interp;
            if (target <= lo) {
                level_ramp_target = t.zeta_tuning[note].level[0];
            } else {
                const int li = ClampLevel(static_cast<int>((target - lo) * 127.0 / (hi - lo)));
                level_ramp_target = (1.0 - bd_in * set.breath_sensitivity) * t.zeta_tuning[note].level[li];
            }
            level_ramp_step = (level_ramp_target - zeta) * inv_interp;
            if (MoveToward(gamma, env_target, env_step))
                zeta = level_ramp_target;
            else
                MoveToward(zeta, level_ramp_target, level_ramp_step);
            // Under breath control the bend has already acted on the level target, so neither it
            // nor the vibrato may act again below.
            vib = 0;
            bd = 0;
        } else {
            Wheel(mw);
            if (tuning)
                TuningStep();
            else
                Envelope();
        }
        // smoothed pressure
        if (transient) {
            const double* b = tr_b[note];
            const double* a = tr_a[note];
            // The tiny constant keeps the decaying filter state away from denormal numbers, which
            // are slow on many processors.
            const double y = b[0] * gamma + b[1] * tr_x1 + b[2] * tr_x2 - a[1] * tr_y1 - a[2] * tr_y2 + 1e-22;
            tr_x2 = tr_x1;
            tr_x1 = gamma;
            tr_y2 = tr_y1;
            tr_y1 = y;
            gamma_s = y;
        } else {
            gamma_s = gamma;
        }
        // noise
        const double r = random.Next() * 6.103701895199438e-05 - 1.0;
        // Subtracting the input of two samples ago removes any constant part of the noise. The
        // shifts below must follow this line.
        const double ny = ng0 * (r - nr2) - na1 * ny1 - na2 * ny2;
        nr2 = nr1;
        nr1 = r;
        ny2 = ny1;
        ny1 = ny;
        const double e = noise_amp * ny;
        // ramps
        fade_A = std::min(fade_A + hole_step, 1.0);
        fade_Bl = std::min(fade_Bl + bl_step, 1.0);
        fade_Cl = std::min(fade_Cl + slide_step, 1.0);
        const double sA = std::sin(fade_A * 1.5707963267949);
        // Squared sine, so wA and 1 - wA always add up to 1 and the fade starts and ends without a
        // kink.
        const double wA = sA * sA;
        if (note_ramp_value) MoveToward(*note_ramp_value, note_ramp_target, note_ramp_step);
        MoveToward(Bx, Bx_target, Bx_step);
        MoveToward(Bu, Bu_target, Bu_step);
        // lip filter
        int Dl = lip.Da;
        // In the two-pole mode the delayed taps are zero, so there is no delay to glide.
        if (mode_sign != 1.0) {
            MoveToward(lip_ramp, lip_ramp_target, lip_ramp_step);
            Dl = std::clamp(static_cast<int>(std::floor(lip_ramp)), 0, kBrassMaxDelay);
        }
        double x;
        if (set.hole_closing_time == 0.0) {
            x = LipSum(lip, Dl, Bu) + e;
        } else if (fade_Cl >= 1.0) {
            x = e + LipSum(lip, lip.Da, Bu);
        } else {
            // Both lips read the same rings, each with its own delay and taps, and the result
            // slides from one to the other.
            const double xo = LipSum(prev_lip, prev_lip.Da, Bu);
            x = e + xo + fade_Cl * (LipSum(lip, lip.Da, Bu) - xo);
        }
        // opening and flow
        const double gv = gamma_s * (1.0 + vib * set.vibrato_gain_gamma);
        gamma_s = gv;
        const double h = 1.0 - gv + x;
        const double hp = (std::atan(h / eps) * 0.31830988618379 + 0.5) * h;
        double omega;
        if (lip.Dm != 0) {
            const double xp = X[(w - prev_lip.Dm) & kMask];
            const double xl = xp + (X[(w - lip.Dm) & kMask] - xp) * fade_Bl;
            const double hl = 1.0 - gv + xl;
            const double hlp = (std::atan(hl / eps) * 0.31830988618379 + 0.5) * hl;
            // A soft minimum of the present and the lagging opening, plus c0. With 1 and 3 the
            // result is (4 - 2 * 0.964) / 2 = 1.036 before c0 is added.
            omega = (hp + 2 * c0 + hlp + (hp - hlp) * TanhT(hlp - hp)) / 2.0;
        } else {
            omega = hp + c0;
        }
        // The floor of 1e-6 keeps the divisions by S below finite when the lip shuts.
        const double S =
            std::max((1.0 + vib * set.vibrato_gain_zeta) * omega * zeta / std::sqrt(omega * omega * Bx + 1.0), 1e-6);
        const double s_new = 0.999 * flow_s2 - 1000.0 * (bd + Ua) * P[(w - 1) & kMask] * inv_fs;
        flow_s2 = flow_s1;
        flow_s1 = s_new;
        // bore history
        double Hb, z;
        {
            double N, B;
            BoreSums(note, total_delay[note], N, B);
            // Without a closing time notes switch at once and the register hole's path is not
            // used.
            if (set.hole_closing_time == 0.0) {
                Hb = N + B;
                z = taps[note].bc[0];
            } else if (wA >= 1.0) {
                double Br_, Nr_;
                BoreSums(note, register_delay[note], Nr_, Br_);
                const double Rn = note < set.overblow_note ? 1.0 : set.register_hole;
                Hb = N + Rn * B + (1.0 - Rn) * Br_;
                z = taps[note].bc[0];
            } else {
                double Np, Bp, Brp, Br_, unused;
                BoreSums(prev_note, total_delay[prev_note], Np, Bp);
                BoreSums(prev_note, register_delay[prev_note], unused, Brp);
                BoreSums(note, register_delay[note], unused, Br_);
                const double Rn = note < set.overblow_note ? 1.0 : set.register_hole;
                const double Rp = prev_note < set.overblow_note ? 1.0 : set.register_hole;
                // Fades the split between main delay and register hole along with the notes. At wA
                // = 1 the formula becomes the branch above, so the change between them is
                // seamless.
                const double rr = (1.0 - wA) * Rp + wA * Rn;
                Hb = wA * N + (1.0 - wA) * Np + rr * ((1.0 - wA) * Bp + wA * B) +
                     (1.0 - rr) * ((1.0 - wA) * Brp + wA * Br_);
                z = (1.0 - wA) * taps[prev_note].bc[0] + wA * taps[note].bc[0];
            }
        }
        // Pressure and flow depend on each other within the same sample. Instead of iterating, the
        // code folds the bore's immediate response and the flow's inertia into k1 and solves a
        // quadratic once.
        const double k1 = z + phi * prev_section / (S * S);
        const double m = k1 * S;
        const double m2 = 0.5 * m * inv_mu * (std::sqrt(m * m + 4 * mu) + m);
        const double ub = s_new;
        // The pressure that would drive the flow if c were zero; its sign gives the direction.
        const double Dlt = phi * inertia_c / S + gv - (ub * z + Hb);
        const double sg = Dlt > 0 ? 1.0 : (Dlt < 0 ? -1.0 : 0.0);
        double c = 0.0;
        // Positive root of (c/S)^2 + m (c/S) = softened drop, with the sign put back. For m = 3
        // and a drop of 4 it is (5 - 3) / 2 = 1, and 1 + 3 = 4 checks. Zero drop means no flow.
        if (sg != 0.0)
            c = sg * 0.5 *
                (std::sqrt(std::max(4 * Dlt * (TanhT(Dlt * inv_mu) + sg * m2) / (m2 + 1) + m * m, 0.0)) * S - k1 * S * S);
        double u = ub + c;
        double p = z * u + Hb;
        inertia_c = c;
        prev_section = S;
        // pitch tracker
        const double* bb = bp_b[note];
        const double* ba = bp_a[note];
        // Takes p directly, since P[w] is not stored yet.
        double yb = bb[0] * p + bb[1] * P[(w - 1) & kMask] + bb[2] * P[(w - 2) & kMask] + bb[3] * P[(w - 3) & kMask] +
                    bb[4] * P[(w - 4) & kMask] - ba[1] * Y[(w - 1) & kMask] - ba[2] * Y[(w - 2) & kMask] -
                    ba[3] * Y[(w - 3) & kMask] - ba[4] * Y[(w - 4) & kMask];
        if (!std::isfinite(p) || !std::isfinite(u) || !std::isfinite(yb) || std::fabs(p) > kRunaway) {
            // Settings the loop cannot follow (a positive flow bias at some pressures makes it grow without
            // bound): start again from rest rather than ring on garbage.
            std::fill(ring_store.begin(), ring_store.end(), 0.0);
            flow_s1 = flow_s2 = inertia_c = prev_section = prev_pr = prev_out = 0;
            p = u = yb = 0;
        }
        // Must run before Y[w] is written, as it reads the previous sample through the ring. A
        // change it makes to Ua or zeta is heard from the next sample on.
        if (note_sounding) PitchCorrection(yb);
        // rings and outputs
        P[w] = p;
        U[w] = u;
        // With choc_sign at 1 the ring gets the displacement that matches the softened opening, so
        // the lip's memory cannot pass beyond closure.
        X[w] = choc_sign == 1.0 ? gv - 1.0 + hp + c0 : x;
        Y[w] = yb;
        double pr;
        // A loss of 1 makes the new-input weights with a 1 - acu factor vanish and the recursion
        // hold its value for good, so the junction is skipped.
        if (jd[0] == 1.0) {
            pr = u + p;
        } else {
            auto at = [&](const double* ring, int back) { return ring[(w - back) & kMask]; };
            // Distance 0 means the current sample, so the rings must have been written by now.
            pr = jd[0] * prev_pr + jd[1] * at(P, jm[0]) + jd[2] * at(P, jm[0] + 1) + jd[3] * at(P, jm[1]) +
                 jd[4] * at(P, jm[2]) + jd[5] * at(P, jm[3]) + jd[6] * at(U, jm[0]) + jd[7] * at(U, jm[0] + 1) +
                 jd[8] * at(U, jm[1]) + jd[9] * at(U, jm[2]) + jd[10] * at(U, jm[3]);
        }
        double bell;
        const double beta = set.burger_coef;
        if (beta == 0.0) {
            // A high-pass: steady pressure inside the tube gives no sound outside.
            bell = be[note] * (pr - prev_pr) + ae[note] * prev_out;
        } else {
            auto F = [beta](double y) {
                const double v = 1.0 - beta * y;
                return std::pow(std::fabs((std::atan(5.0 * v) * 0.31830988618379 + 0.5) * v + 0.06360900502471), 0.4);
            };
            // F is about (1 - beta y)^0.4, with slope -0.4 beta, so the factor 2.5 / beta brings a
            // small beta back to the plain difference above. The division is why zero has a branch
            // of its own.
            bell = 2.5 * be[note] * (F(prev_pr) - F(pr)) / beta + ae[note] * prev_out;
        }
        // Both values feed the next sample, so a single NaN kept here would silence the output for
        // good.
        if (!std::isfinite(bell) || !std::isfinite(pr)) bell = pr = 0.0;
        prev_pr = pr;
        prev_out = bell;
        // With the values ClearHistory sets, 1 over 1e10, the subtracted share of the pressure is
        // negligible.
        const double o = bell - p * out_one / (fs * 0.0029411764705882353 * out_big);
        out[k] = static_cast<float>(o);
        fundamental[k] = static_cast<float>(yb);
        w = (w + 1) & kMask;
    }
    // Called once per call of Process, even for an empty block.
    if (listener) listener->OnBlockEnd();
}

}  // namespace qvn::wave_guide
