#pragma once
// "mono_vu_meter": the level of one signal in dB above a reference 20 dB
// below full scale ("RMS", capped at 20) and its clip flag ("Clip", 0 or 1),
// posted after every block; while the module sleeps the reading falls as over
// silence until it settles at -80.
#include "modular/dsp/stereo_level_meter.h"
#include "modular/standard_module.h"
#include "modular/dsp/meter_sleep.h"
#include "parameters/direct_parameter.h"

namespace qvn::metering {

class MonoVuMeter : public StandardModule {
public:
    static constexpr const char* kTypeKey = "mono_vu_meter";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 0;
    enum ParamId { kRms = 0, kClip = 1 };

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void IdleProcess(uint32_t frames) override;
    void Reset() override;

    const DirectParameter& Reading(int id) const noexcept { return id == kRms ? rms_ : clip_; }
    const StereoLevelMeter& Meter() const noexcept { return meter_; }

private:
    void SetAndPost();

    DirectParameter rms_;
    DirectParameter clip_;
    StereoLevelMeter meter_;  // the left side only
    MeterSleep sleep_;
};

}  // namespace qvn::metering

t_module* create_mono_vu_meter(const char* construction);
