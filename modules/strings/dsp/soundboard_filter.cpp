/*
 * Turns one input into a plate and body sound, sample by sample. Restart() must come first: it
 * fixes the line lengths that both design calls read, and the matrix and gains that Process()
 * uses. In Process() each line's delayed sample passes its damping filter, the matrix mixes the
 * four results with the input, and each mix is both written back into its ring and summed into the
 * plate's tap. The tap is high-passed and joined by the two resonances, which stay outside the
 * loop. Design calls swap coefficients under running histories, so a sound carries on through
 * them.
 */
#include "modules/strings/dsp/soundboard_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "modules/strings/dsp/decay_filter_design.h"

namespace qvn::strings {
namespace {

struct PlateConstants {
    float times[4];  // seconds: (n + 0.1)/44100, so 44.1 kHz "Medium" gives n samples
    // Row j holds what line j receives from the four filtered outputs. The identity in kStandard
    // makes each line feed only itself.
    float matrix[4][4];
    float in_gain[4];
    float out_gain[4];
    float direct_half;  // the tap adds this share of each line's input term again
};

constexpr PlateConstants kStandard = {
    {0.00274603162f, 0.0031995466f, 0.00428798189f, 0.00494557852f},
    {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}},
    {1, 1, 1, 1},
    {0.25f, 0.25f, 0.25f, 0.25f},
    0.5f,
};

// An orthogonal mixing matrix: the loop keeps its energy, the line filters
// alone set the decay.
constexpr PlateConstants kMx1 = {
    {0.00202040817f, 0.00220181397f, 0.00256462581f, 0.00288208621f},
    {{-0.270948112f, 0.850902081f, -0.423348188f, -0.152738601f},
     {-0.274497986f, 0.248048499f, 0.826981902f, -0.423348188f},
     {-0.442924798f, 0.135111704f, 0.248048499f, 0.850902081f},
     {-0.809355021f, -0.442924798f, -0.274497986f, -0.270948112f}},
    {0.898926795f, 1.64716029f, 0.217311904f, 0.656939328f},
    {0.219842255f, 0.413601071f, 0.0551127754f, 0.166030481f},
    0.0f,
};

const PlateConstants& ConstantsOf(SoundboardEdition e) noexcept {
    return e == SoundboardEdition::kMx1 ? kMx1 : kStandard;
}

// A delay of `seconds` at the rate, held between 1 and the ring's reach.
int32_t DelaySamples(float fs, float seconds, float size) noexcept {
    // The extra tenth of a sample in each time keeps rounding from dropping floor() to n - 1. At
    // 44100 Hz the first standard line comes to 121.1 samples, so 121; size 0.8 gives 151.4, so
    // 151. A larger size factor therefore shortens the lines.
    const double n = std::floor(static_cast<double>(fs) * seconds / size);
    if (!(n >= 1.0)) return 1;  // also a rate that is no number
    return n > SoundboardFilter::kMaxDelay ? SoundboardFilter::kMaxDelay : static_cast<int32_t>(n);
}

}  // namespace

float SoundboardFilter::SizeFactor(int32_t size_index) noexcept {
    static constexpr float kFactor[kSizes] = {0.8f, 0.9f, 1.0f, 1.05f, 1.1f};
    return size_index >= 0 && size_index < kSizes ? kFactor[size_index] : 1.0f;
}

void SoundboardFilter::Restart(int32_t size_index) noexcept {
    size_index_ = size_index;
    const float s = SizeFactor(size_index);
    const PlateConstants& c = ConstantsOf(edition_);
    read_ = 0;
    for (int k = 0; k < 4; ++k) {
        length_[k] = DelaySamples(fs_, c.times[k], s);
        // The gap between write and read position is the delay, and Process() moves both by one,
        // so it stays fixed. Lengths from 1 to kMaxDelay keep the two on different slots; a gap of
        // 0 would be read before it is written and act as a full turn of the ring.
        write_[k] = length_[k];
        in_gain_[k] = c.in_gain[k];
        out_gain_[k] = c.out_gain[k];
        for (int j = 0; j < 4; ++j) matrix_[k][j] = c.matrix[k][j];
    }
    // For kStandard this is 4 * 0.25 * 0.5 * 1 = 0.5, on top of the 1.0 the input already brings
    // to the tap through the lines' own terms. For kMx1 it is 0.
    float direct = 0.0f;
    for (int k = 0; k < 4; ++k) direct += out_gain_[k] * c.direct_half * in_gain_[k];
    tap_direct_ = direct;
    std::memset(ring_, 0, sizeof ring_);
    std::memset(w_, 0, sizeof w_);

    const float omega = 1256.6371f * s / fs_;  // 2 pi 200 Hz, scaled with the size
    // The size cancels in the ratio, which leaves alpha = 1.4 sin(omega): a gentle corner without
    // a peak.
    const float alpha = std::sin(omega) * (1759.2919f * s) / (1256.6371f * s);
    const float norm = 1.0f + alpha;
    // With b0 = b2 and b1 = -2 b0 both zeros lie at 0 Hz, so a constant offset in the tap is
    // removed.
    highpass_.b0 = highpass_.b2 = (1.0f + std::cos(omega)) / (2.0f * norm);
    highpass_.b1 = -2.0f * highpass_.b0;
    highpass_.a1 = -2.0f * std::cos(omega) / norm;
    highpass_.a2 = (1.0f - alpha) / norm;
    highpass_.w1 = highpass_.w2 = 0.0f;
    ClearBody();
}

