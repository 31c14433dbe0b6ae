// Module type "midi_prepared_input": the synth's block of MIDI with re-struck
// keys released first and note-offs of keys that are not held dropped. Its one
// port carries MIDI events. Audio thread only.

#include <cstring>
#include <istream>

#include "modular/midi_in_module.h"
#include "modular/module.h"
#include "modules/keyboard/keyboard_io_factories.h"
#include "modules/keyboard/midi_stream.h"

using namespace qvn::midi;

namespace qvn::keyboard {
namespace {

class MidiPreparedInput : public MidiInModule {
public:
    static constexpr const char* kTypeKey = "midi_prepared_input";
    static constexpr int32_t kInputs = 0;
    static constexpr int32_t kOutputs = 1;

    void Declare(std::istream&) override {
        SetAllPortsEvents();
        std::memset(held_, 0, sizeof(held_));
    }

    void Process(uint32_t frames) override {
        MidiEventList* in = TakeBlockEvents(frames);
        if (in->Count() == 0) return;  // most chunks: the output's list is not looked up
        MidiEventList* out = GetOutputEvents(1);
        if (!out) return;
        ForChunkEvents(in, frames, [&](const MidiEvent& e) {
            const int c = e.status & 0x0F;
            const int k = e.data1 & 0x7F;
            if (IsChannelMessage(e) && IsNoteOn(e)) {
                if (held_[c][k]) out->Add(e.frame_offset, static_cast<uint8_t>(0x80 + c), e.data1, 64, kTagRestruck, 0.0f);
                held_[c][k] = 1;
                out->AddEvent(e);
            } else if (IsChannelMessage(e) && IsNoteOff(e)) {
                if (!held_[c][k]) return;
                held_[c][k] = 0;
                out->AddEvent(e);
            } else {
                out->AddEvent(e);
            }
        });
    }

private:
    uint8_t held_[kMidiChannels][kMidiKeys] = {};
};

}  // namespace
}  // namespace qvn::keyboard

using namespace qvn::keyboard;

t_module* create_midi_prepared_input(const char* construction) {
    return create_standard_module<MidiPreparedInput>(construction);
}
