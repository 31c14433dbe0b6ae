// Module types "midi_all_notes_off" and its variant "midi_all_sound_off": an
// all-notes-off (123) or all-sound-off (120) controller answered with a
// note-off for every held key. Every port carries MIDI events. Audio thread
// only.

#include <cstring>
#include <istream>

#include "modular/midi_in_module.h"
#include "modular/module.h"
#include "modules/keyboard/keyboard_io_factories.h"
#include "modules/keyboard/midi_stream.h"

using namespace qvn::midi;

namespace qvn::keyboard {
namespace {

// Tracks held keys per channel from the note-ons and note-offs passing through, so that one
// controller can be expanded into a note-off for each held key of its channel. Other channels'
// keys are untouched.
class MidiAllNotesOff : public StandardModule {
public:
    static constexpr const char* kTypeKey = "midi_all_notes_off";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 1;

    void Declare(std::istream&) override {
        SetAllPortsEvents();
        std::memset(held_, 0, sizeof(held_));
        mode_ = 0;
    }

    void Process(uint32_t frames) override {
        MidiEventList* out = GetOutputEvents(1);
        if (!out) return;
        // Just one of the two controllers is answered; in mode 0 a controller 120 is forwarded
        // like any other event.
        const int answered = mode_ == 0 ? 123 : 120;
        ForChunkEvents(GetInputEvents(1), frames, [&](const MidiEvent& e) {
            if (!IsChannelMessage(e)) {
                out->AddEvent(e);
                return;
            }
            // The masks give channel 0..15 and key 0..127, the indices into held_.
            const int c = e.status & 0x0F;
            const int k = e.data1 & 0x7F;
            if (IsNoteOn(e)) {
                out->AddEvent(e);
                held_[c][k] = 1;
            } else if (IsNoteOff(e)) {
                // A note-off for a key not marked as held is dropped. The mark is a flag, not a
                // count: after on, on, off, off for one key, the second off does not pass.
                if (!held_[c][k]) return;
                held_[c][k] = 0;
                out->AddEvent(e);
            } else if (IsController(e, answered)) {
                // The held flags stay set: the keys' own note-offs still pass later.
                for (int key = 0; key < kMidiKeys; ++key) {
                    if (held_[c][key]) {
                        // On channel index 2 the status is 0x82, with release velocity 64. The
                        // product makes the tag 0 in mode 0 and kTagAllOff in mode 1.
                        out->Add(e.frame_offset, static_cast<uint8_t>(0x80 + c), static_cast<uint8_t>(key), 64,
                                 static_cast<uint8_t>(kTagAllOff * mode_), 0.0f);
                    }
                }
                // The controller itself follows its note-offs at the same frame offset.
                out->AddEvent(e);
            } else {
                out->AddEvent(e);
            }
        });
    }

protected:
    uint8_t held_[kMidiChannels][kMidiKeys] = {};
    uint8_t mode_ = 0;  // 0 answers all-notes-off (123), 1 all-sound-off (120)
};

class MidiAllSoundOff : public MidiAllNotesOff {
public:
    static constexpr const char* kTypeKey = "midi_all_sound_off";

    void Declare(std::istream& in) override {
        // The base call must come first, because it resets mode_ to 0.
        MidiAllNotesOff::Declare(in);
        mode_ = 1;
    }
};

}  // namespace
}  // namespace qvn::keyboard

using namespace qvn::keyboard;

t_module* create_midi_all_notes_off(const char* construction) {
    return create_standard_module<MidiAllNotesOff>(construction);
}

t_module* create_midi_all_sound_off(const char* construction) {
    return create_standard_module<MidiAllSoundOff>(construction);
}
