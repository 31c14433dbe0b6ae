#pragma once
// "stereo_vu_meter": a StereoLevelMeter over two inputs, posting "LeftRMS",
// "RightRMS" (dB above a reference 20 dB below full scale, capped at 20),
// "LeftClip" and "RightClip" (0 or 1) after every block; while the module
// sleeps the readings fall as over silence until they settle at -80.
#include "modular/dsp/stereo_level_meter.h"
#include "modular/standard_module.h"
#include "modular/dsp/meter_sleep.h"
#include "parameters/direct_parameter.h"

namespace qvn::metering {

class StereoVuMeter : public StandardModule {
public:
    static constexpr const char* kTypeKey = "stereo_vu_meter";
    static constexpr int32_t kInputs = 2;
    static constexpr int32_t kOutputs = 0;
    enum ParamId { kLeftRms = 0, kRightRms = 1, kLeftClip = 2, kRightClip = 3 };

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void IdleProcess(uint32_t frames) override;
    void Reset() override;

    const DirectParameter& Reading(int id) const noexcept { return readings_[id]; }
    const StereoLevelMeter& Meter() const noexcept { return meter_; }

private:
    void SetAndPost();

    DirectParameter readings_[4];
    StereoLevelMeter meter_;
    MeterSleep sleep_;
};

}  // namespace qvn::metering

t_module* create_stereo_vu_meter(const char* construction);
