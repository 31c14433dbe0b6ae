/*
 * Turns gate, pitch and velocity into sound. For each sample the mallet and the damper give an
 * excitation, the schedule decides whether the coefficients are computed anew, four coupled modes
 * and a noise oscillator take one step, and the pick-up shapes their sum. The level of that sum is
 * followed and sets how loud the damper is at the next release. When a sounding voice is struck at
 * another pitch, its state moves to a tail that fades out beside the new note. Init must come
 * before Process, since the modal step divides by a mode frequency that is 0 until then.
 */
#pragma once
// The tine and reed voices computed the plain way, one sample at a time with
// every branch in the sample loop and the modal bank entirely in double
// precision: the yardstick the optimised kernel (qvn::electric_piano::TineReedVoice) is held to
// in the tests and timed against in the benchmarks. It shares the parameter
// tables, the contact delay, the recompute schedule and the pick-up with the
// kernel; everything that runs per sample is its own.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "modular/dsp/fast_exp2.h"
#include "modules/electric_piano/dsp/mallet_exciter.h"
#include "modules/electric_piano/dsp/pick_up.h"
#include "modules/electric_piano/dsp/recompute_schedule.h"
#include "modules/electric_piano/dsp/tine_reed_voice.h"
#include "platform/random.h"

namespace electric_piano_test {

// One voice for one instrument, fixed at construction. Parameters are kept as clamped values; some
// are turned into working values when set, some once per block, and the rest are read where they
// are used or at the next recompute.
class ReferencePianoVoice {
public:
    using Control = qvn::electric_piano::Control;

    explicit ReferencePianoVoice(qvn::electric_piano::Instrument instrument) noexcept : instrument_(instrument) {}
    ReferencePianoVoice(const ReferencePianoVoice&) = delete;
    ReferencePianoVoice& operator=(const ReferencePianoVoice&) = delete;

    const qvn::electric_piano::ParameterEntry* parameters() const noexcept {
        return tine() ? qvn::electric_piano::TineReedVoice::kTineParameters : qvn::electric_piano::TineReedVoice::kReedParameters;
    }
    int parameter_count() const noexcept {
        return tine() ? qvn::electric_piano::TineReedVoice::kTineParameterCount : qvn::electric_piano::TineReedVoice::kReedParameterCount;
    }

    void Init(float sample_rate) noexcept {
        // The comparison is also false for NaN, so that rate becomes 44100 as well.
        sample_rate_ = sample_rate > 0.0f ? sample_rate : 44100.0f;
        // A one-pole follower at 10 Hz. env_c2_ is negative and is subtracted in Process, so at
        // 44100 Hz the level keeps about 0.9986 of itself per sample.
        const float w10 = 62.831856f / sample_rate_;
        env_c1_ = std::sqrt(w10) / (1.0f + w10);
        env_c2_ = -1.0f / (1.0f + w10);
        // A quality glide takes 10 ms, 441 samples at 44100 Hz, and covers about 2.85 percent of
        // the remaining distance in each.
        glide_coef_ = 1256.6371f / sample_rate_;
        glide_length_ = static_cast<int>(0.01f * sample_rate_);
        pick_up_.Init(sample_rate_, tine() ? 35000.0f : qvn::electric_piano::PickUp::kDefaultInputScale);
        pick_up_.FixModel(tine() ? 0 : 1);
        // As the kernel: the same time at every rate, bounded as the bank's settings say.
        contact_.SetSampleRate(sample_rate_, settings_.max_contact_seconds);
        pick_up_.SetBandLimitedDrive(settings_.band_limited_drive);
        // A control missing from this instrument's table keeps the value 0, which is what Get
        // gives for it.
        std::fill(std::begin(values_), std::end(values_), 0.0f);
        for (int i = 0; i < parameter_count(); ++i) {
            const qvn::electric_piano::ParameterEntry& e = parameters()[i];
            // Clamping and the dampings made by ApplyControl use the rate, so sample_rate_ has to
            // be set before this loop.
            values_[static_cast<int>(e.control)] = e.info.Clamp(e.info.default_value, sample_rate_);
            ApplyControl(e.control);
        }
        Reset();
        // Recompute reads the b and mu values made here, so this call comes first.
        BlockConstants();
        Recompute(Mode::kRelease, 0.0f);
        // The recompute above may have started glides; they are ended here so that a fresh voice
        // rests at its targets.
        for (Oscillator* o : {&modes_[0], &modes_[1], &modes_[2], &modes_[3], &noise_}) {
            o->quality.current = o->quality.target;
            o->quality.remaining = 0;
        }
    }

