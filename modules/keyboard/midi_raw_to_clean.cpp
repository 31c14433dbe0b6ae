// Module type "midi_raw_to_clean": turns a raw performance (pedal, re-struck
// keys, all-notes-off) into a stream where every note-on has exactly one
// note-off and no pedal events remain. Every port carries MIDI events; audio
// thread only.

#include <cstring>
#include <istream>

#include "modular/midi_in_module.h"
#include "modular/module.h"
#include "modular/standard_module.h"
#include "modules/keyboard/keyboard_io_factories.h"
#include "modules/keyboard/midi_stream.h"
#include "parameters/enum_parameter.h"

using namespace qvn::midi;

namespace qvn::keyboard {
namespace {

// Keeps two tables by key while events pass through: down_ marks a key that is held, sounding_ a
// note-on sent out that still awaits its note-off. Process first settles a changed channel
// setting, then filters each input event by channel, moves it to channel 1 and lets it update the
// tables and pedal_. A key that is down is also sounding; one that sounds without being down is
// carried by the pedal. The state outlives the chunk, so a note can end many chunks after it
// began.
class MidiRawToCleanModule : public StandardModule {
public:
    static constexpr const char* kTypeKey = "midi_raw_to_clean";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 1;
    static constexpr int kOmniId = 1;

    void Declare(std::istream&) override {
        SetAllPortsEvents();
        std::memset(down_, 0, sizeof(down_));
        std::memset(sounding_, 0, sizeof(sounding_));
        pedal_ = false;
        omni_.Init(kOmniId, 0, "Omni", "Omni", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13",
                   "14", "15", "16", nullptr);
        RegisterParameter(&omni_, 0);
    }

    void ParameterChanged(int id, int) override {
        if (id == kOmniId) pending_change_ = true;
    }

    void Process(uint32_t frames) override {
        MidiEventList* out = GetOutputEvents(1);
        if (!out) return;
        const int channel = omni_.Index();  // 0: every channel
        // A held key's note-off may arrive on a channel that is now filtered out, so everything is
        // released before the new setting takes its first event. Offset 0 keeps these note-offs
        // ahead of the chunk's input.
        if (pending_change_ && channel != 0) {
            pending_change_ = false;
            ReleaseAll(out, 0);
            pedal_ = false;
        }
        ForChunkEvents(GetInputEvents(1), frames, [&](MidiEvent e) {
            if (!IsChannelMessage(e)) {
                out->AddEvent(e);
                return;
            }
            if (channel != 0 && e.GetChannel() + 1 != channel) return;
            e.status = static_cast<uint8_t>(e.status & 0xF0);
            const uint32_t f = e.frame_offset;
            const int k = e.data1 & 0x7F;
            if (IsNoteOn(e)) {
                // A key struck again while held or pedalled gets its note-off first, at the same
                // frame, so two note-ons never stand open on one key.
                if (down_[k] || sounding_[k]) out->Add(f, 0x80, static_cast<uint8_t>(k), 64, 0, 0.0f);
                out->AddEvent(e);
                down_[k] = sounding_[k] = 1;
            } else if (IsNoteOff(e)) {
                if (pedal_) {
                    down_[k] = 0;  // the note sounds on until the pedal is released
                } else if (down_[k]) {
                    down_[k] = sounding_[k] = 0;
                    out->AddEvent(e);
                }
            } else if (IsController(e, 123)) {
                // With the pedal down, all-notes-off only lifts the keys; their notes end when the
                // pedal does.
                if (pedal_) {
                    std::memset(down_, 0, sizeof(down_));
                } else {
                    ReleaseAll(out, f);
                }
            } else if (IsController(e, 120)) {
                ReleaseAll(out, f);
                pedal_ = false;
            } else if (IsController(e, 64)) {
                // Keys still held keep sounding when the pedal rises; only those the pedal alone
                // carried are closed.
                if (e.data2 < 64 && pedal_) {
                    for (int key = 0; key < kMidiKeys; ++key) {
                        if (!sounding_[key] || down_[key]) continue;
                        sounding_[key] = 0;
                        out->Add(f, 0x80, static_cast<uint8_t>(key), 64, 0, 0.0f);
                    }
                }
                pedal_ = e.data2 >= 64;
            } else {
                out->AddEvent(e);
            }
        });
    }

private:
    // A note-off for every key held or sounding; both tables cleared.
    void ReleaseAll(MidiEventList* out, uint32_t frame) {
        for (int key = 0; key < kMidiKeys; ++key) {
            if (!down_[key] && !sounding_[key]) continue;
            out->Add(frame, 0x80, static_cast<uint8_t>(key), 64, 0, 0.0f);
            down_[key] = sounding_[key] = 0;
        }
    }

    EnumParameter omni_;
    bool pending_change_ = false;
    // By key: every passed channel leaves on channel 1.
    uint8_t down_[kMidiKeys] = {};
    uint8_t sounding_[kMidiKeys] = {};
    bool pedal_ = false;
};

}  // namespace
}  // namespace qvn::keyboard

using namespace qvn::keyboard;

t_module* create_midi_raw_to_clean(const char* construction) {
    return create_standard_module<MidiRawToCleanModule>(construction);
}
