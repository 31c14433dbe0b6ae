#pragma once
// The channel strip: a six-band stereo equaliser (low-pass, low shelf, two
// peaks, high shelf, high-pass) and the stereo compressor, run in either
// order, or with the equaliser shaping only the compressor's side chain. A
// change of order or routing fades the block it happens in down to silence
// at its middle and up again, both stages restarting from cleared states.
#include <cstdint>

#include "modular/chunk.h"
#include "modular/dsp/control_followers.h"
#include "modular/dsp/six_band_targets.h"
#include "modules/effects/dsp/cookbook_band.h"
#include "modules/effects/dsp/stereo_compressor.h"
#include "parameters/smooth_var.h"

namespace qvn::effects {

// The equaliser's raw targets (modular/dsp/six_band_targets.h), here too
// for code that names them through this namespace.
using ::qvn::SixBandTargets;

class SixBandEqualizer {
public:
    enum Band { kLowpass, kLow, kMid1, kMid2, kHigh, kHighpass, kBands };

    // `wide_glide_q`: a glide follows a modulated Q from 0 to 150 (else
    // every Q is held to 0.175..10, as a jump's is).
    void Init(float sample_rate, bool wide_glide_q = true) noexcept;
    // Clears every band; the next block jumps the followers.
    void Reset() noexcept;
    void ClearBand(Band band) noexcept;
    void MarkChanged(bool loaded) noexcept { clock_.MarkChanged(loaded); }

    // Mono: in_right and out_right null.
    void Process(const float* in_left, const float* in_right, float* out_left, float* out_right, int32_t n,
                 const SixBandTargets& targets) noexcept;

    const CookbookBand& Coefficients(Band band) const noexcept { return bands_[band]; }
    // The Q a band was last designed with.
    float DesignedQ(Band band) const noexcept { return designed_q_[band]; }

private:
    enum Follower { kLpFreq, kLpQ, kLowGain, kLowFreq, kLowQ, kHighGain, kHighFreq, kHighQ, kMid1Gain, kMid1Freq,
                    kMid1Q, kMid2Gain, kMid2Freq, kMid2Q, kHpFreq, kHpQ, kGain, kOn, kFollowers };
    void Tick() noexcept;

    float sample_rate_ = 44100.0f;
    bool wide_glide_q_ = true;
    ControlClock clock_;
    ControlFollower followers_[kFollowers];
    CookbookBand bands_[kBands];
    float designed_q_[kBands] = {};
    BandState state_[kBands][2];
};

struct EqCompRouting {
    bool pre;         // compressor first
    bool side_chain;  // equaliser only on the side chain (ignored while pre)
};

class EqComp {
public:
    static constexpr int32_t kTemporaryFrames = kChunkFrames;

    void Init(float sample_rate, const CompressorEventIds& ids, float compressor_on) noexcept;
    // Both stages restart from cleared states; the next block takes its routing without a fade.
    void Reset() noexcept;

    SixBandEqualizer& Equalizer() noexcept { return eq_; }
    StereoCompressor& Compressor() noexcept { return comp_; }

    // mix, mix_offset: the compressor stage's dry/compressed ramps.
    void Process(const float* in_left, const float* in_right, float* out_left, float* out_right, int32_t n,
                 EqCompRouting routing, const SixBandTargets& eq, const CompressorTargets& comp, t_smooth_var& mix,
                 t_smooth_var* mix_offset, EffectEvents& events) noexcept;

private:
    struct Run {
        const SixBandTargets* eq;
        const CompressorTargets* comp;
        t_smooth_var* mix;
        t_smooth_var* mix_offset;
        EffectEvents* events;
    };
    void RunInOrder(const float* in_left, const float* in_right, float* out_left, float* out_right, int32_t n,
                    EqCompRouting routing, const Run& run) noexcept;
    void ResetStages() noexcept;

    SixBandEqualizer eq_;
    StereoCompressor comp_;
    EqCompRouting last_{false, false};
    bool first_block_ = true;
    float temp_[2][kTemporaryFrames] = {};
};

}  // namespace qvn::effects