    void SetParameter(int id, float value) noexcept {
        // Ids count from 1 and select row id - 1 of the table, so the rows must stand in id order.
        // An unknown id or a NaN leaves the old value.
        if (id < 1 || id > parameter_count() || value != value) return;
        const qvn::electric_piano::ParameterEntry& e = parameters()[id - 1];
        values_[static_cast<int>(e.control)] = e.info.Clamp(value, sample_rate_);
        ApplyControl(e.control);
    }
    void Set(Control control, float value) noexcept {
        // A control the instrument does not have is passed over without effect.
        for (int i = 0; i < parameter_count(); ++i)
            if (parameters()[i].control == control) return SetParameter(parameters()[i].info.id, value);
    }
    float Get(Control control) const noexcept { return values_[static_cast<int>(control)]; }
    void SetKeyTracking(const qvn::electric_piano::KeyTracking& t) noexcept {
        key_tracking_ = t;
        pick_up_.SetDriveKeyTracking(t.drive_octaves, t.drive_centre, t.drive_width);
    }
    void SetBankSettings(const qvn::electric_piano::BankSettings& settings) noexcept {
        // Kept as well as applied, because Init applies the stored settings again for a new rate.
        settings_ = settings;
        contact_.SetSampleRate(sample_rate_, settings.max_contact_seconds);
        pick_up_.SetBandLimitedDrive(settings.band_limited_drive);
    }
    void SetSustain(bool down) noexcept { sustain_ = down; }
    void SeedRandom(uint32_t seed) noexcept { random_.Seed(seed); }

    // Silences the voice but keeps parameters, coefficients and the state of the random generator.
    void Reset() noexcept {
        // Equal counts mean that no tail is running.
        tail_.done = tail_.length;
        for (Oscillator& o : modes_) o.x = o.u = 0.0;
        noise_.x = noise_.u = 0.0;
        m1_ = m2_ = m3_ = m4_ = 0.0f;
        d1_ = d2_ = d3_ = d4_ = 0.0f;
        nz1_ = nz2_ = 0.0f;
        // A gate still high after a reset therefore counts as a new key press.
        previous_on_ = armed_ = false;
        env_ = 0.0f;
        pick_up_.ClearMemory();
        schedule_.Reset();
        pick_up_.Reset();
        contact_.Reset();
        // Mallet subtracts this to divide by the rate. It is set here, so a change of rate needs a
        // Reset after it, as Init does.
        log2_rate_ = std::log2(sample_rate_);
    }