void SoundboardFilter::DesignPlate(float decay, float tone) noexcept {
    if (edition_ == SoundboardEdition::kStandard) {
        // One pole per line: gain g at 0 Hz, falling above about 300 Hz/tone.
        const float e = 1884.9541f / (tone * fs_);
        const float p = 1.0f / (1.0f + e);
        for (int k = 0; k < 4; ++k) {
            // Longer lines lose more per trip, so all lines die at the same rate per second: decay
            // 10 over 121 samples at 44100 Hz gives g = 0.973. Since 1 - p equals e * p, the gain
            // at 0 Hz comes out as g.
            const float g = std::exp(-decay * static_cast<float>(length_[k]) / fs_);
            b_[0][k] = g * e * p;
            // Process() runs the same third-order form for both editions, so terms left from a
            // shelf design must be zeroed here.
            b_[1][k] = b_[2][k] = b_[3][k] = 0.0f;
            a_[0][k] = -p;
            a_[1][k] = a_[2][k] = 0.0f;
        }
        return;
    }
    // Three shelving sections per line whose product follows
    // exp(-(decay + tone F) L / fs) at 0, 200, 2000 and 10000 Hz.
    float corner[3];
    DecayShelfTangents(fs_, corner);
    for (int k = 0; k < 4; ++k) {
        const float len = static_cast<float>(length_[k]);
        const float tau = tone * len / fs_;
        const float g = std::exp(-decay * len / fs_);
        float e[3];
        for (int i = 0; i < 3; ++i) e[i] = std::exp(-kDecayShelfHz[i] * tau);
        float num[4], den[4];
        DesignDecayShelves(e, corner, g, num, den);
        for (int j = 0; j < 4; ++j) b_[j][k] = num[j];
        // den[0] is not stored; Process() and LineGain() both take it as 1.
        for (int j = 0; j < 3; ++j) a_[j][k] = den[j + 1];
    }
}

void SoundboardFilter::DesignBody(float decay, float tone, float amp1, float amp2) noexcept {
    const float s = SizeFactor(size_index_);
    // Depends on the first line's length as set by Restart(): 121 samples at 44100 Hz give 0.8 *
    // 44100 / 242 = 145.8.
    const float gain = 0.8f * fs_ / (2.0f * static_cast<float>(length_[0]));
    struct Resonance {
        float hz, omega, amp;
    };
    const Resonance res[2] = {{187.0f, 1174.9557f, amp1}, {97.0f, 609.469f, amp2}};
    for (int i = 0; i < 2; ++i) {
        const float sigma = res[i].hz * tone * s + decay;
        const float wo = res[i].omega * s;
        const float arg = sigma * sigma + wo * wo;
        const float big_w = std::fabs(arg) < 1.1754944e-38f ? 0.0f : std::sqrt(arg);
        Biquad& b = body_[i];
        if (!(big_w > 0.0f) || !std::isfinite(big_w)) {  // nothing to resonate: silent
            b.b0 = b.b1 = b.b2 = b.a1 = b.a2 = 0.0f;
            continue;
        }
        const float omega = big_w / fs_;
        const float alpha = std::sin(omega) * sigma / big_w;
        // With b1 = 0 and b2 = -b0 nothing passes at 0 Hz or at half the rate. The peak gain is
        // amp * gain / (2 sigma), so more damping gives a lower and broader peak.
        b.b0 = res[i].amp * gain * std::sin(omega) / (2.0f * big_w * (1.0f + alpha));
        b.b1 = 0.0f;
        b.b2 = -b.b0;
        b.a1 = -2.0f * std::cos(omega) / (1.0f + alpha);
        b.a2 = (1.0f - alpha) / (1.0f + alpha);
    }
}

