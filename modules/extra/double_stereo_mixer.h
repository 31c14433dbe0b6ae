#pragma once
// The double stereo mixers: two-channel stereo mixer strips. Each channel
// (inputs 1-2 and 3-4) gets a pan that folds one side into the other and a
// gain; "Mute1", "Mute2" and "SoloBusState" switch channels with a 50 ms
// fade; "Master" scales the sum. The two types differ only in how they meter
// each channel's post-gain sides into eight read-only level parameters posted
// to the interface after every block, and in how the meters come down while
// the time saver puts the module to sleep (IdleProcess).
//
// "double_stereo_mixer" (this file): RMS over a 4 s follower and a held peak
// (ids 9..16); asleep, the meters drop at once.
// "double_stereo_mixer_with_vu_meter" (its own file): RMS levels and clip
// flags (ids 8..15) that decay while asleep.
#include "modular/dsp/rms_follower.h"
#include "modules/extra/extra_factory.h"

namespace qvn::extra {

// The mixing both types share: parameters 0..7 and the channel switch ramps.
class DoubleStereoMixing : public StandardModule {
public:
    static constexpr int32_t kInputs = 4;
    static constexpr int32_t kOutputs = 2;

    enum MixId { kGain1 = 0, kGain2, kPan1, kPan2, kMaster, kMute1, kMute2, kSolo };

    DirectSmoothParameter& Smooth(int id) noexcept { return smooth_[id]; }  // ids 0..4
    DirectParameter& Switch(int id) noexcept { return switches_[id - kMute1]; }  // ids 5..7
    const t_smooth_var& ChannelSwitch(int channel) const noexcept { return channel_switch_[channel - 1]; }

protected:
    // Sets up and registers ids 0..7 (no flags) and the switch ramps.
    void DeclareMixing();
    // Every ramp, the switch fades included, jumps to its target.
    void ResetMixing();
    // Aims the switch ramps at the channels that mute and solo leave on.
    void UpdateChannelSwitches();
    // Channel c (0 or 1) over `frames` samples: the pan fold times the gain,
    // written to (left, right); steps that channel's gain and pan ramps.
    void FoldChannel(int c, const float* in_left, const float* in_right, float* left, float* right,
                     uint32_t frames);
    // Output from the folded channels (chan 1 left, right, chan 2 left,
    // right) through the switches and "Master"; steps those three ramps.
    void SumChannels(const float* const folded[4], float* out_left, float* out_right, uint32_t frames);

    DirectSmoothParameter smooth_[5];
    DirectParameter switches_[3];
    SmoothVar channel_switch_[2];
};

class DoubleStereoMixer : public DoubleStereoMixing {
public:
    static constexpr const char* kTypeKey = "double_stereo_mixer";

    enum LevelId {
        kChan1LeftDB = 9, kChan1RightDB, kChan2LeftDB, kChan2RightDB,
        kChan1PeakLeftDB, kChan1PeakRightDB, kChan2PeakLeftDB, kChan2PeakRightDB,
    };

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void IdleProcess(uint32_t frames) override;
    void Reset() override;

    DirectParameter& Level(int id) noexcept { return levels_[id - kChan1LeftDB]; }  // ids 9..16

private:
    void RenderPiece(float* const* out, const float* const* in, uint32_t frames, uint32_t offset);
    void UpdateLevels(uint32_t frames);
    void SetLevel(int index, float value) noexcept { levels_[index].SetInternalValue(value); }
    void PostLevels(int first, int count);

    DirectParameter levels_[8];
    RmsFollower followers_[4];
    float held_[4] = {-100.0f, -100.0f, -100.0f, -100.0f};
    double hold_timer_[4] = {0.0, 0.0, 0.0, 0.0};
    float block_peak_[4] = {};
    bool processed_ = true;
    bool idle_metering_ = true;
    // Post-gain sides of the current piece: chan 1 left, right, chan 2 left, right.
    float scratch_[4][kMaxChunk] = {};
};

}  // namespace qvn::extra

t_module* create_double_stereo_mixer(const char* construction);