    void Process(const float* gate, const float* pitch, const float* velocity, float* out, size_t n) noexcept {
        // Switched off, the voice stands still: no state moves and gate edges are not seen.
        if (Get(Control::kOnOff) == 0.0f) {
            std::fill(out, out + n, 0.0f);
            return;
        }
        if (n == 0) return;
        BlockConstants();
        for (size_t i = 0; i < n; ++i) {
            const float p = pitch[i];
            // Maps velocity from -1..1 to 0..1; 0 becomes 0.5.
            const float v = 0.5f * velocity[i] + 0.5f;
            const bool on = gate[i] > 0.1f;
            // A sounding voice taken for another note: its note fades out in
            // a tail of its own, the new one starts from rest. Struck again
            // at its own pitch, the voice carries on.
            if (on && !previous_on_ && std::fabs(p - struck_pitch_) > 1.0f / 24.0f && Sounding()) HandOver();
            // Damper overwrites previous_on_, so the hand-over test above has to run before it.
            const float em = Mallet(on, p, v);
            const float ed = Damper(on, p);
            // HandOver has already copied the old note's frequencies and gains, so Recompute may
            // overwrite them for the new note.
            switch (schedule_.Step(on, p, v, sustain_, Get(Control::kNoisePitch))) {
                case qvn::electric_piano::RecomputeSchedule::Action::kNoteOn: Recompute(Mode::kNoteOn, p); break;
                case qvn::electric_piano::RecomputeSchedule::Action::kRelease: Recompute(Mode::kRelease, p); break;
                case qvn::electric_piano::RecomputeSchedule::Action::kCut: Recompute(Mode::kCut, p); break;
                case qvn::electric_piano::RecomputeSchedule::Action::kNone: break;
            }
            // Mode 0 is left out: its quality is a constant set at once.
            for (int j = 1; j < 4; ++j) StepGlide(modes_[j].quality);
            StepGlide(noise_.quality);

            // The tiny constant keeps the excitation away from exact zero, so that decaying states
            // do not sink into denormal numbers.
            const double y = StepModes(modes_, noise_, Gains(), ed + em + 1e-22f);
            out[i] = pick_up_.Process(static_cast<float>(y), p, on);
            // The reed's signal already contains the factor 7, the tine's does not; with it both
            // instruments feed the damper on the same scale. Damper has run by now, so it sees
            // this level one sample later.
            env_ = env_c1_ * std::fabs(static_cast<float>(tine() ? 7.0 * y : y)) - env_c2_ * env_;
            if (tail_.done < tail_.length) {
                const double tail = StepModes(tail_.modes, tail_.noise, tail_.gains, 1e-22f);
                // The gate is given as up, so the tail's pick-up does not latch settings for a new
                // note.
                const float heard = tail_.pick_up.Process(static_cast<float>(tail), 0.0f, false);
                // The weight is half a cosine period: 1 at the start, 0.5 midway, towards 0 at the
                // end.
                out[i] += static_cast<float>(0.5 + 0.5 * tail_.c) * heard;
                // Turns the (c, s) pair by one step of the angle instead of calling cos. The new c
                // waits in a local because s still needs the old one.
                const double c = tail_.c * tail_.cd - tail_.s * tail_.sd;
                tail_.s = tail_.s * tail_.cd + tail_.c * tail_.sd;
                tail_.c = c;
                ++tail_.done;
            }
        }
    }

private:
    enum class Mode { kNoteOn, kRelease, kCut };
    // A value on its way to a target; with remaining at 0 the next step puts current on target.
    struct Glide {
        float current = 1.0f, target = 1.0f;
        int remaining = 0;
    };
    // The state (x, u) is double so that rounding stays small over long decays; w is the frequency
    // coefficient per sample and mu weighs the mode's reaction to force.
    struct Oscillator {
        double x = 0.0, u = 0.0;
        float w = 0.0f, mu = 1.0f;
        Glide quality;
    };

    bool tine() const noexcept { return instrument_ == qvn::electric_piano::Instrument::kTine; }

    // What the modal step reads besides the oscillators.
    struct ModeGains {
        // Kept as a set of its own so that a tail can go on with the old note's gains while the
        // members change. Gains fills it by position, so the order here must match the list there.
        double coupling, drive, weight2, weight3, tone_gain, noise_gain, b4_noise;
    };
    ModeGains Gains() const noexcept {
        return {coupling_, drive_, weight2_, weight3_, tone_gain_, noise_gain_, b4_noise_};
    }

