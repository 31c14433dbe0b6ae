// Module type "midi_damper_pedal": the damper pedal (controller 64) applied to
// the stream, so that keys released under the pedal sound on until it lifts.
// Every port carries MIDI events. Audio thread only.

#include <cstring>
#include <istream>

#include "modular/midi_in_module.h"
#include "modular/module.h"
#include "modules/keyboard/keyboard_io_factories.h"
#include "modules/keyboard/midi_stream.h"

using namespace qvn::midi;

namespace qvn::keyboard {
namespace {

// Keeps two flags for each channel and key, one for the key being held and one for its note still
// sounding, and one pedal flag for each channel. Pedal messages are consumed here: the flags turn
// them into held-back or late note-offs.
class MidiDamperPedal : public StandardModule {
public:
    static constexpr const char* kTypeKey = "midi_damper_pedal";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 1;

    // Clearing the flags means that no key counts as held and no pedal as pressed when the stream
    // begins.
    void Declare(std::istream&) override {
        SetAllPortsEvents();
        std::memset(down_, 0, sizeof(down_));
        std::memset(sounding_, 0, sizeof(sounding_));
        std::memset(pedal_, 0, sizeof(pedal_));
    }

    void Process(uint32_t frames) override {
        MidiEventList* out = GetOutputEvents(1);
        if (!out) return;
        ForChunkEvents(GetInputEvents(1), frames, [&](MidiEvent e) {
            if (!IsChannelMessage(e)) {
                out->AddEvent(e);
                return;
            }
            const int c = e.status & 0x0F;
            const int k = e.data1 & 0x7F;
            if (IsNoteOn(e)) {
                // A key struck again under the pedal ends its earlier note first, so that note-ons
                // and note-offs stay paired downstream.
                if (sounding_[c][k]) out->Add(e.frame_offset, static_cast<uint8_t>(0x80 + c), e.data1, 64, kTagRestruck, 0.0f);
                if (pedal_[c]) e.extra = static_cast<uint8_t>(e.extra | 1);
                out->AddEvent(e);
                sounding_[c][k] = 1;
                down_[c][k] = 1;
            } else if (IsNoteOff(e)) {
                // A note-off without a held key is dropped, for instance a second one for the same
                // key.
                if (!down_[c][k]) return;
                down_[c][k] = 0;
                if (pedal_[c]) return;  // the note sounds on under the pedal
                sounding_[c][k] = 0;
                out->AddEvent(e);
            } else if (IsController(e, 64)) {
                // When the pedal lifts, only notes whose key is already up are ended; keys still
                // held wait for their own note-off.
                if (e.data2 < 64 && pedal_[c]) {
                    for (int key = 0; key < kMidiKeys; ++key) {
                        if (down_[c][key] || !sounding_[c][key]) continue;
                        sounding_[c][key] = 0;
                        out->Add(e.frame_offset, static_cast<uint8_t>(0x80 + c), static_cast<uint8_t>(key), 64, 0, 0.0f);
                    }
                }
                // Values 64 to 127 count as down. This must follow the test above, which needs the
                // pedal's earlier state to detect the lift.
                pedal_[c] = e.data2 >= 64;
            } else {
                out->AddEvent(e);
            }
        });
    }

private:
    uint8_t down_[kMidiChannels][kMidiKeys] = {};
    uint8_t sounding_[kMidiChannels][kMidiKeys] = {};
    uint8_t pedal_[kMidiChannels] = {};
};

}  // namespace
}  // namespace qvn::keyboard

using namespace qvn::keyboard;

t_module* create_midi_damper_pedal(const char* construction) {
    return create_standard_module<MidiDamperPedal>(construction);
}
