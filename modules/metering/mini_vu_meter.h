#pragma once
// "mini_vu_meter": a small stereo meter posting "LeftRMS", "RightRMS",
// "LeftPeak" and "RightPeak" in dB above a reference 20 dB below full scale
// after every block: a slow RMS that rises at once and falls 4.333 dB/s, and
// block peaks held 0.1 s that then fall 8.667 dB/s. While the module sleeps
// the RMS readings fall and the peaks drop to -80, until it settles.
#include "modular/standard_module.h"
#include "modules/metering/dsp/mini_vu_ballistics.h"
#include "modular/dsp/meter_sleep.h"
#include "parameters/direct_parameter.h"

namespace qvn::metering {

class MiniVuMeter : public StandardModule {
public:
    static constexpr const char* kTypeKey = "mini_vu_meter";
    static constexpr int32_t kInputs = 2;
    static constexpr int32_t kOutputs = 0;
    enum ParamId { kLeftRms = 0, kRightRms = 1, kLeftPeak = 2, kRightPeak = 3 };

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void IdleProcess(uint32_t frames) override;
    void Reset() override;

    const DirectParameter& Reading(int id) const noexcept { return readings_[id]; }

private:
    void Post(int first, int last);

    DirectParameter readings_[4];
    MiniVuBallistics ballistics_;
    MeterSleep sleep_;
};

}  // namespace qvn::metering

t_module* create_mini_vu_meter(const char* construction);
