#pragma once
// MidiInModule, the base of every module class that takes the synth's events
// directly under attach kind 0 (the keyboard family's MIDI input modules, the
// electric piano's modulation hub, …), and the event tests they share.
// Audio thread only.
#include <cstdint>

#include "modular/midi_event.h"
#include "modular/midi_status.h"
#include "modular/standard_module.h"

namespace qvn::midi {

// Event tags (MidiEvent::extra) of events a module makes up; consumers
// downstream read them.
constexpr uint8_t kTagRestruck = 1;  // note-off made because the key was struck again
constexpr uint8_t kTagAllOff = 2;    // note-off of an all-notes-off on a channel change or a sound-off

inline bool IsChannelMessage(const MidiEvent& e) noexcept { return e.GetKind() == MidiEvent::kChannel; }
inline bool IsNoteOn(const MidiEvent& e) noexcept { return IsMidiNoteOn(e); }
// A note-off, or a note-on of velocity 0.
inline bool IsNoteOff(const MidiEvent& e) noexcept { return IsMidiNote(e) && !IsMidiNoteOn(e); }
inline bool IsController(const MidiEvent& e, int number) noexcept {
    return MidiKind(e) == kMidiControl && e.data1 == number;
}

// Visits the events of a port list that fall in a chunk of `frames`, in list
// order; later events stay for the next chunk.
template <class Visit>
void ForChunkEvents(const MidiEventList* list, uint32_t frames, Visit visit) {
    if (!list) return;
    for (uint64_t i = 0; i < list->Count(); ++i) {
        const MidiEvent& e = list->GetConst(i);
        if (e.frame_offset >= frames) break;
        visit(e);
    }
}

}  // namespace qvn::midi

// Copies the synth's block list at every attach (kind 0) and hands it out
// chunk by chunk: TakeBlockEvents(n) first drops the events of the previous
// chunk and moves the rest to the new chunk's start.
class MidiInModule : public StandardModule {
public:
    int Accepts(int kind) override { return kind == ATTACH_MIDI_INPUT ? 1 : 0; }
    bool Attach(int kind, AttachArguments& args) override;

    MidiEventList* TakeBlockEvents(uint32_t frames) noexcept;

protected:
    MidiEventList block_events_;
    uint32_t handed_out_ = 0;
};
