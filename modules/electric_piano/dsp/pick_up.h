#pragma once
// The magnetic pick-up of the electric-piano voices: a nonlinear stage that
// turns the summed resonator signal into the voice's audio. Two models:
//   model 0, an electromagnetic pick-up: a leaky integrator (700 Hz corner)
//            gives the tine's displacement, a rational curve the flux through
//            the coil, and the output is the flux's change;
//   model 1, an electrostatic pick-up: the same idea without the integrator.
// Settings are latched at the first held sample of each note (and after a
// model exchange), so a sounding note keeps the pick-up it started with.
// A model change fades out, exchanges the model, clears the memory and fades
// back in (SmoothModelSwitcher).
//
// Driven hard (an input gain above kPlainInputGain, latched with the note),
// the curve makes harmonics far above half the rate, which would fold back
// between the note's own. A voice that asks for it (SetBandLimitedDrive;
// by default every note has the plain stage) has the output of such a note
// formed in two parts: the linear part (the curve's slope at rest: exactly
// what the plain stage gives a small signal) at the rate, and the rest,
// which only the curve makes, at four times the rate, band-limited back
// (kPickUpOversamplerTaps, steep enough that nothing folds back within
// 80 dB) and met by the linear part delayed as long. Up to that gain the
// stage runs at the rate alone.
#include <cstddef>

#include "modular/dsp/simd.h"

#include "modules/effects/dsp/oversamplers.h"
#include "modules/electric_piano/dsp/model_switcher.h"

namespace qvn::electric_piano {

using dsp::Float8;
using dsp::Load8;
using dsp::Store8;

// The band-limited stage's filters: a linear-phase 60-tap pair (Kaiser
// window, cut off at 21 kHz of 44.1 kHz's 4x rate, so at 0.476 of any
// rate), 80 dB down from 0.64 of the rate on, where what the curve makes
// would fold back onto the note. Each delays by 29.5 high-rate samples:
// the chain by 14 input samples. Written once, as the interpolation
// prototype: the decimator is the same filter at a quarter of its gain
// (exact in binary).
inline constexpr float kPickUpPrototype[60] = {
     -8.62021373e-06f, 0.00017311443f, 0.000526732685f, 0.000752043411f, 0.000321597795f, -0.00108922364f,
     -0.00301608937f, -0.00399270293f, -0.00221523542f, 0.00296596736f, 0.00961356792f, 0.0131888195f,
     0.0088033903f, -0.00493786071f, -0.0228667433f, -0.0338246645f, -0.0261607654f, 0.00382244754f,
     0.0454960241f, 0.075079747f, 0.0665085214f, 0.00820411681f, -0.0831917386f, -0.161755022f,
     -0.168191202f, -0.0577805879f, 0.172704433f, 0.473987549f, 0.757535627f, 0.929346756f,
     0.929346756f, 0.757535627f, 0.473987549f, 0.172704433f, -0.0577805879f, -0.168191202f,
     -0.161755022f, -0.0831917386f, 0.00820411681f, 0.0665085214f, 0.075079747f, 0.0454960241f,
     0.00382244754f, -0.0261607654f, -0.0338246645f, -0.0228667433f, -0.00493786071f, 0.0088033903f,
     0.0131888195f, 0.00961356792f, 0.00296596736f, -0.00221523542f, -0.00399270293f, -0.00301608937f,
     -0.00108922364f, 0.000321597795f, 0.000752043411f, 0.000526732685f, 0.00017311443f, -8.62021373e-06f};

inline constexpr qvn::effects::OversamplerTaps<60> kPickUpOversamplerTaps = [] {
    qvn::effects::OversamplerTaps<60> taps{};
    for (int i = 0; i < 60; ++i) {
        taps.up[i] = kPickUpPrototype[i];
        taps.down[i] = kPickUpPrototype[i] * 0.25f;
    }
    return taps;
}();

class PickUp {
public:
    // Input scale of model 0: 5000 for the tine-and-tone-bar voice, 35000 for
    // the tine voice, which feeds it a smaller signal.
    static constexpr float kDefaultInputScale = 5000.0f;
    // Input gains up to this (the voices' default, the instrument's middle
    // Drive) drive the curve gently: the stage runs at the rate alone.
    static constexpr float kPlainInputGain = 0.25f;
    // Samples by which the band-limited stage delays the sound (its filters').
    static constexpr int kOversampledDelay = 14;
    using Oversampler = qvn::effects::PolyphaseOversampler4x<60, kPickUpOversamplerTaps>;

    PickUp() = default;
    PickUp(const PickUp&) = delete;