    // One sample of the modal step for the excitation `excitation`; returns
    // the voice signal.
    double StepModes(Oscillator (&modes)[4], Oscillator& noise, const ModeGains& m, float excitation) const noexcept {
        // Dividing by the mode's frequency makes the force fall with pitch: about 1 times the
        // excitation at pitch 0, about half an octave up.
        const double force =
            static_cast<double>(excitation) * 1643.806912024 / (static_cast<double>(modes[1].w) * sample_rate_);
        // Mode 0 is not struck directly; it moves through the coupling.
        const double forces[4] = {0.0, force, 1.41 * m.drive * m.weight2 * force, 0.28 * m.drive * m.weight3 * force};
        double y0[4], c[4];
        double sum_y0 = 0.0, sum_c = 0.0;
        // The step is implicit: each mode's answer is linear in the shared coupling force lambda.
        // y0 is the part without it and c the part per unit of lambda.
        for (int j = 0; j < 4; ++j) {
            const Oscillator& o = modes[j];
            const double w = o.w, mu = o.mu, inv_r = 1.0 / o.quality.current;
            const double k = inv_r + 0.5 * w;
            const double d = 1.0 / (1.0 + 0.5 * w * inv_r + 0.25 * w * w);
            y0[j] = d * mu * ((w * forces[j] / (2.0 * mu) + o.u) * k + o.x);
            c[j] = -(0.5 * w * mu) * k * d;
            sum_y0 += y0[j];
            sum_c += c[j];
        }
        const double g = noise.w, inv_ra = 1.0 / noise.quality.current;
        const double da = 1.0 / (1.0 + 0.5 * g * inv_ra + 0.25 * g * g);
        // Solves for lambda, which equals da * (sum / coupling - noise term), where the sum itself
        // contains lambda through c. Every c is negative or zero and da and coupling are positive,
        // so the divisor is -1 or below and cannot reach zero.
        const double lambda = (da * (noise.x + noise.u * (0.5 * g + inv_ra)) - (da / m.coupling) * sum_y0) /
                              ((da / m.coupling) * sum_c - 1.0);
        double b[4];
        for (int j = 0; j < 4; ++j) {
            Oscillator& o = modes[j];
            // With lambda known, a is the change of u per unit of w, and b is the mean of the old
            // and new u. x moves by that mean, which is the trapezoidal rule.
            const double a = (forces[j] - (y0[j] + c[j] * lambda)) / o.mu - lambda;
            b[j] = o.u + a * o.w * 0.5;
            o.x += o.w * b[j];
            o.u += o.w * a;
        }
        const double b_noise = noise.u + lambda * g * 0.5;
        noise.x += g * b_noise;
        noise.u += g * lambda;

        // The output is made of the mean velocities b. Mode 0 is not heard directly, and the reed
        // leaves out mode 3 too.
        const double noise_part = 10.0 * m.b4_noise * m.noise_gain * b_noise;
        return tine() ? 0.0147 * (b[2] + 0.4 * b[3]) + noise_part + m.tone_gain * b[1]
                      : 7.0 * (0.0147 * b[2] + noise_part + m.tone_gain * b[1]);
    }

    // The pick-up is asked as well, since its memory can ring on after the oscillators have
    // settled. Below the limit a new pitch needs no tail.
    bool Sounding() const noexcept {
        double m = std::max(std::fabs(noise_.x), std::fabs(noise_.u));
        for (const Oscillator& o : modes_) m = std::max(m, std::max(std::fabs(o.x), std::fabs(o.u)));
        return m >= 1e-12 || !pick_up_.Quiet(1e-12f);
    }

    // Copies first, clears after: the order matters because both halves use the same oscillators
    // and pick-up. There is one tail, so a later hand-over takes its place.
    void HandOver() noexcept {
        for (int j = 0; j < 4; ++j) tail_.modes[j] = modes_[j];
        tail_.noise = noise_;
        tail_.gains = Gains();
        tail_.pick_up.TakeOver(pick_up_);
        tail_.length = static_cast<uint32_t>(0.01f * sample_rate_);
        tail_.done = 0;
        // Half a turn spread over the fade: 441 steps at 44100 Hz. The lower bound of 1 avoids a
        // division by zero when the length comes out as 0.
        const double angle = M_PI / std::max<uint32_t>(tail_.length, 1);
        tail_.c = 1.0;
        tail_.s = 0.0;
        tail_.cd = std::cos(angle);
        tail_.sd = std::sin(angle);
        for (Oscillator& o : modes_) o.x = o.u = 0.0;
        noise_.x = noise_.u = 0.0;
        pick_up_.ClearMemory();
        env_ = 0.0f;
    }

