#pragma once
#include <cstdint>

#include "modular/midi_event.h"
#include "modular/module.h"

namespace qvn::electric_piano {

// The sustain pedal of the MIDI channel a voice reads it from (attached
// with the graph's MIDI input): shared by the voice records and the voice
// bank.
struct PedalInput {
    t_midi_input* midi = nullptr;  // borrowed from the synth
    int channel = 0;               // 0..15, 16 = omni

    // The answer to the graph's question whether MIDI may be attached.
    int32_t Accepts() const noexcept { return channel + 1; }
    void Attach(t_midi_input* in) noexcept {
        midi = in;
        if (midi) channel = midi_input_get_omni(midi) ? kMidiOmniTracker : midi_input_get_channel(midi);
    }
    bool Down() const noexcept {
        if (!midi || channel < 0 || channel >= kMidiTrackers) return false;
        const t_midi_channel_state* tracker = midi->trackers[channel];
        return tracker && tracker->sustain != 0;
    }
};

}  // namespace qvn::electric_piano
