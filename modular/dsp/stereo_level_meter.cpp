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

#if defined(__SSE2__)
namespace {

// v's lanes in the order the shuffle word gives, in one instruction.
template <int order>
__m128 Spread(__m128 v) {
    return _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(v), order));
}

// Both sides' recursions in the lanes of SSE registers, with the values
// Run::Step works out, bit for bit. The mean square runs in lanes [left,
// right]; the clip envelope in one register, [integrator, peak] per side,
// whose step is [d, d / 2] per side added to the integrator twice over. The
// falling step -peak * c is taken as peak * -c: the same value, as negating
// either factor only negates the rounded product.
struct PairRun {
    __m128 meanSquare;  // [left, right, -, -]
    __m128 envelope;    // [integrator, peak] left, [integrator, peak] right
    __m128 keep, k;     // the mean square's coefficients, [left, right] twice
    __m128 rising;      // [attack, attack / 2] per side
    __m128 falling;     // [-release, -release / 2] per side

    PairRun(const Run& l, const Run& r)
        : meanSquare(_mm_setr_ps(l.ms, r.ms, 0.0f, 0.0f)),
          envelope(_mm_setr_ps(l.integrator, l.peak, r.integrator, r.peak)),
          keep(_mm_setr_ps(l.keep, r.keep, l.keep, r.keep)),
          k(_mm_setr_ps(l.k, r.k, l.k, r.k)),
          rising(_mm_setr_ps(l.attack, l.halfAttack, r.attack, r.halfAttack)),
          falling(_mm_setr_ps(-l.release, -l.halfRelease, -r.release, -r.halfRelease)) {}

    void Into(Run& l, Run& r) const {
        alignas(16) float ms[4], env[4];
        _mm_store_ps(ms, meanSquare);
        _mm_store_ps(env, envelope);
        l.ms = ms[0];
        r.ms = ms[1];
        l.integrator = env[0];
        l.peak = env[1];
        r.integrator = env[2];
        r.peak = env[3];
    }

    // The envelope's frame with m = min(|x|, 3) as [left, left, right,
    // right], either step chosen per side as Run::Step chooses it.
    static __m128 EnvelopeStep(__m128 envelope, __m128 m, __m128 rising, __m128 falling) {
        const __m128 peak = Spread<_MM_SHUFFLE(3, 3, 1, 1)>(envelope);
        const __m128 up = _mm_cmplt_ps(peak, m);  // peak < m, false for NaN
        const __m128 attack = _mm_mul_ps(_mm_sub_ps(m, peak), rising);
        const __m128 release = _mm_mul_ps(peak, falling);
        return _mm_add_ps(Spread<_MM_SHUFFLE(2, 2, 0, 0)>(envelope),
                          _mm_or_ps(_mm_and_ps(up, attack), _mm_andnot_ps(up, release)));
    }

    // The envelope over `count` frames of m pairs [left, right] (two frames a
    // register), from `envelope`, either step per side and frame.
    template <int count>
    static __attribute__((noinline)) __m128 EnvelopeSteps(__m128 envelope, __m128 m01, __m128 m23, __m128 rising,
                                                          __m128 falling) {
        envelope = EnvelopeStep(envelope, Spread<_MM_SHUFFLE(1, 1, 0, 0)>(m01), rising, falling);
        if (count > 1) envelope = EnvelopeStep(envelope, Spread<_MM_SHUFFLE(3, 3, 2, 2)>(m01), rising, falling);
        if (count > 2) envelope = EnvelopeStep(envelope, Spread<_MM_SHUFFLE(1, 1, 0, 0)>(m23), rising, falling);
        if (count > 3) envelope = EnvelopeStep(envelope, Spread<_MM_SHUFFLE(3, 3, 2, 2)>(m23), rising, falling);
        return envelope;
    }

