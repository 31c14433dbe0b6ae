/*
 * Mixes two stereo channels into one stereo output and measures each channel on the way. The
 * shared mixing class owns the controls and their ramps: it folds each channel by pan and gain
 * into scratch memory, then sums both through the on/off fades and the master. DoubleStereoMixer
 * runs those steps piece by piece, feeds the folded sides to its followers, and turns the results
 * into level readings once per block. Declare has to come first, since it sets ramp lengths and
 * registers parameters. Idle calls take over the readings between blocks, steered by two flags
 * that Process and Reset raise again.
 */
#include "modules/extra/double_stereo_mixer.h"

#include <algorithm>
#include <cmath>

namespace qvn::extra {

namespace {

constexpr float kAntiDenormal = 1e-23f;
constexpr float kLevelCeiling = 20.0f;
constexpr float kSleepLevel = -80.0f;
// Equals what UpdateLevels yields for zero power: 10 * log10(1e-23) + 20 = -210.
constexpr float kIdleRmsLevel = -210.0f;
constexpr float kPeakFallPerSecond = 8.666667f;
constexpr double kPeakHoldSeconds = 0.1;
constexpr float kMeterLimit = 3.0f;

// (left, right) = (L * ll + R * rl, L * lr + R * rr): the pan fold times the gain.
struct FoldWeights {
    float ll, rl, lr, rr;
};

// Panning moves one side across and leaves the other at full gain. With pan 0.25 and gain 2, ll =
// 1.5, lr = 0.5 and rr = 2, so at pan 1 the left output is silent and the right carries L + R.
FoldWeights Fold(float pan, float gain) noexcept {
    if (pan > 0.0f) return {(1.0f - pan) * gain, 0.0f, pan * gain, gain};
    if (pan < 0.0f) {
        const float p = -pan;
        return {gain, p * gain, 0.0f, (1.0f - p) * gain};
    }
    return {gain, 0.0f, 0.0f, gain};
}

}  // namespace

// ---- mixing shared by both types ---------------------------------------------------------

void DoubleStereoMixing::DeclareMixing() {
    const int32_t r10 = HundredthOfRate(sample_rate_);
    // 2205 samples at 44100 Hz; the product is rounded to float before the cast cuts off any
    // fraction.
    const int32_t r50 = static_cast<int32_t>(
        static_cast<float>(static_cast<double>(static_cast<float>(sample_rate_)) * 0.05));
    smooth_[kGain1].InitSmooth(kGain1, 0.0f, kUnboundedParameter, 1.0f, r10, "Gain1");
    smooth_[kGain2].InitSmooth(kGain2, 0.0f, kUnboundedParameter, 1.0f, r10, "Gain2");
    smooth_[kPan1].InitSmooth(kPan1, -1.0f, 1.0f, 0.0f, r10, "Pan1");
    smooth_[kPan2].InitSmooth(kPan2, -1.0f, 1.0f, 0.0f, r10, "Pan2");
    smooth_[kMaster].InitSmooth(kMaster, 0.0f, kUnboundedParameter, 1.0f, r10, "Master");
    Switch(kMute1).Init(kMute1, 0.0f, 1.0f, 0.0f, "Mute1");
    Switch(kMute2).Init(kMute2, 0.0f, 1.0f, 0.0f, "Mute2");
    Switch(kSolo).Init(kSolo, 0.0f, 2.0f, 0.0f, "SoloBusState");
    // Both channels start fully on with no ramp pending, which agrees with the mute and solo
    // defaults, so the first block has no fade-in.
    for (SmoothVar& v : channel_switch_) {
        v.current = v.target = 1.0f;
        v.remaining = 0;
        v.length = r50;
    }
    for (DirectSmoothParameter& p : smooth_) RegisterParameter(&p, 0);
    for (DirectParameter& p : switches_) RegisterParameter(&p, 0);
}

void DoubleStereoMixing::ResetMixing() {
    StandardModule::Reset();  // the collected ramps of ids 0..4
    for (SmoothVar& v : channel_switch_) v.Snap();
}

void DoubleStereoMixing::UpdateChannelSwitches() {
    // Solo overrides the mutes; 1.9 counts as 1.
    const int solo = static_cast<int>(Switch(kSolo).value);
    bool on[2];
    if (solo == 1) {
        on[0] = true;
        on[1] = false;
    } else if (solo == 2) {
        on[0] = false;
        on[1] = true;
    } else {
        // Any nonzero mute value silences the channel, not just 1.
        on[0] = Switch(kMute1).value == 0.0f;
        on[1] = Switch(kMute2).value == 0.0f;
    }
    for (int c = 0; c < 2; ++c) {
        const float want = on[c] ? 1.0f : 0.0f;
        // Runs every block, so the ramp is aimed only when the wanted state changes; a fade
        // already under way is left to finish.
        if (want != channel_switch_[c].target) channel_switch_[c].SetTarget(want);
    }
}

void DoubleStereoMixing::FoldChannel(int c, const float* in_left, const float* in_right, float* left,
                                     float* right, uint32_t frames) {
    t_smooth_var& gain = smooth_[c == 0 ? kGain1 : kGain2].ramp;
    t_smooth_var& pan = smooth_[c == 0 ? kPan1 : kPan2].ramp;
    // Decided once per call: at rest, one set of weights serves all samples. If either ramp is
    // moving, the weights are rebuilt for each sample before stepping, so the first sample still
    // uses the value left by the previous piece.
    const bool resting = AtRest(gain) && AtRest(pan);
    FoldWeights f = Fold(pan.current, gain.current);
    for (uint32_t j = 0; j < frames; ++j) {
        if (!resting) f = Fold(pan.current, gain.current);
        left[j] = in_left[j] * f.ll + in_right[j] * f.rl;
        right[j] = in_left[j] * f.lr + in_right[j] * f.rr;
        if (!resting) {
            gain.Advance();
            pan.Advance();
        }
    }
}

void DoubleStereoMixing::SumChannels(const float* const folded[4], float* out_left, float* out_right,
                                     uint32_t frames) {
    // These pointers serve the rest test and the stepping; the loop reads the values directly.
    // Stepping comes after the output is written, so both sides of a sample share the same
    // weights.
    t_smooth_var* ramps[3] = {&smooth_[kMaster].ramp, &channel_switch_[0], &channel_switch_[1]};
    const bool resting = AtRest(*ramps[0]) && AtRest(*ramps[1]) && AtRest(*ramps[2]);
    for (uint32_t j = 0; j < frames; ++j) {
        const float w1 = channel_switch_[0].current;
        const float w2 = channel_switch_[1].current;
        const float master = smooth_[kMaster].ramp.current;
        out_left[j] = (folded[2][j] * w2 + folded[0][j] * w1) * master;
        out_right[j] = (folded[3][j] * w2 + folded[1][j] * w1) * master;
        if (!resting) AdvanceAll(ramps, 3);
    }
}

// ---- double_stereo_mixer ---------------------------------------------------------------

void DoubleStereoMixer::Declare(std::istream&) {
    EnableIdleProcessing(true);
    DeclareMixing();
    static const char* const kLevelNames[8] = {"Chan1LeftDB",     "Chan1RightDB",     "Chan2LeftDB",
                                               "Chan2RightDB",    "Chan1PeakLeftDB",  "Chan1PeakRightDB",
                                               "Chan2PeakLeftDB", "Chan2PeakRightDB"};
    // The array index is the id minus 9, so levels_[0..3] are the RMS readings and levels_[4..7]
    // the peaks.
    for (int i = 0; i < 8; ++i) levels_[i].Init(kChan1LeftDB + i, -kUnboundedParameter, kUnboundedParameter, kSleepLevel, kLevelNames[i]);
    for (DirectParameter& p : levels_) RegisterParameter(&p, PARAM_NO_LOAD | PARAM_NO_SAVE | PARAM_NO_SET);
    for (RmsFollower& f : followers_) f.Init(static_cast<float>(sample_rate_), 4.0f);
}

// Followers, held peaks and hold timers are not touched here and carry on from their last values.
void DoubleStereoMixer::Reset() {
    ResetMixing();
    processed_ = true;
    idle_metering_ = true;
}

void DoubleStereoMixer::Process(uint32_t frames) {
    // Raised before the port check, so a block that returns early still counts as processed for
    // IdleProcess.
    processed_ = true;
    idle_metering_ = true;
    const float* in[4];
    float* out[2];
    if (!GetPorts(in, out)) return;
    UpdateChannelSwitches();

    // Cleared per block, not per piece: RenderPiece keeps the maximum over all pieces, and
    // UpdateLevels reads it once at the end.
    for (float& p : block_peak_) p = 0.0f;
    // The scratch memory holds one chunk; longer blocks are rendered in pieces.
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(frames - done, kMaxChunk);
        RenderPiece(out, in, n, done);
        done += n;
    }
    UpdateLevels(frames);
    PostLevels(0, 8);
}

