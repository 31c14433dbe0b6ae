#pragma once
// Channel-message kinds (the high nibble of the status byte) and the
// controllers that note handling reads, by name.
#include <cstdint>

#include "modular/midi_event.h"

namespace qvn {

constexpr uint8_t kMidiNoteOff = 0x80;
constexpr uint8_t kMidiNoteOn = 0x90;
constexpr uint8_t kMidiPolyPressure = 0xA0;
constexpr uint8_t kMidiControl = 0xB0;
constexpr uint8_t kMidiChannelPressure = 0xD0;
constexpr uint8_t kMidiPitchBend = 0xE0;

constexpr uint8_t kMidiModWheel = 1;
constexpr uint8_t kMidiSustain = 64;
constexpr uint8_t kMidiAllSoundOff = 120;
constexpr uint8_t kMidiAllNotesOff = 123;

inline uint8_t MidiKind(const MidiEvent& e) noexcept { return e.status & 0xF0; }
// A note-on or note-off (a note-on of velocity 0 included).
inline bool IsMidiNote(const MidiEvent& e) noexcept {
    const uint8_t kind = MidiKind(e);
    return kind == kMidiNoteOff || kind == kMidiNoteOn;
}
// A note-on with a velocity.
inline bool IsMidiNoteOn(const MidiEvent& e) noexcept { return MidiKind(e) == kMidiNoteOn && e.data2 > 0; }
// All notes off or all sound off.
inline bool IsMidiAllOff(const MidiEvent& e) noexcept {
    return MidiKind(e) == kMidiControl && (e.data1 == kMidiAllNotesOff || e.data1 == kMidiAllSoundOff);
}

}  // namespace qvn
