// MIDI stream modules that bring the synth's block of MIDI into the graph and
// clean it up before keyboards and controllers see it ("midi_input",
// "midi_raw_input", "midi_prepared_input", "midi_channel_selector",
// "midi_damper_pedal", "midi_all_notes_off", "midi_all_sound_off"; factories
// in keyboard_io_factories.h). Every port of these modules carries MIDI
// events. Audio thread only.

#include <cstring>
#include <istream>

#include "modular/catalog_construction.h"
#include "modular/midi_in_module.h"
#include "modular/module.h"
#include "modules/keyboard/keyboard_io_factories.h"
#include "parameters/direct_parameter.h"
#include "parameters/parameter_text.h"

using namespace qvn::midi;

namespace qvn::keyboard {
namespace {

// Sources without inputs cut the synth's block into chunks, and filters read input 1 and write
// output 1. Each Process call walks its events in order and forwards, rewrites or drops them, and
// several stages add note-offs of their own. What has to outlast a chunk, such as held keys, pedal
// state or the position in the block, lives in members that start from zero. Declare has to run
// before Process, because it sets the ports up for events. The factories at the end build each
// module from its construction text.
constexpr int kChannels = 16;
constexpr int kKeys = 128;
// Lies one past the last channel index, 15, so it can never equal a real channel and needs its own
// test in Process.
constexpr int kAllChannels = 16;  // channel setting of modules that pass every channel

// ---- midi_input -----------------------------------------------------------------------------------

class MidiInputModule : public StandardModule {
public:
    static constexpr const char* kTypeKey = "midi_input";
    static constexpr int32_t kInputs = 0;
    static constexpr int32_t kOutputs = 1;

    // The channel word: 0 follows the synth, 1..16 select a channel (above 16:
    // 16), a negative value selects channel 1 without following.
    void Declare(std::istream& in) override {
        SetOutputEvents(1);
        // Text that holds no number yields 0 here, the same as a word of 0, so the module then
        // follows the synth.
        long long word = 0;
        in >> word;
        follow_ = word == 0;
        if (word < 0) {
            channel_ = 0;
        } else if (word > 16) {
            channel_ = 15;
        } else {
            // Channels count from 1 in the word and from 0 inside: word 10 gives channel_ 9. The 0
            // of a following module only stands until Attach reads the synth's channel.
            channel_ = word == 0 ? 0 : static_cast<int>(word) - 1;
        }
    }

    int Accepts(int kind) override { return kind == ATTACH_MIDI_INPUT ? channel_ + 1 : 0; }

    // Starts a new block: the frame count returns to 0, and a following module reads the synth's
    // channel anew, so a change there takes effect at the next attach. A fixed channel is left
    // alone.
    bool Attach(int kind, AttachArguments& args) override {
        if (kind != ATTACH_MIDI_INPUT) return false;
        input_ = args.Next<t_midi_input>();
        consumed_ = 0;
        if (input_ && follow_) {
            const int c = midi_input_get_channel(input_);
            channel_ = midi_input_get_omni(input_) ? kAllChannels : (c >= 0 && c < kChannels ? c : 0);
        }
        return true;
    }

    // The synth's list holds the whole block; each chunk takes its own frames,
    // moved to the chunk's start.
    void Process(uint32_t frames) override {
        MidiEventList* out = GetOutputEvents(1);
        const uint32_t begin = consumed_;
        // Counted before the early return, so the position in the block stays right through chunks
        // that have no output list. With chunks of 64 frames, the second call covers frames 64 to
        // 127.
        consumed_ += frames;
        if (!input_ || !out) return;
        const MidiEventList& list = input_->events;
        for (uint64_t i = 0; i < list.Count(); ++i) {
            MidiEvent e = list.GetConst(i);
            if (e.frame_offset < begin) continue;
            // Stopping here relies on the list being sorted by frame; what follows belongs to
            // later chunks.
            if (e.frame_offset >= consumed_) break;
            // An event at frame 70 of the block leaves at frame 6 of the chunk that starts at 64.
            e.frame_offset -= begin;
            if (!IsChannelMessage(e)) {
                out->AddEvent(e);
            } else if (channel_ == kAllChannels || e.GetChannel() == channel_) {
                // Clearing the low four bits moves the event to channel 1, whichever channel was
                // picked: status 0x93 leaves as 0x90.
                out->Add(e.frame_offset, static_cast<uint8_t>(e.status & 0xF0), e.data1, e.data2, 0, 0.0f);
            }
        }
    }

private:
    const t_midi_input* input_ = nullptr;
    int channel_ = 0;  // 0..15, or 16 for every channel
    bool follow_ = true;
    uint32_t consumed_ = 0;
};

// ---- midi_raw_input and midi_prepared_input ----------------------------------------------------

class MidiRawInputModule : public MidiInModule {
public:
    static constexpr const char* kTypeKey = "midi_raw_input";
    static constexpr int32_t kInputs = 0;
    static constexpr int32_t kOutputs = 1;