    // Refreshes the values derived from one control. Controls that reach the default case are read
    // through Get where they are needed.
    void ApplyControl(Control control) noexcept {
        const float value = Get(control);
        switch (control) {
            case Control::kReleaseTime: release_time_ = value; break;
            // Dampings are held per sample, so that Recompute need not divide by the rate.
            case Control::kFundamentalDamping: fundamental_damping_ = value / sample_rate_; break;
            case Control::kOvertoneDamping: overtone_damping_ = value / sample_rate_; break;
            case Control::kNoiseDamping: noise_damping_ = value / sample_rate_; break;
            case Control::kOvertoneAmp:
            case Control::kTineBalance:
                if (!tine()) {
                    weight2_ = weight3_ = Get(Control::kOvertoneAmp) * 0.5f;
                } else {
                    // Spreads the overtones at constant power: balance -1 gives all to weight2_, 0
                    // gives each about 0.707 of the amplitude, and 1 gives all to weight3_.
                    const float theta = 0.7853975f * (Get(Control::kTineBalance) + 1.0f);
                    weight2_ = Get(Control::kOvertoneAmp) * std::cos(theta);
                    weight3_ = Get(Control::kOvertoneAmp) * std::sin(theta);
                }
                break;
            case Control::kPickUpSymmetry: pick_up_.SetSymmetry(value); break;
            case Control::kPickUpDistance: pick_up_.SetDistance(value); break;
            case Control::kPickUpAmpIn: pick_up_.SetInputGain(value); break;
            case Control::kPickUpAmpOut: pick_up_.SetOutputGain(value); break;
            case Control::kPickUpAmpOutKbd: pick_up_.SetOutputGainKeyTracking(value); break;
            default: break;
        }
    }

    // Runs at the start of each block. The noise levels and b4_noise_ act at once, while the b1_,
    // b3_, b4_ and mu values reach the modes at the next Recompute.
    void BlockConstants() noexcept {
        const float balance = Get(Control::kDamperBalance);
        // Balance moves the damper noise between press and release: at -1 the release part is 0,
        // at 1 the press part is 0.
        press_noise_ = 0.0125f * (1.0f - balance);
        release_noise_ = 0.00078125f * (1.0f + balance);
        const float bonus1 = Get(Control::kBonus1);
        b1_ = tine() ? std::exp2(2.0f * bonus1 - 2.0f) : std::exp2(4.0f * bonus1 - 4.0f);
        const float b2 = std::exp2(3.0f * Get(Control::kBonus2));
        b3_ = std::exp2(4.0f * Get(Control::kBonus3) - 2.0f);
        // b4_ and b4_noise_ are reciprocals: 0.078125 and 12.8 at setting 0, 20 and 0.05 at
        // setting 1. A stronger setting changes the coupling and lowers the noise gain to match.
        b4_ = 0.078125f * std::exp2(8.0f * Get(Control::kBonus4));
        b4_noise_ = 12.8f * std::exp2(-8.0f * Get(Control::kBonus4));
        mu2_ = static_cast<float>(0.1 * b2 / b1_);
        mu3_ = 0.035500016f * b2 / b1_;
    }