void DoubleStereoMixer::RenderPiece(float* const* out, const float* const* in, uint32_t frames, uint32_t offset) {
    FoldChannel(0, in[0] + offset, in[1] + offset, scratch_[0], scratch_[1], frames);
    FoldChannel(1, in[2] + offset, in[3] + offset, scratch_[2], scratch_[3], frames);
    const float* const folded[4] = {scratch_[0], scratch_[1], scratch_[2], scratch_[3]};
    // Both channels are already in scratch memory, so an output buffer that is also an input is
    // not overwritten before it is read. The sum must also precede the metering loop, which clamps
    // scratch_ in place and would otherwise limit the output.
    SumChannels(folded, out[0] + offset, out[1] + offset, frames);
    for (int k = 0; k < 4; ++k) {
        // Metering sees each side limited to +-3; the output is not limited.
        for (uint32_t j = 0; j < frames; ++j)
            scratch_[k][j] = std::clamp(scratch_[k][j], -kMeterLimit, kMeterLimit);
        float power = 0.0f, peak = 0.0f;
        followers_[k].Process(scratch_[k], frames, power, peak);
        block_peak_[k] = std::max(block_peak_[k], peak);
    }
}

void DoubleStereoMixer::UpdateLevels(uint32_t frames) {
    // Fall for the whole block, so the rate does not depend on block size: 441 frames at 44100 Hz
    // give about 0.087.
    const float fall = kPeakFallPerSecond * static_cast<float>(frames) / static_cast<float>(sample_rate_);
    const double elapsed = static_cast<double>(frames) / static_cast<double>(sample_rate_);
    for (int k = 0; k < 4; ++k) {
        const float power = followers_[k].state();
        // The offset makes power 1 read 20, which is also the cap, and power 0.01 read 0. The
        // floor keeps log10 away from zero.
        SetLevel(k, std::min(10.0f * std::log10(std::max(power, kAntiDenormal)) + kLevelCeiling, kLevelCeiling));

        const float p = block_peak_[k];
        // A peak below 1e-11 is treated as 1e-22 in power, which reads -200.
        float v = static_cast<double>(p) < 1e-11 ? 1e-22f : p * p;
        v = std::max(v, kAntiDenormal);
        float level = 10.0f * std::log10(v) + kLevelCeiling;
        if (level > kLevelCeiling) level = kLevelCeiling;
        // A level above the next fall step replaces the held one, even if slightly lower, and
        // restarts the hold. Otherwise the timer runs out first, about ten blocks of 10 ms, and
        // only then does the reading drop by one step per block. It therefore never falls past the
        // current level.
        if (level > held_[k] - fall) {
            held_[k] = level;
            hold_timer_[k] = kPeakHoldSeconds;
        } else if (hold_timer_[k] <= 0.0) {
            held_[k] -= fall;
        } else {
            hold_timer_[k] -= elapsed;
        }
        SetLevel(4 + k, held_[k]);
    }
}

