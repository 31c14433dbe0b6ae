#include "modules/extra/double_stereo_mixer.h"

#include <algorithm>
#include <cmath>

namespace qvn::extra {

namespace {

constexpr float kAntiDenormal = 1e-23f;
constexpr float kLevelCeiling = 20.0f;
constexpr float kSleepLevel = -80.0f;
constexpr float kIdleRmsLevel = -210.0f;
constexpr float kPeakFallPerSecond = 8.666667f;
constexpr double kPeakHoldSeconds = 0.1;
constexpr float kMeterLimit = 3.0f;

// (left, right) = (L * ll + R * rl, L * lr + R * rr): the pan fold times the gain.
struct FoldWeights {
    float ll, rl, lr, rr;
};

FoldWeights Fold(float pan, float gain) noexcept {
    if (pan > 0.0f) return {(1.0f - pan) * gain, 0.0f, pan * gain, gain};
    if (pan < 0.0f) {
        const float p = -pan;
        return {gain, p * gain, 0.0f, (1.0f - p) * gain};
    }
    return {gain, 0.0f, 0.0f, gain};
}

}  // namespace

void DoubleStereoMixer::Declare(std::istream&) {
    EnableIdleProcessing(true);
    const int32_t r10 = HundredthOfRate(sample_rate_);
    const int32_t r50 = static_cast<int32_t>(
        static_cast<float>(static_cast<double>(static_cast<float>(sample_rate_)) * 0.05));
    InitSmooth(smooth_[kGain1], kGain1, "Gain1", 1.0f, 0.0f, kHuge, r10);
    InitSmooth(smooth_[kGain2], kGain2, "Gain2", 1.0f, 0.0f, kHuge, r10);
    InitSmooth(smooth_[kPan1], kPan1, "Pan1", 0.0f, -1.0f, 1.0f, r10);
    InitSmooth(smooth_[kPan2], kPan2, "Pan2", 0.0f, -1.0f, 1.0f, r10);
    InitSmooth(smooth_[kMaster], kMaster, "Master", 1.0f, 0.0f, kHuge, r10);
    InitDirect(Switch(kMute1), kMute1, "Mute1", 0.0f, 0.0f, 1.0f);
    InitDirect(Switch(kMute2), kMute2, "Mute2", 0.0f, 0.0f, 1.0f);
    InitDirect(Switch(kSolo), kSolo, "SoloBusState", 0.0f, 0.0f, 2.0f);
    for (SmoothVar& v : channel_switch_) {
        v.current = v.target = 1.0f;
        v.remaining = 0;
        v.length = r50;
    }
    static const char* const kLevelNames[8] = {"Chan1LeftDB",     "Chan1RightDB",     "Chan2LeftDB",
                                               "Chan2RightDB",    "Chan1PeakLeftDB",  "Chan1PeakRightDB",
                                               "Chan2PeakLeftDB", "Chan2PeakRightDB"};
    for (int i = 0; i < 8; ++i) InitDirect(levels_[i], kChan1LeftDB + i, kLevelNames[i], kSleepLevel, -kHuge, kHuge);
    for (DirectSmoothParameter& p : smooth_) RegisterParameter(&p, 0);
    for (DirectParameter& p : switches_) RegisterParameter(&p, 0);
    for (DirectParameter& p : levels_) RegisterParameter(&p, PARAM_NO_LOAD | PARAM_NO_SAVE | PARAM_NO_SET);
    for (RmsFollower& f : followers_) f.Init(static_cast<float>(sample_rate_), 4.0f);
}

void DoubleStereoMixer::Reset() {
    StandardModule::Reset();
    for (SmoothVar& v : channel_switch_) v.Snap();
    processed_ = true;
    idle_metering_ = true;
}

void DoubleStereoMixer::Process(uint32_t frames) {
    processed_ = true;
    idle_metering_ = true;
    const float* in[4];
    for (int i = 0; i < 4; ++i) {
        in[i] = GetInput(i + 1);
        if (!in[i]) return;
    }
    float* out_left = GetOutput(1);
    float* out_right = GetOutput(2);
    if (!out_left || !out_right) return;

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
        on[0] = Switch(kMute1).value == 0.0f;
        on[1] = Switch(kMute2).value == 0.0f;
    }
    for (int c = 0; c < 2; ++c) {
        const float want = on[c] ? 1.0f : 0.0f;
        if (want != channel_switch_[c].target) channel_switch_[c].SetTarget(want);
    }

