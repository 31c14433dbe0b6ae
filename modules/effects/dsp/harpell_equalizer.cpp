/*
 * Equalises a mono signal with four bands in series, through one of two separate filter sets. On
 * the direct path, followers glide towards the block's targets and Tick redesigns the bands they
 * affect whenever the clock says a control tick is due. The compatibility path ignores the gliding
 * band values and uses whatever the DesignCompat methods last set. Both share the bypass follower,
 * and each keeps its own histories.
 */
#include "modules/effects/dsp/harpell_equalizer.h"

#include <cmath>
#include <initializer_list>

namespace qvn::effects {
namespace {

// The shelves of this equaliser have a fixed slope.
constexpr float kShelfQ = 0.7f;

// Decibels to amplitude as a power of two, the factor being log2(10) / 20: 20 dB gives 2^3.32,
// about 10.
float LinearGain(float db) noexcept { return std::exp2(db * 0.166096404f); }

}  // namespace

// Compatibility designs depend on sample_rate_, so they must be made again after Init brings a new
// rate.
void HarpellEqualizer::Init(float sample_rate) noexcept {
    sample_rate_ = sample_rate;
    for (t_ramped_biquad& b : compat_) {
        ramped_biquad_init(b, 30);
        b.a0.current = b.a0.target = 0.1f;
    }
    Reset();
}

void HarpellEqualizer::Reset() noexcept {
    for (BandState& s : direct_state_) s.Clear();
    for (t_biquad_history& h : compat_state_) h.Clear();
    clock_.MarkChanged(true);
}

void HarpellEqualizer::DesignCompatShelf(Band band, float hz, float gain_db) noexcept {
    const float w = ramped_biquad_w(hz, sample_rate_);
    if (band == kLow) {
        ramped_biquad_set_shelf(compat_[kLow], w, LinearGain(gain_db));
    } else {
        // Every band other than kLow ends up here and changes the high shelf.
        ramped_biquad_set_shelf2(compat_[kHigh], w, LinearGain(gain_db));
    }
}

// Meant for kMid1 and kMid2: RunCompat gives the outer bands a first-order tick, which does not
// suit a second-order peak.
void HarpellEqualizer::DesignCompatPeak(Band band, float hz, float gain_db, float q) noexcept {
    ramped_biquad_set_peak(compat_[band], ramped_biquad_w(hz, sample_rate_), LinearGain(gain_db), q);
}

void HarpellEqualizer::Tick() noexcept {
    bool moved[kFollowers];
    // All followers step before any is tested; stepping them inside the conditions below would let
    // short-circuiting skip some.
    for (int f = 0; f < kFollowers; ++f) moved[f] = followers_[f].Tick();
    const bool all = clock_.TakeFirstTick();
    auto v = [this](Follower f) { return followers_[f].Value(); };
    if (all || moved[kLowGain] || moved[kLowFreq])
        direct_[kLow].Design(BandShape::kLowShelf, sample_rate_, v(kLowFreq), v(kLowGain), kShelfQ);
    if (all || moved[kMid1Gain] || moved[kMid1Freq] || moved[kMid1Q])
        direct_[kMid1].Design(BandShape::kPeak, sample_rate_, v(kMid1Freq), v(kMid1Gain), v(kMid1Q));
    if (all || moved[kMid2Gain] || moved[kMid2Freq] || moved[kMid2Q])
        direct_[kMid2].Design(BandShape::kPeak, sample_rate_, v(kMid2Freq), v(kMid2Gain), v(kMid2Q));
    if (all || moved[kHighGain] || moved[kHighFreq])
        direct_[kHigh].Design(BandShape::kHighShelf, sample_rate_, v(kHighFreq), v(kHighGain), kShelfQ);
    // Once the fade-out has landed on 0 the direct bands stop running, so their histories are
    // cleared and a later fade-in does not start from old signal.
    if (moved[kOn] && v(kOn) == 0.0f)
        for (BandState& s : direct_state_) s.Clear();
}

float HarpellEqualizer::RunCompat(float x) noexcept {
    const float u1 = ramped_biquad_tick_first_order(compat_[kLow], compat_state_[kLow], x);
    const float u2 = ramped_biquad_tick(compat_[kMid1], compat_state_[kMid1], u1);
    const float u3 = ramped_biquad_tick(compat_[kMid2], compat_state_[kMid2], u2);
    return ramped_biquad_tick_first_order(compat_[kHigh], compat_state_[kHigh], u3);
}

void HarpellEqualizer::Process(const float* in, float* out, int32_t n, const HarpellEqualizerTargets& t,
                               bool compat) noexcept {
    // An empty block leaves before BeginBlock, so the clock and followers stay untouched.
    if (n <= 0) return;
    const ControlClock::Start start = clock_.BeginBlock();
    // The order must match the Follower enum, because the index alone pairs each value with its
    // follower.
    const float values[kFollowers] = {t.low_gain,  t.low_freq,  t.high_gain, t.high_freq, t.mid1_gain, t.mid1_freq,
                                      t.mid1_q,    t.mid2_gain, t.mid2_freq, t.mid2_q,    t.on};
    for (int f = 0; f < kFollowers; ++f) StartFollower(start, followers_[f], values[f]);
    for (int32_t i = 0; i < n; ++i) {
        if (clock_.TickDue()) Tick();
        const float x = in[i];
        const float v = followers_[kOn].Value();
        if (v == 0.0f) {
            out[i] = x;
        } else if (compat) {
            out[i] = RunCompat(x);
        } else {
            float y = x;
            for (int b : {kLow, kMid1, kMid2, kHigh}) y = RunBand(direct_[b], direct_state_[b], y);
            // Cross-fades dry to wet: x = 1, y = 3 and v = 0.25 give 1.5.
            out[i] = x + (y - x) * v;
        }
        clock_.EndFrame();
    }
    for (BandState& s : direct_state_) KeepFinite(s);
}

}  // namespace qvn::effects
