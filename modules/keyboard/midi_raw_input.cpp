// Module type "midi_raw_input": the synth's block of MIDI, every event passed
// as it came. Its one port carries MIDI events. Audio thread only.

#include <istream>

#include "modular/midi_in_module.h"
#include "modular/module.h"
#include "modules/keyboard/keyboard_io_factories.h"
#include "modules/keyboard/midi_stream.h"

using namespace qvn::midi;

namespace qvn::keyboard {
namespace {

class MidiRawInputModule : public MidiInModule {
public:
    static constexpr const char* kTypeKey = "midi_raw_input";
    static constexpr int32_t kInputs = 0;
    static constexpr int32_t kOutputs = 1;

    void Declare(std::istream&) override { SetAllPortsEvents(); }

    void Process(uint32_t frames) override {
        MidiEventList* in = TakeBlockEvents(frames);
        if (in->Count() == 0) return;  // most chunks: the output's list is not looked up
        MidiEventList* out = GetOutputEvents(1);
        if (!out) return;
        ForChunkEvents(in, frames, [&](const MidiEvent& e) { out->AddEvent(e); });
    }
};

}  // namespace
}  // namespace qvn::keyboard

using namespace qvn::keyboard;

t_module* create_midi_raw_input(const char* construction) {
    return create_standard_module<MidiRawInputModule>(construction);
}
