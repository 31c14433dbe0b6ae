#pragma once
// "level_rms": a meter at the end of a signal path. It averages the power of
// its one input over IntegrationTime, follows the peak with hold and fall,
// flags clipping, and posts three display-only readings 20 times a second:
// Peak and Rms as indexes into 128 level texts ("-inf dB", then -126 dB ..
// 0 dB shifted by the construction word's dB offset) and Clip ("Good",
// "Clipped").
#include "modular/standard_module.h"
#include "modules/metering/dsp/level_ballistics.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"

namespace qvn::metering {

class LevelModule : public StandardModule {
public:
    static constexpr const char* kTypeKey = "level_rms";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 0;
    static constexpr const char* kWords =
        "`offset` (whole number, default 0): the level texts' shift in dB (read only when the name follows it)";
    enum ParamId { kIntegrationTime = 1, kClip = 2, kRms = 3, kPeak = 4 };

    // Construction words: an optional integer dB offset of the texts, then the name.
    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;

    const EnumParameter& Reading(int id) const noexcept { return id == kClip ? clip_ : id == kRms ? rms_ : peak_; }
    const LevelBallistics& Ballistics() const noexcept { return ballistics_; }

private:
    void Show(EnumParameter& p, int index);

    Parameter_T<LinearDriver, ParameterFloatValue> integration_time_;
    EnumParameter clip_;
    EnumParameter rms_;
    EnumParameter peak_;
    LevelBallistics ballistics_;
};

}  // namespace qvn::metering

t_module* create_level_rms(const char* construction);
