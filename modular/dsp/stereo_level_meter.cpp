#include "modular/dsp/stereo_level_meter.h"

#include <algorithm>
#include <cmath>

#include "modular/dsp/simd.h"

namespace {

constexpr float kTwoPi = 6.2831855f;
// Keeps the recursions away from denormal numbers.
constexpr float kAntiDenormal = 1e-23f;

float LevelOf(StereoLevelMeter::Channel& ch) {
    using qvn::dsp::BitsOf;
    if (ch.levelKnown && BitsOf(ch.levelMeanSquare) == BitsOf(ch.meanSquare) &&
        BitsOf(ch.levelOffset) == BitsOf(ch.offset))
        return ch.levelValue;
    ch.levelValue = StereoLevelMeter::LevelOf(ch.meanSquare, ch.offset);
    ch.levelMeanSquare = ch.meanSquare;
    ch.levelOffset = ch.offset;
    ch.levelKnown = true;
    return ch.levelValue;
}

}  // namespace

float StereoLevelMeter::LevelOf(float meanSquare, float offset) {
    return std::min(10.0f * std::log10(std::max(meanSquare, kAntiDenormal)) - offset, -offset);
}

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

namespace {

// One side's running state, in registers for a block.
struct Run {
    float k, keep, attack, release, halfAttack, halfRelease;
    float ms, peak, integrator;

    explicit Run(const StereoLevelMeter::Channel& ch)
        : k(ch.meanSquareCoefficient), keep(1.0f - ch.meanSquareCoefficient), attack(ch.attackCoefficient),
          release(ch.releaseCoefficient), halfAttack(0.5f * ch.attackCoefficient),
          halfRelease(0.5f * ch.releaseCoefficient), ms(ch.meanSquare), peak(ch.peak), integrator(ch.integrator) {}

    // Both recursions side by side; the mean square is
    // ms += 1e-23 + (min(x^2, 9) - ms) * k, regrouped to shorten its chain.
    // The envelope's step d is (m - peak) * attack rising, -peak * release
    // falling, and peak = integrator + d / 2: halving is exact, so d / 2
    // comes from the halved coefficient, beside d rather than after it.
    void Step(float x) {
        ms = ms * keep + (std::min(x * x, 9.0f) * k + kAntiDenormal);
        const float m = std::min(std::fabs(x), 3.0f);
        const bool rising = peak < m;
        const float y = rising ? m - peak : -peak;
        const float d = y * (rising ? attack : release);
        const float half = y * (rising ? halfAttack : halfRelease);
        peak = integrator + half;
        integrator += d;
    }

    // The state is where it was (bit for bit).
    bool Same(const Run& other) const noexcept {
        using qvn::dsp::BitsOf;
        return BitsOf(ms) == BitsOf(other.ms) && BitsOf(peak) == BitsOf(other.peak) &&
               BitsOf(integrator) == BitsOf(other.integrator);
    }

    void Finish(StereoLevelMeter& meter, int c, bool levels = true) {
        if (!std::isfinite(ms)) ms = 0.0f;  // one bad sample must not stick
        if (!std::isfinite(peak) || !std::isfinite(integrator)) peak = integrator = 0.0f;
        if (peak <= kAntiDenormal) peak = 0.0f;
        StereoLevelMeter::Channel& ch = meter.channel[c];
        ch.meanSquare = ms;
        ch.peak = peak;
        ch.integrator = integrator;
        if (levels) meter.level[c] = LevelOf(ch);
        meter.over[c] = peak >= 1.0f;
    }
};

}  // namespace

void StereoLevelMeter::Process(int c, const float* x, size_t frames) {
    Run run(channel[c]);
    for (size_t i = 0; i < frames; ++i) run.Step(x[i]);
    run.Finish(*this, c);
}

void StereoLevelMeter::ProcessBoth(const float* left, const float* right, size_t frames, bool levels) {
    Run l(channel[0]), r(channel[1]);
    size_t i = 0;
    if (frames > 1 && qvn::dsp::AllSameBits(left, frames) && qvn::dsp::AllSameBits(right, frames)) {
        // A constant signal (an idle instance's output): once both sides'
        // states are its fixed point, every further frame leaves them there.
        const Run l0 = l, r0 = r;
        l.Step(left[0]);
        r.Step(right[0]);
        i = l.Same(l0) && r.Same(r0) ? frames : 1;
    }
    for (; i < frames; ++i) {
        l.Step(left[i]);
        r.Step(right[i]);
    }
    l.Finish(*this, 0, levels);
    r.Finish(*this, 1, levels);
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
