// Module type "midi_channel_selector": passes one channel (or every channel)
// of a MIDI stream, moved to channel 1, with re-struck keys marked. Every port
// carries MIDI events. Audio thread only.

#include <cstring>
#include <istream>

#include "modular/midi_in_module.h"
#include "modular/module.h"
#include "modules/keyboard/keyboard_io_factories.h"
#include "modules/keyboard/midi_stream.h"
#include "parameters/direct_parameter.h"
#include "parameters/parameter_text.h"

using namespace qvn::midi;

namespace qvn::keyboard {
namespace {

// Filters by channel, rewrites what passes to channel 1 and counts the strikes of each key, so
// that overlapping notes on one key end with a single final note-off.
class MidiChannelSelector : public StandardModule {
public:
    static constexpr const char* kTypeKey = "midi_channel_selector";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 1;
    static constexpr int kChannelId = 2;

    void Declare(std::istream&) override {
        SetAllPortsEvents();
        std::memset(counters_, 0, sizeof(counters_));
        channel_.id = kChannelId;
        channel_.name = "Channel";
        channel_.min = 0.0f;
        channel_.max = 16.0f;
        channel_.value = 0.0f;
        RegisterParameter(&channel_, 0);
    }

    void ParameterChanged(int id, int) override {
        // Only sets a flag; the message goes out in Process, where the output list is at hand.
        if (id == kChannelId) pending_change_ = true;
    }

    void Process(uint32_t frames) override {
        MidiEventList* out = GetOutputEvents(1);
        if (!out) return;
        const int selected = parameter_math::TruncToInt(channel_.value);  // 0: every channel
        if (pending_change_ && selected != 0) {
            pending_change_ = false;
            // Goes out at frame 0, ahead of this chunk's events: the old channel's note-offs will
            // no longer pass, so its sounding notes need this release. With 0 selected those
            // note-offs still pass, and nothing is sent.
            out->Add(0, 0xB0, 123, 0, kTagAllOff, 0.0f);
        }
        ForChunkEvents(GetInputEvents(1), frames, [&](MidiEvent e) {
            // GetChannel() counts from 0 and the parameter from 1: selecting 3 passes events whose
            // GetChannel() is 2.
            const bool other_channel = selected != 0 && e.GetChannel() + 1 != selected;
            if (!IsChannelMessage(e)) {
                // Of the events that are not channel messages, only this kind is filtered by
                // channel; the others pass unchanged.
                if (e.GetKind() == MidiEvent::kChannelSystem) {
                    if (other_channel) return;
                    e.data1 = static_cast<uint8_t>(e.data1 & 0xF0);
                }
                out->AddEvent(e);
                return;
            }
            if (other_channel) return;
            e.status = static_cast<uint8_t>(e.status & 0xF0);
            const int k = e.data1 & 0x7F;
            if (IsNoteOn(e)) {
                // The key is still down, so a note-on with velocity 0, which MIDI reads as a
                // note-off, ends the old note before the marked new one. For on, on, off, off the
                // count runs 1, 2, 1, 0, and only the last off passes.
                if (counters_[k] > 0) {
                    e.extra = static_cast<uint8_t>(e.extra | 1);
                    out->Add(e.frame_offset, 0x90, e.data1, 0, kTagRestruck, 0.0f);
                }
                out->AddEvent(e);
                ++counters_[k];
            } else if (IsNoteOff(e)) {
                // An off without a counted note-on is dropped, which keeps the count from going
                // negative.
                if (counters_[k] <= 0) return;
                if (--counters_[k] == 0) out->AddEvent(e);
            } else {
                out->AddEvent(e);
            }
        });
    }

private:
    DirectParameter channel_;
    bool pending_change_ = false;
    int counters_[kMidiKeys] = {};  // every passed event leaves on channel 1, so keys share one counter
};

}  // namespace
}  // namespace qvn::keyboard

using namespace qvn::keyboard;

t_module* create_midi_channel_selector(const char* construction) {
    return create_standard_module<MidiChannelSelector>(construction);
}
