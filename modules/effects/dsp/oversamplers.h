#pragma once
// The oversamplers of the waveshaper family (waveshaper.h). An oversampler
// turns each input sample into kFactor sub-samples (Upsample), and the shaped
// sub-samples back into one output sample (Downsample); its filter history
// is its whole state, zero when built and after Reset.
//
// The 4x ones are one polyphase scheme over a tap set: the interpolator runs
// on the input with three zeros stuffed after each sample (so its taps sum to
// about 4), sub-sample p of input x0 is sum over k of up[4k + p] * x_k, x1..x6
// being the six previous inputs; the decimator takes the newest four shaped
// sub-samples and the Taps - 4 stored before them, newest first. An output
// follows its input by 3 high-rate samples, so a chain whose filters delay by
// D high-rate samples in all delays the signal by (D - 3) / 4 input samples.
// UpsampleBlock and DownsampleBlock do what n calls of the one-sample forms
// do, eight samples side by side (the sums in another order, so equal to
// rounding), with the sub-samples kept by phase.
#include <cstddef>
#include <cstdint>

#include "modular/dsp/simd.h"

namespace qvn::effects {

// Shapes at the base rate: the "sub-sample" is the sample itself.
class Oversampler1x {
public:
    static constexpr int kFactor = 1;

    void Upsample(float x, float out[kFactor]) const noexcept { out[0] = x; }
    float Downsample(const float in[kFactor]) const noexcept { return in[0]; }
    void Reset() noexcept {}
};

template <int Taps>
struct OversamplerTaps {
    float up[Taps];    // interpolation prototype, sums to about 4
    float down[Taps];  // decimator, newest sub-sample first, sums to about 1
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"  // the eight-wide helpers are always inlined
template <int Taps, const OversamplerTaps<Taps>& T>
class PolyphaseOversampler4x {
    static_assert(Taps > 4, "the decimator takes four sub-samples and more");

public:
    static constexpr int kFactor = 4;
    // Inputs before the newest that feed the interpolator (6 for 25 to 28 taps).
    static constexpr int kInputHistory = (Taps + 3) / 4 - 1;
    static constexpr int kOutputHistory = Taps - 4;

    // Four sub-samples of x in time order; x then joins the input history.
    void Upsample(float x, float out[kFactor]) noexcept {
        for (int p = 0; p < kFactor; ++p) {
            float s = T.up[p] * x;
            for (int k = 1; k <= kInputHistory; ++k)
                if (4 * k + p < Taps) s += T.up[4 * k + p] * input_history_[k - 1];
            out[p] = s;
        }
        for (int k = kInputHistory - 1; k > 0; --k) input_history_[k] = input_history_[k - 1];
        input_history_[0] = x;
    }

    // One output sample from four shaped sub-samples (in[3] newest); they
    // then join the high-rate history.
    float Downsample(const float in[kFactor]) noexcept {
        float y = T.down[0] * in[3] + T.down[1] * in[2] + T.down[2] * in[1] + T.down[3] * in[0];
        for (int m = 0; m < kOutputHistory; ++m) y += T.down[4 + m] * output_history_[m];
        for (int m = kOutputHistory - 1; m >= kFactor; --m) output_history_[m] = output_history_[m - kFactor];
        output_history_[0] = in[3];
        output_history_[1] = in[2];
        output_history_[2] = in[1];
        output_history_[3] = in[0];
        return y;
    }

    // Block forms, sub-samples kept by phase: what n calls of Upsample give
    // as sub[p][i] (sub-sample p of x[i]), and what n calls of Downsample
    // give from them.
    inline __attribute__((always_inline)) void UpsampleBlock(const float* x, float* const sub[kFactor],
                                                             size_t n) noexcept {
        for (size_t at = 0; at < n; at += kPiece) {
            float* const part[kFactor] = {sub[0] + at, sub[1] + at, sub[2] + at, sub[3] + at};
            UpsamplePiece(x + at, part, n - at < kPiece ? n - at : kPiece);
        }
    }
    inline __attribute__((always_inline)) void DownsampleBlock(const float* const sub[kFactor], float* y,
                                                               size_t n) noexcept {
        for (size_t at = 0; at < n; at += kPiece) {
            const float* const part[kFactor] = {sub[0] + at, sub[1] + at, sub[2] + at, sub[3] + at};
            DownsamplePiece(part, y + at, n - at < kPiece ? n - at : kPiece);
        }
    }

private:
    static constexpr size_t kPiece = 64;  // samples the block forms take at a time