    // Everything of `other`, its memory and latched note among it: a stage
    // that goes on as `other` would (a voice hands a sounding note over).
    void TakeOver(const PickUp& other) noexcept { *this = other; }

    void Init(float sample_rate, float model0_input_scale = kDefaultInputScale) noexcept;

    // Pending settings, taken over at the next latch.
    void SetSymmetry(float value) noexcept { symmetry_ = value; }
    void SetDistance(float value) noexcept { distance_ = value; }
    void SetInputGain(float value) noexcept { input_gain_ = value * 0.5f; }  // the parameter is twice the gain
    void SetOutputGain(float value) noexcept { output_gain_ = value; }
    void SetOutputGainKeyTracking(float value) noexcept { output_gain_kbd_ = value; }
    // Keyboard tracking of the drive: around `centre` (octaves from middle C)
    // the input gain is raised by `octaves` (negative: lowered) and the output
    // gain lowered by as much, fading out over `width` octaves on each side
    // (a raised cosine). The linear part of the sound keeps its level; only
    // how hard the curve is driven changes, so one region of the keyboard can
    // be driven more gently without touching the rest. 0 octaves: no change.
    void SetDriveKeyTracking(float octaves, float centre, float width) noexcept {
        drive_key_octaves_ = octaves;
        drive_key_centre_ = centre;
        drive_key_width_ = width;
    }
    // The drive change in octaves the tracking gives at `pitch`.
    float DriveKeyOctaves(float pitch) const noexcept;

    // Whether notes driven above kPlainInputGain take the band-limited stage
    // (the stage a note has is chosen at its latch); off, as by default,
    // every note has the plain stage.
    void SetBandLimitedDrive(bool on) noexcept { band_limited_drive_ = on; }

    // Requests model 1 when the value truncated toward zero is above 0, else
    // model 0; an exchange fades out first. Undoing a request during the
    // fade-out returns to full level at once.
    void SetModel(float value) noexcept;

    // For voices with one model only: selects it at once, no fade.
    void FixModel(int model) noexcept;

    // Latch request set, memory cleared, switcher settled, requested model active.
    void Reset() noexcept;

    // Clears the pick-up's memory of past samples, nothing else.
    void ClearMemory() noexcept {
        u_prev_ = z_ = v_prev_ = 0.0f;
        oversampled_memory_ = Oversampled{};
    }

    // One sample: section sum y, pitch in octaves, gate held.
    float Process(float y, float pitch, bool held) noexcept;

    // Model 0's integrator over eight samples in closed form, from the
    // sample before them:
    //   z_j = a1^(j+1) z_-1 + b0 a1^j u_-1 + sum over i <= j of w_ij u_i.
    struct IntegratorSpan {
        float zw[8];     // a1^(j+1)
        float uw[9][8];  // column 0 weighs u_-1, column i + 1 weighs u_i
    };

    // The band-limited stage's memory: its filters (model 0's integrator
    // output, which runs at the rate, has an interpolator of its own), the
    // linear part on its way (oldest first), and model 1's last sub-sample.
    struct Oversampled {
        Oversampler filters;
        Oversampler z_filter;
        float linear[kOversampledDelay] = {};
        float u_prev = 0.0f;
    };

    // Steady running between events: no latch due, no model exchange under
    // way, so each sample is the curve alone. A voice copies the pick-up's
    // memory out (BeginRun), runs its samples and puts it back (EndRun).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"  // the eight-wide helpers are always inlined
    struct Run {
        float in_gain, b0, a1, offset, inv_distance, out_gain;
        float u_prev, z, v_prev;
        const IntegratorSpan* span;
        // Non-null while the curve runs at four times the rate: its memory
        // (in the pick-up); and the linear part's slope.
        Oversampled* oversampled;
        float slope;

        // The curves, for one sample (T float) or eight side by side.
        template <class T>
        static T Curve0(T u, T z, float offset, float inv_distance) noexcept {
            const T q = (z + offset) * inv_distance;
            const T q2 = q * q;
            return u * 7.142857e-05f * q * (0.8208554f + 0.0119986f * q2) / (1.0f + 0.1894016f * q2);
        }
        template <class T>
        static T Curve1(T du, T u, float offset, float inv_distance, float out_gain) noexcept {
            const T q = (u + offset) * inv_distance;
            const T q2 = q * q;
            return out_gain * du * q * (1.0590756f + 0.032329477f * q2) / (1.0f + q2 * (1.8034482f + 0.31450027f * q2));
        }

        // Model 0's integrator for one sample, the pick-up's only recursion:
        // a run steps it beside its own recursion and keeps z for Finish.
        float Integrate(float y) noexcept {
            const float u = y * in_gain;
            z = a1 * z + b0 * (u + u_prev);
            u_prev = u;
            return z;
        }

