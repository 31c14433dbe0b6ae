#pragma once
// "double_stereo_mixer_with_vu_meter": the double stereo mixer's mixing with
// a StereoLevelMeter per channel, fed after gain and pan (before mute, solo
// and master). Four RMS levels and four clip flags (ids 8..15) are posted
// after every block; while the module sleeps the meters decay as over
// silence instead of jumping.
#include "modular/dsp/meter_sleep.h"
#include "modular/dsp/stereo_level_meter.h"
#include "modules/extra/double_stereo_mixer.h"

namespace qvn::extra {

class DoubleStereoMixerWithVuMeter : public DoubleStereoMixing {
public:
    static constexpr const char* kTypeKey = "double_stereo_mixer_with_vu_meter";

    enum LevelId {
        kChannel1LeftRMS = 8, kChannel1RightRMS, kChannel2LeftRMS, kChannel2RightRMS,
        kChannel1LeftClip, kChannel1RightClip, kChannel2LeftClip, kChannel2RightClip,
    };

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void IdleProcess(uint32_t frames) override;
    void Reset() override;

    DirectParameter& Level(int id) noexcept { return levels_[id - kChannel1LeftRMS]; }  // ids 8..15
    const StereoLevelMeter& Meter(int channel) const noexcept { return meters_[channel - 1]; }

private:
    void SetAndPostLevels();

    StereoLevelMeter meters_[2];
    DirectParameter levels_[8];
    MeterSleep sleep_;
    // Post-gain sides of the current piece: chan 1 left, right, chan 2 left, right.
    float scratch_[4][kMaxChunk] = {};
};

}  // namespace qvn::extra

t_module* create_double_stereo_mixer_with_vu_meter(const char* construction);
