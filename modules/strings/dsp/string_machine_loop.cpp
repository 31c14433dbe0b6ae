/*
 * Simulates a string as two travelling waves, a_ running from the filter end to the termination
 * and b_ running back, in rings whose positions all move one slot per sample. On a gate edge
 * Process() lets NoteOn() set the loop length and place exciter, damper and pickup. For each
 * sample it then filters and inverts the wave at one end, lets exciter and damper push on both
 * rails, and reflects the wave at the other end. Contact forces come from Newton iterations.
 * Init() must run first, and BlockConstants() before NoteOn() and NoteOnExciterFactors(), which
 * build on its values.
 */
#include "modules/strings/dsp/string_machine_loop.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/lagrange5.h"

namespace qvn::strings {
namespace {

constexpr double kGravity = 9.81;
constexpr double kFelt = 80.0;  // the felt spring of hammer and damper
constexpr double kLog2Of10 = 3.321928094887362;
// Bounds the work per sample when an iteration does not settle; the last estimate is then used.
constexpr int kMaxNewtonSteps = 100;
// A gate edge gives kNoteOn or kNoteOff for one sample; kHeld and kIdle cover the time between
// edges.
enum Mode { kHeld = 0, kIdle = 1, kNoteOn = 2, kNoteOff = 3 };

float F32(double x) noexcept { return static_cast<float>(x); }

// 10^(-0.03 / t) through exp2 in double, as a float gain.
float GainFor(double exponent) noexcept { return F32(std::exp2(exponent * kLog2Of10)); }

}  // namespace

void StringMachineLoop::Init(double fs, float hammer_felt, float damper_felt) noexcept {
    fs_ = fs_copy_ = fs_built_ = fs;
    std::memset(a_, 0, sizeof a_);
    std::memset(b_, 0, sizeof b_);
    // The layout agrees with what NoteOn() builds: w_ - r_ = 178, and the exciter lies 26 slots
    // from the filter end on both rails, at 178 - 26 = 152 on a_ and 0 + 26 on b_.
    d_int_ = 178;
    e_ = 26;
    r_ = 0;
    w_ = 178;
    ex_a_ = 152;
    ex_b_ = 26;
    k_ = dm_a_ = dm_b_ = pk_a_ = pk_b_ = 0;
    z_ = 1.0;
    h_[0] = 1;
    h_[1] = h_[2] = h_[3] = h_[4] = 0;
    g_ = 0;  // silent until the first note-on
    g_remaining_ = 0;
    const StringMachineSettings& s = settings;
    hammer_ = {-0.001, 0, -0.001, 0};
    x_p_ = y_p_ = z_p_ = 0;
    // The contact coefficients say how much one unit of force reduces the compression within a
    // sample, by moving the mass, squeezing the felt and moving the string. The last part, 0.5 /
    // fs, is c_s_ at z_ = 1.
    c_h_ = -1.0 / (s.hammer_mass * fs * fs) - 1.0 / (s.hammer_damping * fs + hammer_felt) - 0.5 / fs;
    c_p_ = -(1.0 / (s.hammer_damping * fs + hammer_felt) + 0.5 / fs);
    k_d_ = s.damper_stiffness;
    m_d_ = s.damper_mass;
    d_d_ = s.damper_damping;
    felt_d_ = damper_felt;
    c_d_ = -1.0 / (s.damper_mass * fs * fs) - 0.5 / fs - 1.0 / (s.damper_damping * fs + damper_felt);
    m_f_ = std::min(s.finger_mass, 100.0f);
    k_f_ = s.finger_stiffness;
    k_a_ = s.anvil_stiffness;
    grav_step_ = kGravity / fs;
    c_ff_ = (-1.0 / (m_f_ * fs) - 1.0) / fs;
    d_f_ = d_a_ = u_f_ = 0;
    termination_active_ = damper_active_ = false;
    const double omega = 6.2832 * std::max(s.cutoff, 50.0f) / fs;
    // Both terms together give a gain of 1 at 0 Hz, 2 c0 / (1 + c1) = 1, so the lowest frequencies
    // lose only what g_ takes.
    lp_c0_ = omega / (2.0 + omega);
    lp_c1_ = (omega - 2.0) / (omega + 2.0);
    SetAllpass(std::max(s.inharmonicity + 1.0, 1.0));
    const double hp_w = 62.8 / fs;
    // The pole lies at (1 - hp_w) / (1 + hp_w), which puts the corner near 2 * 62.8 rad/s, about
    // 20 Hz.
    hp_a_ = 1.0 / (1.0 + hp_w);
    hp_b_ = hp_w - 1.0;
    lp_ = ap_prev_ = y_prev_ = hp_x_ = hp_y_ = x_delay_ = 0;
    // Makes the next NoteOn() fill the rails even if the damper positions happen to match.
    recompute_ = true;
}

void StringMachineLoop::SetAllpass(double x) noexcept {
    // x is the allpass's delay in samples at low frequencies: x = 1 gives a = 0, a plain
    // one-sample delay, and x = 3 gives a = -0.5.
    const double a = (1.0 - x) / (1.0 + x);
    ap_coef_ = std::isfinite(a) ? a : 0.0;  // x = -1 has no allpass
}

void StringMachineLoop::Reset() noexcept {
    z_ = 1.0;
    fs_copy_ = fs_;
    h_[0] = 1;
    h_[1] = h_[2] = h_[3] = h_[4] = 0;
    SetAllpass(settings.inharmonicity + 1.0 + settings.inharmonicity_mod);
    recompute_ = true;
    damper_active_ = termination_active_ = false;
    k_ = r_;
    // Starts behind r_ because the five-tap read reaches back past k_, which now equals r_. The
    // slot at w_ is cleared too, so the test follows the write.
    for (uint32_t i = (r_ - 4) & kMask;; i = (i + 1) & kMask) {
        a_[i] = b_[i] = 0;
        if (i == (w_ & kMask)) break;
    }
    lp_ = ap_prev_ = y_prev_ = hp_x_ = hp_y_ = 0;
    // Parks the plectrum beyond its reach: a lead of 1 is far above e_p_, which is at most 0.01.
    x_p_ = 1.0;
    y_p_ = z_p_ = 0;
    hammer_ = {-0.001, 0, -0.001, 0};
    bow_force_ = 0;
}

// Half a period in samples, the time for one pass along the string. Pitch counts octaves from
// 261.62 Hz: at 44100 Hz, pitch 0 gives 84.28 and pitch 1 gives 42.14.
double StringMachineLoop::N(float pitch) const noexcept { return fs_ / (523.24f * fast_exp2(pitch)); }

void StringMachineLoop::Lagrange(double d) noexcept {
    // Nodes listed from the far end: their products then round as this
    // loop's weights always have; h_ keeps the near end first.
    double w[5];
    LagrangeWeights5(d, 2.5, -1.0, w);
    for (int k = 0; k < 5; ++k) h_[k] = w[4 - k];
}

// The loop gain for the decay time at `pitch`, the exponent scaled by `factor`.
float StringMachineLoop::GainTarget(float pitch, float factor) const noexcept {
    const StringMachineSettings& s = settings;
    // The + 1 doubles t per octave, which offsets the doubled number of trips per second. With
    // decay_up 0.5, no modulation and pitch 0, t is 1 and the gain 10^-0.03 = 0.933. The loop
    // applies it at both ends, so twice per round trip.
    const float t = F32(s.decay_up * 2.0f * F32(fast_exp2(s.decay_up_mod)) *
                        F32(fast_exp2(F32((s.decay_kbd * s.decay_kbd_inv + 1.0) * pitch))));
    return GainFor(-0.03 * factor / t);
}

void StringMachineLoop::StartRamp(float target, double seconds) noexcept {
    // Process() adds g_step_ once per sample until the count runs out: 0.008 s at 44100 Hz is 352
    // steps. A count of zero sets the gain at once and avoids the division.
    const int32_t count = static_cast<int32_t>(F32(fs_) * F32(seconds));
    if (count <= 0) {
        g_ = target;
        g_remaining_ = 0;
        return;
    }
    g_step_ = (target - g_) / static_cast<float>(count);
    g_remaining_ = count;
}

// Runs at the head of each block, so edited settings reach a sounding note, still scaled by the
// fx_, sx_ and vx_ of its note-on.
void StringMachineLoop::BlockConstants() noexcept {
    const StringMachineSettings& s = settings;
    c_s_ = 1.0 / (2.0 * z_ * fs_copy_);
    c_n_ = 1.0 / (fs_copy_ * z_);
    m_h_ = s.hammer_mass * fx_;
    k_h_ = s.hammer_stiffness * sx_;
    c_t_ = 1.0 / (s.hammer_damping * fs_copy_ + kFelt);
    c_m_ = s.plectrum_damping;
    c_pp_ = c_m_ * fs_copy_ + kFelt;
    k_p_ = s.plectrum_stiffness * sx_;
    u_p_ = s.plectrum_velocity * vx_;
    e_p_ = std::min(s.plectrum_protrusion * fx_, 0.01);
    u_b_ = s.bow_velocity * vx_;
    vc_ = s.bow_vc * sx_;
}

void StringMachineLoop::NoteOnExciterFactors(float v, float p3) noexcept {
    const StringMachineSettings& s = settings;
    auto factor = [&](float kbd, double kinv, float vel, double vinv) {
        // Amounts of zero leave the factor at 1, and each whole unit of the exponent doubles it.
        return F32(fast_exp2(F32(kbd * p3 * kinv + vel * v * vinv)));
    };
    fx_ = factor(s.fx_kbd, s.fx_kbd_inv, s.fx_vel, s.fx_vel_inv);
    sx_ = factor(s.sx_kbd, s.sx_kbd_inv, s.sx_vel, s.sx_vel_inv);
    vx_ = factor(s.vx_kbd, s.vx_kbd_inv, s.vx_vel, s.vx_vel_inv);
    // The block built these products with the previous note's factors, so they are made again
    // before Excite() uses them.
    k_h_ = s.hammer_stiffness * sx_;
    m_h_ = s.hammer_mass * fx_;
    c_h_ = -1.0 / (fs_copy_ * fs_copy_ * m_h_) - (c_s_ + c_t_);
    k_p_ = s.plectrum_stiffness * sx_;
    e_p_ = std::min(s.plectrum_protrusion * fx_, 0.01);
    u_p_ = s.plectrum_velocity * vx_;
    c_p_ = -(1.0 / c_pp_ + c_s_);
    vc_ = s.bow_vc * sx_;
    bow_force_ = s.bow_force * fx_;
}

void StringMachineLoop::NoteOn(float v, float p3, float p4) noexcept {
    const StringMachineSettings& s = settings;
    const float key = fast_exp2(p4);
    const double wc = 6.2832 * F32(s.cutoff * fast_exp2(s.cutoff_mod)) *
                      F32(fast_exp2(F32(s.cutoff_kbd * p4 * s.cutoff_kbd_inv))) / fs_;
    const double w0 = 1643.8055828763172 * key / fs_;
    lp_c0_ = wc / (wc + 2.0);
    lp_c1_ = (wc - 2.0) / (wc + 2.0);
    const double p1 = std::atan(w0 / wc) / w0;
    SetAllpass(std::max(1.0, 1.0 + (s.inharmonicity + s.inharmonicity_mod) / key));
    const double p2 = std::atan(ap_coef_ * std::sin(w0) / (1.0 + ap_coef_ * std::cos(w0)));
    // What the loop filters add to a round trip at the fundamental: p1 for the low-pass and 1 - 2
    // p2 / w0 for the allpass. The remaining 1.5 is the fixed share of the five-tap read. Without
    // this the note would sound flat.
    x_delay_ = p1 + 2.5 - 2.0 * p2 / w0;
    termination_active_ = s.termination_on;
    damper_active_ = s.damper_on;

    // The rails are sized for the higher of the two pitches; a lower p3 is reached by reading b_
    // further back.
    const float ph = std::max(p4, p3);
    const double d = std::max(4.0, N(ph) - x_delay_ / 2);
    d_int_ = static_cast<uint32_t>(d);
    const int64_t half = d_int_ / 2;
    // The constant is 1 / 523.24, so absolute positions are measured on the string of pitch 0,
    // whatever key is played.
    const double abs_base = fs_ * 0.001911168906551026 - x_delay_ / 2;
    const double exc_base = s.exciter_position_abs ? abs_base : d;
    int64_t e = static_cast<int64_t>(
        F32(s.exciter_position * fast_exp2(s.exciter_position_mod)) * exc_base *
        F32(fast_exp2(F32(s.exciter_position_kbd * ph * s.exciter_position_kbd_inv +
                          s.exciter_position_vel * v * s.exciter_position_vel_inv))));
    // Keeps the exciter inside the half next to the filter end and at least one slot away from it.
    // With d = 80, half is 40, so 45 becomes 39 and 0 becomes 1.
    e = e < half ? e : half - 1;
    if (e < 2) e = 1;
    const double dmp_base = s.damper_position_abs ? abs_base : d;
    int64_t u = static_cast<int64_t>(
        F32(fast_exp2(F32((s.damper_position_kbd * s.damper_position_kbd_inv +
                           s.damper_position_vel * s.damper_position_vel_inv) * ph))) *
        s.damper_position * dmp_base);
    u = std::min(u, half);
    if (u < 2) u = 1;
    int64_t sp = static_cast<int64_t>(d * F32(s.pickup_position * fast_exp2(s.pickup_position_mod)));
    // Moves the pickup one slot off the damper. Elsewhere the rest fill below sums to i0 + i1 on
    // both rails, the value hp_x_ starts from.
    if (sp == u) sp += sp + 1 == half ? -1 : 1;
    sp = std::min(sp, half);
    if (sp < 2) sp = 1;
    e_ = static_cast<uint32_t>(e);

    // Unsigned wrap-around followed by the mask gives the right slot even when w_ is smaller than
    // d_int_.
    const uint32_t r = w_ - d_int_;
    const uint32_t dm_a = (r + static_cast<uint32_t>(u)) & kMask;
    const uint32_t dm_b = (w_ - static_cast<uint32_t>(u)) & kMask;
    r_ = r & kMask;
    // A point on the string has one slot on each rail, mirrored. The exciter is measured from the
    // filter end; damper and pickup use the opposite offsets, so they are measured from the
    // termination.
    ex_a_ = (w_ - e_) & kMask;
    ex_b_ = (r + e_) & kMask;
    pk_a_ = (r + static_cast<uint32_t>(sp)) & kMask;
    pk_b_ = (w_ - static_cast<uint32_t>(sp)) & kMask;

    // The round trip must last 2 N(p3), and this is what the rails and filters leave over. With
    // N(p3) = 168.565, x_delay_ = 6.5 and d_int_ = 81, f is 168.63: k_ goes 168 slots behind r_
    // and Lagrange() covers the 0.63.
    const double f = std::max(0.0, 2.0 * (N(p3) - x_delay_ / 2 - d_int_));
    const double fl = std::floor(f);
    k_ = (r_ - static_cast<uint32_t>(static_cast<int64_t>(fl))) & kMask;
    Lagrange(f - fl);
    const float target = GainTarget(p4, 1.0f);
    if (termination_active_) FingerCoefficients(v, p4);

    // Equal slots relative to w_ mean the same length and damper point, so the waves in the rails
    // still fit and only the gain has to glide.
    if (dm_a == dm_a_ && dm_b == dm_b_ && !recompute_) {
        StartRamp(target, 0.001);  // the string keeps ringing under the new note
    } else {
        dm_a_ = dm_a;
        dm_b_ = dm_b;
        g_ = target;
        g_remaining_ = 0;
        double i0 = 0, i1 = 0;
        if (s.damper_on) {
            k_d_ = F32(s.damper_stiffness * fast_exp2(F32(s.damper_stiffness_kbd * p4 * s.damper_stiffness_kbd_inv)));
            m_d_ = F32(s.damper_mass * fast_exp2(F32(s.damper_mass_kbd * p4 * s.damper_mass_kbd_inv)));
            d_d_ = s.damper_damping;
            c_d_ = -(1.0 / (m_d_ * fs_copy_ * fs_copy_) + c_s_ + 1.0 / (d_d_ * fs_copy_ + kFelt));
            // The damper's weight bends the string at rest.
            const double wv = g_ >= 1.0f ? -0.9999899864196777 : -static_cast<double>(g_);
            const double q = m_d_ * 4.905 / z_;
            // These solve the resting string: i1 - i0 = q, the step made by the damper's weight,
            // and i0 = -g_ * i1, the reflection at each end. The limit on wv keeps 1 - wv * wv
            // above zero.
            i0 = q * (wv + wv * wv) / (1.0 - wv * wv);
            i1 = q * (wv + 1.0) / (1.0 - wv * wv);
            // At rest the square-law contact carries the weight, k_d_ * x_c^2 = m_d_ * g, and the
            // felt is squeezed by weight / 80, hence 0.0125.
            damper_.x_c = std::sqrt(kGravity * m_d_ / k_d_);
            damper_.x_m = damper_.x_c + kGravity * m_d_ * 0.0125;
            damper_.u = 0;
            damper_.y = 0;
        }
        auto fill = [&](double* rail, uint32_t from, uint32_t split) {
            uint32_t i = from & kMask;
            for (double value = i1;; i = (i + 1) & kMask) {
                rail[i] = value;
                if (i == (w_ & kMask)) break;
                if (i == split) value = i0;
            }
        };
        fill(a_, r_, dm_a_);
        // Begins behind k_ so that the interpolated read finds rest values in all its taps.
        fill(b_, k_ - 4, dm_b_);
        // The filters pass a constant unchanged, so they start at i1, and the high-pass starts
        // with its resting input so that the fill makes no click.
        y_prev_ = ap_prev_ = lp_ = i1;
        hp_x_ = s.pickup_on ? i0 + i1 : i1;
        hp_y_ = 0;
        if (termination_active_) {  // at rest: the finger's weight on the anvil
            d_f_ = std::sqrt(kGravity * m_f_ / k_f_);
            d_a_ = std::sqrt(std::max(0.0, (2.0 * z_ * i1 + kGravity * m_f_) / k_a_));
            u_f_ = 0;
        }
        recompute_ = false;
    }
}

void StringMachineLoop::FingerCoefficients(float v, float p4) noexcept {
    const StringMachineSettings& s = settings;
    m_f_ = std::min(F32(s.finger_mass * fast_exp2(F32(s.finger_mass_kbd * p4 * s.finger_mass_kbd_inv +
                                                       s.finger_mass_vel * v * s.finger_mass_vel_inv))),
                    100.0f);
    k_f_ = F32(s.finger_stiffness * fast_exp2(p4));
    k_a_ = F32(s.anvil_stiffness * fast_exp2(p4));
    // How much the finger's own force reduces its compression in one sample, through the string
    // and through its mass.
    c_ff_ = (-1.0 - z_ / (fs_copy_ * m_f_)) * c_n_;
}

double StringMachineLoop::Solve(double k, double c, double d0, double f) noexcept {
    // Solves f = k * d^2 with d = d0 + c * f, and zero force without overlap. A negative c keeps
    // the slope at -1 or below, so the division is sound. For k = 1000, c = -0.001, d0 = 0.1 and f
    // = 0 the estimates run 8.33, then 8.392, and the third correction is under 0.01. A NaN
    // correction also ends the loop.
    if (!(d0 > 0)) return 0;
    for (int step = 0;; ++step) {
        const double d = d0 + c * f;
        const double r = d > 0 ? k * d * d - f : -f;
        const double dr = d > 0 ? 2.0 * k * c * d - 1.0 : -1.0;
        const double delta = r / dr;
        f -= delta;
        if (!(std::fabs(delta) > 0.01f) || step >= kMaxNewtonSteps) break;
    }
    return f;
}

double StringMachineLoop::ContactStep(Contact& c, double m, double k, double coef, double damping, double g_a,
                                      double f0, double& a, double& b) noexcept {
    const double fs = fs_copy_;
    const double cd = damping * fs + kFelt;
    // Where the contact face would be without a new force: felt and damper weigh the mass position
    // against the old face position, then speed and gravity add their share. The string is
    // predicted the same way before the force is solved from the overlap.
    const double p = (kFelt * c.x_m + damping * fs * c.x_c) / cd + c.u / fs + g_a / (fs * fs);
    const double y_pred = c.y + (a + b) / fs;
    const double f = Solve(k, coef, p - y_pred, f0);
    const double u_old = c.u;
    c.u += g_a / fs - f / (m * fs);
    c.x_m += u_old / fs + g_a / (fs * fs) - f / (m * fs * fs);
    c.x_c = p - f / cd;
    c.y = y_pred + f * c_s_;
    // The force splits evenly, one half of f / z_ into the wave going each way.
    a += f / (2 * z_);
    b += f / (2 * z_);
    return f;
}

void StringMachineLoop::Excite(int mode, float v, int32_t type) noexcept {
    const StringMachineSettings& s = settings;
    double& a = a_[ex_a_];
    double& b = b_[ex_b_];
    switch (type) {
        case kForce:
            a += v / (2 * z_);
            b += v / (2 * z_);
            break;
        case kPlectrum: {
            if (mode == kNoteOn) {
                x_p_ = -0.0001f;
                y_p_ = z_p_ = 0;
            } else if (x_p_ > 1) {  // parked past the string
                x_p_ = 1;
                y_p_ = z_p_ = 0;
            }
            x_p_ += u_p_ / fs_copy_;
            const double y_pred = y_p_ + (a + b) / fs_copy_;
            const double z_pred = z_p_ * c_m_ * fs_copy_ / c_pp_ + 1e-22;
            const double delta = x_p_ - y_pred;
            double f = 0;
            // The plectrum holds the string only while its lead is between 0 and e_p_; beyond that
            // it has slipped off and f stays 0. With u_p_ = 1 at 44100 Hz and a still string, it
            // first touches on the fifth sample.
            if (delta > 0 && delta < e_p_) f = Solve(k_p_, c_p_, delta - z_pred, 0);
            y_p_ = y_pred + f * c_s_;
            z_p_ = z_pred + f / c_pp_;
            a += f / (2 * z_);
            b += f / (2 * z_);
            break;
        }
        case kHammer:
        case kPressedHammer: {
            double g_a = -kGravity;
            if (mode == kNoteOn) {
                hammer_ = {-0.0001, s.hammer_velocity * vx_, -0.0001, 0};
            } else if (hammer_.x_m < -1 && (type == kHammer || mode == kIdle)) {
                hammer_ = {-1, 0, -1, 0};  // at rest
            }
            // Positive acceleration points towards the string, so a held key presses this hammer
            // on while a plain one falls back.
            if (type == kPressedHammer && (mode == kNoteOn || mode == kHeld)) g_a = kGravity;
            ContactStep(hammer_, m_h_, k_h_, c_h_, s.hammer_damping, g_a, 0, a, b);
            break;
        }
        case kBow: {
            if (mode == kNoteOff) {
                bow_force_ = 0;
                break;
            }
            if (bow_force_ == 0) break;
            // Friction: stick around the bow's speed, slip beyond.
            const double sum = a + b;
            const double fb = bow_force_;
            const double h1 = fb * 0.5555555702727522 / z_ + vc_;
            const double h2 = fb * 0.5 / z_ + vc_;
            constexpr double kSlip = 0.8999999761581421, kSlipGain = 9.999997615814777;
            double out = sum;
            // The pieces join without a jump: at u_b_ - h2 both sides give u_b_ - vc_, and at u_b_
            // - h1 the steep piece gives sum itself, up to rounding. Outside h1 the waves pass
            // unchanged.
            if (sum >= u_b_ - h1 && sum < u_b_ - h2) {
                out = (sum - kSlip * (u_b_ - vc_) + 0.5 * fb / z_) * kSlipGain;
            } else if (sum >= u_b_ - h2 && sum < u_b_ + h2) {
                out = (sum + fb * u_b_ / (2 * z_ * vc_)) * 2 * z_ * vc_ / (2 * z_ * vc_ + fb);
            } else if (sum >= u_b_ + h2 && sum < u_b_ + h1) {
                out = (sum - kSlip * (u_b_ + vc_) - 0.5 * fb / z_) * kSlipGain;
            }
            // Each outgoing wave is the string's new speed minus the wave arriving from the other
            // side, so the old a must be kept for b.
            const double a0 = a;
            a = out - b;
            b = out - a0;
            break;
        }
        default: break;
    }
}

void StringMachineLoop::Damp(int mode, float p3, bool gated) noexcept {
    const StringMachineSettings& s = settings;
    double g_a = kGravity;
    double f0 = m_d_ * kGravity;
    // A gated damper is lifted while the key is held, thrown off at note-on and sent back from
    // just under the string at note-off. Otherwise it rests with its weight on the string, and f0
    // starts the solver at that weight.
    if (gated && mode == kHeld) {
        g_a = -kGravity;
        f0 = 0;
        if (damper_.x_m < -1) damper_ = {-1, 0, -1, 0};
    } else if (gated && mode == kNoteOn) {
        g_a = -kGravity;
        damper_.u = -s.damper_velocity * fast_exp2(F32(s.damper_velocity_kbd * p3 * s.damper_velocity_kbd_inv));
    } else if (gated && mode == kNoteOff) {
        f0 = 0;
        damper_.u = s.damper_velocity * fast_exp2(F32(s.damper_velocity_kbd * p3 * s.damper_velocity_kbd_inv));
        damper_.x_m = damper_.x_c = -0.00001f;
        damper_.y = 0;
    }
    ContactStep(damper_, m_d_, k_d_, c_d_, d_d_, g_a, f0, a_[dm_a_], b_[dm_b_]);
}

void StringMachineLoop::Terminate() noexcept {
    const double a = a_[r_];
    const double fs = fs_copy_;
    u_f_ += grav_step_;
    const double p_f = d_f_ + (u_f_ - 2 * a) / fs;
    const double p_a = d_a_ + 2 * a / fs;
    // The forces at rest are the first guess. Finger and anvil press on the same string end, so
    // each force changes both compressions and the two are solved together.
    double fa = 2 * a * z_ + kGravity * m_f_;
    double ff = kGravity * m_f_;
    double df = 0, da = 0;
    for (int step = 0;; ++step) {
        df = p_f + c_n_ * fa + c_ff_ * ff;
        da = p_a + c_n_ * ff - c_n_ * fa;
        const double ra = da > 0 ? k_a_ * da * da - fa : -fa;
        const double rf = df > 0 ? k_f_ * df * df - ff : -ff;
        const double ta = da > 0 ? 2 * k_a_ * da : 0;
        const double tf = df > 0 ? 2 * k_f_ * df : 0;
        const double j11 = -ta * c_n_ - 1, j12 = ta * c_n_;
        const double j21 = tf * c_n_, j22 = tf * c_ff_ - 1;
        const double det = j11 * j22 - j12 * j21;
        // Without a usable determinant there is no step to take, and the forces reached so far are
        // kept.
        if (det == 0 || !std::isfinite(det)) break;
        const double dfa = (ra * j22 - rf * j12) / det;
        const double dff = (rf * j11 - ra * j21) / det;
        fa -= dfa;
        ff -= dff;
        if (!(std::fabs(dfa) + std::fabs(dff) > 0.01) || step >= kMaxNewtonSteps) break;
    }
    // The loop's compressions belong to the forces before the last correction, so they are worked
    // out again.
    df = p_f + c_n_ * fa + c_ff_ * ff;
    da = p_a + c_n_ * ff - c_n_ * fa;
    u_f_ -= ff / (m_f_ * fs);
    d_f_ = df;
    d_a_ = da;
    // At rest fa - ff is 2 * a * z_, which makes this -g_ * a, the same reflection as without a
    // finger.
    b_[w_] = g_ * (a + (ff - fa) / z_);
}

void StringMachineLoop::Process(const float* const* in, float* out, int32_t n) noexcept {
    const StringMachineSettings& s = settings;
    BlockConstants();
    const bool exciter_on = s.exciter_on, gated = s.damper_gated, pickup_on = s.pickup_on;
    const int32_t type = s.exciter;
    auto read = [in](int port, int32_t i) { return in[port] ? in[port][i] : 0.0f; };
    for (int32_t i = 0; i < n; ++i) {
        const bool gate = read(0, i) > 0.1f;
        const float v = read(1, i), p3 = read(2, i);
        int mode = kIdle;
        if (gate) {
            mode = gate_ ? kHeld : kNoteOn;
        } else if (gate_) {
            mode = kNoteOff;
        }
        gate_ = gate;
        // decay_factor scales the loss after release; a factor of 2 squares the gain.
        if (mode == kNoteOff) {
            StartRamp(GainTarget(p3, s.decay_factor), 0.008);
        } else if (mode == kNoteOn) {
            NoteOn(v, p3, read(3, i));
        }
        if (mode == kHeld || mode == kIdle) {
            // A rising pitch may move the read ahead of r_, but by at most e_ slots, where the
            // exciter sits on b_. For f = -2.3 the floor is -3, so k_ becomes r_ + 3 and the
            // fraction 0.7.
            const double f = std::max(-static_cast<double>(e_), 2.0 * (N(p3) - d_int_ - x_delay_ / 2));
            const double fl = std::floor(f);
            k_ = (r_ - static_cast<uint32_t>(static_cast<int64_t>(fl))) & kMask;
            Lagrange(f - fl);
        }
        if (g_remaining_ > 0) {
            g_ += g_step_;
            --g_remaining_;
        }
        // The loop: filter end.
        w_ = (w_ + 1) & kMask;
        // Read before k_ advances, so the nearest tap is k_ + 1, the slot that k_ is about to
        // reach.
        const double y = h_[0] * (b_[(k_ + 1) & kMask] + 1e-22) + h_[1] * b_[k_] + h_[2] * b_[(k_ - 1) & kMask] +
                         h_[3] * b_[(k_ - 2) & kMask] + h_[4] * b_[(k_ - 3) & kMask];
        const double ap = ap_coef_ * y + y_prev_ - ap_coef_ * ap_prev_;
        const double lp = lp_c0_ * (ap + ap_prev_) - lp_c1_ * lp_;
        y_prev_ = y;
        ap_prev_ = ap;
        lp_ = lp;
        a_[w_] = -g_ * lp;
        k_ = (k_ + 1) & kMask;
        pk_a_ = (pk_a_ + 1) & kMask;
        pk_b_ = (pk_b_ + 1) & kMask;
        // Taken before exciter and damper act on this sample, so their push is heard only once it
        // has travelled to the pickup.
        const double pick = b_[pk_b_] + a_[pk_a_];
        if (mode == kNoteOn) NoteOnExciterFactors(v, p3);
        ex_a_ = (ex_a_ + 1) & kMask;
        ex_b_ = (ex_b_ + 1) & kMask;
        if (exciter_on) Excite(mode, v, type);
        dm_a_ = (dm_a_ + 1) & kMask;
        dm_b_ = (dm_b_ + 1) & kMask;
        if (damper_active_) Damp(mode, p3, gated);
        // Termination end.
        r_ = (r_ + 1) & kMask;
        if (termination_active_) {
            Terminate();
        } else {
            // A rigid end: the wave returns inverted and reduced by the loop gain.
            b_[w_] = -g_ * a_[r_];
        }
        const double x = pickup_on ? pick : lp;
        const double yo = (x - hp_x_ - hp_b_ * hp_y_) * hp_a_;
        hp_x_ = x;
        hp_y_ = yo;
        if (out) out[i] = F32(2.0 * yo);
    }
    // Settings outside any stable range (the state text checks none) must not
    // leave the string ringing with infinities.
    bool blown = !std::isfinite(lp_ + hp_y_ + hammer_.y + damper_.y + y_p_ + d_f_ + d_a_);
    for (int32_t i = 0; out && i < n; ++i) blown |= !std::isfinite(out[i]);
    if (blown) {
        std::memset(a_, 0, sizeof a_);
        std::memset(b_, 0, sizeof b_);
        lp_ = ap_prev_ = y_prev_ = hp_x_ = hp_y_ = 0;
        hammer_ = {-1, 0, -1, 0};
        damper_ = {-1, 0, -1, 0};
        x_p_ = 1;
        y_p_ = z_p_ = 0;
        d_f_ = d_a_ = u_f_ = 0;
        if (out)
            for (int32_t i = 0; i < n; ++i) out[i] = 0.0f;
    }
}

}  // namespace qvn::strings
