/*
 * Meters one input and publishes the result through two parameters. While blocks arrive, Process
 * feeds meter_ and SetAndPost copies its left level and flag out; while idle, sleep_ judges the
 * last published level and chooses between silence, a further fall of meter_ and the settled
 * values.
 */
#include "modules/metering/mono_vu_meter.h"

namespace qvn::metering {

void MonoVuMeter::Declare(std::istream&) {
    EnableIdleProcessing(true);
    rms_.Init(kRms, -kUnboundedParameter, kUnboundedParameter, MeterSleep::kSettledLevel, "RMS");
    clip_.Init(kClip, -kUnboundedParameter, kUnboundedParameter, 0.0f, "Clip");
    RegisterParameter(&rms_, PARAM_NO_LOAD | PARAM_NO_SAVE | PARAM_NO_SET);
    RegisterParameter(&clip_, PARAM_NO_LOAD | PARAM_NO_SAVE | PARAM_NO_SET);
    meter_.InitVu(sample_rate_);
}

void MonoVuMeter::Reset() {
    // The reading restarts; the power and envelope carry on.
    meter_.level[0] = -100.0f;
    meter_.over[0] = false;
}

void MonoVuMeter::Process(uint32_t frames) {
    sleep_.Processed();
    // When GetInput yields null, meter_ stays where it was, yet its reading is still posted.
    if (const float* in = GetInput(1)) meter_.Process(0, in, frames);
    SetAndPost();
}

void MonoVuMeter::IdleProcess(uint32_t frames) {
    switch (sleep_.Idle(rms_.value)) {
        case MeterSleep::kNothing: return;
        case MeterSleep::kSettle:
            // The settled reading is written directly instead of being read from meter_, whose own
            // state this branch leaves alone.
            rms_.SetInternalValue(MeterSleep::kSettledLevel);
            clip_.SetInternalValue(0.0f);
            PostParameter(&rms_);
            PostParameter(&clip_);
            return;
        case MeterSleep::kFall:
            StereoVuMeterState::Decay(meter_, frames);
            SetAndPost();
            return;
    }
}

void MonoVuMeter::SetAndPost() {
    rms_.SetInternalValue(meter_.level[0]);
    clip_.SetInternalValue(meter_.over[0] ? 1.0f : 0.0f);
    PostParameter(&rms_);
    PostParameter(&clip_);
}

}  // namespace qvn::metering

t_module* create_mono_vu_meter(const char* construction) {
    return create_standard_module<qvn::metering::MonoVuMeter>(construction);
}