        // Integrate over a whole run of section sums: eight samples at a time
        // in closed form (the same recursion summed in another order, so the
        // chain from sample to sample is one multiply-add per eight), the
        // rest one by one.
        inline __attribute__((always_inline)) void IntegrateAll(const float* y, float* zs, size_t n) noexcept {
            size_t k = 0;
            if (n >= 8) {
                // The input gain folded into the weights of this run's inputs.
                Float8 w[8];
#pragma GCC unroll 8
                for (int i = 0; i < 8; ++i) w[i] = Load8(span->uw[i + 1]) * in_gain;
                const Float8 zw = Load8(span->zw), uw = Load8(span->uw[0]);
                const float zw7 = span->zw[7];
                for (; k + 8 <= n; k += 8) {
                    Float8 a0 = uw * u_prev + w[0] * y[k], a1 = w[1] * y[k + 1];
#pragma GCC unroll 3
                    for (int i = 2; i < 8; i += 2) {
                        a0 += w[i] * y[k + i];
                        a1 += w[i + 1] * y[k + i + 1];
                    }
                    const Float8 acc = a0 + a1;
                    Store8(zs + k, acc + zw * z);
                    z = acc[7] + zw7 * z;
                    u_prev = y[k + 7] * in_gain;
                }
            }
            for (; k < n; ++k) zs[k] = Integrate(y[k]);
        }

        // The rest of a run in place, section sums to output, the same
        // arithmetic as Model0/Model1 per sample: the curve (with its
        // division) and the differences, eight samples at a time. Model 0
        // takes the z that Integrate gave for each sample.
        template <int kModel>
        inline __attribute__((always_inline)) void Finish(float* io, const float* zs, size_t n) noexcept {
            if (kModel == 0)
                Finish0(io, zs, n);
            else
                Finish1(io, n);
        }

        // The band-limited stage over a run of section sums, in place (what
        // Sample0 / Sample1 give sample by sample). Sub-samples are kept by
        // phase (the oversampler's block form); a few dozen samples at a time.
        template <int kModel>
        inline __attribute__((always_inline)) void FinishOversampled(float* io, size_t n) noexcept {
            constexpr size_t kPiece = 64;
            for (size_t k = 0; k < n; k += kPiece) {
                const size_t m = n - k < kPiece ? n - k : kPiece;
                if (kModel == 0)
                    Oversampled0(io + k, m);
                else
                    Oversampled1(io + k, m);
            }
        }

        // One sample of each model's band-limited stage.
        float Sample0(float y) noexcept {
            Oversampled& o = *oversampled;
            const float u = y * in_gain;
            z = a1 * z + b0 * (u + u_prev);
            u_prev = u;
            float us[4], zs[4];
            o.filters.Upsample(u, us);
            o.z_filter.Upsample(z, zs);
            for (int p = 0; p < 4; ++p) us[p] = Curve0(us[p], zs[p], offset, inv_distance) - slope * us[p];
            const float v = Delayed(o, slope * u) + o.filters.Downsample(us);
            const float out = (v - v_prev) * out_gain;
            v_prev = v;
            return out;
        }
        float Sample1(float y) noexcept {
            Oversampled& o = *oversampled;
            const float u = y * in_gain;
            float sub[4];
            o.filters.Upsample(u, sub);
            for (float& s : sub) {
                const float du = 4.0f * (s - o.u_prev);
                o.u_prev = s;
                s = Curve1(du, s, offset, inv_distance, 1.0f) - slope * du;
            }
            const float linear = slope * (u - u_prev);
            u_prev = u;
            return out_gain * (Delayed(o, linear) + o.filters.Downsample(sub));
        }

    private:
        // The linear part kOversampledDelay samples ago; `now` joins the line.
        static float Delayed(Oversampled& o, float now) noexcept {
            const float out = o.linear[0];
            for (int i = 0; i + 1 < kOversampledDelay; ++i) o.linear[i] = o.linear[i + 1];
            o.linear[kOversampledDelay - 1] = now;
            return out;
        }