void SoundboardFilter::ClearBody() noexcept {
    for (Biquad& b : body_) b.w1 = b.w2 = 0.0f;
}

void SoundboardFilter::Process(const float* x, const float* const* compensation, float* out, int32_t n) noexcept {
    if (!out) return;
    constexpr int32_t kMask = kRing - 1;
    for (int32_t i = 0; i < n; ++i) {
        const float in = x ? x[i] : 0.0f;
        float comp = 0.0f;
        // The array itself is read for each sample, so it must exist even if all its entries are
        // null.
        for (int c = 0; c < kCompensationInputs; ++c) comp += compensation[c] ? compensation[c][i] : 0.0f;

        read_ = (read_ + 1) & kMask;
        float v[4];
        for (int k = 0; k < 4; ++k) {
            write_[k] = (write_[k] + 1) & kMask;
            const float u = ring_[k][read_];
            // The tiny constant keeps a fading history out of the slow denormal range.
            const float w = u + 1e-22f - (a_[0][k] * w_[0][k] + a_[1][k] * w_[1][k] + a_[2][k] * w_[2][k]);
            v[k] = b_[0][k] * w + b_[1][k] * w_[0][k] + b_[2][k] * w_[1][k] + b_[3][k] * w_[2][k];
            // The oldest value moves first; in the other order one sample would fill all three
            // slots.
            w_[2][k] = w_[1][k];
            w_[1][k] = w_[0][k];
            w_[0][k] = w;
        }
        float tap = tap_direct_ * in;
        for (int j = 0; j < 4; ++j) {
            const float z = matrix_[j][0] * v[0] + matrix_[j][1] * v[1] + matrix_[j][2] * v[2] +
                            matrix_[j][3] * v[3] + in_gain_[j] * in;
            // Each line input needs all four v, so they are complete before this loop. The tap
            // takes z as it enters the ring, not as it leaves, so the input reaches the output
            // without waiting for a delay.
            ring_[j][write_[j]] = z;
            tap += out_gain_[j] * z;
        }
        const float h = highpass_.Run(tap);
        const float r = body_[0].Run(in) + body_[1].Run(in);
        out[i] = 0.125f * (h + 4.0f * r - comp);
    }
    // A design outside the stable range (reachable through the state text)
    // must not leave the filters ringing with infinities.
    if (n > 0 && !std::isfinite(out[n - 1] + highpass_.w1 + body_[0].w1 + body_[1].w1 + w_[0][0] + w_[0][1] +
                                w_[0][2] + w_[0][3])) {
        std::memset(ring_, 0, sizeof ring_);
        std::memset(w_, 0, sizeof w_);
        highpass_.w1 = highpass_.w2 = 0.0f;
        ClearBody();
        for (int32_t i = 0; i < n; ++i) out[i] = 0.0f;
    }
}

void SoundboardFilter::LineCoefficients(int k, float* c) const noexcept {
    for (int j = 0; j < 4; ++j) c[j] = b_[j][k];
    for (int j = 0; j < 3; ++j) c[4 + j] = a_[j][k];
}

double SoundboardFilter::LineGain(int k, double hz) const noexcept {
    const double w = 2.0 * 3.141592653589793 * hz / fs_;
    const float num[4] = {b_[0][k], b_[1][k], b_[2][k], b_[3][k]};
    const float den[4] = {1.0f, a_[0][k], a_[1][k], a_[2][k]};
    double nr, ni, dr, di;
    PolynomialAt(num, 4, w, nr, ni);
    PolynomialAt(den, 4, w, dr, di);
    // At 0 Hz this is the sum of the b terms over 1 plus the sum of the a terms, which for the
    // standard design is g.
    return std::sqrt((nr * nr + ni * ni) / (dr * dr + di * di));
}

void SoundboardFilter::BiquadCoefficients(int which, float* c) const noexcept {
    // Any value other than 0 and 1 selects the 97 Hz section.
    const Biquad& b = which == 0 ? highpass_ : body_[which == 1 ? 0 : 1];
    c[0] = b.b0;
    c[1] = b.b1;
    c[2] = b.b2;
    c[3] = b.a1;
    c[4] = b.a2;
}

}  // namespace qvn::strings