    // A strike is one impulse sent through four one-pole low-passes; the rest of the time the
    // filters ring out. The coefficients are made at the contact and stay fixed until the next.
    float Mallet(bool on, float p, float v) noexcept {
        float w = 1e-22f;
        if (contact_.Step(on, !on, p)) {
            // The exponent holds minus log2 of the rate, so k is already an angle per sample.
            const float k = 6.2831855f * Get(Control::kMalletStiffness) *
                            fast_exp2(Get(Control::kMalletStiffnessVel) * v + Get(Control::kMalletStiffnessKey) * p -
                                      log2_rate_);
            const float c4 = 25132.72f / sample_rate_;
            // The first two poles follow the stiffness, the last two a fixed corner. The square
            // root gives each of the first pair a gain of 1 / sqrt(k) for slow signals, so a
            // softer mallet pushes longer and with more total force.
            ma_ = std::sqrt(k) / (k + 2.0f);
            mb_ = (k - 2.0f) / (k + 2.0f);
            mc_ = c4 / (c4 + 2.0f);
            md_ = (c4 - 2.0f) / (c4 + 2.0f);
            // Velocity 0.5 gives a curve of 1, whose log2 is 0, so the velocity amount changes
            // nothing there. The floor keeps the log finite for velocities of 0 or less.
            const float curve = std::max(1.9692308f * v + 0.015384615f, 0.015384615f);
            w = 7.1f * Get(Control::kMalletForce) * std::exp2(Get(Control::kMalletForceKey) * p) *
                std::exp2(Get(Control::kMalletForceVel) * std::log2(curve));
        }
        const float u1 = w - mb_ * m1_;
        const float u2 = ma_ * (m1_ + u1) - mb_ * m2_;
        const float u3 = ma_ * (m2_ + u2) - md_ * m3_;
        const float u4 = mc_ * (m3_ + u3) - md_ * m4_;
        const float force = mc_ * (m4_ + u4);
        m1_ = u1;
        m2_ = u2;
        m3_ = u3;
        m4_ = u4;
        return force;
    }

    // Filtered noise multiplied by a smooth pulse: a gate edge sends an impulse through four
    // low-passes, and their output is the loudness of the noise.
    float Damper(bool on, float p) noexcept {
        armed_ = armed_ || on;
        float impulse = 1e-22f;
        const float strength = Get(Control::kDamperStrength);
        // The corners are set at the press and serve the release too, even if the pitch has moved
        // by then.
        if (on && !previous_on_) {
            const float e = std::exp2(p);
            const float stiffness = Get(Control::kDamperStiffness);
            const float w = static_cast<float>(647.1681046485901 * e / sample_rate_);
            const float q = 119.38052f * e * stiffness / sample_rate_;
            // Evens out the level over stiffness: the factor is 1 at about 43.8 and falls to about
            // 0.75 for twice that.
            const float q_scaled = q * std::exp2(-0.40790674f * std::log2(0.02283105f * stiffness));
            dc1_ = std::sqrt(w) / (w + 2.0f);
            dc2_ = (w - 2.0f) / (w + 2.0f);
            dc3_ = q_scaled / (q + 1.0f);
            dc4_ = -1.0f / (q + 1.0f);
            if (!sustain_) impulse = e * press_noise_ * strength;
        } else if (!on && previous_on_) {
            if (armed_ && !sustain_) {
                // Scaled by the followed level, so a note that has died away is released almost
                // without noise. The pitch term gives four times the impulse an octave up.
                impulse = release_noise_ * std::exp2(2.0f * p) * env_ * strength;
                armed_ = false;
            }
        }
        previous_on_ = on;
        // Drawn on every sample whatever the gate does, so for one seed the sequence depends on
        // the number of samples alone.
        const float r = static_cast<float>(random_.Next());
        const float e1 = impulse - dc2_ * d1_;
        const float e2 = dc1_ * (d1_ + e1) - dc2_ * d2_;
        const float e3 = dc1_ * (d2_ + e2) - dc2_ * d3_;
        const float e4 = dc1_ * (d3_ + e3) - dc2_ * d4_;
        const float t1 = dc3_ * r / 32768.0f - dc4_ * nz1_;
        const float t2 = dc3_ * t1 - dc4_ * nz2_;
        const float force = dc1_ * (d4_ + e4) * t2;
        d1_ = e1;
        d2_ = e2;
        d3_ = e3;
        d4_ = e4;
        nz1_ = t1;
        nz2_ = t2;
        return force;
    }

    static float SafeQuality(float w, float rate) noexcept {
        // Turns a decay per sample into a quality, w / (2 * rate): 0.04 and 0.0001 give 200. The
        // negated comparisons also catch NaN, and the lower bound matters because StepModes
        // divides by the result.
        if (!(rate > 0.0f)) return 1e9f;
        const float q = w / (2.0f * rate);
        if (!(q > 1e-12f)) return 1e-12f;
        return std::min(q, 1e9f);
    }