        // A piece of at most 64 samples of the band-limited stage. The
        // linear part goes into `linear` after the samples still on their
        // way, and comes out of it kOversampledDelay samples later.
        inline __attribute__((always_inline)) void Oversampled0(float* io, size_t n) noexcept {
            Oversampled& o = *oversampled;
            alignas(32) float u[64], zs[64], linear[kOversampledDelay + 64], up[4][64], zp[4][64], rest[64];
            __builtin_memcpy(linear, o.linear, sizeof o.linear);
            IntegrateAll(io, zs, n);  // at the rate, as the plain stage
            size_t k = 0;
            for (; k + 8 <= n; k += 8) {
                const Float8 uk = Load8(io + k) * in_gain;
                Store8(u + k, uk);
                Store8(linear + kOversampledDelay + k, uk * slope);
            }
            for (; k < n; ++k) {
                u[k] = io[k] * in_gain;
                linear[kOversampledDelay + k] = slope * u[k];
            }
            float* const us[4] = {up[0], up[1], up[2], up[3]};
            float* const zv[4] = {zp[0], zp[1], zp[2], zp[3]};
            o.filters.UpsampleBlock(u, us, n);
            o.z_filter.UpsampleBlock(zs, zv, n);
            for (int p = 0; p < 4; ++p) {
                size_t j = 0;
                for (; j + 8 <= n; j += 8) {
                    const Float8 s = Load8(us[p] + j);
                    Store8(us[p] + j, Curve0(s, Load8(zv[p] + j), offset, inv_distance) - s * slope);
                }
                for (; j < n; ++j) us[p][j] = Curve0(us[p][j], zv[p][j], offset, inv_distance) - slope * us[p][j];
            }
            o.filters.DownsampleBlock(us, rest, n);
            Float8 before = Float8{} + v_prev;
            k = 0;
            for (; k + 8 <= n; k += 8) {
                const Float8 v = Load8(linear + k) + Load8(rest + k);
                Store8(io + k, (v - Previous(before, v)) * out_gain);
                before = v;
            }
            float last = before[7];
            for (; k < n; ++k) {
                const float v = linear[k] + rest[k];
                io[k] = (v - last) * out_gain;
                last = v;
            }
            v_prev = last;
            __builtin_memcpy(o.linear, linear + n, sizeof o.linear);
        }

        inline __attribute__((always_inline)) void Oversampled1(float* io, size_t n) noexcept {
            Oversampled& o = *oversampled;
            // Phase 3 lies one place on, after the last sub-sample before the piece.
            alignas(32) float u[64], linear[kOversampledDelay + 64], up[3][64], last3[72], rs[4][64], rest[64];
            __builtin_memcpy(linear, o.linear, sizeof o.linear);
            Float8 before = Float8{} + u_prev;
            size_t k = 0;
            for (; k + 8 <= n; k += 8) {
                const Float8 uk = Load8(io + k) * in_gain;
                Store8(u + k, uk);
                Store8(linear + kOversampledDelay + k, (uk - Previous(before, uk)) * slope);
                before = uk;
            }
            float last = before[7];
            for (; k < n; ++k) {
                u[k] = io[k] * in_gain;
                linear[kOversampledDelay + k] = slope * (u[k] - last);
                last = u[k];
            }
            u_prev = last;
            last3[0] = o.u_prev;
            float* const us[4] = {up[0], up[1], up[2], last3 + 1};
            o.filters.UpsampleBlock(u, us, n);
            // Each sub-sample's change from the one before: phase p - 1 of the
            // same sample, or for phase 0 phase 3 of the sample before.
            const float* const earlier[4] = {last3, up[0], up[1], up[2]};
            for (int p = 0; p < 4; ++p) {
                size_t j = 0;
                for (; j + 8 <= n; j += 8) {
                    const Float8 s = Load8(us[p] + j);
                    const Float8 du = (s - Load8(earlier[p] + j)) * 4.0f;
                    Store8(rs[p] + j, Curve1(du, s, offset, inv_distance, 1.0f) - du * slope);
                }
                for (; j < n; ++j) {
                    const float s = us[p][j], du = 4.0f * (s - earlier[p][j]);
                    rs[p][j] = Curve1(du, s, offset, inv_distance, 1.0f) - slope * du;
                }
            }
            o.u_prev = last3[n];
            const float* const r[4] = {rs[0], rs[1], rs[2], rs[3]};
            o.filters.DownsampleBlock(r, rest, n);
            k = 0;
            for (; k + 8 <= n; k += 8) Store8(io + k, (Load8(linear + k) + Load8(rest + k)) * out_gain);
            for (; k < n; ++k) io[k] = out_gain * (linear[k] + rest[k]);
            __builtin_memcpy(o.linear, linear + n, sizeof o.linear);
        }

        // The eight values before v: the last of `before`, then v's first seven
        // (a shuffle in registers; loading them from memory just stored
        // across two stores would stall).
        static inline __attribute__((always_inline)) Float8 Previous(Float8 before, Float8 v) noexcept {
            typedef int Index8 __attribute__((vector_size(32)));
            return __builtin_shuffle(before, v, Index8{7, 8, 9, 10, 11, 12, 13, 14});
        }