void DoubleStereoMixer::PostLevels(int first, int count) {
    for (int i = first; i < first + count; ++i) PostParameter(&levels_[i]);
}

// The first call after a block decides the course. If all four RMS readings are at or below -80,
// all eight levels settle at -80 and later calls do nothing until Process or Reset. Otherwise RMS
// goes to -210 on every call, and the peaks go to -80 once. Only the parameters change; held_
// keeps its value for the next block.
void DoubleStereoMixer::IdleProcess(uint32_t) {
    if (!idle_metering_) return;
    bool first_idle = false;
    if (processed_) {
        processed_ = false;
        first_idle = true;
        float loudest = levels_[0].value;
        for (int k = 1; k < 4; ++k) loudest = std::max(loudest, levels_[k].value);
        if (loudest <= kSleepLevel) {
            idle_metering_ = false;
            for (int i = 0; i < 8; ++i) SetLevel(i, kSleepLevel);
            PostLevels(0, 8);
            return;
        }
    }
    for (int k = 0; k < 4; ++k) SetLevel(k, kIdleRmsLevel);
    PostLevels(0, 4);
    if (first_idle) {
        for (int k = 4; k < 8; ++k) SetLevel(k, kSleepLevel);
        PostLevels(4, 4);
    }
}

}  // namespace qvn::extra

t_module* create_double_stereo_mixer(const char* construction) {
    return create_standard_module<qvn::extra::DoubleStereoMixer>(construction);
}