    inline __attribute__((always_inline)) void UpsamplePiece(const float* x, float* const sub[kFactor],
                                                             size_t n) noexcept {
        // The inputs after the history, oldest first.
        float line[kInputHistory + kPiece];
        for (int k = 0; k < kInputHistory; ++k) line[kInputHistory - 1 - k] = input_history_[k];
        __builtin_memcpy(line + kInputHistory, x, n * sizeof(float));
        const float* now = line + kInputHistory;
        for (int p = 0; p < kFactor; ++p) {
            float* out = sub[p];
            size_t i = 0;
            for (; i + 8 <= n; i += 8) {
                dsp::Float8 acc = dsp::Load8(now + i) * T.up[p];
#pragma GCC unroll 6
                for (int k = 1; k <= kInputHistory; ++k)
                    if (4 * k + p < Taps) acc += dsp::Load8(now + i - k) * T.up[4 * k + p];
                dsp::Store8(out + i, acc);
            }
            for (; i < n; ++i) {
                float s = T.up[p] * now[i];
                for (int k = 1; k <= kInputHistory; ++k)
                    if (4 * k + p < Taps) s += T.up[4 * k + p] * now[i - k];
                out[i] = s;
            }
        }
        for (int k = 0; k < kInputHistory; ++k) input_history_[k] = now[static_cast<ptrdiff_t>(n) - 1 - k];
    }

    inline __attribute__((always_inline)) void DownsamplePiece(const float* const sub[kFactor], float* y,
                                                               size_t n) noexcept {
        // Each phase after its history, oldest first: tap 4j + r weighs
        // phase 3 - r, j inputs back.
        constexpr int kBack = (kOutputHistory + kFactor - 1) / kFactor;
        float line[kFactor][kBack + kPiece];
        for (int p = 0; p < kFactor; ++p) {
            for (int j = 1; j <= kBack; ++j) {
                const int m = 4 * (j - 1) + 3 - p;
                line[p][kBack - j] = m < kOutputHistory ? output_history_[m] : 0.0f;
            }
            __builtin_memcpy(line[p] + kBack, sub[p], n * sizeof(float));
        }
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            dsp::Float8 acc[kFactor];
#pragma GCC unroll 4
            for (int r = 0; r < kFactor; ++r) {
                const float* now = line[3 - r] + kBack + i;
                acc[r] = dsp::Load8(now) * T.down[r];
#pragma GCC unroll 7
                for (int j = 1; j <= kBack; ++j)
                    if (4 * j + r < Taps) acc[r] += dsp::Load8(now - j) * T.down[4 * j + r];
            }
            dsp::Store8(y + i, (acc[0] + acc[1]) + (acc[2] + acc[3]));
        }
        for (; i < n; ++i) {
            float part[kFactor];
            for (int r = 0; r < kFactor; ++r) {
                const float* now = line[3 - r] + kBack + i;
                float s = T.down[r] * now[0];
                for (int j = 1; j <= kBack; ++j)
                    if (4 * j + r < Taps) s += T.down[4 * j + r] * now[-j];
                part[r] = s;
            }
            y[i] = (part[0] + part[1]) + (part[2] + part[3]);
        }
        for (int j = 1; j <= kBack; ++j)  // j inputs back from the end
            for (int p = 0; p < kFactor; ++p)
                if (const int m = 4 * (j - 1) + 3 - p; m < kOutputHistory)
                    output_history_[m] = line[p][kBack + static_cast<ptrdiff_t>(n) - j];
    }

public:
    void Reset() noexcept {
        for (float& v : input_history_) v = 0.0f;
        for (float& v : output_history_) v = 0.0f;
    }