    // A glide starts from wherever the value stands and gets the full length again, even if an
    // earlier one was still running.
    void SetQuality(Glide& q, float value, bool at_once) noexcept {
        q.target = value;
        if (at_once || glide_length_ <= 0) {
            q.current = value;
            q.remaining = 0;
        } else {
            q.remaining = glide_length_;
        }
    }

    void StepGlide(Glide& q) const noexcept {
        if (q.remaining > 0) {
            // An exponential approach: after 441 samples at 44100 Hz about 3 millionths of the
            // distance is left, and the step after that closes it.
            q.current = glide_coef_ * q.target - (glide_coef_ - 1.0f) * q.current;
            --q.remaining;
        } else {
            q.current = q.target;
        }
    }

    // Makes frequencies, qualities and coupling for one pitch. Frequencies jump at once, while
    // qualities may glide.
    void Recompute(Mode mode, float p) noexcept {
        if (mode == Mode::kNoteOn) {
            // The gains and the noise ratio are taken at the strike, so turning those controls is
            // heard from the next note.
            struck_pitch_ = p;
            tone_gain_ = Get(Control::kFundamentalAmp);
            noise_gain_ = Get(Control::kNoiseAmp);
            noise_ratio_ = 0.003822256f * Get(Control::kNoisePitch);
        }
        // A cut can come from the pitch having moved on as the gate fell; the dying note keeps the
        // last pitch it was computed for. Done, at the end, replaces that pitch, so it has to be
        // read here.
        const float l = fast_exp2(mode == Mode::kCut ? schedule_.last_pitch() : p);
        const float omega1 = 1643.8055f * l / sample_rate_;
        // Pitch 0 is middle C. The limits hold the angles at 0.9 to 0.95 of pi, short of where
        // tan(angle / 2) runs to infinity.
        const float omega1c = std::min(omega1, 2.8274333f);
        const float omega2 = (tine() ? 12081.971f : 15238.079f) * l / sample_rate_;
        const float omega3 = 2.8169f * omega2;
        modes_[0].w = 2.0f * std::tan(omega1c * 0.5f);
        modes_[1].w = 2.0f * std::tan(std::min(omega1, 2.984513f) * 0.5f);
        modes_[2].w = b1_ * std::min(omega2, 2.9216812f);
        modes_[3].w = std::min(b1_ * std::min(omega3, 2.984513f), 2.984513f);
        // The ratio is the noise pitch in Hz over middle C's, so 500 Hz gives about 1.91 and the
        // noise oscillator follows the key.
        noise_.w = omega1c * noise_ratio_;
        float s1, s2, s3;
        const float ft = sample_rate_ * release_time_;
        switch (mode) {
            case Mode::kNoteOn: {
                // Below middle C the held dampings follow the key.
                const float key = p < 0.0f ? std::exp2(key_tracking_.damping * p) : 1.0f;
                s1 = fundamental_damping_ * l * 0.6931472f * key;
                s2 = overtone_damping_ * l * 0.6931472f * key;
                s3 = overtone_damping_ * l * 0.48520303f * key;
                break;
            }
            case Mode::kRelease:
                // From 32 semitones above middle C (2^(32/12) = 6.35) the reed's first modes keep
                // their undamped decay after the key is up.
                if (!tine() && l >= 6.3496046f) {
                    s1 = fundamental_damping_ * l * 0.6931472f;
                    s2 = overtone_damping_ * l * 0.6931472f;
                } else {
                    s1 = 52.80333f / ft;
                    s2 = 105.60666f / ft;
                }
                s3 = 105.60666f * l / ft;
                break;
            // A cut has one fast decay per second, whatever the release time or pitch.
            default: s1 = s2 = s3 = 586.70361f / sample_rate_; break;
        }
        // True while the key is down: a held note takes new qualities at once, a released one
        // glides so that the damping does not set in with a jump.
        const bool at_once = schedule_.note();
        SetQuality(modes_[0].quality, 4250.0f, true);
        SetQuality(modes_[1].quality, SafeQuality(modes_[1].w, s1), at_once);
        SetQuality(modes_[2].quality, SafeQuality(0.85f * modes_[2].w, s2), at_once);
        SetQuality(modes_[3].quality, SafeQuality(0.87f * modes_[3].w, s3), at_once);
        SetQuality(noise_.quality, SafeQuality(noise_.w, noise_damping_), at_once);
        const double mu0 = 4.0 / (0.3529877 * static_cast<double>(b3_));
        modes_[0].mu = static_cast<float>(mu0);
        modes_[1].mu = 1.0f;
        modes_[2].mu = mu2_;
        modes_[3].mu = mu3_;
        // Equals l to the power 1 - value: at 1 the coupling ignores the key, at 0 it doubles with
        // each octave.
        const float tracking = std::exp2((1.0f - Get(Control::kNoiseDampFreq)) * std::log2(l));
        const float coupling = tracking * static_cast<float>((mu0 + 1.0) / (0.4992 * static_cast<double>(b4_)));
        // StepModes divides by the coupling, so it must stay above zero. A NaN passes through
        // clamp and is replaced on the next line.
        coupling_ = std::clamp(coupling, 1e-20f, 1e20f);
        if (coupling != coupling) coupling_ = 1.0f;
        drive_ = std::exp2(Get(Control::kOvertoneAmpMod) * p);
        // Tells the schedule which pitch and noise frequency are now in force; its later checks
        // compare against these.
        schedule_.Done(p, Get(Control::kNoisePitch));
    }

