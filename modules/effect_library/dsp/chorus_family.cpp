/*
 * Writes mono input into a circular line and reads it back through one, two or four taps whose
 * delay follows a modulation signal, then mixes dry and wet. Init places the taps and picks the
 * kind, Process starts the glides for a block, and ControlUpdate turns the glided settings into
 * delay, gains and voice count whenever the clock is due. Write position and taps share the line's
 * index mask, so they wrap together.
 */
#include "modules/effect_library/dsp/chorus_family.h"

#include <cmath>

namespace qvn::effect_library {
namespace {

// Seconds of sweep per tap at full depth and a modulation of 1.
constexpr float kSweep[4] = {0.007f, 0.008272727f, 0.012090909f, 0.014636364f};

// Used on what enters the line: a NaN or infinity there would reach the taps and, in the flanger,
// circulate through the feedback.
float Finite(float x) noexcept { return std::isfinite(x) ? x : 0.0f; }

}  // namespace

void ChorusFamily::Init(float rate, Kind kind) noexcept {
    rate_ = rate;
    kind_ = kind;
    const bool flanger = kind == Kind::kFlanger;
    const float applied_ms = flanger ? 1.2f : 20.2f;
    // At 44100 Hz the flanger starts at 52.92 - 0.5 = 52.42 samples, the choruses at 890.32.
    target_ = rate * (flanger ? 0.0012f : 0.0202f) - 0.5f;
    delay_.last = applied_ms;
    voices_ = flanger ? 1 : 2;
    for (effects::SlewedTap& t : taps_) {
        t = effects::SlewedTap{};
        t.Start(target_);
    }
    // Both branches set write minus read, modulo the line length, to the tap's starting delay t;
    // they differ just in where the writing begins.
    if (flanger) {
        w_ = taps_[0].t & kLineMask;
        taps_[0].r = 0;
    } else {
        w_ = kLineMask;
        for (effects::SlewedTap& t : taps_) t.r = (kLineMask - t.t) & kLineMask;
    }
    posted_ = 0;
    Reset();
}

void ChorusFamily::Reset() noexcept {
    for (float& x : line_) x = 0.0f;
    for (effects::SlewedTap& t : taps_) t.ClearWindow();
    clock_.MarkChanged(true);
}

void ChorusFamily::ControlUpdate(qvn::EffectEvents& events) noexcept {
    const bool first = clock_.TakeFirstTick();
    if (delay_.Tick() || first) {
        const float ms = delay_.Value();
        const bool flanger = kind_ == Kind::kFlanger;
        const float shown_f = flanger ? ms * 10.0f : ms;
        // The range test comes before the cast, as converting a NaN or a value too large for an
        // integer is undefined; those show as 0.
        const int32_t shown = shown_f > -2.0e9f && shown_f < 2.0e9f ? static_cast<int32_t>(shown_f) : 0;
        if (shown != posted_) {
            posted_ = shown;
            events.PostInt(kind_ == Kind::kStereoChorus ? 10 : 5, shown);
        }
        // Milliseconds to samples, less the centring half: 10 ms at 44100 Hz gives 440.5.
        target_ = rate_ * 0.001f * ms - 0.5f;
    }
    feedback_.Tick();
    depth_.Tick();
    if (kind_ != Kind::kFlanger && (two_four_read_ != two_four_ || first)) {
        two_four_ = two_four_read_;
        if (two_four_ == 0) {
            voices_ = 2;
        } else {
            // Taps 2 and 3 are not read while two voices run, so their read points fall behind the
            // moving write point. They are put back at their delay with empty windows before they
            // sound.
            if (voices_ != 4)
                for (int k = 2; k < 4; ++k) {
                    taps_[k].r = (w_ - taps_[k].t) & kLineMask;
                    taps_[k].ClearWindow();
                }
            voices_ = 4;
        }
    }
    if ((spread_.Tick() || first) && kind_ == Kind::kStereoChorus) {
        // Spread 0 gives 45 degrees and equal shares of about 0.707; spread 1 gives 90 degrees,
        // with odd going to the left alone and even to the right alone.
        const float a = 0.7853982f * spread_.Value() + 0.7853982f;
        sin_ = std::sin(a);
        cos_ = std::cos(a);
    }
    if (mix_.Tick() || first) {
        // Mix 0.5 gives 45 degrees and both gains about 0.707, so their squares still add up to 1.
        const float a = mix_.Value() * 1.5707964f;
        wet_ = std::sin(a);
        dry_ = std::cos(a);
    }
}

void ChorusFamily::Process(const float* in, const float* modulation, float* out_l, float* out_r, int32_t n,
                           const Settings& s, qvn::EffectEvents& events) noexcept {
    if (n <= 0) return;
    if (clock_.Changed()) two_four_read_ = s.two_four;
    const qvn::ControlClock::Start start = clock_.BeginBlock();
    qvn::StartFollower(start, delay_, s.delay_ms);
    qvn::StartFollower(start, feedback_, s.feedback);
    qvn::StartFollower(start, depth_, s.depth);
    qvn::StartFollower(start, spread_, s.spread);
    qvn::StartFollower(start, mix_, s.mix);

    for (int32_t i = 0; i < n; ++i) {
        if (clock_.TickDue()) ControlUpdate(events);
        const float x = in[i];
        // Written before the taps read, so the line already holds the present sample.
        line_[w_] = Finite(x);
        const float mod = modulation ? modulation[i] : 0.0f;
        const float D = target_;
        const float depth = depth_.Value();
        if (kind_ == Kind::kFlanger) {
            // The sweep scales with the delay: modulation 0.5 at depth 0.5 reads at 1.25 times D.
            const float y = taps_[0].Read(line_, (mod * depth + 1.0f) * D);
            out_l[i] = x * dry_ + y * wet_;
            // Added after the read, so the tap's output enters the line at the present position
            // and comes round again later.
            line_[w_] += Finite(y * feedback_.Value());
        } else {
            // Unused voices stay 0, so the sums below serve two and four taps alike.
            float y[4] = {};
            const float factor[4] = {1.0f, 1.3f, 1.7f, 2.2f};
            for (int k = 0; k < voices_; ++k) {
                const float e = rate_ * kSweep[k] * depth;
                // Neighbouring taps sweep in opposite directions. At 44100 Hz, full depth and
                // modulation 1, tap 0 moves by 308.7 samples.
                const float sweep = (k & 1) ? -mod * e : mod * e;
                y[k] = taps_[k].Read(line_, factor[k] * D + sweep);
            }
            if (kind_ == Kind::kChorus) {
                out_l[i] = x * dry_ + wet_ * 0.5f * ((y[0] + y[1]) + (y[2] + y[3]));
            } else {
                const float dry = 0.7f * dry_ * x;
                const float g = voices_ == 4 ? 0.4f * wet_ : 0.5f * wet_;
                const float odd = y[0] + y[2], even = y[1] + y[3];
                out_l[i] = dry + g * (sin_ * odd + cos_ * even);
                if (out_r) out_r[i] = dry + g * (cos_ * odd + sin_ * even);
            }
        }
        w_ = (w_ + 1) & kLineMask;
        clock_.EndFrame();
    }
}

}  // namespace qvn::effect_library
