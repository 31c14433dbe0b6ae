/*
 * Produces the output of two resonating bodies sample by sample, each body sounding either as a
 * bank of modes or as a tube delay. Take only leaves settings in copies and smoothers. Every tenth
 * sample Tick turns them into current values and marks what moved, and Process then works through
 * the marks in a fixed order: rebuild, strike gains, coefficients, sound. The order matters
 * because a step may set flags that a later one uses up in the same sample. Both bodies share the
 * force filter, the topology and the damper state.
 */
#include "modules/modal/dsp/two_body_resonator.h"

#include <algorithm>
#include <cmath>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/limit.h"
#include "modules/modal/dsp/bessel.h"

namespace qvn::modal {

namespace {

constexpr double kMiddleC = 261.62;
constexpr double kMiddleCOmega = 1643.807;         // 2 pi * 261.62
constexpr double kInitialOmega = 2.8559933;        // any first computation restarts the modes
constexpr double kPitchMoveThreshold = 0.0008;     // octaves: smaller pitch changes at a note-on keep the modes
constexpr double kImpModThreshold = 0.02;
constexpr double kOutputScale = 3000.0;
constexpr double kCoupledOutputScale = 6000000.0;
constexpr double kTwoPi = 6.283185307179586;

double Exp2(double x) noexcept { return static_cast<double>(fast_exp2(static_cast<float>(x))); }

inline double Sample(const float* buffer, uint32_t i) noexcept { return buffer ? static_cast<double>(buffer[i]) : 0.0; }

bool IsModal(const ModeSettings& s) noexcept { return !IsTube(s.type); }

}  // namespace

int TwoBodyResonator::ObjectOf(int r, int kind) const noexcept {
    const int k = kind - (r ? kFirstKindB : kFirstKindA);
    return k >= 0 && k < kObjectTypeCount ? k : kString;
}

int TwoBodyResonator::ModeCountOf(int r) const noexcept {
    const Side& s = side_[r & 1];
    return std::min(ModeCount(s.settings.type, s.settings.quality), kMaxModes);
}

void TwoBodyResonator::InitSide(int r) {
    Side& s = side_[r];
    // A four-mode string: ratios 1 .. 4 over six points, gains 1.
    s.settings = ModeSettings{};
    s.settings.gain_floor = kGainFloor;
    s.table.Clear();
    s.tube.Clear();
    for (int i = 0; i < kSmoothedCount; ++i) {
        s.smoother[i] = t_smooth_var{0.0f, 0.0f, 0.0f, 0, kGlideTicks};
        s.last[i] = 0.0;
        s.ticked[i] = false;
    }
    // Differs from any first value, so the first tick computes the coefficients.
    s.last[sFrequency] = -6.0;
    s.last[sFrequencyMod] = 1.0;
    s.kind_copy = s.built_kind = r ? kFirstKindB : kFirstKindA;
    s.quality_copy = s.built_quality = 0;
    for (int e = 0; e < kExcitationCount; ++e) s.excitation_copy[e] = s.excitation_last[e] = 0.0;
    s.excitation_last[eX] = -1.0;
    s.decay_ramp = t_smooth_var{0.0f, 0.0f, 0.0f, 0, 0};
    s.last_pitch_product = 0.0;
    s.last_omega = kInitialOmega;
    s.output_gain = 1.0;
    s.frequency_moved = s.decay_moving = s.rebuild = s.excite = s.impedance_changed = s.recompute = false;
}

void TwoBodyResonator::Init(float sample_rate) {
    rate_ = sample_rate;
    bessel_zero_table_prepare();
    InitSide(0);
    InitSide(1);
    topology_copy_ = kAAlone;
    // 0 is none of the four topologies, so the first tick sees a change and takes over the
    // requested one.
    topology_ = 0;
    topology_changed_ = false;
    tick_countdown_ = 0;
    decay_countdown_ = 0;
    damper_ = 3;
    force_filter_.Design(sample_rate);
    force_filter_.Clear();
    Reset();
}

void TwoBodyResonator::Reset() noexcept {
    for (Side& s : side_) {
        for (ModeFilter& m : s.table.mode) m.s1 = m.s2 = 0.0;
        s.tube.ClearState();
        s.decay_ramp.Jump(static_cast<float>(s.last[sDecay0Damped]));
    }
    force_filter_.Clear();
}

void TwoBodyResonator::Take(const Values& v, bool snap) noexcept {
    topology_copy_ = v.topology;
    for (int r = 0; r < 2; ++r) {
        Side& s = side_[r];
        s.kind_copy = v.kind[r];
        s.quality_copy = v.quality[r];
        for (int e = 0; e < kExcitationCount; ++e) s.excitation_copy[e] = v.excitation[r][e];
        for (int i = 0; i < kSmoothedCount; ++i) {
            t_smooth_var& sm = s.smoother[i];
            const float value = static_cast<float>(v.smoothed[r][i]);
            sm.length = kGlideTicks;
            if (snap) {
                sm.Jump(value);
            } else {
                sm.SetTarget(value);
            }
        }
    }
    // Without this, up to nine samples would still run on the old values before the next tick.
    if (snap) tick_countdown_ = 0;
}

void TwoBodyResonator::Tick() noexcept {
    for (Side& s : side_) {
        for (int i = 0; i < kSmoothedCount; ++i) {
            s.smoother[i].Advance();
            const double now = s.smoother[i].current;
            // Comparing with the value at the previous tick marks real movement only: a smoother
            // that rests, or is sent the value it already has, causes no recomputation.
            s.ticked[i] = now != s.last[i];
            s.last[i] = now;
        }
        if (s.kind_copy != s.built_kind || s.quality_copy != s.built_quality) s.rebuild = true;
        s.frequency_moved = s.frequency_moved || s.ticked[sFrequency];
    }
    // Only B's output gain depends on the impedances, and it uses those of both bodies, so a
    // change on either side is marked on B.
    Side& b = side_[1];
    for (const Side& s : side_)
        if (s.ticked[sImpedance] || s.ticked[sImpMod]) b.impedance_changed = true;
    if (topology_copy_ != topology_) {
        topology_ = topology_copy_;
        topology_changed_ = true;
    }
}

void TwoBodyResonator::ClearBody(Side& s) noexcept {
    const int n = std::min(ModeCount(s.settings.type, s.settings.quality), kMaxModes);
    for (int i = 0; i < n; ++i) s.table.mode[i].s1 = s.table.mode[i].s2 = 0.0;
}

// The settings have to be filled before build_mode_table, and also before ClearBody, which takes
// its mode count from them. The new table needs gains and coefficients before it sounds, so the
// excite and frequency flags are raised here and used up later in the same sample.
void TwoBodyResonator::Rebuild(int r) noexcept {
    Side& s = side_[r];
    s.settings.type = ObjectOf(r, s.kind_copy);
    s.settings.quality = s.quality_copy;
    if (IsTube(s.settings.type)) s.tube.ClearState();
    s.built_kind = s.kind_copy;
    s.built_quality = s.quality_copy;
    for (int k = 0; k < kManualPartials; ++k) s.settings.manual[k] = s.last[sManual1 + k];
    build_mode_table(s.settings, s.table);
    ClearBody(s);
    force_filter_.Clear();
    s.excite = true;
    s.frequency_moved = true;
    s.rebuild = false;
}

// Works from the excitation values taken over at the last note-on, not from the newest copies, so
// a setting changed during a note waits for the next one.
void TwoBodyResonator::Excite(int r, double pitch, double velocity) noexcept {
    Side& s = side_[r];
    const double* e = s.excitation_last;
    const double x = StrikePosition(e[eX], e[eModV], e[eModK], e[eError], velocity, pitch, random_);
    s.settings.low_cut_mode = e[eLowCutMode];
    s.settings.low_cut_slope = e[eLowCutSlope];
    // B's output weights carry its gains: what rings keeps its level unless
    // B is driven through A.
    Restrike(s.settings, s.table, x, r == 1 && topology_ != kCoupled);
    if (r == 1) s.recompute = true;
    s.excite = false;
}

void TwoBodyResonator::Coefficients(int r, double pitch) noexcept {
    Side& s = side_[r];
    const double* v = s.last;
    const double fs = rate_;
    // The ramp holds seconds, scaled by pitch: 2 s with a modulation of -1 and a pitch of 1 octave
    // becomes 1 s. The lower limit also keeps the tube's division by the decay away from zero.
    const double decay = Limit(static_cast<double>(s.decay_ramp.current) * Exp2(v[sDecay0Mod] * pitch), 0.01, 250.0);
    const double product = pitch * v[sFrequencyMod];
    const double octaves = product + v[sFrequency];
    if (r == 1) {
        const double* a = side_[0].last;
        // The impedance difference counts in opposite directions. Without modulation, B one octave
        // above A gives a gain of 2 uncoupled, but 2 to the power -13 coupled. Equal impedances
        // give 1 and 2 to the power -12, which the larger kCoupledOutputScale partly makes up for.
        s.output_gain = topology_ == kCoupled
                            ? Exp2(-12.0 + (a[sImpedance] - v[sImpedance]) + (a[sImpMod] - v[sImpMod]) * pitch)
                            : Exp2((v[sImpedance] - a[sImpedance]) + (v[sImpMod] - a[sImpMod]) * pitch);
    } else {
        s.output_gain = 1.0;
    }
    if (IsModal(s.settings)) {
        ModeDrive d;
        d.omega = Exp2(octaves) * kMiddleCOmega / fs;
        d.previous_omega = s.last_omega;
        d.restart = s.frequency_moved;
        d.decay_samples = decay * fs;
        d.tone = v[sTone];
        const double x = Exp2(product);
        d.tone_base = d.tone > 0.0 ? 0.05 * x : x;
        d.imp_freq = v[sImpFreq];
        d.rate = fs;
        d.modulated = r == 0;
        d.output_weight = s.output_gain;
        ComputeModeCoefficients(s.table, s.settings.type, ModeCount(s.settings.type, s.settings.quality), d);
        s.last_omega = d.omega;
    } else {
        const double f = Exp2(octaves) * kMiddleC;
        const double loss = Exp2(2.0 * v[sTone] + 2.0) * kTwoPi * f / fs;
        const bool closed = s.settings.type == kClosedTube;
        const double period = closed ? fs / (4.0 * f) : fs / (2.0 * f);
        // g gets closer to 1 as the decay gets longer: an open tube at middle C and 44100 Hz has a
        // period of 84.3 samples, and a decay of 1 s then gives about 0.974. A closed tube takes g
        // positive, an open one negative.
        const double g = std::pow(10.0, -6.0 * period / (decay * fs));
        SetTubeDelay(s.tube, s.table, period, loss, closed ? g : -g, r == 1 ? s.output_gain : 1.0);
    }
    s.last_pitch_product = product;
}

void TwoBodyResonator::AdvanceDecayRamps() noexcept {
    for (Side& s : side_) {
        if (s.decay_ramp.remaining <= 0) continue;
        s.decay_ramp.Advance();
        s.decay_moving = true;
    }
}

bool TwoBodyResonator::Process(const Inputs& in, float* left, float* right, uint32_t n) noexcept {
    if (!left) return false;
    // Computed per block because SetSampleRate may change the rate: 44100 Hz gives 4410 * 0.02 =
    // 88.2, cut to 88 steps. At one step per 11 samples that is about 22 ms.
    decay_steps_ = static_cast<int>(static_cast<float>(0.1 * rate_) * 0.02f);
    Side& a = side_[0];
    Side& b = side_[1];
    for (uint32_t i = 0; i < n; ++i) {
        const double pitch[2] = {Sample(in.pitch[0], i), Sample(in.pitch[1], i)};
        const double velocity[2] = {Sample(in.velocity[0], i), Sample(in.velocity[1], i)};
        const double mu = Sample(in.modulation, i);

        // 1. Control tick.
        const bool tick = tick_countdown_ < 1;
        if (tick) {
            Tick();
            // The countdown also runs at the end of this same sample, so ticks fall ten samples
            // apart unless a snap brings one forward.
            tick_countdown_ = kTickInterval;
        }

        // 2. Damper: 0 note-on, 1 held, 2 release, 3 released.
        if (Sample(in.damper, i) > 0.1) {
            damper_ = damper_ >= 2 ? 0 : 1;
        } else {
            damper_ = damper_ <= 1 ? 2 : 3;
        }

        // 3. Note-on.
        if (damper_ == 0) {
            for (int r = 0; r < 2; ++r) {
                Side& s = side_[r];
                double* last = s.excitation_last;
                const double* copy = s.excitation_copy;
                // Gains are computed anew when a value changed, and also when velocity, pitch or
                // random error can move the strike position, as two notes with equal settings may
                // then differ. An error of 0.02 or less does not count by itself.
                bool excite = copy[eX] != last[eX] || last[eModV] != 0.0 || last[eModK] != 0.0 || last[eError] > 0.02 ||
                              copy[eModV] != last[eModV] || copy[eModK] != last[eModK] || copy[eError] != last[eError];
                if (excite)
                    for (int e : {eX, eError, eModV, eModK}) last[e] = copy[e];
                for (int e : {eLowCutMode, eLowCutSlope}) {
                    if (copy[e] == last[e]) continue;
                    last[e] = copy[e];
                    excite = true;
                }
                s.excite = s.excite || excite;
                // Compares with the pitch the coefficients were last computed for. A move of
                // 0.0005 octaves raises no flag here, so by itself it does not ask for a restart
                // of the modes.
                if (std::fabs(pitch[r] * s.last[sFrequencyMod] - s.last_pitch_product) > kPitchMoveThreshold)
                    s.frequency_moved = true;
                s.decay_ramp.Jump(static_cast<float>(s.last[sDecay]));
                s.decay_moving = true;
            }
            if (std::fabs(a.last[sImpMod]) > kImpModThreshold || std::fabs(b.last[sImpMod]) > kImpModThreshold)
                b.impedance_changed = true;
        }

        // 4. Decay ramps: on the release sample towards the damped value.
        if (damper_ == 2) {
            for (Side& s : side_) StartDampedDecay(s.decay_ramp, s.last[sDecay], s.last[sDecay0Damped], decay_steps_);
            AdvanceDecayRamps();
        } else if (decay_countdown_ < 1) {
            AdvanceDecayRamps();
            decay_countdown_ = kDecayInterval;
        } else {
            --decay_countdown_;
        }

        // 5. A new topology starts both bodies from rest.
        if (topology_changed_) {
            // A body that the topology leaves out is not advanced, so its old state would
            // otherwise sound again when it is switched back in.
            for (Side& s : side_) {
                ClearBody(s);
                if (IsTube(s.settings.type)) s.tube.ClearState();
            }
            topology_changed_ = false;
        }
        for (int r = 0; r < 2; ++r) {
            Side& s = side_[r];
            // 6. Kind or quality.
            if (s.rebuild) Rebuild(r);
            // 7. Manual ratios, refreshed in place.
            if (tick && FollowManualRatios(s.settings, s.table, &s.last[sManual1], &s.ticked[sManual1]))
                s.frequency_moved = true;
            // 8. Decay values.
            if (tick && (s.ticked[sDecay] || s.ticked[sDecay0Damped] || s.ticked[sDecay0Mod])) {
                const double factor = damper_ >= 2 ? s.last[sDecay0Damped] : 1.0;
                s.decay_ramp.Jump(static_cast<float>(s.last[sDecay] * factor));
                s.decay_moving = true;
            }
        }
        // 9, 10. Excitation gains.
        for (int r = 0; r < 2; ++r)
            if (side_[r].excite) Excite(r, pitch[r], velocity[r]);
        // 11, 12. Coefficients.
        for (int r = 0; r < 2; ++r) {
            Side& s = side_[r];
            bool due = s.frequency_moved || s.decay_moving || s.recompute || s.impedance_changed;
            if (tick) due = due || s.ticked[sFrequencyMod] || s.ticked[sTone] || s.ticked[sImpFreq];
            if (due) Coefficients(r, pitch[r]);
            s.frequency_moved = s.decay_moving = s.recompute = s.impedance_changed = false;
            if (tick)
                for (bool& t : s.ticked) t = false;
        }

        // 13. Force.
        const double force = force_filter_.Step(Sample(in.force, i));

        // 14. Bodies, coupling and output.
        const bool a_tube = IsTube(a.settings.type);
        const bool b_tube = IsTube(b.settings.type);
        const auto free_a = [&]() {
            return a_tube ? TubeFreeResponse(a.tube, a.table) : ModesFreeResponse(a.table, true, mu);
        };
        const auto free_b = [&]() {
            return b_tube ? TubeFreeResponse(b.tube, b.table) : ModesFreeResponse(b.table, false, 0.0);
        };
        // A driven by force - c; its output (0 when not summing, coupled).
        const auto drive_a = [&](double c, bool summing) {
            if (!a_tube) return DriveModesA(a.table, force, c, mu, summing);
            const double h = TubeFreeResponse(a.tube, a.table);
            // The free response is read first because TubeStep moves the tube on to the next
            // sample.
            TubeStep(a.tube, force - c);
            return (force - c) * a.table.sum_b + h;
        };
        const auto drive_b = [&](double x) {
            if (b_tube) {
                TubeStep(b.tube, x);
            } else {
                DriveModesB(b.table, x);
            }
        };
        const double ga = a.output_gain;
        const double gb = b.output_gain;
        double y = 0.0;
        switch (topology_) {
            case kAAlone:
                y = kOutputScale * ga * drive_a(0.0, true);
                break;
            case kBAlone: {
                const double vb = free_b() + b.table.sum_b * force;
                drive_b(force);
                y = kOutputScale * gb * vb;
                break;
            }
            case kParallel: {
                const double vb = free_b() + b.table.sum_b * force;
                const double out_a = drive_a(0.0, true);
                drive_b(force);
                // With both gains 1 this is half the sum of the outputs; a gain of 3 for B makes
                // it three quarters. A's gain is always 1, which keeps the divisor above zero.
                y = kOutputScale * ga * gb * (out_a + vb) / (ga + gb);
                break;
            }
            case kCoupled: {
                const double ha = free_a();
                const double hb = free_b();
                const double ya = a.table.sum_b;
                const double yb = b.table.sum_b;
                // B is driven by fc, and its velocity vb acts back on A in the same sample: fc =
                // ha + drive - ya * vb, with vb = hb + yb * fc. Solving for fc avoids a delay of
                // one sample in the loop. With ha = hb = 0, a drive of 1 and ya = yb = 0.5, fc is
                // 1 / 1.25 = 0.8 and vb is 0.4, which fits 1 - 0.5 * 0.4 = 0.8.
                const double fc = (ha + a.table.sum_gain_b * force - hb * ya) / (1.0 + ya * yb);
                const double vb = hb + yb * fc;
                // Both drives come after the solution because they advance the states that ha and
                // hb were read from.
                drive_a(vb, false);
                drive_b(fc);
                y = kCoupledOutputScale * gb * vb;
                break;
            }
            default:
                break;
        }
        left[i] = static_cast<float>(y);
        if (right) right[i] = left[i];
        --tick_countdown_;
    }

    // A body driven unstable (or by a non-finite input) must not reach the
    // mix: silence the block and start again from rest.
    for (uint32_t i = 0; i < n; ++i) {
        // The outputs are already written at this point, so one bad sample also takes back the
        // good ones around it.
        if (std::isfinite(left[i])) continue;
        Reset();
        for (uint32_t j = 0; j < n; ++j) {
            left[j] = 0.0f;
            if (right) right[j] = 0.0f;
        }
        return true;
    }
    return false;
}

}  // namespace qvn::modal