    const qvn::electric_piano::Instrument instrument_;
    float sample_rate_ = 44100.0f;
    float values_[static_cast<int>(Control::kCount)] = {};
    float release_time_ = 0.3f, fundamental_damping_ = 0.0f, overtone_damping_ = 0.0f, noise_damping_ = 0.0f;
    float weight2_ = 0.0f, weight3_ = 0.0f;
    float press_noise_ = 0.0f, release_noise_ = 0.0f;
    float b1_ = 1.0f, b3_ = 1.0f, b4_ = 1.0f, b4_noise_ = 1.0f, mu2_ = 1.0f, mu3_ = 1.0f;
    float log2_rate_ = 0.0f;
    qvn::electric_piano::ContactDelay contact_;
    float ma_ = 0.0f, mb_ = 0.0f, mc_ = 0.0f, md_ = 0.0f;
    float m1_ = 0.0f, m2_ = 0.0f, m3_ = 0.0f, m4_ = 0.0f;
    float dc1_ = 0.0f, dc2_ = 0.0f, dc3_ = 0.0f, dc4_ = 0.0f;
    float d1_ = 0.0f, d2_ = 0.0f, d3_ = 0.0f, d4_ = 0.0f;
    float nz1_ = 0.0f, nz2_ = 0.0f;
    // previous_on_ is the gate one sample back, written by Damper; armed_ allows one release noise
    // per press.
    bool previous_on_ = false, armed_ = false;
    qvn::Random random_;
    float env_ = 0.0f, env_c1_ = 0.0f, env_c2_ = 0.0f;
    Oscillator modes_[4];
    Oscillator noise_;
    float coupling_ = 1.0f;
    float glide_coef_ = 0.0f;
    int glide_length_ = 0;
    qvn::electric_piano::RecomputeSchedule schedule_;
    float tone_gain_ = 1.0f, noise_gain_ = 1.0f, noise_ratio_ = 0.7f, drive_ = 1.0f;
    // Pitch of the last strike. Process compares a new key with it and hands over beyond half a
    // semitone.
    float struck_pitch_ = 0.0f;
    qvn::electric_piano::KeyTracking key_tracking_;
    qvn::electric_piano::BankSettings settings_;
    bool sustain_ = false;
    qvn::electric_piano::PickUp pick_up_;
    // The note fading out, with its own oscillators, gains and pick-up. It sounds while done is
    // below length.
    struct {
        Oscillator modes[4];
        Oscillator noise;
        ModeGains gains{};
        qvn::electric_piano::PickUp pick_up;
        uint32_t length = 0, done = 0;
        double c = 1.0, s = 0.0, cd = 1.0, sd = 0.0;
    } tail_;
};

}  // namespace electric_piano_test
