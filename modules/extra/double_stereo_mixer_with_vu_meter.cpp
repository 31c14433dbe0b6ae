/*
 * Runs the shared two-channel mixing with one stereo meter per channel, and publishes RMS readings
 * and clip flags. Each block is folded, metered and summed in pieces, then the meter readings are
 * copied into the level parameters and posted. While no blocks are processed, sleep_ picks between
 * doing nothing, settling at silence and letting the meters fall. That choice rests on the RMS
 * values last written to the parameters, so Process and Reset both tell sleep_ that activity
 * resumed.
 */
#include "modules/extra/double_stereo_mixer_with_vu_meter.h"

#include <algorithm>

namespace qvn::extra {

namespace {

constexpr float kSleepLevel = MeterSleep::kSettledLevel;
constexpr float kResetLevel = -100.0f;

}  // namespace

void DoubleStereoMixerWithVuMeter::Declare(std::istream&) {
    EnableIdleProcessing(true);
    DeclareMixing();
    static const char* const kLevelNames[8] = {"Channel1LeftRMS",  "Channel1RightRMS",  "Channel2LeftRMS",
                                               "Channel2RightRMS", "Channel1LeftClip",  "Channel1RightClip",
                                               "Channel2LeftClip", "Channel2RightClip"};
    for (int i = 0; i < 8; ++i)
        levels_[i].Init(kChannel1LeftRMS + i, -kUnboundedParameter, kUnboundedParameter, kSleepLevel, kLevelNames[i]);
    for (DirectParameter& p : levels_) RegisterParameter(&p, PARAM_NO_LOAD | PARAM_NO_SAVE | PARAM_NO_SET);
    for (StereoLevelMeter& m : meters_) m.InitVu(sample_rate_);
}

// Only the meters are changed here; the level parameters keep their old values until the next
// SetAndPostLevels or settle step.
void DoubleStereoMixerWithVuMeter::Reset() {
    ResetMixing();
    // The readings restart; the meters' power and envelope states carry on.
    for (StereoLevelMeter& m : meters_) {
        m.level[0] = m.level[1] = kResetLevel;
        m.over[0] = m.over[1] = false;
    }
    sleep_.Processed();
}

void DoubleStereoMixerWithVuMeter::Process(uint32_t frames) {
    // Comes before the port check, so a block without usable ports still ends the sleep state.
    sleep_.Processed();
    const float* in[4];
    float* out[2];
    if (!GetPorts(in, out)) return;
    UpdateChannelSwitches();

    // Points at member arrays that every piece reuses, so it is built once outside the loop.
    const float* const folded[4] = {scratch_[0], scratch_[1], scratch_[2], scratch_[3]};
    // The scratch memory holds one chunk (the engine's longest); longer
    // blocks are rendered in pieces.
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(frames - done, kMaxChunk);
        FoldChannel(0, in[0] + done, in[1] + done, scratch_[0], scratch_[1], n);
        FoldChannel(1, in[2] + done, in[3] + done, scratch_[2], scratch_[3], n);
        // Metered after gain and pan, before mute, solo and master.
        for (int k = 0; k < 4; ++k) meters_[k / 2].Process(k % 2, scratch_[k], n);
        // The sum reads the same scratch memory that was just metered, so anything a meter wrote
        // into it would reach the output.
        SumChannels(folded, out[0] + done, out[1] + done, n);
        done += n;
    }
    SetAndPostLevels();
}

void DoubleStereoMixerWithVuMeter::IdleProcess(uint32_t frames) {
    // Only the RMS readings are weighed; a clip flag that is still set does not count as loudness.
    float loudest = levels_[0].value;
    for (int k = 1; k < 4; ++k) loudest = std::max(loudest, levels_[k].value);
    switch (sleep_.Idle(loudest)) {
        case MeterSleep::kNothing: return;
        case MeterSleep::kSettle:
            // Asleep while already quiet: show silence once and stop.
            for (int k = 0; k < 4; ++k) {
                // Writes the parameters only; the meters keep their own state.
                levels_[k].SetInternalValue(kSleepLevel);
                levels_[4 + k].SetInternalValue(0.0f);
            }
            for (DirectParameter& p : levels_) PostParameter(&p);
            return;
        case MeterSleep::kFall:
            // The fall acts on the meters, and SetAndPostLevels then copies the result to the
            // parameters, so the next idle call judges loudness by the lowered reading.
            for (StereoLevelMeter& m : meters_) StereoVuMeterState::Decay(m, frames);
            SetAndPostLevels();
            return;
    }
}

void DoubleStereoMixerWithVuMeter::SetAndPostLevels() {
    for (int k = 0; k < 4; ++k) {
        // k / 2 picks the channel and k % 2 the side: k = 3 is channel 2 right, which fills
        // levels_[3] and levels_[7], ids 11 and 15.
        const StereoLevelMeter& m = meters_[k / 2];
        levels_[k].SetInternalValue(m.level[k % 2]);
        levels_[4 + k].SetInternalValue(m.over[k % 2] ? 1.0f : 0.0f);
    }
    for (DirectParameter& p : levels_) PostParameter(&p);
}

}  // namespace qvn::extra

t_module* create_double_stereo_mixer_with_vu_meter(const char* construction) {
    return create_standard_module<qvn::extra::DoubleStereoMixerWithVuMeter>(construction);
}