    void Declare(std::istream&) override { SetAllPortsEvents(); }

    void Process(uint32_t frames) override {
        MidiEventList* out = GetOutputEvents(1);
        MidiEventList* in = TakeBlockEvents(frames);
        if (!out) return;
        ForChunkEvents(in, frames, [&](const MidiEvent& e) { out->AddEvent(e); });
    }
};

// Keeps note-ons and note-offs paired for each channel and key, so that a later stage sees at most
// one open note per key. held_ carries the pairing across chunks.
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
        MidiEventList* out = GetOutputEvents(1);
        MidiEventList* in = TakeBlockEvents(frames);
        if (!out) return;
        ForChunkEvents(in, frames, [&](const MidiEvent& e) {
            const int c = e.status & 0x0F;
            const int k = e.data1 & 0x7F;
            if (IsChannelMessage(e) && IsNoteOn(e)) {
                // The added note-off goes out ahead of the note-on at the same frame; in the other
                // order it would end the new note. A second note-on for key 60 on channel 1 leaves
                // as 0x80 60 64, followed by the note-on itself.
                if (held_[c][k]) out->Add(e.frame_offset, static_cast<uint8_t>(0x80 + c), e.data1, 64, kTagRestruck, 0.0f);
                held_[c][k] = 1;
                out->AddEvent(e);
            } else if (IsChannelMessage(e) && IsNoteOff(e)) {
                // After a re-strike only one note-off passes: the first clears the flag, and a
                // second one for the key is dropped here.
                if (!held_[c][k]) return;
                held_[c][k] = 0;
                out->AddEvent(e);
            } else {
                out->AddEvent(e);
            }
        });
    }

private:
    uint8_t held_[kChannels][kKeys] = {};
};

// ---- midi_channel_selector ---------------------------------------------------------------------------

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
        if (id == kChannelId) pending_change_ = true;
    }

    void Process(uint32_t frames) override {
        MidiEventList* out = GetOutputEvents(1);
        if (!out) return;
        const int selected = parameter_math::TruncToInt(channel_.value);  // 0: every channel
        // With 0 selected nothing is sent, and the flag stays set until a chunk finds a channel
        // selected. The message goes out at frame 0, ahead of the chunk's own events.
        if (pending_change_ && selected != 0) {
            pending_change_ = false;
            out->Add(0, 0xB0, 123, 0, kTagAllOff, 0.0f);
        }
        ForChunkEvents(GetInputEvents(1), frames, [&](MidiEvent e) {
            const bool other_channel = selected != 0 && e.GetChannel() + 1 != selected;
            if (!IsChannelMessage(e)) {
                // These events obey the channel choice too, although IsChannelMessage is false for
                // them. Their low four bits are cleared in data1, not in status.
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
                // A key that is already open first gets a note-on with velocity 0, which MIDI
                // treats as a note-off.
                if (counters_[k] > 0) {
                    e.extra = static_cast<uint8_t>(e.extra | 1);
                    out->Add(e.frame_offset, 0x90, e.data1, 0, kTagRestruck, 0.0f);
                }
                out->AddEvent(e);
                ++counters_[k];
            } else if (IsNoteOff(e)) {
                if (counters_[k] <= 0) return;
                // Only the note-off that closes the last open note-on passes. Key 60 struck twice
                // counts to 2: the first note-off brings it to 1 and is dropped, the second
                // reaches 0 and leaves.
                if (--counters_[k] == 0) out->AddEvent(e);
            } else {
                out->AddEvent(e);
            }
        });
    }

private:
    DirectParameter channel_;
    bool pending_change_ = false;
    int counters_[kKeys] = {};  // every passed event leaves on channel 1, so keys share one counter
};

// ---- midi_damper_pedal ---------------------------------------------------------------------------------

class MidiDamperPedal : public StandardModule {
public:
    static constexpr const char* kTypeKey = "midi_damper_pedal";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = 1;

    void Declare(std::istream&) override {
        SetAllPortsEvents();
        std::memset(down_, 0, sizeof(down_));
        std::memset(sounding_, 0, sizeof(sounding_));
        std::memset(pedal_, 0, sizeof(pedal_));
    }

