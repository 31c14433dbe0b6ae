/*
 * Measures two inputs and publishes the result as four parameters, a level and a clip flag per
 * side. Process feeds the meter and posts; IdleProcess stands in while the module sleeps and lets
 * MeterSleep choose between silence, a further fall and a final settled value. Both paths share
 * the meter's state, so a fall carries on from the last measured level.
 */
#include "modules/metering/stereo_vu_meter.h"

#include <algorithm>

namespace qvn::metering {

void StereoVuMeter::Declare(std::istream&) {
    EnableIdleProcessing(true);
    static const char* const kNames[4] = {"LeftRMS", "RightRMS", "LeftClip", "RightClip"};
    for (int i = 0; i < 4; ++i) {
        readings_[i].Init(i, -kUnboundedParameter, kUnboundedParameter, i < 2 ? MeterSleep::kSettledLevel : 0.0f,
                          kNames[i]);
        RegisterParameter(&readings_[i], PARAM_NO_LOAD | PARAM_NO_SAVE | PARAM_NO_SET);
    }
    meter_.InitVu(sample_rate_);
}

void StereoVuMeter::Reset() {
    // The readings restart; the power and envelope carry on.
    meter_.level[0] = meter_.level[1] = -100.0f;
    // Nothing is posted here: the parameters keep their old values until the next SetAndPost.
    meter_.over[0] = meter_.over[1] = false;
}

void StereoVuMeter::Process(uint32_t frames) {
    sleep_.Processed();
    const float* left = GetInput(1);
    const float* right = GetInput(2);
    if (left && right) {
        meter_.ProcessBoth(left, right, frames);
    } else {
        // A side without a buffer keeps its last reading, as before.
        if (left) meter_.Process(0, left, frames);
        if (right) meter_.Process(1, right, frames);
    }
    SetAndPost();
}

void StereoVuMeter::IdleProcess(uint32_t frames) {
    // The louder side decides, so neither side is settled while the other is still high.
    switch (sleep_.Idle(std::max(readings_[kLeftRms].value, readings_[kRightRms].value))) {
        case MeterSleep::kNothing: return;
        case MeterSleep::kSettle:
            // Writes the end values straight into the parameters; the meter's own levels are left
            // as they are.
            for (int i = 0; i < 4; ++i) readings_[i].SetInternalValue(i < 2 ? MeterSleep::kSettledLevel : 0.0f);
            for (DirectParameter& p : readings_) PostParameter(&p);
            return;
        case MeterSleep::kFall:
            StereoVuMeterState::Decay(meter_, frames);
            SetAndPost();
            return;
    }
}

void StereoVuMeter::SetAndPost() {
    for (int c = 0; c < 2; ++c) {
        // Relies on the order of ParamId: c = 1 gives 0 + 1 = kRightRms and 2 + 1 = kRightClip.
        readings_[kLeftRms + c].SetInternalValue(meter_.level[c]);
        readings_[kLeftClip + c].SetInternalValue(meter_.over[c] ? 1.0f : 0.0f);
    }
    for (DirectParameter& p : readings_) PostParameter(&p);
}

}  // namespace qvn::metering

t_module* create_stereo_vu_meter(const char* construction) {
    return create_standard_module<qvn::metering::StereoVuMeter>(construction);
}
