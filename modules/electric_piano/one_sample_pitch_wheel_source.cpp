/*
 * Writes one value per block, the latest pitch bend times the range, into the first output frame
 * and leaves the other frames untouched. The bend is stored unscaled, so a changed range takes
 * effect in the next block without a new bend event.
 */
#include "modules/electric_piano/one_sample_pitch_wheel_source.h"

#include <istream>

#include "modular/dsp/pitch_units.h"
#include "modular/midi_event.h"
#include "modules/electric_piano/mallet_helpers.h"

namespace qvn::electric_piano {

void OneSamplePitchWheelSource::Declare(std::istream&) {
    range_.Init(1, -kUnboundedParameter, kUnboundedParameter, 1.0f, "PitchBendRange");
    RegisterParameter(&range_, 0);
    last_bend_ = 0.0f;
    EnableIdleProcessing(true);
    SetInputEvents(1);
}

void OneSamplePitchWheelSource::Reset() {
    StandardModule::Reset();
    last_bend_ = 0.0f;
}

void OneSamplePitchWheelSource::Process(uint32_t frames) {
    float* out = GetOutput(1);
    if (!out || frames == 0) return;
    const float scale = kSemitone * range_.value;
    out[0] = last_bend_ * scale;
    if (const MidiEventList* events = GetInputEvents(1)) {
        for (uint64_t i = 0; i < events->Count(); ++i) {
            const MidiEvent& e = events->GetConst(i);
            // Stopping here relies on the events being ordered by frame offset.
            if (e.frame_offset >= frames) break;
            // The mask drops the channel bits, so bends on every MIDI channel count.
            if ((e.status & 0xF0) != 0xE0) continue;
            const float b = PitchBendValue(e.data1, e.data2);
            // Only a bend at frame 0 reaches this block's output; later ones are first heard in
            // the next block.
            if (e.frame_offset == 0) out[0] = b * scale;
            last_bend_ = b;
        }
    }
}

}  // namespace qvn::electric_piano

t_module* create_one_sample_pitch_wheel_source(const char* construction) {
    return create_standard_module<qvn::electric_piano::OneSamplePitchWheelSource>(construction);
}
