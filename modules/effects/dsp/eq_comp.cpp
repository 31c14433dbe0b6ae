/*
 * Filters stereo audio through six bands in series and joins that equaliser to a compressor in a
 * selectable order. The equaliser's targets pass through followers that move at control ticks, and
 * a tick redesigns just the bands whose values moved, while the audio loop runs with the latest
 * coefficients. The strip cuts a block into pieces that fit its temporaries and remembers the last
 * routing, so that a change can be hidden under a dip to silence. Init must come first, since the
 * band designs depend on the sample rate.
 */
#include "modules/effects/dsp/eq_comp.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "modular/dsp/design_frequency.h"
#include "modular/dsp/limit.h"

namespace qvn::effects {
namespace {

using qvn::Limit;

}  // namespace

void SixBandEqualizer::Init(float sample_rate, bool wide_glide_q) noexcept {
    sample_rate_ = sample_rate;
    wide_glide_q_ = wide_glide_q;
    Reset();
}

// Filter memory goes, but the coefficients stay until the first tick designs them again.
void SixBandEqualizer::Reset() noexcept {
    for (int b = 0; b < kBands; ++b) ClearBand(static_cast<Band>(b));
    clock_.MarkChanged(true);
}

void SixBandEqualizer::ClearBand(Band band) noexcept {
    state_[band][0].Clear();
    state_[band][1].Clear();
}

void SixBandEqualizer::Tick() noexcept {
    bool moved[kFollowers];
    // All followers advance before any band is designed, so a band sees frequency, Q and gain from
    // the same tick.
    for (int f = 0; f < kFollowers; ++f) moved[f] = followers_[f].Tick();
    // Makes each band design once even when no follower reports movement.
    const bool all = clock_.TakeFirstTick();
    auto v = [this](Follower f) { return followers_[f].Value(); };
    auto design = [&](Band band, BandShape shape, Follower freq, Follower q, float gain_db, bool gain_moved) {
        if (!(all || gain_moved || moved[freq] || moved[q])) return;
        // The Q is recorded only when the design was accepted. A glide may reach Q 0, which Design
        // refuses; the old coefficients and their Q then stay together.
        if (bands_[band].Design(shape, sample_rate_, v(freq), gain_db, v(q))) designed_q_[band] = v(q);
    };
    // The low- and high-pass have no gain, so only frequency and Q can trigger them. They are
    // designed even while switched off, ready for use.
    design(kLowpass, BandShape::kLowPass, kLpFreq, kLpQ, 0.0f, false);
    design(kLow, BandShape::kLowShelf, kLowFreq, kLowQ, v(kLowGain), moved[kLowGain]);
    design(kMid1, BandShape::kPeak, kMid1Freq, kMid1Q, v(kMid1Gain), moved[kMid1Gain]);
    design(kMid2, BandShape::kPeak, kMid2Freq, kMid2Q, v(kMid2Gain), moved[kMid2Gain]);
    design(kHigh, BandShape::kHighShelf, kHighFreq, kHighQ, v(kHighGain), moved[kHighGain]);
    design(kHighpass, BandShape::kHighPass, kHpFreq, kHpQ, 0.0f, false);
    // Happens once, on the tick where the fade-out arrives at zero. From then on the bands are
    // bypassed, and the next switch-on starts from empty states instead of an old tail.
    if (moved[kOn] && v(kOn) == 0.0f)
        for (int b = 0; b < kBands; ++b) ClearBand(static_cast<Band>(b));
}

void SixBandEqualizer::Process(const float* in_left, const float* in_right, float* out_left, float* out_right,
                               int32_t n, const SixBandTargets& t) noexcept {
    if (n <= 0) return;
    const ControlClock::Start start = clock_.BeginBlock();
    // Targets are read only when the clock reports a change; the low- and high-pass switches are
    // the exception and act at once in each block.
    if (start != ControlClock::Start::kNone) {
        const bool narrow_q = start == ControlClock::Start::kJump || !wide_glide_q_;
        // Q limits: a jump designs at most Q 10, a glide follows modulation further.
        const float q_lo = narrow_q ? 0.175f : 0.0f, q_hi = narrow_q ? 10.0f : 150.0f;
        const float f_hi = HighestDesignFrequency(sample_rate_);
        auto freq = [f_hi](float f) { return Limit(f, 1.0f, f_hi); };
        auto q = [q_lo, q_hi](float v) { return Limit(v, q_lo, q_hi); };
        auto gain = [](float g) { return Limit(g, -20.0f, 20.0f); };
        // The order must match the Follower enum, because the loop below pairs values and
        // followers by index.
        const float values[kFollowers] = {
            freq(t.lowpass_freq),  q(t.lowpass_q),     gain(t.low_gain),  freq(t.low_freq),  q(t.low_q),
            gain(t.high_gain),     freq(t.high_freq),  q(t.high_q),       gain(t.mid1_gain), freq(t.mid1_freq),
            q(t.mid1_q),           gain(t.mid2_gain),  freq(t.mid2_freq), q(t.mid2_q),       freq(t.highpass_freq),
            q(t.highpass_q),       Limit(t.gain, 0.0f, 10.0f), t.on};
        for (int f = 0; f < kFollowers; ++f) StartFollower(start, followers_[f], values[f]);
    }
    const float* ins[2] = {in_left, in_right};
    float* outs[2] = {out_left, out_right};
    const int channels = in_right && out_right ? 2 : 1;
    for (int32_t i = 0; i < n; ++i) {
        // Ticks before the frame's values are read, so a new value already applies to this frame.
        if (clock_.TickDue()) Tick();
        clock_.EndFrame();
        const float v = followers_[kOn].Value();
        const float g = followers_[kGain].Value();
        for (int ch = 0; ch < channels; ++ch) {
            const float x = ins[ch][i];
            // Fully off, the input is copied exactly and the filters stand still.
            if (v == 0.0f) {
                outs[ch][i] = x;
                continue;
            }
            float y = x;
            if (t.lowpass_on) y = RunBand(bands_[kLowpass], state_[kLowpass][ch], y);
            for (int b : {kLow, kMid1, kMid2, kHigh}) y = RunBand(bands_[b], state_[b][ch], y);
            if (t.highpass_on) y = RunBand(bands_[kHighpass], state_[kHighpass][ch], y);
            // Crossfades from dry to filtered, with the output gain on the filtered part only: x =
            // 1, g * y = 3 and v = 0.5 give 2.
            outs[ch][i] = x + (g * y - x) * v;
        }
    }
    // Checked once per block, so a NaN can last until the block ends but not into the next one.
    for (auto& band : state_)
        for (BandState& s : band) KeepFinite(s);
}

void EqComp::Init(float sample_rate, const CompressorEventIds& ids, float compressor_on) noexcept {
    eq_.Init(sample_rate);
    comp_.Init(sample_rate, ids, compressor_on);
    Reset();
}

// Leaves first_block_ alone, so Process can call this in the middle of a block.
void EqComp::ResetStages() noexcept {
    eq_.Reset();
    comp_.Reset();
}

void EqComp::Reset() noexcept {
    ResetStages();
    first_block_ = true;
}

// The output must not overlap the input: with the side chain on, Mix still reads the dry input
// after the compressor has written the output.
void EqComp::RunInOrder(const float* in_left, const float* in_right, float* out_left, float* out_right, int32_t n,
                        EqCompRouting routing, const Run& run) noexcept {
    // The temporaries hold one engine chunk; longer blocks go in pieces.
    for (int32_t at = 0; at < n; at += kTemporaryFrames) {
        const int32_t m = std::min(kTemporaryFrames, n - at);
        const float* il = in_left + at;
        const float* ir = in_right + at;
        float* ol = out_left + at;
        float* orr = out_right + at;
        float* tl = temp_[0];
        float* tr = temp_[1];
        if (routing.pre) {
            comp_.Process(il, ir, il, ir, tl, tr, m, *run.comp, *run.events);
            StereoCompressor::Mix(il, ir, tl, tr, m, *run.mix, run.mix_offset);
            eq_.Process(tl, tr, ol, orr, m, *run.eq);
        } else {
            eq_.Process(il, ir, tl, tr, m, *run.eq);
            // The compressor takes the audio first and the detector signal second. With the side
            // chain on, the audio is the unfiltered input and the equalised copy only steers the
            // gain; otherwise both are the equalised signal.
            const float* cl = routing.side_chain ? il : tl;
            const float* cr = routing.side_chain ? ir : tr;
            comp_.Process(cl, cr, tl, tr, ol, orr, m, *run.comp, *run.events);
            StereoCompressor::Mix(cl, cr, ol, orr, m, *run.mix, run.mix_offset);
        }
    }
}

void EqComp::Process(const float* in_left, const float* in_right, float* out_left, float* out_right, int32_t n,
                     EqCompRouting routing, const SixBandTargets& eq, const CompressorTargets& comp,
                     t_smooth_var& mix, t_smooth_var* mix_offset, EffectEvents& events) noexcept {
    if (n <= 0) return;
    const Run run{&eq, &comp, &mix, mix_offset, &events};
    const bool rerouted = routing.pre != last_.pre || routing.side_chain != last_.side_chain;
    if (rerouted && !first_block_) {
        // An odd block gives the extra frame to the second half: n = 5 splits into 2 and 3. With n
        // = 1 the first half is empty, so nothing is divided by h = 0.
        const int32_t h = n / 2, r = n - h;
        RunInOrder(in_left, in_right, out_left, out_right, h, last_, run);
        // The states are cleared where the gain is zero, which hides the restart. For n = 8 the
        // gains run 1, 0.75, 0.5, 0.25, then 0, 0.25, 0.5, 0.75.
        ResetStages();
        RunInOrder(in_left + h, in_right + h, out_left + h, out_right + h, r, routing, run);
        // Down to silence at the switch and up again (a single frame stays silent).
        for (int32_t j = 0; j < h; ++j) {
            const float f = 1.0f - static_cast<float>(j) / static_cast<float>(h);
            out_left[j] *= f;
            out_right[j] *= f;
        }
        for (int32_t j = 0; j < r; ++j) {
            const float f = static_cast<float>(j) / static_cast<float>(r);
            out_left[h + j] *= f;
            out_right[h + j] *= f;
        }
    } else {
        RunInOrder(in_left, in_right, out_left, out_right, n, routing, run);
    }
    // Updated last, because the first half above still needs the old routing.
    last_ = routing;
    first_block_ = false;
}

}  // namespace qvn::effects
