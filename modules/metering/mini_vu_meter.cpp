/*
 * Runs two channels through MiniVuBallistics and publishes an RMS and a peak reading for each.
 * Process posts all four after a block. IdleProcess asks the MeterSleep state whether to do
 * nothing, let the readings fall, or settle them.
 */
#include "modules/metering/mini_vu_meter.h"

#include <algorithm>

namespace qvn::metering {

void MiniVuMeter::Declare(std::istream&) {
    EnableIdleProcessing(true);
    static const char* const kNames[4] = {"LeftRMS", "RightRMS", "LeftPeak", "RightPeak"};
    for (int i = 0; i < 4; ++i) {
        // The loop index serves as parameter id, array slot and name position, so kNames must
        // follow the order of ParamId.
        readings_[i].Init(i, -kUnboundedParameter, kUnboundedParameter, MeterSleep::kSettledLevel, kNames[i]);
        RegisterParameter(&readings_[i], PARAM_NO_LOAD | PARAM_NO_SAVE | PARAM_NO_SET);
    }
    ballistics_.Init(sample_rate_);
}

void MiniVuMeter::Reset() { ballistics_.Reset(); }

void MiniVuMeter::Process(uint32_t frames) {
    sleep_.Processed();
    for (int c = 0; c < 2; ++c)
        if (const float* in = GetInput(c + 1)) ballistics_.Process(c, in, frames);
    for (int c = 0; c < 2; ++c) {
        // Relies on left and right ids being adjacent: c = 1 gives ids 1 and 3.
        readings_[kLeftRms + c].SetInternalValue(ballistics_.rms(c));
        readings_[kLeftPeak + c].SetInternalValue(ballistics_.peak(c));
    }
    Post(0, 3);
}

void MiniVuMeter::IdleProcess(uint32_t frames) {
    // Copied before the Idle call, so the test below sees the flag as it was on entry.
    const bool first = sleep_.fresh;
    // The louder side decides, so neither channel settles early.
    switch (sleep_.Idle(std::max(readings_[kLeftRms].value, readings_[kRightRms].value))) {
        case MeterSleep::kNothing: return;
        case MeterSleep::kSettle:
            for (DirectParameter& p : readings_) p.SetInternalValue(MeterSleep::kSettledLevel);
            Post(0, 3);
            return;
        case MeterSleep::kFall:
            ballistics_.Fall(frames);
            for (int c = 0; c < 2; ++c) readings_[kLeftRms + c].SetInternalValue(ballistics_.rms(c));
            Post(kLeftRms, kRightRms);
            // The peaks drop and are posted only on a pass that began with the flag set; other
            // falling passes post just the RMS pair.
            if (first) {
                for (int c = 0; c < 2; ++c) readings_[kLeftPeak + c].SetInternalValue(MeterSleep::kSettledLevel);
                Post(kLeftPeak, kRightPeak);
            }
            return;
    }
}

void MiniVuMeter::Post(int first, int last) {
    for (int i = first; i <= last; ++i) PostParameter(&readings_[i]);
}

}  // namespace qvn::metering

t_module* create_mini_vu_meter(const char* construction) {
    return create_standard_module<qvn::metering::MiniVuMeter>(construction);
}