    // Replaces the pedal controller by longer notes, with a separate pedal state for each channel.
    // With the pedal down, key 60 struck and let go keeps sounding until controller 64 falls below
    // 64; its note-off then leaves at the pedal's frame.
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
                if (sounding_[c][k]) out->Add(e.frame_offset, static_cast<uint8_t>(0x80 + c), e.data1, 64, kTagRestruck, 0.0f);
                if (pedal_[c]) e.extra = static_cast<uint8_t>(e.extra | 1);
                out->AddEvent(e);
                sounding_[c][k] = 1;
                down_[c][k] = 1;
            } else if (IsNoteOff(e)) {
                if (!down_[c][k]) return;
                down_[c][k] = 0;
                if (pedal_[c]) return;  // the note sounds on under the pedal
                sounding_[c][k] = 0;
                out->AddEvent(e);
            } else if (IsController(e, 64)) {
                if (e.data2 < 64 && pedal_[c]) {
                    for (int key = 0; key < kKeys; ++key) {
                        // Keys still held by a finger keep sounding; only those that the pedal
                        // alone holds are ended.
                        if (down_[c][key] || !sounding_[c][key]) continue;
                        sounding_[c][key] = 0;
                        out->Add(e.frame_offset, static_cast<uint8_t>(0x80 + c), static_cast<uint8_t>(key), 64, 0, 0.0f);
                    }
                }
                // Set after the loop, which needs the previous state to see the pedal go up. The
                // controller itself is not forwarded, since its effect is already in the
                // note-offs.
                pedal_[c] = e.data2 >= 64;
            } else {
                out->AddEvent(e);
            }
        });
    }

private:
    uint8_t down_[kChannels][kKeys] = {};
    uint8_t sounding_[kChannels][kKeys] = {};
    uint8_t pedal_[kChannels] = {};
};

// ---- midi_all_notes_off and midi_all_sound_off -------------------------------------------------------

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

    // Turns the controller that mode_ selects into a note-off for each held key of its channel,
    // then passes the controller as well. With 60 and 64 held in mode 0, controller 123 gives two
    // note-offs and then 123, all at one frame.
    void Process(uint32_t frames) override {
        MidiEventList* out = GetOutputEvents(1);
        if (!out) return;
        const int answered = mode_ == 0 ? 123 : 120;
        ForChunkEvents(GetInputEvents(1), frames, [&](const MidiEvent& e) {
            if (!IsChannelMessage(e)) {
                out->AddEvent(e);
                return;
            }
            const int c = e.status & 0x0F;
            const int k = e.data1 & 0x7F;
            if (IsNoteOn(e)) {
                out->AddEvent(e);
                held_[c][k] = 1;
            } else if (IsNoteOff(e)) {
                if (!held_[c][k]) return;
                held_[c][k] = 0;
                out->AddEvent(e);
            } else if (IsController(e, answered)) {
                // The held flags stay set: the keys' own note-offs still pass later.
                for (int key = 0; key < kKeys; ++key) {
                    if (held_[c][key]) {
                        // The tag is 0 in mode 0 and kTagAllOff in mode 1, so the two answers can
                        // be told apart downstream.
                        out->Add(e.frame_offset, static_cast<uint8_t>(0x80 + c), static_cast<uint8_t>(key), 64,
                                 static_cast<uint8_t>(kTagAllOff * mode_), 0.0f);
                    }
                }
                out->AddEvent(e);
            } else {
                out->AddEvent(e);
            }
        });
    }

protected:
    uint8_t held_[kChannels][kKeys] = {};
    uint8_t mode_ = 0;  // 0 answers all-notes-off (123), 1 all-sound-off (120)
};

class MidiAllSoundOff : public MidiAllNotesOff {
public:
    static constexpr const char* kTypeKey = "midi_all_sound_off";

    void Declare(std::istream& in) override {
        // The base call has to come first, because it sets mode_ back to 0.
        MidiAllNotesOff::Declare(in);
        mode_ = 1;
    }
};

}  // namespace
}  // namespace qvn::keyboard

using namespace qvn::keyboard;

// ---- factories ------------------------------------------------------------------------------------

t_module* create_midi_input(const char* construction) {
    // The channel word is required: check the whole text before building.
    float rate = 0.0f;
    int block = 0, channel = 0;
    char name[64] = {0};
    // The scanned values serve only this check; Declare reads the channel word from the text
    // itself. The width 63 leaves room for the terminating zero in name.
    if (!construction_scan("create_midi_input", construction, 4, "%f %d %d %63s", &rate, &block, &channel, name)) {
        return nullptr;
    }
    return create_standard_module<MidiInputModule>(construction);
}

t_module* create_midi_raw_input(const char* construction) {
    return create_standard_module<MidiRawInputModule>(construction);
}

t_module* create_midi_prepared_input(const char* construction) {
    return create_standard_module<MidiPreparedInput>(construction);
}

t_module* create_midi_channel_selector(const char* construction) {
    return create_standard_module<MidiChannelSelector>(construction);
}

t_module* create_midi_damper_pedal(const char* construction) {
    return create_standard_module<MidiDamperPedal>(construction);
}

t_module* create_midi_all_notes_off(const char* construction) {
    return create_standard_module<MidiAllNotesOff>(construction);
}

t_module* create_midi_all_sound_off(const char* construction) {
    return create_standard_module<MidiAllSoundOff>(construction);
}
