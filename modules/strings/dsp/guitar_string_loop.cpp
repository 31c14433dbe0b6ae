/*
 * Simulates a plucked or hammered string as two coupled delay loops, each with two circular rails:
 * nut_ carries the wave from the bridge to the nut, bridge_ carries it back. For each sample
 * Process moves the indices, turns inputs into events, applies waiting designs and junction
 * changes, then lets bridge, palm mute, excitation, finger junctions and nut work on the rails in
 * that order. The filter designs also yield phase delays, which shorten the rails to keep the
 * pitch, so a design has to come before the junction and pluck points are placed. Reset prepares
 * this state from the settings.
 */
#include "modules/strings/dsp/guitar_string_loop.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <iterator>

#include "modular/dsp/fast_exp2.h"
#include "modules/strings/dsp/decay_filter_design.h"

namespace qvn::strings {
namespace {

constexpr float kPi = 3.14159265f;
// Impedances are relative to the string: JunctionPair turns one into the reflected share r and the
// transmitted share t that Junction applies to the rails.
constexpr float kOpenImpedance = 0.001f;  // a junction that lets everything through
constexpr float kFretImpedance = 1000.0f;  // a nearly rigid fret
constexpr float kQuiet = 1e-6f;           // keeps the rails out of denormals
constexpr float kFretStep = 0.07692308f;  // 1/13 octave: less than a semitone is no new fret
constexpr float kFineFretStep = 0.041666668f;  // electric: 1/24 octave

// The bilinear one-pole lowpass b0 = b1 = t/(1+t), a1 = (t-1)/(t+1) for a
// cutoff at `hz`.
void Bilinear(float hz, float fs, float& b0, float& a1) noexcept {
    // The tangent grows without bound as hz nears half of fs, which is why the plectrum design
    // caps its cutoff at 0.4 fs. At a quarter of fs t is about 1, so b0 is 0.5 and a1 is 0.
    const float t = std::tan(3.14159f * hz / fs);
    b0 = t / (1.0f + t);
    a1 = (t - 1.0f) / (t + 1.0f);
}

// Phase delay (samples, positive for a lag) at omega of the filter with
// numerator b and denominator a (n coefficients each, in powers of z^-1).
float PhaseDelay(const float* b, const float* a, int n, float omega) noexcept {
    float br, bi, ar, ai;
    PolynomialAt(b, n, omega, br, bi);
    PolynomialAt(a, n, omega, ar, ai);
    // The angles are principal values and are not unwrapped, so the result holds while the filter
    // turns the phase by less than half a turn at omega. omega divides and must be above 0.
    return (std::atan2(ai, ar) - std::atan2(bi, br)) / omega;
}

// An unconnected input is a null pointer and reads as 0. For in1 that turns the palm mute on, for
// in2 it leaves the string muted, and for in7 it gives a velocity of -0.5.
inline float In(const float* const* in, int k, int32_t i) noexcept { return in[k] ? in[k][i] : 0.0f; }

}  // namespace

// With c = 0 the output is simply w[3], the input of four samples ago. A filter without dispersion
// therefore still delays by 4 samples, which AllpassDelay reports and the tuning has to take out.
float GuitarStringLoop::Allpass4::Run(float x) noexcept {
    // ((c + z^-1) / (1 + c z^-1))^4 expanded, direct form II.
    const float c2 = c * c, c3 = c2 * c, c4 = c3 * c;
    // The added 1e-22 keeps the recursive state from decaying into denormals.
    const float w0 = x + 1e-22f - (4.0f * c * w[0] + 6.0f * c2 * w[1] + 4.0f * c3 * w[2] + c4 * w[3]);
    const float y = c4 * w0 + 4.0f * c3 * w[0] + 6.0f * c2 * w[1] + 4.0f * c * w[2] + w[3];
    w[3] = w[2];
    w[2] = w[1];
    w[1] = w[0];
    w[0] = w0;
    return y;
}

// Finds the coefficient w of the lowpass w / (1 + w - z^-1) that has, at 10 kHz, about the loss
// the same filter would have at a rate of 44100 Hz, so the tone depends less on the sample rate. r
// raises the cutoff beforehand: r = 1 multiplies it by 11.
float GuitarStringLoop::WarpedCutoff(float omega, float r, float fs) noexcept {
    // Rates above 100 kHz are worked out at 100 kHz and scaled back at the end: at 200 kHz m is 2
    // and the result is halved.
    const float fsp = std::min(fs, 100000.0f);
    const float tp = 1.0f / fsp;
    const float m = fs > 100000.0f ? fs / 100000.0f : 1.0f;
    const float w = omega * m * (1.0f + 10.0f * r * r);
    // 2.2675737e-5 is 1/44100, so s is the same cutoff seen at 44100 Hz.
    const float s = w * fsp * 2.2675737e-5f;
    const float c2 = 2.0f * std::cos(62831.8f * tp);
    const float v = 62.831802f * tp + w;
    const float u = w - 62.831802f * tp;
    // The difference of two squared magnitudes at 10 kHz, the one wanted at 44100 Hz less the one
    // w gives at this rate. At 44100 Hz s equals w, the terms cancel and w comes back unchanged.
    const float num = w * w / ((c2 - (w + 1.0f)) * (w + 1.0f) - 1.0f) + s * s / ((s + 0.70895916f) * (s + 1.0f) + 1.0f);
    // The same magnitude taken 10 Hz above and below w, which gives the slope for the correction.
    const float den = v * v / ((v + 1.0f - c2) * (v + 1.0f) + 1.0f) + u * u / ((c2 - (u + 1.0f)) * (u + 1.0f) - 1.0f);
    // One shortened Newton step: 104.72 is 5/3 of the 62.83 used as the distance to each side,
    // where a full step would take twice that distance.
    float out = w + tp * 104.719666f * num / den;
    if (fs > 100000.0f) out *= fsp / fs;
    return out;
}

float GuitarStringLoop::AllpassDelay(float c, float omega) noexcept {
    const float sn = std::sin(omega), cs = std::cos(omega);
    // The phase of one section, numerator less denominator; four equal sections follow each other,
    // hence the factor 4. For c = 0 the phase is -omega and the delay is 4 samples.
    const float phase = std::atan2(-sn, c + cs) - FirstOrderPhase(c, omega);
    return -4.0f * phase / omega;
}

// Callers pass a d from 1.5 to 2.5, so the interpolation stays near the middle of its five points.
void GuitarStringLoop::Lagrange(float d, float* h) noexcept { LagrangeWeights5(d, 0.0f, 1.0f, h); }

float GuitarStringLoop::PhaseDelayOnePole(float b0, float a1) const noexcept {
    (void)b0;  // a gain: no phase
    const float w = 2.0f * kPi * ref_ / fs_;
    // The pole lags by the phase of its denominator. At a low pitch a1 = -0.5 costs about one
    // sample.
    return FirstOrderPhase(a1, w) / w;
}

// ---- designs ---------------------------------------------------------------

void GuitarStringLoop::DesignBodyFilter() noexcept {
    static constexpr double kSize[5] = {0.8, 0.9, 1.0, 1.05, 1.1};
    const int32_t size = settings.body_size;
    // The two resonances lie at 97 and 187 Hz before scaling; size 0 lowers them to 77.6 and 149.6
    // Hz. A size outside 0 to 4 counts as 1.0.
    const double a = size >= 0 && size <= 4 ? kSize[size] : 1.0;
    const double omega[2] = {609.4689917564392 * a / fs_, 1174.9556851387024 * a / fs_};
    // mx1: both resonances at quality 25 and -3.15 dB (K1 = alpha/A, K2 = alpha*A per unit sine).
    static constexpr double kFixedK1[2] = {0.02397617951047185, 0.023976179842367395};
    static constexpr double kFixedK2[2] = {0.016683225107874077, 0.016683224876932863};
    for (int j = 0; j < 2; ++j) {
        const double s = std::sin(omega[j]), c = std::cos(omega[j]);
        double k1, k2;
        if (Mx1()) {
            k1 = kFixedK1[j];
            k2 = kFixedK2[j];
        } else {
            // The gain at the resonance is k2 / k1, which comes out as body_amp itself: for 4, amp
            // is 2, k1 is 1/(4Q) and k2 is 1/Q.
            const double amp = std::sqrt(static_cast<double>(settings.body_amp[j]));
            k1 = 1.0 / (2.0 * settings.body_q[j] * amp);
            k2 = amp / (2.0 * settings.body_q[j]);
        }
        const double g = 1.0 / (1.0 + k1 * s);
        double* k = body_[j].c;
        k[0] = (1.0 + k2 * s) * g;
        k[1] = -2.0 * c * g;
        k[2] = (1.0 - k2 * s) * g;
        k[3] = -2.0 * c * g;
        k[4] = (1.0 - k1 * s) * g;
        // Only the coefficients are copied; the running filters keep their histories, so a change
        // while the string sounds does not restart them.
        for (auto& loop : body_run_)
            std::copy(std::begin(body_[j].c), std::end(body_[j].c), loop[j].c);
    }
    // The body's phase delay is part of the tuning, so the next pluck places the junction again.
    body_changed_ = true;
}

void GuitarStringLoop::DesignLossFilters() noexcept {
    // Half a period of the reference pitch in whole samples: the stretch over which the decay
    // rates below are applied, as exp(-rate * samples / fs).
    const float half = std::floor(fs_ / (2.0f * ref_));
    const float w_ref = 2.0f * kPi * ref_ / fs_;
    if (Electric()) {
        // A plain cutoff per slot; the shaping follows loop s1's Gamma and
        // serves all four filters.
        const float r = 5.2631578e-5f * settings.gamma[0] - 0.05263158f;
        loss_shaping_ = 1.0f + 240.0f * r * r;
        // Slot 0 is the fretted string, slot 1 the open one, whose cutoff is 1.5 times as high.
        static constexpr float kSlotFactor[2] = {0.07625225f, 0.11437837f};
        for (int k = 0; k < 2; ++k) {
            const float g = std::exp(-settings.delta0[k] * half / fs_);
            for (int slot = 0; slot < 2; ++slot) {
                const float w = kSlotFactor[slot] * ref_ * loss_shaping_ * settings.gamma[k] / fs_;
                LossDesign& d = loss_slots_[k][slot];
                d = LossDesign{};
                d.b[0] = g * w / (1.0f + w);
                d.a[1] = -1.0f / (1.0f + w);
                d.delay = PhaseDelay(d.b, d.a, 2, w_ref);
            }
        }
        // Both slots are ready now; this puts the one for the current string state, and its delay,
        // in use.
        SelectLoss();
        loss_request_ = false;
        return;
    }
    if (Mx1()) {
        // Three first-order high shelves at 200 Hz, 2 kHz and 10 kHz matched
        // to the decay over m samples, fretted (m = N) and open (m = 0.8 N).
        float t[3];
        DecayShelfTangents(fs_, t);
        for (int k = 0; k < 2; ++k) {
            for (int slot = 0; slot < 2; ++slot) {
                const float m = slot == 0 ? half : 0.8f * half;
                const float e0 = std::exp(-settings.delta0[k] * m / fs_);
                float e[3];
                for (int j = 0; j < 3; ++j) e[j] = std::exp(-settings.gamma[k] * kDecayShelfHz[j] * m / fs_);
                // Unit gain first, the broadband loss e0 after: the rounding
                // the fretted and open designs have always had.
                float b[4], a[4];
                DesignDecayShelves(e, t, 1.0f, b, a);
                LossDesign& out = loss_slots_[k][slot];
                for (int i = 0; i < 4; ++i) {
                    out.b[i] = e0 * b[i];
                    out.a[i] = a[i];
                }
                out.delay = PhaseDelay(out.b, out.a, 4, w_ref);
            }
        }
        SelectLoss();
        loss_request_ = false;
        return;
    }
    for (int k = 0; k < 2; ++k) {
        const float g = std::exp(-settings.delta0[k] * half / fs_);
        // The remaining strings have one design per loop, written straight to loss_; the slots
        // stay unused, so SelectLoss must not run for them.
        const float omega = 2770882.5f * settings.gamma[k] / fs_;
        loss_omega_[k] = omega;
        const float r = 8.376583e-6f * fs_ * omega - 0.05263158f;
        const float w = WarpedCutoff(omega, r, fs_);
        loss_[k].b0 = g * w / (1.0f + w);
        loss_[k].b1 = 0.0f;
        loss_[k].a1 = -1.0f / (1.0f + w);
        loss_delay_[k] = PhaseDelayOnePole(loss_[k].b0, loss_[k].a1);
    }
    loss_request_ = false;
}

// Copies the slot's delay for the tuning, so SetupNextJunction calls it before it reads
// loss_delay_. The copied b0 and a1 drive the electric filter; the mx1 filter takes its
// coefficients from the slot directly.
void GuitarStringLoop::SelectLoss() noexcept {
    const int slot = open_string_ ? 1 : 0;
    for (int k = 0; k < 2; ++k) {
        const LossDesign& d = loss_slots_[k][slot];
        loss_[k].b0 = d.b[0];
        loss_[k].a1 = d.a[1];
        loss_delay_[k] = d.delay;
    }
}

float GuitarStringLoop::RunLoss(int k, float x) noexcept {
    if (Mx1()) {
        const LossDesign& d = loss_slots_[k][open_string_ ? 1 : 0];
        float* w = loss3_w_[k];
        // Third order in direct form II. Fretted and open designs share this state, so a change of
        // slot carries on from the running values.
        const float w0 = x - d.a[1] * w[0] - d.a[2] * w[1] - d.a[3] * w[2];
        const float y = d.b[0] * w0 + d.b[1] * w[0] + d.b[2] * w[1] + d.b[3] * w[2];
        w[2] = w[1];
        w[1] = w[0];
        w[0] = w0;
        return y;
    }
    OnePole& l = loss_[k];
    // Here s holds the last output. In the palm, nut, plectrum and output filters the same field
    // holds the inner direct form II value instead, so the two ways of running a OnePole cannot be
    // exchanged.
    l.s = l.b0 * x - l.a1 * l.s;
    return l.s;
}

void GuitarStringLoop::DesignDispersion() noexcept {
    // With variable inharmonicity the coefficients depend on the fret and are made in
    // SetupNextJunction, so only the request is cleared here.
    if (!settings.variable_inharmonicity) {
        const float w = 2.0f * kPi * ref_ / fs_;
        for (int k = 0; k < 2; ++k) {
            const float l = settings.inharmonicity[k] * fs_ / (8.0f * ref_);
            // Without inharmonicity c is 0; growing l moves it towards -1, for example l = 2 gives
            // -0.5.
            fixed_disp_[k].c = -l / (l + 2.0f);
            disp_delay_[k] = AllpassDelay(fixed_disp_[k].c, w);
        }
    }
    dispersion_request_ = false;
}

void GuitarStringLoop::DesignNutFilter() noexcept {
    // nut_frequency is a multiple of the reference pitch. The state s is left alone, so Reset
    // clears it separately.
    const float f = std::min(ref_ * settings.nut_frequency, 0.4f * fs_);
    const float t = std::tan(kPi * f / fs_);
    for (auto& nut : nut_lp_) {
        nut.b0 = nut.b1 = t / (1.0f + t);
        nut.a1 = (t - 1.0f) / (t + 1.0f);
    }
}

void GuitarStringLoop::DesignPlectrumFilter() noexcept {
    if (Electric() || Mx1()) {
        Bilinear(std::min(settings.plectrum_soft_hard, 0.4f * fs_), fs_, plectrum_lp_.b0, plectrum_lp_.a1);
        plectrum_lp_.b1 = plectrum_lp_.b0;
        // Clearing the state cuts off a plectrum filter that is still ringing out.
        plectrum_lp_.s = 0.0f;
        return;
    }
    const float f = settings.plectrum_soft_hard;
    // 1000 Hz maps to 0 and 20 kHz to 1, the scale WarpedCutoff expects for its lift of the
    // cutoff.
    const float r = 5.2631578e-5f * f - 0.05263158f;
    const float w = WarpedCutoff(6.28318f * f / fs_, r, fs_);
    plectrum_lp_.b0 = w / (1.0f + w);
    plectrum_lp_.b1 = 0.0f;
    plectrum_lp_.a1 = -1.0f / (1.0f + w);
    plectrum_lp_.s = 0.0f;
}

void GuitarStringLoop::DesignHammerFilter() noexcept {
    const float f = std::min(0.4f * fs_, settings.ham_frequency);
    const float w = 2.0f * kPi * f / fs_;
    const float s = std::sin(w), c = std::cos(w);
    // Leaving sin(w) undivided here gives a double real pole, so the hammer pulse falls away
    // without ringing of its own. The gain at 0 Hz is 1.
    const float g = 1.0f / (1.0f + s);
    ham_c_[0] = 0.5f * (1.0f - c) * g;
    ham_c_[1] = (1.0f - c) * g;
    ham_c_[2] = 0.5f * (1.0f - c) * g;
    ham_c_[3] = -2.0f * c * g;
    ham_c_[4] = (1.0f - s) * g;
    // The state doubles as the strike: TakeInputs loads the pulse into ham_w_[0], so a redesign
    // silences a strike in progress.
    ham_w_[0] = ham_w_[1] = ham_w_[2] = 0.0f;
}

void GuitarStringLoop::DesignCoupling() noexcept {
    // The setting is in degrees. Bridge uses the sine and cosine as an orthogonal mix of both
    // loops, which exchanges energy between them without adding any.
    const float a = settings.mode_coupling * 0.01745328f;
    sin_ = std::sin(a);
    cos_ = std::cos(a);
}

void GuitarStringLoop::DesignSwitching() noexcept {
    // A ramp covers this fraction of the remaining way per sample. Over the full time that adds up
    // to 7 pi, which leaves about 3e-10 of the original distance.
    switching_x_ = 7.0f * kPi / (settings.switching_time * fs_);
    muting_x_ = 7.0f * kPi / (settings.muting_time * fs_);
    // The same 7 pi for a time of 5 ms, used to hurry a ramp when a pluck is waiting.
    fixed_x_ = 4398.23f / fs_;
    fixed_time_ = 0.005f;
}

void GuitarStringLoop::SetBalance(float b, bool snap) noexcept {
    // Equal power: b = 0 gives 1.414 and 0, b = 0.5 gives 1 and 1.
    const float targets[2] = {1.4142135f * std::cos(b * kPi * 0.5f), 1.4142135f * std::sin(b * kPi * 0.5f)};
    for (int k = 0; k < 2; ++k) {
        balance_[k].length = 500;
        if (snap) {
            balance_[k].Jump(targets[k]);
        } else {
            balance_[k].SetTarget(targets[k]);
        }
    }
}

void GuitarStringLoop::SetDryWet(float theta, bool snap) noexcept {
    const float c = std::cos(theta), sn = std::sin(theta);
    // At theta = 0 the outputs get 0 and 12, at a quarter of pi 3 and 3.
    const float targets[2] = {12.0f * c * c * sn * sn, 12.0f * c * c * c * c};
    for (int j = 0; j < 2; ++j) {
        dry_wet_[j].length = 500;
        if (snap) {
            dry_wet_[j].Jump(targets[j]);
        } else {
            dry_wet_[j].SetTarget(targets[j]);
        }
    }
}

void GuitarStringLoop::MuteImpedanceChanged() noexcept {
    // Without an engaged mute nothing needs doing, since the next mute event reads z_mute afresh.
    if (!mute_engaged_) return;
    z_ = settings.z_mute;
    z_target_ = settings.z_mute;
    JunctionPair(z_, r_, t_);
}

// ---- set-up ----------------------------------------------------------------

void GuitarStringLoop::JunctionTaps(float f, uint32_t jn, uint32_t jb, uint32_t& tn, uint32_t& tb, float& d) noexcept {
    // Splits twice the fraction f between whole tap positions and the interpolator so that d stays
    // from 1.5 to 2.5. For example f = 0.8 gives d = 1.6, f = 0.5 gives 2 and f = 0.1 gives 2.2.
    // The taps lie ahead of the junction cells, so they read waves this junction has not yet
    // rewritten.
    if (f > 0.75f) {
        tn = jn + 1;
        tb = jb + 3;
        d = 2.0f * f;
    } else if (f > 0.25f) {
        tn = jn + 2;
        tb = jb + 2;
        d = 2.0f * f + 1.0f;
    } else {
        tn = jn + 3;
        tb = jb + 1;
        d = 2.0f * f + 2.0f;
    }
}

void GuitarStringLoop::SetupLoopIndices(int k) noexcept {
    const float rf = std::floor(q_);
    const uint32_t r = static_cast<uint32_t>(rf);
    Indices& x = ix_[k];
    // This clears the pluck and palm positions as well; PlacePluckPoints has to run afterwards.
    x = Indices{};
    // Distances between indices are delays, since all move together. With r = 91 the bridge writes
    // at 109 and the junction sits at 17 on the nut rail and 91 on the bridge rail: 92 samples
    // out, 91 back, and 17 more to the nut.
    x.bw = (r + 18) & kMask;
    x.br = 0;
    x.nr = 0;
    x.nw = (r + 18) & kMask;
    x.jn = 17;
    x.jb = r & kMask;
    float d = 0.0f;
    JunctionTaps(q_ - rf, x.jn, x.jb, x.tn, x.tb, d);
    x.tn &= kMask;
    x.tb &= kMask;
    Lagrange(d, interp_[0][k].h);
    // Both banks start equal, so the first switch finds valid weights in either.
    std::copy(std::begin(interp_[0][k].h), std::end(interp_[0][k].h), interp_[1][k].h);
}

void GuitarStringLoop::PlacePluckPoints() noexcept {
    const float half = fs_ / (2.0f * ref_);
    for (int k = 0; k < 2; ++k) {
        const float tau = loss_delay_[k] + (variable_on_ ? 0.0f : disp_delay_[k]);
        // Filter delay takes up part of the loop, so half of it comes off the half period before
        // scaling. Half a period of 91.7, a delay of 4 and a position of 0.1 give 8 samples. At
        // least 3 are kept.
        const float n = std::max(std::floor((half - 0.5f * tau) * settings.plectrum_position), 3.0f);
        const uint32_t ni = static_cast<uint32_t>(std::min(n, 2047.0f));
        // The same distance from the bridge on both rails: behind the write index on one, ahead of
        // the read index on the other.
        ix_[k].pluck_n = (ix_[k].bw - ni) & kMask;
        ix_[k].pluck_b = (ix_[k].br + ni) & kMask;
    }
    pluck_request_ = false;
}

void GuitarStringLoop::Reset() noexcept {
    const GuitarStringSettings& s = settings;
    // Set first, because PlacePluckPoints below decides by it whether the fixed dispersion counts.
    variable_on_ = s.variable_inharmonicity;
    for (int k = 0; k < 2; ++k) {
        std::fill(std::begin(nut_[k]), std::end(nut_[k]), 0.0f);
        std::fill(std::begin(bridge_[k]), std::end(bridge_[k]), 0.0f);
    }
    const float p = s.semitone_offset / 12.0f;
    ref_ = kReferenceHz * fast_exp2(p);
    // Half a period of the open string in samples; 523.25 Hz is twice middle C. At 48 kHz and p =
    // 0 this is about 91.7.
    q_ = fs_ / (523.25f * fast_exp2(p));
    for (int k = 0; k < 2; ++k) {
        const float h = s.inharmonicity[k];
        float c = 0.0f;
        if (h >= 0.025f) {
            const float l = 0.25f * fs_ * h / (523.25f * fast_exp2(p));
            c = l / (-2.0f - l);
        }
        var_c_[0][k] = var_c_[1][k] = c;
        var_disp_[0][k].c = var_disp_[1][k].c = c;
        // 1643.84 is 2 pi times middle C, giving the angular frequency of the open string.
        // DesignDispersion replaces this delay when the inharmonicity is fixed.
        disp_delay_[k] = AllpassDelay(c, 1643.8385f * fast_exp2(p) / fs_);
        SetupLoopIndices(k);
    }
    state_ = 0;
    bank_ = 0;
    // Two semitones below the open string, further than either fret threshold, so an open or
    // higher fret on the first sample counts as a change.
    last_fret_ = p - 1.0f / 6.0f;
    mute_engaged_ = true;
    mute_event_ = fret_change_ = false;
    z_ = z_target_ = s.z_mute;
    JunctionPair(z_, r_, t_);
    z_next_ = kOpenImpedance;
    z_next_target_ = kFretImpedance;
    JunctionPair(z_next_, r2_, t2_);
    hammer_active_ = trigger_latched_ = pm_active_ = palm_active_ = pending_ = switch_started_ = false;
    open_string_ = true;
    released_ = true;
    countdown_ = pm_countdown_ = palm_countdown_ = 0;
    // How the plectrum's position and relative speed change with the force, used as derivatives in
    // PlectrumForce. For an output gain of 0.2 they are -2.5 / fs and -2.5.
    c0_ = -1.0f / (2.0f * variant.output_gain * fs_);
    c1_ = -0.5f / variant.output_gain;
    DesignSwitching();
    ramp_x_ = switching_x_;
    for (auto& loop : body_run_)
        for (auto& section : loop) section.x1 = section.x2 = section.y1 = section.y2 = 0.0;
    DesignBodyFilter();
    body_changed_ = false;  // the first sample places the junction anyway
    for (auto& l : loss_) l.s = 0.0f;
    for (auto& w : loss3_w_) std::fill(std::begin(w), std::end(w), 0.0f);
    DesignLossFilters();
    for (auto& a : fixed_disp_) std::fill(std::begin(a.w), std::end(a.w), 0.0f);
    for (auto& bank : var_disp_)
        for (auto& a : bank) std::fill(std::begin(a.w), std::end(a.w), 0.0f);
    DesignDispersion();
    // Needs the loss and dispersion delays, so it follows both designs.
    PlacePluckPoints();
    const float t = std::tan(20.0f * kPi / fs_);
    out_lp_.b0 = out_lp_.b1 = t / (1.0f + t);
    out_lp_.a1 = (t - 1.0f) / (t + 1.0f);
    out_lp_.s = 0.0f;
    DesignNutFilter();
    for (auto& nut : nut_lp_) nut.s = 0.0f;
    DesignHammerFilter();
    if (Mx1()) DesignPalmMuteAhead();
    for (auto& bank : hist_n_)
        for (auto& h : bank) h = History{};
    for (auto& bank : hist_b_)
        for (auto& h : bank) h = History{};
    for (auto& h : pm_hist_) h = History{};
    for (auto& h : palm_hist_) h = History{};
    for (auto& l : palm_lp_) l.s = 0.0f;
    y_ = 0.0f;
    DesignCoupling();
    DesignPlectrumFilter();
    variable_on_ = s.variable_inharmonicity;
}

// ---- events ----------------------------------------------------------------

void GuitarStringLoop::StartSwitch(float target) noexcept {
    // State 1 crosses over between two junctions: the old one opens while the new one closes from
    // open to its target, so the string is handed over without a jump. State 2 ramps the present
    // junction only, and 0 is rest.
    state_ = 1;
    countdown_ = static_cast<int32_t>(std::floor(settings.switching_time * fs_));
    ramp_x_ = switching_x_;
    fret_change_ = false;
    switch_started_ = true;
    z_target_ = kOpenImpedance;
    z_next_ = kOpenImpedance;
    z_next_target_ = target;
    JunctionPair(z_next_, r2_, t2_);
}

float GuitarStringLoop::BodyDelay(int k, float hz) const noexcept {
    if (!BodyRunsOn(k)) return 0.0f;
    const double w = 2.0 * 3.141592653589793 * hz / fs_;
    const std::complex<double> z1 = std::polar(1.0, -w);
    std::complex<double> h = 1.0;
    for (const Biquad& b : body_) h *= (b.c[0] + b.c[1] * z1 + b.c[2] * z1 * z1) / (1.0 + b.c[3] * z1 + b.c[4] * z1 * z1);
    // Evaluates both sections at one frequency and turns the phase into samples; a negative result
    // means the body advances the wave.
    return static_cast<float>(-std::arg(h) / w);
}

void GuitarStringLoop::SetupNextJunction(float p) noexcept {
    const float open = settings.semitone_offset / 12.0f;
    // Less than half a semitone above the open pitch still counts as open. Frets further below it
    // than the margin are raised to open: with open at 0, -0.03 becomes 0 on the electric string
    // but stays on the others.
    open_string_ = p < open + 1.0f / 24.0f;
    if (p < open - (Electric() ? 1.0f / 48.0f : 1.0f / 24.0f)) p = open;
    if (Electric() || Mx1()) SelectLoss();
    q_ = fs_ / (523.25f * fast_exp2(p));
    const float fret_hz = kReferenceHz * fast_exp2(p);
    body_on_placed_ = settings.body_on > 0.5f;
    // Everything for the new junction goes into the idle bank; the sounding one keeps its weights
    // until RampJunctions swaps them.
    const int next = bank_ ^ 1;
    for (int k = 0; k < 2; ++k) {
        if (variable_on_) {
            const float h = settings.inharmonicity[k];
            float c = 0.0f;
            if (h >= 0.025f) {
                const float l = 0.25f * fs_ * h / (523.25f * fast_exp2(p));
                c = l / (-2.0f - l);
            }
            var_c_[next][k] = c;
            var_disp_[next][k].c = c;
            disp_delay_[k] = AllpassDelay(c, 1643.8385f * fast_exp2(p) / fs_);
        }
        // The body resonances shift the phase at the played pitch as well:
        // the junction takes their delay out of the rail like the others'.
        const float u = q_ - 0.5f * (loss_delay_[k] + disp_delay_[k] + BodyDelay(k, fret_hz));
        const float v = std::floor(u);
        // The clamp keeps the junction within the rails. The fraction is taken from the unclamped
        // value and so stays below 1.
        const uint32_t vi = static_cast<uint32_t>(std::clamp(v, 0.0f, 2040.0f));
        Indices& x = ix_[k];
        x.jb2 = (x.br + vi) & kMask;
        x.jn2 = (x.bw - vi - 1) & kMask;
        float d = 0.0f;
        JunctionTaps(u - v, x.jn2, x.jb2, x.tn2, x.tb2, d);
        x.tn2 &= kMask;
        x.tb2 &= kMask;
        Lagrange(d, interp_[next][k].h);
    }
}

void GuitarStringLoop::DesignPalmMute(float in8) noexcept {
    // The cutoff as a fraction of fs. pm_frequency is a multiple of the reference pitch, and in8
    // shifts it by up to four octaves per unit, scaled by the modulation.
    float v = ref_ * settings.pm_frequency * fast_exp2(4.0f * in8 * settings.pm_frequency_mod) / fs_;
    v = Electric() ? std::clamp(v, 0.0001f, 0.45f) : std::clamp(v, 4.0f / fs_, 20000.0f / fs_);
    DesignPalmFilter(v * fs_);
    PlacePalmTaps();
}

void GuitarStringLoop::DesignPalmMuteAhead() noexcept { DesignPalmFilter(std::min(0.4f * fs_, settings.pm_frequency * ref_)); }

void GuitarStringLoop::DesignPalmFilter(float hz) noexcept {
    float b0 = 0.0f, a1 = 0.0f;
    Bilinear(hz, fs_, b0, a1);
    for (auto& l : palm_lp_) {
        l.b0 = l.b1 = b0;
        l.a1 = a1;
    }
    // Place the tap so that the filter's phase delay at the reference pitch
    // is taken out of the path it replaces.
    const float w = 2.0f * kPi * ref_ / fs_;
    const float phase = -0.5f * w - FirstOrderPhase(a1, w);
    const float x = phase / w - 0.5f;  // minus the phase delay, minus half a sample
    // A filter delay of 3.2 gives x = -3.7, k = -4 and g = 0.3. The three taps then delay by g +
    // 0.5 = 0.8, and with the filter's 3.2 that is exactly the 4 samples the copy is written
    // behind the bridge.
    const float k = std::floor(x);
    const float g = x - k;
    palm_k_ = static_cast<int32_t>(k);
    // Quadratic interpolation; the weights sum to 1, and g = 0.5 falls on the middle tap.
    palm_w_[0] = (g - 0.5f) * (g - 1.5f) / 2.0f;
    palm_w_[1] = -(g + 0.5f) * (g - 1.5f);
    palm_w_[2] = (g + 0.5f) * (g - 0.5f) / 2.0f;
}

void GuitarStringLoop::PlacePalmTaps() noexcept {
    // The bridge has not written this sample yet: the taps and histories
    // count from the last sample it wrote, and the tap advances with it.
    for (int loop = 0; loop < 2; ++loop) {
        Indices& ix = ix_[loop];
        const uint32_t written = (ix.bw - 1) & kMask;
        ix.palm = (written + static_cast<uint32_t>(palm_k_)) & kMask;
        // Two values are enough, since PalmMute shifts the history and adds the new sample before
        // it reads.
        palm_hist_[loop].v[0] = nut_[loop][written];
        palm_hist_[loop].v[1] = nut_[loop][(written - 1) & kMask];
    }
}

float GuitarStringLoop::PitchModulationOffset(float m) const noexcept {
    // The change of the round trip of 2 q_ samples. For q_ = 100 and m = 1/12 the electric string
    // shortens it by 11.2 samples, the others by 11.9.
    return Electric() ? 2.0f * (fast_exp2(-m) - 1.0f) * q_ : 2.0f * (1.0f - fast_exp2(m)) * q_;
}

void GuitarStringLoop::StartPitchModulation(float m) noexcept {
    const float f = PitchModulationOffset(m);
    // Splits the offset into whole samples and a rest: f = -11.23 gives n = -13 and weights for
    // 1.77.
    const float n = std::floor(f - 1.5f);
    pm_n_ = static_cast<int32_t>(std::clamp(n, -2040.0f, 2040.0f));
    Lagrange(f - 1.5f - n + 1.5f, pm_interp_.h);
    for (int k = 0; k < 2; ++k) {
        Indices& x = ix_[k];
        x.pm = (x.br - static_cast<uint32_t>(pm_n_)) & kMask;
        // Fills the whole history so the first interpolated read does not mix in old samples.
        for (int j = 0; j < 5; ++j) pm_hist_[k].v[j] = bridge_[k][(x.pm - static_cast<uint32_t>(j)) & kMask];
    }
    pm_countdown_ = 10;
    pm_active_ = true;
}

void GuitarStringLoop::StepPitchModulation(float m) noexcept {
    // Updates on every ninth call and moves the tap by at most one sample then, so a jump of the
    // input becomes a glide.
    if (--pm_countdown_ > 1) return;
    const float f = PitchModulationOffset(m);
    const int32_t want = static_cast<int32_t>(std::clamp(std::floor(f - 1.5f), -2040.0f, 2040.0f));
    if (want > pm_n_) {
        ++pm_n_;
        for (auto& x : ix_) x.pm = (x.pm - 1) & kMask;  // re-reads the last sample: the read falls back
    } else if (want < pm_n_) {
        --pm_n_;
        for (int k = 0; k < 2; ++k) {  // skips one sample: the read moves ahead
            ix_[k].pm = (ix_[k].pm + 1) & kMask;
            pm_hist_[k].Push(bridge_[k][ix_[k].pm]);
        }
    }
    float g = f - 1.5f - static_cast<float>(pm_n_);
    // While the tap is still behind its target the rest falls outside 0 to 1; it is pinned just
    // inside to keep the interpolation in its range.
    if (g >= 1.0f) g = 0.98f;
    if (g < 0.0f) g = 0.02f;
    Lagrange(g + 1.5f, pm_interp_.h);
    pm_countdown_ = 10;
}

void GuitarStringLoop::ContactStart(float v) noexcept {
    const GuitarStringSettings& s = settings;
    const bool hard = s.plectrum_type == 3 && !Electric();
    // v is the velocity less 0.5, so an input of 0.5 leaves the settings unscaled.
    k_ = s.plectrum_stiffness * fast_exp2(v * s.plectrum_stiffness_mod) * (hard ? 10.0f : 1.0f);
    d_ = s.plectrum_damping * fast_exp2(v * s.plectrum_stiffness_mod) * (hard ? 6.0f : 1.0f);
    // The electric string has a speed modulation of its own; its damping
    // modulation moves the protrusion.
    if (Electric()) {
        speed_ = s.plectrum_speed * fast_exp2(v * s.plectrum_speed_mod);
        p_ = s.plectrum_protrusion * fast_exp2(v * s.plectrum_damping_mod);
    } else {
        speed_ = s.plectrum_speed * fast_exp2(v * s.plectrum_damping_mod);
        p_ = s.plectrum_protrusion;
    }
    // Starts just short of the string: types 2 and 3 give no force until y_ has risen above 0.
    y_ = -0.0001f;
    released_ = false;
    pending_ = false;
}

float GuitarStringLoop::PlectrumForce(float vs, float& y_next) noexcept {
    const float rel = speed_ - vs;
    // The plectrum's position before the force acts. It is handed back in y_next, and Excite
    // subtracts the 2.5 * force / fs by which the string yields.
    const float yp = y_ + rel / fs_;
    // The force depends on a position and speed it changes itself; dividing by this solves that
    // linear relation directly, without iterating.
    const float den = 1.0f + 2.5f * k_ / fs_ + 2.5f * d_;
    const float p = p_;
    float f = 0.0f;
    switch (settings.plectrum_type) {
        case 0:
            f = 1.0f;
            // One unit impulse, then the contact is over. Excite noted the contact beforehand, so
            // this sample still counts as touching.
            released_ = true;
            break;
        case 1: {
            f = (k_ * yp + d_ * rel) / den;
            const float y1 = yp - 2.5f * f / fs_;
            if (y1 > p || y1 < 0.0f) f = 0.0f;
            break;
        }
        case 2:
            // Pulls towards 0 in the first half of the protrusion and towards p in the second, so
            // the spring part changes sign halfway, as when a tip snaps past.
            if (y_ > 0.0f && y_ <= 0.5f * p) {
                f = (k_ * yp + d_ * rel) / den;
            } else if (y_ > 0.5f * p && y_ < p) {
                f = (k_ * (yp - p) + d_ * rel) / den;
            }
            break;
        default: {
            if (!(y_ > 0.0f && y_ < p)) break;
            bool converged = false;
            const int steps = Electric() ? 20 : 100;
            const float tolerance = Electric() ? 0.01f : 1e-5f;
            for (int it = 0; it < steps; ++it) {
                // Newton's method on f: g is the force law less f. Outside 0 to p the law is 0,
                // and the step sends f back to 0.
                const float y = yp - 2.5f * f / fs_;
                float g = -f, slope = -1.0f;
                if (y > 0.0f && y < p) {
                    const float u = rel - 2.5f * f;
                    const float q = 1.0f - 2.0f * y / p;
                    // The spring part is 4 k y (1 - y/p)(1 - 2y/p), zero at 0, p/2 and p; the
                    // damping fades out at p/2.
                    g = 4.0f * k_ * y * (1.0f - 3.0f * y / p + 2.0f * y * y / (p * p)) + 4.0f * d_ * q * q * u - f;
                    slope = -1.0f + c1_ * 4.0f * d_ * q * q +
                            c0_ * (4.0f * k_ * (1.0f - 6.0f * y / p + 6.0f * y * y / (p * p)) +
                                   4.0f * d_ * (8.0f * y / (p * p) - 4.0f / p));
                }
                const float step = g / slope;
                f -= step;
                if (std::fabs(step) <= tolerance) {
                    converged = true;
                    break;
                }
            }
            // An unsolved or non-finite force is dropped for this sample, so it does not enter the
            // rails.
            if (!converged || !std::isfinite(f)) f = 0.0f;
            break;
        }
    }
    y_next = yp;
    return f;
}

float GuitarStringLoop::BodyRun(Biquad* sections, float x) noexcept {
    double v = x;
    for (int j = 0; j < 2; ++j) {
        Biquad& b = sections[j];
        const double y = b.c[0] * v + b.c[1] * b.x1 + b.c[2] * b.x2 - b.c[3] * b.y1 - b.c[4] * b.y2;
        b.x2 = b.x1;
        b.x1 = v;
        b.y2 = b.y1;
        b.y1 = y;
        v = static_cast<float>(y);  // the sections meet in single precision
    }
    return static_cast<float>(v);
}

// ---- the sample loop ---------------------------------------------------------
// One sample runs the stages below in this order.

// The loops' read and write indices one sample on.
inline void GuitarStringLoop::AdvanceIndices() noexcept {
    for (Indices& x : ix_) {
        for (uint32_t* p : {&x.bw, &x.br, &x.nr, &x.nw, &x.jn, &x.jb, &x.tn, &x.tb, &x.pluck_n, &x.pluck_b})
            *p = (*p + 1) & kMask;
        // The second junction exists only while a switch runs. SetupNextJunction later in the
        // sample places it from indices that have already moved.
        if (state_ == 1)
            for (uint32_t* p : {&x.jn2, &x.jb2, &x.tn2, &x.tb2}) *p = (*p + 1) & kMask;
    }
}

// Mute and fret events, the hammer trigger, pitch modulation, palm mute.
inline void GuitarStringLoop::TakeInputs(const Frame& f, const Block& b) noexcept {
    const GuitarStringSettings& s = settings;
    // An event is raised when in2 contradicts the present state: below 0.1 mutes, above 0.1 lifts.
    // The flag stays until JunctionEvents can serve it.
    if (!mute_engaged_ ? f.in2 < 0.1f : f.in2 > 0.1f) mute_event_ = true;
    if (std::fabs(f.in5 - last_fret_) > b.fret_step) fret_change_ = true;

    // Responds to the level, not the edge: in4 held high strikes again as soon as the last pulse
    // has died away.
    if (f.in4 > 0.1f && !hammer_active_) {
        ham_w_[0] = s.ham_amplitude * fast_exp2(f.vel * s.ham_amplitude_mod);
        hammer_active_ = true;
    }
    if (f.in6 != 0.0f) {
        if (!pm_active_) {
            StartPitchModulation(f.in6);
        } else {
            StepPitchModulation(f.in6);
        }
    } else {
        pm_active_ = false;
    }
    // The palm mute works while in1 is low. A change of in8 places the taps again and restarts the
    // 16 samples in which the filter settles before it touches the rail.
    if (f.in1 >= 0.1f) {
        palm_active_ = false;
    } else if (!palm_active_ || f.in8 != palm_in8_) {
        if (!palm_active_) {
            for (auto& l : palm_lp_) l.s = 0.0f;
            palm_amplitude_ = s.pm_amplitude;
        }
        palm_countdown_ = 16;
        palm_in8_ = f.in8;
        if (b.mx1) {
            PlacePalmTaps();  // designed ahead, with its parameters
        } else {
            DesignPalmMute(f.in8);
        }
        palm_active_ = true;
    }
}

// A pluck applies the designs that wait for it.
inline void GuitarStringLoop::ApplyWaitingDesigns(const Frame& f) noexcept {
    const GuitarStringSettings& s = settings;
    // Only the first sample of a pluck passes, as PluckTiming sets the latch later in the same
    // sample. Loss and dispersion changes thus wait for a new note.
    if (trigger_latched_ || !(f.in3 > 0.1f)) return;
    bool place = pluck_request_;
    if (loss_request_) {
        DesignLossFilters();
        place = true;
        // The new delays alter the tuning, so JunctionEvents is made to place the junction again
        // at the same fret.
        fret_change_ = true;
    }
    if (dispersion_request_) {
        DesignDispersion();
        variable_on_ = s.variable_inharmonicity;
        fret_change_ = true;
        place = true;
    }
    if (place) PlacePluckPoints();
    // A body redesigned or switched since the junction was placed
    // moves the pitch: place it again.
    if (body_changed_ || (s.body_on > 0.5f) != body_on_placed_) fret_change_ = true;
    body_changed_ = false;
}

// Junction events.
inline void GuitarStringLoop::JunctionEvents(const Frame& f) noexcept {
    const GuitarStringSettings& s = settings;
    switch_started_ = false;
    // Events are held back, not lost, while a pluck waits or a switch runs; a mute ramp, state 2,
    // can be interrupted.
    if (pending_ || state_ == 1) return;
    const bool lifted = f.in2 >= 0.1f;
    // Both together need just one switch, whose target already includes the mute.
    if (fret_change_ && mute_event_) {
        mute_engaged_ = !lifted;
        mute_event_ = false;
        last_fret_ = f.in5;
        StartSwitch(lifted ? kFretImpedance : s.z_mute);
    } else if (fret_change_) {
        last_fret_ = f.in5;
        StartSwitch(mute_engaged_ ? s.z_mute : kFretImpedance);
    } else if (mute_event_) {
        state_ = 2;
        mute_event_ = false;
        const float time = lifted ? s.switching_time : s.muting_time;
        z_target_ = lifted ? kFretImpedance : s.z_mute;
        countdown_ = static_cast<int32_t>(std::floor(time * fs_));
        ramp_x_ = lifted ? switching_x_ : muting_x_;
        mute_engaged_ = !lifted;
    } else if (state_ == 0) {
        fret_change_ = false;
    }
}

// Pluck timing and contact start.
inline void GuitarStringLoop::PluckTiming(const Frame& f) noexcept {
    if (trigger_latched_) {
        if (f.in3 < 0.1f) trigger_latched_ = false;
    } else if (f.in3 > 0.1f) {
        // JunctionEvents ran first, so a fret change arriving with the pluck is already under way
        // here; it is hurried to finish within the 5 ms before contact.
        if (state_ != 0) ramp_x_ = fixed_x_;
        // At 48 kHz this is 240 samples. The counter is shared with the ramps.
        countdown_ = static_cast<int32_t>(std::floor(fixed_time_ * fs_));
        pending_ = true;
        trigger_latched_ = true;
    }
    if (pending_) {
        bool start;
        // At rest the counter runs down here; otherwise RampJunctions counts it, so it falls once
        // per sample.
        if (state_ == 0) {
            start = countdown_ <= 1;
            --countdown_;
        } else {
            start = countdown_ < 1;
        }
        if (start) ContactStart(f.vel);
    }
}

// The next junction and the impedance ramps.
inline void GuitarStringLoop::RampJunctions(const Frame& f) noexcept {
    if (switch_started_) SetupNextJunction(f.in5);
    if (state_ == 2) {
        const int32_t c = countdown_--;
        if (c > 1) {
            if (mute_engaged_) {
                z_ += ramp_x_ * (z_target_ - z_);
            } else {
                // A rising impedance is ramped through its reciprocal. From 0.001 towards 1000
                // with a factor of 0.01, a direct ramp would leap to 10 in one sample, while this
                // one reaches 0.00101.
                z_ = 1.0f / (1.0f / z_ + ramp_x_ * (1.0f / z_target_ - 1.0f / z_));
            }
        } else {
            state_ = 0;
        }
        JunctionPair(z_, r_, t_);
    } else if (state_ == 1) {
        const int32_t c = countdown_--;
        if (c > 1) {
            z_ += ramp_x_ * (kOpenImpedance - z_);
            z_next_ = 1.0f / (1.0f / z_next_ + ramp_x_ * (1.0f / z_next_target_ - 1.0f / z_next_));
            JunctionPair(z_, r_, t_);
            JunctionPair(z_next_, r2_, t2_);
        } else {
            // The switch is complete: the second junction, its weights and its impedance become
            // the sounding ones.
            bank_ ^= 1;
            for (Indices& x : ix_) {
                x.jn = x.jn2;
                x.jb = x.jb2;
                x.tn = x.tn2;
                x.tb = x.tb2;
            }
            z_ = z_next_;
            z_target_ = z_next_target_;
            JunctionPair(z_, r_, t_);
            state_ = 0;
        }
    }
}

// The bridge: what arrives (through the dispersion and the body) and what
// leaves towards the nut.
inline void GuitarStringLoop::Bridge(const Block& b, Wave& w) noexcept {
    float loss_out[2];
    for (int k = 0; k < 2; ++k) {
        Indices& x = ix_[k];
        float v;
        if (pm_active_) {
            x.pm = (x.pm + 1) & kMask;
            pm_hist_[k].Push(bridge_[k][x.pm]);
            v = pm_hist_[k].ReadReversed(pm_interp_.h);
        } else {
            v = bridge_[k][x.br];
        }
        // Fixed dispersion acts here, once per round trip; the variable one runs inside Junction,
        // with coefficients of its own for each bank.
        if (!variable_on_) v = fixed_disp_[k].Run(v);
        if (k == 0 ? b.body_runs_s1 : b.body_runs_s2) v = BodyRun(body_run_[k], v);
        w.bridge_in[k] = v;
        loss_out[k] = RunLoss(k, v);
    }
    // Orthogonal mix of both loops. At 0 degrees each wave returns to its own loop inverted; at 90
    // degrees they change places.
    w.p_out = cos_ * loss_out[0] + sin_ * loss_out[1];
    w.o1 = -w.p_out;
    w.o2 = sin_ * loss_out[0] - cos_ * loss_out[1];
    nut_[0][ix_[0].bw] = w.o1;
    nut_[1][ix_[1].bw] = w.o2;
}

// The palm mute replaces the wave near the bridge by a damped copy.
inline void GuitarStringLoop::PalmMute(const Wave& w) noexcept {
    if (!palm_active_) return;
    const float outgoing[2] = {w.o1, w.o2};
    for (int k = 0; k < 2; ++k) {
        Indices& x = ix_[k];
        x.palm = (x.palm + 1) & kMask;
        History& h = palm_hist_[k];
        h.v[2] = h.v[1];
        h.v[1] = h.v[0];
        h.v[0] = outgoing[k];
        const float y0 = palm_w_[0] * h.v[0] + palm_w_[1] * h.v[1] + palm_w_[2] * h.v[2];
        OnePole& l = palm_lp_[k];
        const float w0 = y0 - l.a1 * l.s;
        const float y = l.b0 * w0 + l.b1 * l.s;
        l.s = w0;
        // Until the countdown ends the filter only listens, so the damped copy replaces the wave
        // once it has settled.
        if (palm_countdown_ <= 0) nut_[k][x.palm] = y * palm_amplitude_;
    }
    if (palm_countdown_ > 0) --palm_countdown_;
}

// The sound at the bridge (the balance kept for the outputs).
inline float GuitarStringLoop::Sound(const Block& b, Wave& w) noexcept {
    const float b1 = w.b1 = balance_[0].current, b2 = w.b2 = balance_[1].current;
    // Incoming less outgoing wave in each loop, as o1 is -p_out; the electric string uses just the
    // outgoing ones.
    float o = variant.output_gain * (b1 * (w.bridge_in[0] + w.p_out) + b2 * (w.bridge_in[1] - w.o2));
    if (b.electric) {
        // The waves leaving and arriving at the bridge.
        o = b1 * w.o1 + b2 * w.o2;
    } else if (b.type == 0) {
        // A lowpass at 20 Hz smooths the response to the single impulse of type 0; the factor 70
        // restores the level.
        const float w0 = o - out_lp_.a1 * out_lp_.s;
        o = 70.0f * (out_lp_.b0 * w0 + out_lp_.b1 * out_lp_.s);
        out_lp_.s = w0;
    } else if (b.type != 3) {
        o *= 4.0f;
    }
    return o;
}

// Excitation at the pluck points (the hammer, the plectrum in contact or
// its filter ringing out).
inline void GuitarStringLoop::Excite(const Block& b) noexcept {
    // Even at rest a tiny constant goes into the rails, which keeps them out of denormals.
    float ham = kQuiet;
    if (hammer_active_) {
        ham = ham_c_[0] * ham_w_[0] + ham_c_[1] * ham_w_[1] + ham_c_[2] * ham_w_[2];
        ham_w_[2] = ham_w_[1];
        ham_w_[1] = ham_w_[0];
        ham_w_[0] = -ham_c_[3] * ham_w_[1] - ham_c_[4] * ham_w_[2];
        if (std::fabs(ham) < kQuiet) hammer_active_ = false;
    }
    // Noted before PlectrumForce, which may end the contact within this very sample.
    const bool touching = !released_;
    OnePole& pl = plectrum_lp_;
    float pick = 0.0f;
    if (touching) {
        float yp = 0.0f;
        // The two waves at the pluck point add up to the string's velocity there.
        const float force = PlectrumForce(nut_[0][ix_[0].pluck_n] + bridge_[0][ix_[0].pluck_b], yp);
        if (b.electric && b.type == 0) {
            pick = 2.5f * force;  // one unfiltered impulse
            y_ = yp - 2.5f * force / fs_;
        } else {
            const float w0 = force - pl.a1 * pl.s;
            const float shaped = pl.b0 * w0 + pl.b1 * pl.s;
            pl.s = w0;
            pick = 2.5f * shaped;
            // The electric plectrum moves by the filtered force.
            y_ = yp - 2.5f * (b.electric ? shaped : force) / fs_;
        }
        // Contact ends by distance, not by zero force; until y_ passes 0.1 the plectrum can still
        // act on the string.
        if (b.type != 0 && y_ > 0.1f) released_ = true;
    } else {
        // After release the filter runs on with no input, so its tail fades out instead of being
        // cut.
        const float w0 = -pl.a1 * pl.s;
        pick = 2.5f * (pl.b0 * w0 + pl.b1 * pl.s);
        pl.s = w0;
    }
    for (int k = 0; k < 2; ++k) {
        float add;
        if (b.electric) {
            add = k == 0 ? pick + ham : pick + kQuiet;  // the hammer strikes s1 only
        } else {
            // In contact both loops are driven; the tail after release goes to the first loop
            // alone.
            add = (touching || k == 0) ? pick + ham : ham;
        }
        // Added equally to both rails, the excitation travels to both sides of the pluck point.
        nut_[k][ix_[k].pluck_n] += add;
        bridge_[k][ix_[k].pluck_b] += add;
    }
}

// One finger junction of loop k, from the bank's interpolators.
inline void GuitarStringLoop::Junction(int k, int bank, uint32_t jn, uint32_t jb, uint32_t tn, uint32_t tb, float r,
                                       float t) noexcept {
    const float* h = interp_[bank][k].h;
    History& hb = hist_b_[bank][k];
    hb.Push(bridge_[k][tb]);
    const float ib = hb.ReadReversed(h);
    // What passes under the finger and what it throws back. Each rail's cell is rewritten in
    // place, so the wave behind it is already the changed one.
    nut_[k][jn] = t * nut_[k][jn] + r * ib;
    // The read towards the bridge runs its weights the other way round:
    // the sounding length then grows with the fractional part.
    History& hn = hist_n_[bank][k];
    hn.Push(nut_[k][tn]);
    float xv = hn.Read(h);
    if (variable_on_) xv = var_disp_[bank][k].Run(xv);
    bridge_[k][jb] = t * bridge_[k][jb] + r * xv;
}

inline void GuitarStringLoop::FingerJunctions() noexcept {
    for (int k = 0; k < 2; ++k) {
        const Indices& x = ix_[k];
        Junction(k, bank_, x.jn, x.jb, x.tn, x.tb, r_, t_);
    }
    // During a switch both junctions work on the same rails, the old one losing its grip as the
    // new one gains it.
    if (state_ == 1)
        for (int k = 0; k < 2; ++k) {
            const Indices& x = ix_[k];
            Junction(k, bank_ ^ 1, x.jn2, x.jb2, x.tn2, x.tb2, r2_, t2_);
        }
}

// The nut.
inline void GuitarStringLoop::Nut(const Block& b) noexcept {
    for (int k = 0; k < 2; ++k) {
        OnePole& l = nut_lp_[k];
        const float w0 = nut_[k][ix_[k].nr] - l.a1 * l.s + b.nut_bias;
        const float y = l.b0 * w0 + l.b1 * l.s;
        l.s = w0;
        // nut_gain is negative, so the wave comes back inverted and scaled by nut_amplitude.
        bridge_[k][ix_[k].nw] = b.nut_gain * y;
    }
}

// Outputs, and the balance and dry/wet ramps one sample on.
inline void GuitarStringLoop::Outputs(const Block& b, const Wave& w, float o, float* const* out, int32_t i) noexcept {
    const float b1 = w.b1, b2 = w.b2;
    if (b.electric) {
        if (out[0]) out[0][i] = o;
        if (out[1]) out[1][i] = b1 * w.bridge_in[0] + b2 * w.bridge_in[1];
    } else if (b.mx1) {
        if (out[0]) out[0][i] = o * dry_wet_[0].current;
        if (out[1]) out[1][i] = o * dry_wet_[1].current;
    } else {
        if (out[0]) out[0][i] = o;
        if (out[1]) out[1][i] = 0.0f;
        // The third and fourth outputs, waves leaving and arriving at the bridge, are written for
        // these strings only; other types leave them untouched.
        if (out[2]) out[2][i] = (b2 * w.o2 + b1 * w.o1) * b.scale34;
        if (out[3]) out[3][i] = (b2 * w.bridge_in[1] + b1 * w.bridge_in[0]) * b.scale34;
    }
    // SetBalance starts both ramps with the same length, so one counter stands for the pair.
    if (balance_[0].remaining > 0) {
        balance_[0].Advance();
        balance_[1].Advance();
    }
    if (dry_wet_[1].remaining > 0) {
        dry_wet_[1].Advance();
        dry_wet_[0].Advance();
    }
}

void GuitarStringLoop::Process(const float* const* in, float* const* out, int32_t n) noexcept {
    // A switched inharmonicity mode is only noted here; the running mode stays in variable_on_
    // until the next pluck.
    if (settings.variable_inharmonicity != variable_on_) dispersion_request_ = true;
    const GuitarStringSettings& s = settings;
    Block b;
    b.nut_gain = -s.nut_amplitude;
    b.type = s.plectrum_type;
    b.scale34 = b.type == 3 ? 0.05f : 0.2f;
    b.electric = Electric();
    b.mx1 = Mx1();
    b.body_runs_s1 = BodyRunsOn(0);
    b.body_runs_s2 = BodyRunsOn(1);
    b.fret_step = b.electric ? kFineFretStep : kFretStep;
    b.nut_bias = b.electric ? 1e-22f : 0.0f;
    // Derived again for each block, so r_ and t_ match z_ from the first sample.
    JunctionPair(z_, r_, t_);
    bool finite = true;

    for (int32_t i = 0; i < n; ++i) {
        Frame f;
        f.in1 = In(in, 0, i), f.in2 = In(in, 1, i), f.in3 = In(in, 2, i), f.in4 = In(in, 3, i);
        f.in5 = In(in, 4, i), f.in6 = In(in, 5, i), f.in7 = In(in, 6, i), f.in8 = In(in, 7, i);
        f.vel = f.in7 - 0.5f;
        AdvanceIndices();
        TakeInputs(f, b);
        ApplyWaitingDesigns(f);
        JunctionEvents(f);
        PluckTiming(f);
        RampJunctions(f);
        Wave w;
        Bridge(b, w);
        PalmMute(w);
        const float o = Sound(b, w);
        Excite(b);
        FingerJunctions();
        Nut(b);
        Outputs(b, w, o, out, i);
        finite = finite && std::isfinite(o);
    }
    if (!finite) {
        // A blown-up loop starts again silent rather than feeding the mix.
        Reset();
        for (int o = 0; o < 4; ++o)
            if (out[o]) std::fill(out[o], out[o] + n, 0.0f);
    }
}

}  // namespace qvn::strings
