// Module types "midi_merger" and its four-input variant "midi_merger_4": MIDI
// streams joined into one. Every port carries MIDI events; audio thread only.

#include <istream>

#include "modular/midi_in_module.h"
#include "modular/module.h"
#include "modular/standard_module.h"
#include "modules/keyboard/keyboard_io_factories.h"

using namespace qvn::midi;

namespace qvn::keyboard {
namespace {

// Lower-numbered inputs first: among events of one frame their events lead.
template <int N>
class MidiMergerBase : public StandardModule {
public:
    static constexpr int32_t kInputs = N;
    static constexpr int32_t kOutputs = 1;

    void Declare(std::istream&) override { SetAllPortsEvents(); }

    void Process(uint32_t frames) override {
        MidiEventList* out = GetOutputEvents(1);
        if (!out) return;
        for (int i = 1; i <= N; ++i) {
            ForChunkEvents(GetInputEvents(i), frames, [&](const MidiEvent& e) {
                out->Add(e.frame_offset, e.status, e.data1, e.data2, 0, 0.0f);
            });
        }
    }
};

class MidiMergerModule : public MidiMergerBase<2> {
public:
    static constexpr const char* kTypeKey = "midi_merger";
};

class MidiMerger4Module : public MidiMergerBase<4> {
public:
    static constexpr const char* kTypeKey = "midi_merger_4";
};

}  // namespace
}  // namespace qvn::keyboard

using namespace qvn::keyboard;

t_module* create_midi_merger(const char* construction) {
    return create_standard_module<MidiMergerModule>(construction);
}

t_module* create_midi_merger_4(const char* construction) {
    return create_standard_module<MidiMerger4Module>(construction);
}
