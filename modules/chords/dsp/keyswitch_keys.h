#pragma once
// Pieces both keyswitch layouts share: the player's key state and the
// commands they send to the strummers on the control channel.
#include <array>
#include <cstdint>

#include "modular/midi_event.h"
#include "modules/chords/dsp/keyswitch_notes.h"

namespace qvn::chords {

constexpr int32_t kLowestPlayableNote = 40;  // the open sixth string

inline void SendControl(MidiEventList& out, uint32_t t, uint8_t controller, uint8_t value) {
    out.Add(t, kControlStatus, controller, value);
}

// A switch controller that is sent only when its wanted state changes.
struct ControlSwitch {
    bool state = false;
    void Update(bool wanted, uint8_t controller, uint32_t t, MidiEventList& out) {
        if (wanted == state) return;
        state = wanted;
        SendControl(out, t, controller, wanted ? 1 : 0);
    }
};

// What a keyswitch key sends on its press: a controller with the key's
// velocity, and whether it starts a stroke.
struct KeyAction {
    uint8_t controller;
    bool stroke;
};

// The keyswitch keys as the player holds them, and the stroke they started.
struct KeyswitchKeys {
    std::array<uint8_t, 128> held{};
    int32_t latched = 72;  // the last stroke key pressed
    bool stroke = false;   // a stroke was sent whose pending hits controller 54 can cut

    bool Held(int32_t k) const { return held[k] != 0; }
    // Controller 54: remove the strummer's pending string hits.
    void CutStroke(uint32_t t, MidiEventList& out) const {
        if (stroke) SendControl(out, t, 54, 0);
    }
};

// The same event on another channel (channel messages only).
inline MidiEvent OnChannel(MidiEvent e, int32_t channel) {
    e.status = static_cast<uint8_t>((e.status & 0xF0) | (channel & 0x0F));
    return e;
}

}  // namespace qvn::chords