    // Largest magnitude in the history (0 after Reset).
    float HistoryPeak() const noexcept {
        float m = 0.0f;
        for (float v : input_history_) m = v > m ? v : (-v > m ? -v : m);
        for (float v : output_history_) m = v > m ? v : (-v > m ? -v : m);
        return m;
    }

private:
    float input_history_[kInputHistory] = {};    // previous inputs, newest first
    float output_history_[kOutputHistory] = {};  // previous shaped sub-samples, newest first
};
#pragma GCC diagnostic pop

// Linear-phase 27-tap pair (the decimator is the interpolator over 4), 13
// high-rate samples of delay each: 5.75 input samples in all, gain 1 at DC,
// at least 47 dB down above the input band.
inline constexpr OversamplerTaps<27> kOversampler4xTaps = {
    {-0.0040108659f, -0.012618884f, -0.025020847f, -0.037286684f, -0.042522267f, -0.032103248f, 0.0019984676f,
     0.064385608f,   0.15379684f,   0.261976f,     0.37445736f,   0.4732874f,    0.54106575f,   0.56519103f,
     0.54106575f,    0.4732874f,    0.37445736f,   0.261976f,     0.15379684f,   0.064385608f,  0.0019984676f,
     -0.032103248f,  -0.042522267f, -0.037286684f, -0.025020847f, -0.012618884f, -0.0040108659f},
    {-0.0010027165f, -0.0031547211f, -0.0062552118f, -0.009321671f,  -0.010630567f, -0.008025812f, 0.0004996169f,
     0.016096402f,   0.038449209f,   0.065494001f,   0.09361434f,    0.11832185f,   0.13526644f,   0.14129776f,
     0.13526644f,    0.11832185f,    0.09361434f,    0.065494001f,   0.038449209f,  0.016096402f,  0.0004996169f,
     -0.008025812f,  -0.010630567f,  -0.009321671f,  -0.0062552118f, -0.0031547211f, -0.0010027165f}};

// Wider pass band, weaker stop band (about 20 and 25 dB): the decimator is
// not symmetric; the chain delays low frequencies by about 5.8 input samples
// with a gain of about 1.0003 at DC.
inline constexpr OversamplerTaps<27> kBetterOversampler4xTaps = {
    {0.089805156f, 0.097288921f, 0.065594025f, 0.0f,         -0.080170475f, -0.14593337f, -0.16678101f,
     -0.12025572f, 0.0f,         0.18038358f,  0.38915569f,  0.5837335f,    0.72153431f,  0.77129084f,
     0.72153431f,  0.5837335f,   0.38915569f,  0.18038358f,  0.0f,          -0.12025572f, -0.16678101f,
     -0.14593337f, -0.080170475f, 0.0f,        0.065594025f, 0.097288921f,  0.089805156f},
    {0.0035351762f, -0.00422739f,  -0.013856553f, -0.022878526f, -0.028094685f, -0.026290303f, -0.01509192f,
     0.0062506525f, 0.036388569f,  0.071873128f,  0.10768031f,   0.13816878f,   0.15825413f,   0.16512008f,
     0.15767172f,   0.13664587f,   0.10570168f,   0.070019968f,  0.035177018f,  0.0059946352f, -0.014354968f,
     -0.024792382f, -0.026255345f, -0.02117634f,  -0.012694222f, -0.0038297742f, 0.015060694f}};

class Oversampler4x final : public PolyphaseOversampler4x<27, kOversampler4xTaps> {};
class BetterOversampler4x final : public PolyphaseOversampler4x<27, kBetterOversampler4xTaps> {};

static_assert(sizeof(Oversampler4x) == 29 * sizeof(float), "the oversampler is its 29 history values");
static_assert(sizeof(BetterOversampler4x) == 29 * sizeof(float), "the oversampler is its 29 history values");

}  // namespace qvn::effects
