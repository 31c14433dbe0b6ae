/*
 * Scales one or two audio channels by a gain that MIDI control changes steer, with the mono and
 * stereo modules sharing one render routine. Each block first checks its buffers, then either
 * copies the audio or reads the events, and at last applies the gain, per frame while it glides
 * and in bulk once it rests. The gain lives in volume_, which carries an unfinished glide from one
 * block to the next.
 */
#include "modules/extra/gain_volume_cc7.h"

#include <cstring>

#include "modular/dsp/simd.h"
#include "modular/midi_event.h"

namespace qvn::extra {

void GainVolumeCC7Base::DeclareVolume(int midi_input) {
    volume_.current = 1.0f;
    volume_.target = 1.0f;
    volume_.step = 0.0f;
    volume_.remaining = 0;
    // About one millisecond in whole frames, rounded down: 44100 Hz gives 44.
    volume_.length = static_cast<int32_t>(static_cast<float>(sample_rate_) * 0.001f);
    active_.Init(1, 0.0f, 1.0f, 0.0f, "Active");
    RegisterParameter(&active_, 0);
    midi_cc_.Init(2, 0.0f, 127.0f, 7.0f, "MidiCC");
    RegisterParameter(&midi_cc_, 0);
    SetInputEvents(midi_input);
}

void GainVolumeCC7Base::Reset() {
    StandardModule::Reset();
    volume_.Snap();
}

void GainVolumeCC7Base::Render(uint32_t frames, int channels, int midi_input) {
    const float* in[2] = {GetInput(1), channels > 1 ? GetInput(2) : nullptr};
    float* out[2] = {GetOutput(1), channels > 1 ? GetOutput(2) : nullptr};
    for (int c = 0; c < channels; ++c) {
        // All channels are checked before anything is written, so a stereo pair is never rendered
        // on one side only.
        if (!in[c] || !out[c]) return;
    }
    // This return comes before the events are read, so a controller move that arrives while
    // inactive is dropped, not kept for later.
    if (active_.value == 0.0f) {
        for (int c = 0; c < channels; ++c) {
            if (out[c] != in[c]) std::memmove(out[c], in[c], sizeof(float) * frames);
        }
        return;
    }
    if (const MidiEventList* events = GetInputEvents(midi_input)) {
        // A whole-number comparison as a float: "MidiCC" 7.5 matches nothing.
        const float wanted = midi_cc_.value;
        for (uint64_t i = 0; i < events->Count(); ++i) {
            const MidiEvent& e = events->GetConst(i);
            // Stopping here counts on the events being sorted by frame offset.
            if (e.frame_offset >= frames) break;
            // The mask removes the channel: 0xB3 and 0xB0 both count as control changes.
            if ((e.status & 0xF0) != 0xB0 || static_cast<float>(e.data1) != wanted) continue;
            // The glide starts at the block's first frame wherever the event lies in it. A value
            // of 64 aims at about 0.254.
            volume_.SetTarget(ControllerGain(e.data2));
        }
    }
    if (volume_.current != volume_.target) {
        for (uint32_t j = 0; j < frames; ++j) {
            const float g = volume_.current;
            for (int c = 0; c < channels; ++c) out[c][j] = in[c][j] * g;
            volume_.Advance();
        }
        return;
    }
    // A resting gain: four frames at a time (the same product per frame;
    // output and input are either the same buffer or separate ones).
    for (int c = 0; c < channels; ++c) dsp::Scale(out[c], in[c], frames, volume_.current);
}

}  // namespace qvn::extra

t_module* create_mono_gain_volume_cc7(const char* construction) {
    return create_standard_module<qvn::extra::MonoGainVolumeCC7>(construction);
}
t_module* create_stereo_gain_volume_cc7(const char* construction) {
    return create_standard_module<qvn::extra::StereoGainVolumeCC7>(construction);
}
