#include "modules/chords/plektor_sort_keyswitch.h"

#include "modular/midi_event.h"
#include "modular/midi_status.h"

namespace qvn::chords {

namespace {
bool IsKeyswitchKey(const MidiEvent& e) {
    const uint8_t kind = e.status & 0xF0;
    return (kind == kMidiNoteOff || kind == kMidiNoteOn) && (e.data1 < 40 || e.data1 >= 72);
}
}  // namespace

void PlektorSortKeyswitchModule::Process(uint32_t) {
    const MidiEventList* in = GetInputEvents(1);
    MidiEventList* out = GetOutputEvents(1);
    if (in == nullptr || out == nullptr) return;
    // The list inserts behind every event of the same offset: the other
    // events first, then the keyswitch keys.
    for (int pass = 0; pass < 2; ++pass)
        for (uint64_t i = 0; i < in->Count(); ++i) {
            const MidiEvent& e = in->GetConst(i);
            if (IsKeyswitchKey(e) == (pass == 1)) out->AddEvent(e);
        }
}

}  // namespace qvn::chords

t_module* create_plektor_sort_keyswitch(const char* construction) {
    return create_standard_module<qvn::chords::PlektorSortKeyswitchModule>(construction);
}