    for (float& p : block_peak_) p = 0.0f;
    // The scratch memory holds one chunk; longer blocks are rendered in pieces.
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(frames - done, kMaxChunk);
        RenderPiece(out_left, out_right, in, n, done);
        done += n;
    }
    UpdateLevels(frames);
    PostLevels(0, 8);
}

void DoubleStereoMixer::RenderPiece(float* out_left, float* out_right, const float* const* in, uint32_t frames,
                                    uint32_t offset) {
    t_smooth_var* ramps[7] = {&smooth_[kGain1].ramp, &smooth_[kGain2].ramp,  &smooth_[kPan1].ramp,
                              &smooth_[kPan2].ramp,  &smooth_[kMaster].ramp, &channel_switch_[0],
                              &channel_switch_[1]};
    bool resting = true;
    for (t_smooth_var* r : ramps) resting = resting && AtRest(*r);
    const float* l1in = in[0] + offset;
    const float* r1in = in[1] + offset;
    const float* l2in = in[2] + offset;
    const float* r2in = in[3] + offset;
    float* outl = out_left + offset;
    float* outr = out_right + offset;
    FoldWeights f1 = Fold(smooth_[kPan1].ramp.current, smooth_[kGain1].ramp.current);
    FoldWeights f2 = Fold(smooth_[kPan2].ramp.current, smooth_[kGain2].ramp.current);
    for (uint32_t j = 0; j < frames; ++j) {
        if (!resting) {
            f1 = Fold(smooth_[kPan1].ramp.current, smooth_[kGain1].ramp.current);
            f2 = Fold(smooth_[kPan2].ramp.current, smooth_[kGain2].ramp.current);
        }
        const float left1 = l1in[j] * f1.ll + r1in[j] * f1.rl;
        const float right1 = l1in[j] * f1.lr + r1in[j] * f1.rr;
        const float left2 = l2in[j] * f2.ll + r2in[j] * f2.rl;
        const float right2 = l2in[j] * f2.lr + r2in[j] * f2.rr;
        const float w1 = channel_switch_[0].current;
        const float w2 = channel_switch_[1].current;
        const float master = smooth_[kMaster].ramp.current;
        outl[j] = (left2 * w2 + left1 * w1) * master;
        outr[j] = (right2 * w2 + right1 * w1) * master;
        // Metering sees each side limited to +-3; the output is not limited.
        scratch_[0][j] = std::clamp(left1, -kMeterLimit, kMeterLimit);
        scratch_[1][j] = std::clamp(right1, -kMeterLimit, kMeterLimit);
        scratch_[2][j] = std::clamp(left2, -kMeterLimit, kMeterLimit);
        scratch_[3][j] = std::clamp(right2, -kMeterLimit, kMeterLimit);
        if (!resting) AdvanceAll(ramps, 7);
    }
    for (int k = 0; k < 4; ++k) {
        float power = 0.0f, peak = 0.0f;
        followers_[k].Process(scratch_[k], frames, power, peak);
        block_peak_[k] = std::max(block_peak_[k], peak);
    }
}

void DoubleStereoMixer::UpdateLevels(uint32_t frames) {
    const float fall = kPeakFallPerSecond * static_cast<float>(frames) / static_cast<float>(sample_rate_);
    const double elapsed = static_cast<double>(frames) / static_cast<double>(sample_rate_);
    for (int k = 0; k < 4; ++k) {
        const float power = followers_[k].state();
        SetLevel(k, std::min(10.0f * std::log10(std::max(power, kAntiDenormal)) + kLevelCeiling, kLevelCeiling));

        const float p = block_peak_[k];
        float v = static_cast<double>(p) < 1e-11 ? 1e-22f : p * p;
        v = std::max(v, kAntiDenormal);
        float level = 10.0f * std::log10(v) + kLevelCeiling;
        if (level > kLevelCeiling) level = kLevelCeiling;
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