    // A falling frame: the step -peak * release; `up` is the test peak < m
    // (false for NaN) with m the frame's pair, [left, right] in lanes 0 and
    // 1 of an even frame, 2 and 3 of an odd one.
    __attribute__((always_inline)) __m128 Falling(__m128 m) {
        const __m128 up = _mm_cmplt_ps(Spread<_MM_SHUFFLE(3, 1, 3, 1)>(envelope), m);
        const __m128 peak = Spread<_MM_SHUFFLE(3, 3, 1, 1)>(envelope);
        envelope = _mm_add_ps(Spread<_MM_SHUFFLE(2, 2, 0, 0)>(envelope), _mm_mul_ps(peak, falling));
        return up;
    }

    // `count` (1 to 4) frames from four of each side. The envelope mostly
    // falls, so the group is first run as falling throughout, and run again
    // with either step when a side rose in one of its frames.
    template <int count>
    __attribute__((always_inline)) void Group(const float* left, const float* right) {
        const __m128 l = _mm_loadu_ps(left), r = _mm_loadu_ps(right);
        const __m128 x01 = _mm_unpacklo_ps(l, r), x23 = _mm_unpackhi_ps(l, r);  // [l0, r0, l1, r1] ...
        // std::min(a, b) is (b < a) ? b : a, and so is _mm_min_ps(b, a), a
        // NaN passed through as it is.
        const __m128 nine = _mm_set1_ps(9.0f), three = _mm_set1_ps(3.0f), floor = _mm_set1_ps(kAntiDenormal);
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        const __m128 u01 = _mm_add_ps(_mm_mul_ps(_mm_min_ps(nine, _mm_mul_ps(x01, x01)), k), floor);
        const __m128 u23 = _mm_add_ps(_mm_mul_ps(_mm_min_ps(nine, _mm_mul_ps(x23, x23)), k), floor);
        const __m128 m01 = _mm_min_ps(three, _mm_and_ps(x01, magnitude));
        const __m128 m23 = _mm_min_ps(three, _mm_and_ps(x23, magnitude));

        meanSquare = _mm_add_ps(_mm_mul_ps(meanSquare, keep), u01);
        if (count > 1) meanSquare = _mm_add_ps(_mm_mul_ps(meanSquare, keep), _mm_movehl_ps(u01, u01));
        if (count > 2) meanSquare = _mm_add_ps(_mm_mul_ps(meanSquare, keep), u23);
        if (count > 3) meanSquare = _mm_add_ps(_mm_mul_ps(meanSquare, keep), _mm_movehl_ps(u23, u23));

        const __m128 start = envelope;
        __m128 upEven = Falling(m01), upOdd = _mm_setzero_ps();
        if (count > 1) upOdd = Falling(m01);
        if (count > 2) upEven = _mm_or_ps(upEven, Falling(m23));
        if (count > 3) upOdd = _mm_or_ps(upOdd, Falling(m23));
        const __m128 up = _mm_shuffle_ps(upEven, upOdd, _MM_SHUFFLE(3, 2, 1, 0));
        if (_mm_movemask_ps(up) != 0) [[unlikely]]
            envelope = EnvelopeSteps<count>(start, m01, m23, rising, falling);
    }
};

}  // namespace
#endif

void StereoLevelMeter::ProcessBoth(const float* left, const float* right, size_t frames, bool levels) {
    Run l(channel[0]), r(channel[1]);
#if defined(__SSE2__)
    PairRun pair(l, r);
    size_t i = 0;
    for (; i + 4 <= frames; i += 4) pair.Group<4>(left + i, right + i);
    if (const size_t n = frames - i; n > 0) {
        // The last one to three frames, from a group padded with zeros.
        float lastLeft[4] = {}, lastRight[4] = {};
        std::copy(left + i, left + frames, lastLeft);
        std::copy(right + i, right + frames, lastRight);
        if (n == 1) pair.Group<1>(lastLeft, lastRight);
        else if (n == 2) pair.Group<2>(lastLeft, lastRight);
        else pair.Group<3>(lastLeft, lastRight);
    }
    pair.Into(l, r);
#else
    for (size_t i = 0; i < frames; ++i) {
        l.Step(left[i]);
        r.Step(right[i]);
    }
#endif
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
