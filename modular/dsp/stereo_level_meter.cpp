#include "modular/dsp/stereo_level_meter.h"

#include <algorithm>
#include <cmath>

#include "modular/dsp/simd.h"

namespace {

constexpr float kTwoPi = 6.2831855f;
// Keeps the recursions away from denormal numbers.
constexpr float kAntiDenormal = 1e-23f;

float LevelOf(const StereoLevelMeter::Channel& ch) {
    return std::min(10.0f * std::log10(std::max(ch.meanSquare, kAntiDenormal)) - ch.offset, -ch.offset);
}

}  // namespace

void StereoLevelMeter::Init(float samplingRate) {
    SetUp(kTwoPi / (0.7f * samplingRate), 100.0f * kTwoPi / samplingRate, 0.1f * kTwoPi / samplingRate);
}

void StereoLevelMeter::InitVu(int samplingRate) {
    const float w = static_cast<float>(6.283185307179586 / static_cast<double>(static_cast<float>(samplingRate)));
    SetUp(1.4285715f * w, 100.0f * w, 0.1f * w);
}

void StereoLevelMeter::SetUp(float meanSquareCoefficient, float attackCoefficient, float releaseCoefficient) {
    for (Channel& c : channel) {
        c = Channel{};
        c.meanSquareCoefficient = meanSquareCoefficient;
        c.attackCoefficient = attackCoefficient;
        c.releaseCoefficient = releaseCoefficient;
    }
    level[0] = level[1] = -100.0f;
    over[0] = over[1] = false;
}

void StereoLevelMeter::Process(int c, const float* x, size_t frames) {
    Channel& ch = channel[c];
    // One pass with both recursions side by side; the mean square is
    // ms += 1e-23 + (min(x^2, 9) - ms) * k, regrouped to shorten its chain.
    const float k = ch.meanSquareCoefficient, keep = 1.0f - k;
    float ms = ch.meanSquare, peak = ch.peak, integrator = ch.integrator;
    for (size_t i = 0; i < frames; ++i) {
        ms = ms * keep + (std::min(x[i] * x[i], 9.0f) * k + kAntiDenormal);
        const float m = std::min(std::fabs(x[i]), 3.0f);
        const float d = peak < m ? (m - peak) * ch.attackCoefficient : -peak * ch.releaseCoefficient;
        peak = integrator + 0.5f * d;
        integrator += d;
    }
    Finish(c, ms, peak, integrator);
}

void StereoLevelMeter::Finish(int c, float ms, float peak, float integrator) {
    Channel& ch = channel[c];
    if (!std::isfinite(ms)) ms = 0.0f;  // one bad sample must not stick
    if (!std::isfinite(peak) || !std::isfinite(integrator)) peak = integrator = 0.0f;
    if (peak <= kAntiDenormal) peak = 0.0f;
    ch.meanSquare = ms;
    ch.peak = peak;
    ch.integrator = integrator;
    level[c] = LevelOf(ch);
    over[c] = peak >= 1.0f;
}

void StereoLevelMeter::Process(const float* left, const float* right, size_t frames) {
    using qvn::dsp::Float4;
    const Channel& l = channel[0];
    const Channel& r = channel[1];
    // Lane 0 the left side, lane 1 the right, each as Process above; the
    // selects are std::min's (b < a ? b : a) and the ternary's.
    const Float4 k = {l.meanSquareCoefficient, r.meanSquareCoefficient, 0.0f, 0.0f};
    const Float4 keep = 1.0f - k;
    const Float4 attack = {l.attackCoefficient, r.attackCoefficient, 0.0f, 0.0f};
    const Float4 release = {l.releaseCoefficient, r.releaseCoefficient, 0.0f, 0.0f};
    const Float4 nine = qvn::dsp::Splat4(9.0f), three = qvn::dsp::Splat4(3.0f);
    Float4 ms = {l.meanSquare, r.meanSquare, 0.0f, 0.0f};
    Float4 peak = {l.peak, r.peak, 0.0f, 0.0f};
    Float4 integrator = {l.integrator, r.integrator, 0.0f, 0.0f};
    for (size_t i = 0; i < frames; ++i) {
        const Float4 x = {left[i], right[i], 0.0f, 0.0f};
        const Float4 square = x * x;
        ms = ms * keep + ((nine < square ? nine : square) * k + kAntiDenormal);
        const Float4 magnitude = (Float4)((qvn::dsp::Int4)x & 0x7FFFFFFF);  // fabs: the sign bit cleared
        const Float4 m = three < magnitude ? three : magnitude;
        const Float4 d = peak < m ? (m - peak) * attack : -peak * release;
        peak = integrator + 0.5f * d;
        integrator += d;
    }
    for (int c = 0; c < 2; ++c) Finish(c, ms[c], peak[c], integrator[c]);
}

namespace StereoVuMeterState {

void Decay(StereoLevelMeter& meter, size_t frames) {
    for (int c = 0; c < 2; ++c) {
        StereoLevelMeter::Channel& ch = meter.channel[c];
        float ms = ch.meanSquare * std::pow(1.0f - ch.meanSquareCoefficient, static_cast<float>(frames));
        if (!(ms > kAntiDenormal)) ms = 0.0f;
        ch.meanSquare = ms;
        // Stepped like the release branch of Process, so a sleeping meter's
        // clip envelope falls as a silent one's would.
        float peak = ch.peak, integrator = ch.integrator;
        for (size_t i = 0; i < frames; ++i) {
            const float d = -peak * ch.releaseCoefficient;
            peak = integrator + 0.5f * d;
            integrator += d;
        }
        if (!(peak > kAntiDenormal)) peak = 0.0f;
        ch.peak = peak;
        ch.integrator = integrator;
        meter.level[c] = LevelOf(ch);
        meter.over[c] = peak >= 1.0f;
    }
}

}  // namespace StereoVuMeterState