        inline __attribute__((always_inline)) void Finish0(float* io, const float* zs, size_t n) noexcept {
            Float8 before = Float8{} + v_prev;
            size_t k = 0;
            for (; k + 8 <= n; k += 8) {
                const Float8 v = Curve0(Load8(io + k) * in_gain, Load8(zs + k), offset, inv_distance);
                Store8(io + k, (v - Previous(before, v)) * out_gain);
                before = v;
            }
            float last = before[7];
            for (; k < n; ++k) {
                const float v = Curve0(io[k] * in_gain, zs[k], offset, inv_distance);
                io[k] = (v - last) * out_gain;
                last = v;
            }
            v_prev = last;
        }

        inline __attribute__((always_inline)) void Finish1(float* io, size_t n) noexcept {
            Float8 before = Float8{} + u_prev;
            size_t k = 0;
            for (; k + 8 <= n; k += 8) {
                const Float8 u = Load8(io + k) * in_gain;
                Store8(io + k, Curve1(u - Previous(before, u), u, offset, inv_distance, out_gain));
                before = u;
            }
            float last = before[7];
            for (; k < n; ++k) {
                const float u = io[k] * in_gain;
                io[k] = Curve1(u - last, u, offset, inv_distance, out_gain);
                last = u;
            }
            u_prev = last;
        }
    };
#pragma GCC diagnostic pop
    bool Steady() const noexcept {
        return requested_model_ == active_model_ && !latch_after_switch_ && switcher_.remaining == 0;
    }
    Run BeginRun() noexcept {
        Run run;
        const float sw = switcher_.current;
        if (active_model_ == 0) {
            run.in_gain = input_scale_ * latched_input_gain_;
            run.out_gain = sw * latched_output_gain_;
        } else {
            run.in_gain = latched_input_gain_;
            run.out_gain = sample_rate_ * 0.00013888889f * latched_output_gain_ * sw;
        }
        run.b0 = b0_;
        run.a1 = a1_;
        run.offset = offset_;
        run.inv_distance = latched_inv_distance_;
        run.u_prev = u_prev_;
        run.z = z_;
        run.v_prev = v_prev_;
        run.span = &span_;
        run.oversampled = oversampled_ ? &oversampled_memory_ : nullptr;
        run.slope = slope_;
        return run;
    }
    void EndRun(const Run& run) noexcept {
        u_prev_ = run.u_prev;
        z_ = run.z;
        v_prev_ = run.v_prev;
    }
    // What a sample with the gate low does to the latch.
    void RequestLatch() noexcept { latch_request_ = true; }
    bool latch_pending() const noexcept { return latch_request_; }
    // True when the memory is below limit (a silent input then gives silence).
    bool Quiet(float limit) const noexcept;

    int active_model() const noexcept { return active_model_; }
    int requested_model() const noexcept { return requested_model_; }
    float switcher_value() const noexcept { return switcher_.current; }
    // Whether the note latched last runs the curve at four times the rate.
    bool oversampled() const noexcept { return oversampled_; }

private:
    PickUp& operator=(const PickUp&) = default;  // TakeOver only
    void Latch(float pitch) noexcept;
    // The curve's slope at rest (the linear part) for the latched settings.
    float RestSlope() const noexcept;

    float sample_rate_ = 44100.0f;
    float input_scale_ = kDefaultInputScale;
    float b0_ = 0.0f;  // integrator coefficients of model 0
    float a1_ = 0.0f;
    IntegratorSpan span_ = {};

    float symmetry_ = 1.0f;
    float distance_ = 1.0f;
    float input_gain_ = 0.25f;
    float output_gain_ = 0.5f;
    float output_gain_kbd_ = 0.0f;
    float drive_key_octaves_ = 0.0f;
    float drive_key_centre_ = -1.25f;
    float drive_key_width_ = 1.0f;

    float offset_ = 1.0f;  // latched
    float latched_distance_ = 1.0f;
    float latched_inv_distance_ = 1.0f;
    float latched_input_gain_ = 0.0f;
    float latched_output_gain_ = 0.0f;

    int requested_model_ = 0;
    int active_model_ = 0;
    bool latch_request_ = true;
    bool latch_after_switch_ = false;

    float u_prev_ = 0.0f;
    float z_ = 0.0f;
    float v_prev_ = 0.0f;

    bool band_limited_drive_ = false;
    bool oversampled_ = false;  // latched
    float slope_ = 0.0f;        // latched

    SmoothModelSwitcher switcher_;
    Oversampled oversampled_memory_;  // last: only hard-driven notes read it
};

}  // namespace qvn::electric_piano
