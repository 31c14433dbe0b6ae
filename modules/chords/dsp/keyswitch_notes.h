#pragma once
// Keyswitch notes: note events on MIDI channel index 7 with a note number
// below 23. They select playing techniques and modes; every module that reacts
// to them keeps a table of the velocities of the ones held. Both functions run
// on the audio thread and allocate nothing.
#include <array>
#include <cstdint>

#include "modular/midi_event.h"
#include "modular/midi_status.h"

namespace qvn::chords {

constexpr int kKeyswitchNotes = 23;
constexpr int kKeyswitchChannel = 7;
// The channel index on which the chord modules exchange strike and string
// controllers, and a control change on it.
constexpr int kControlChannel = 6;
constexpr uint8_t kControlStatus = kMidiControl | kControlChannel;
// Returned by update_keyswitch_state when one controller cleared several entries.
constexpr int kKeyswitchSeveralCleared = 23;

// Velocity (1..127) per keyswitch note while held, 0 while released.
using KeyswitchTable = std::array<uint8_t, kKeyswitchNotes>;

// Brings the table up to date with one event. Returns the note number of the
// one entry that changed; kKeyswitchSeveralCleared when all-notes-off or
// all-sound-off cleared two or more entries; -1 when nothing changed or the
// event is no keyswitch event.
int update_keyswitch_state(KeyswitchTable& table, const MidiEvent& event) noexcept;

// Reorders the list in place so that, within each frame offset, the keyswitch
// note events (any channel, note below 23) come before the playing notes, which
// keep their order. A keyswitch pressed together with a chord thus applies to
// that chord. Counts and frame offsets do not change.
void sort_keyswitch_events_first(MidiEventList& list) noexcept;

}  // namespace qvn::chords
