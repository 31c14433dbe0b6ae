#pragma once
// "double_stereo_mixer": a two-channel stereo mixer strip. Each channel
// (inputs 1-2 and 3-4) gets a pan that folds one side into the other and a
// gain; "Mute1", "Mute2" and "SoloBusState" switch channels with a 50 ms
// fade; "Master" scales the sum. Each channel's post-gain sides are metered
// (RMS over a 4 s follower and a held peak) into eight read-only level
// parameters (ids 9..16) posted to the interface after every block. While
// the time saver puts the module to sleep, IdleProcess brings the meters down.
#include "modular/dsp/rms_follower.h"
#include "modules/extra/extra_factory.h"

namespace qvn::extra {

class DoubleStereoMixer : public StandardModule {
public:
    static constexpr const char* kTypeKey = "double_stereo_mixer";
    static constexpr int32_t kInputs = 4;
    static constexpr int32_t kOutputs = 2;

    enum ParamId {
        kGain1 = 0, kGain2, kPan1, kPan2, kMaster, kMute1, kMute2, kSolo,
        kChan1LeftDB = 9, kChan1RightDB, kChan2LeftDB, kChan2RightDB,
        kChan1PeakLeftDB, kChan1PeakRightDB, kChan2PeakLeftDB, kChan2PeakRightDB,
    };

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void IdleProcess(uint32_t frames) override;
    void Reset() override;

    DirectSmoothParameter& Smooth(int id) noexcept { return smooth_[id]; }  // ids 0..4
    DirectParameter& Switch(int id) noexcept { return switches_[id - kMute1]; }  // ids 5..7
    DirectParameter& Level(int id) noexcept { return levels_[id - kChan1LeftDB]; }  // ids 9..16
    const t_smooth_var& ChannelSwitch(int channel) const noexcept { return channel_switch_[channel - 1]; }

private:
    void RenderPiece(float* out_left, float* out_right, const float* const* in, uint32_t frames, uint32_t offset);
    void UpdateLevels(uint32_t frames);
    void SetLevel(int index, float value) noexcept { levels_[index].SetInternalValue(value); }
    void PostLevels(int first, int count);

    DirectSmoothParameter smooth_[5];
    DirectParameter switches_[3];
    SmoothVar channel_switch_[2];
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
