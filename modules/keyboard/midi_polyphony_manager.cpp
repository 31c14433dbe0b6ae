// Module type "midi_polyphony_manager": distributes one MIDI stream (channel
// 1) over up to 128 monophonic voices, one MIDI output per voice, so that a
// graph can feed one per-voice chain from each output. A note-on gets a voice
// by one of three rules (stealing the oldest when all are busy); in
// single-voice mode notes play legato from a note stack. A voice that starts a
// note wakes its CPU time-saver group. Audio thread only.
#include <cstring>
#include <istream>

#include "modular/module.h"
#include "modular/standard_module.h"
#include "modular/time_saver.h"
#include "modules/keyboard/keyboard_io_factories.h"
#include "modules/keyboard/midi_stream.h"
#include "modular/midi_in_module.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"

using namespace qvn::midi;

namespace qvn::keyboard {
namespace {

// Each chunk runs in a fixed order: note-off frames are cleared, a pending polyphony change
// releases the sounding notes, and then the input events are handled one by one. With polyphony
// above 1, a note-on goes through ChooseVoice and StartNote and a note-off through Release; the
// stamps and the active count they update steer the next choice. With polyphony 1, a separate set
// of members tracks the keys, and notes leave on output 1 only. Controllers and similar messages
// are copied to each voice in use.
constexpr int kMaxVoices = 128;

// Holds the per-voice time-saver groups the synth attaches (kind 6).
class PolyphonicVoiceActivator {
public:
    void SetVoiceGroups(time_saver_set* groups) noexcept { voice_groups_ = groups; }

    // Restarts the voice's hold time and wakes its group (and those above it).
    void WakeVoice(int voice) noexcept {
        if (voice_groups_ && voice_groups_->groups && voice >= 0 && voice < voice_groups_->group_count)
            time_saver_wake(&voice_groups_->groups[voice]);
    }

private:
    time_saver_set* voice_groups_ = nullptr;
};

class MidiPolyphonyManagerModule : public StandardModule, private PolyphonicVoiceActivator {
public:
    static constexpr const char* kTypeKey = "midi_polyphony_manager";
    static constexpr int32_t kInputs = 1;
    static constexpr int32_t kOutputs = kMaxVoices;
    static constexpr int kPolyphonyId = 1;
    static constexpr int kAllocationId = 2;

    // The values must match the order of the names given to allocation_.Init, because ChooseVoice
    // switches on the parameter's index.
    enum Rule { kRoundRobin = 0, kSmart = 1, kGlitchAvoider = 2 };

    void Declare(std::istream&) override {
        std::memset(voices_, 0, sizeof(voices_));
        // Zeroed voices have stamp 0, so counting from 1 makes a voice that has never played look
        // older than one that has.
        stamp_counter_ = 1;
        active_count_ = 0;
        rotation_ = 0;
        single_key_ = -1;
        single_velocity_ = 0;
        std::memset(single_held_, 0, sizeof(single_held_));
        std::memset(single_stamps_, 0, sizeof(single_stamps_));
        single_stamp_counter_ = 1;
        SetAllPortsEvents();
        polyphony_.Init(kPolyphonyId, 1.0f, 128.0f, 8.0f, "polyphony", 22);
        allocation_.Init(kAllocationId, kSmart, "voice_allocation_type", "Round Robin", "Smart", "Glitch Avoider",
                         nullptr);
        RegisterParameter(&polyphony_, 0);
        RegisterParameter(&allocation_, 0);
    }

    void ParameterChanged(int id, int) override {
        // The release is left to the next Process call, which writes it at frame 0.
        if (id == kPolyphonyId) all_off_pending_ = true;
    }

    int Accepts(int kind) override { return kind == ATTACH_POLY_TIME_SAVERS ? 1 : 0; }

    bool Attach(int kind, AttachArguments& args) override {
        if (kind != ATTACH_POLY_TIME_SAVERS) return false;
        SetVoiceGroups(args.Next<time_saver_set>());
        return true;
    }

    void Process(uint32_t frames) override {
        // Frames count from the start of the chunk, so a note-off from an earlier chunk must not
        // match. This has to precede AllOff, which records its releases at frame 0: a note-on at
        // frame 0 on such a voice then moves to frame 1.
        for (int& f : note_off_frame_) f = -1;
        const int p = static_cast<int>(polyphony_.InternalValue());
        const int n = p < kMaxVoices ? p : kMaxVoices;
        const int first = n > 1 ? n : 1;  // voices searched for a key
        if (all_off_pending_) {
            all_off_pending_ = false;
            AllOff();
        }
        ForChunkEvents(GetInputEvents(1), frames, [&](const MidiEvent& e) {
            if (!IsChannelMessage(e) || e.GetChannel() != 0) return;
            const int kind = e.status & 0xF0;
            const int key = e.data1 & 0x7F;
            const uint32_t f = e.frame_offset;
            if (IsNoteOn(e)) {
                if (p == 1) {
                    SingleNoteOn(key, e.data2, f);
                } else {
                    const int v = ChooseVoice(key, n);
                    if (v >= 0) StartNote(v, key, e.data2, f);
                }
            } else if (kind == 0xA0) {
                if (p == 1) {
                    if (single_key_ >= 0) Out(0)->AddEvent(e);
                } else {
                    for (int v = 0; v < first; ++v)
                        if (voices_[v].active && voices_[v].key == key) Out(v)->AddEvent(e);
                }
            } else if (IsNoteOff(e)) {
                if (p == 1) {
                    SingleNoteOff(key, f);
                } else if (p > 0) {
                    // A note-off sent as a note-on with velocity 0, or carrying velocity 0, leaves
                    // with 64, while a release velocity such as 100 is kept.
                    const bool plain = kind == 0x90 || e.data2 == 0 || e.data2 == 64;
                    // The loop goes on after a match, since a key struck twice under Round Robin
                    // can sound on two voices.
                    for (int v = 0; v < first; ++v) {
                        if (!voices_[v].active || voices_[v].key != key) continue;
                        Release(v, f, plain ? 64 : e.data2);
                    }
                }
            } else if (p > 0) {
                for (int v = 0; v < n; ++v) Out(v)->AddEvent(e);
            }
        });
    }

private:
    struct Voice {
        uint8_t active;
        uint32_t stamp;  // smaller: its last event is older
        // Kept after the release, so that a later strike of the same key can find its voice.
        int key;
    };

    MidiEventList* Out(int voice) { return GetOutputEvents(voice + 1); }

    void Stamp(int v) { voices_[v].stamp = stamp_counter_++; }

    // The voice must be active, because active_count_ goes down without a check, and its key must
    // still be the old one, because the note-off is built from it.
    void Release(int v, uint32_t frame, uint8_t velocity) {
        note_off_frame_[v] = static_cast<int>(frame);
        if (MidiEventList* out = Out(v)) out->Add(frame, 0x80, static_cast<uint8_t>(voices_[v].key), velocity, 0, 0.0f);
        voices_[v].active = 0;
        Stamp(v);
        --active_count_;
    }

    // Looks at all 128 voices, not just the first n, because the polyphony may have shrunk below a
    // sounding voice.
    void AllOff() {
        for (int v = 0; v < kMaxVoices; ++v)
            if (voices_[v].active) Release(v, 0, 64);
        if (single_key_ >= 0) {
            if (MidiEventList* out = Out(0)) out->Add(0, 0x80, static_cast<uint8_t>(single_key_), 64, 0, 0.0f);
        }
        single_key_ = -1;
        std::memset(single_held_, 0, sizeof(single_held_));
    }

    // A voice never gets its note-off and the next note-on at one frame.
    void StartNote(int v, int key, uint8_t velocity, uint32_t frame) {
        // A stolen or re-struck voice ends its old note first: at frame 10 the note-off leaves at
        // 10 and the note-on at 11. The same shift applies if the voice's own note-off came
        // earlier at this frame.
        if (voices_[v].active) Release(v, frame, 0);
        const uint32_t at = note_off_frame_[v] == static_cast<int>(frame) ? frame + 1 : frame;
        if (MidiEventList* out = Out(v)) out->Add(at, 0x90, static_cast<uint8_t>(key), velocity, 0, 0.0f);
        voices_[v].active = 1;
        Stamp(v);
        voices_[v].key = key;
        ++active_count_;
        WakeVoice(v);
    }

    // The free voice whose last event is oldest.
    int FreeVoice(int n) const {
        const int first = n > 1 ? n : 1;
        int v = 0;
        for (int u = 0; u < first; ++u) {
            if (!voices_[u].active) {
                v = u;
                break;
            }
        }
        // Needs a free voice to compare with, which the first loop supplies; a busy voice 0 with a
        // low stamp would beat the free ones. Callers check active_count_ < n, so a free voice
        // exists.
        for (int u = v + 1; u < n; ++u)
            if (!voices_[u].active && voices_[u].stamp < voices_[v].stamp) v = u;
        return v;
    }

    // The voice whose last event is oldest; ties keep the lower index.
    int StolenVoice(int n) const {
        if (n < 2) return 0;
        int v = 0;
        for (int u = 1; u < n; ++u)
            if (voices_[u].stamp < voices_[v].stamp) v = u;
        return v;
    }

    // Returns -1 when no voice is to play, and the note is then dropped. The result may be a busy
    // voice, which StartNote releases.
    int ChooseVoice(int key, int n) {
        if (n <= 0) return -1;
        switch (allocation_.Index()) {
            case kRoundRobin: {
                const int start = rotation_ % n;
                for (int i = 0; i < n; ++i) {
                    // With n 4, rotation_ 2 and voice 2 busy, voice 3 is taken and rotation_ wraps
                    // to 0.
                    const int v = (start + i) % n;
                    if (!voices_[v].active) {
                        rotation_ = (v + 1) % n;
                        return v;
                    }
                }
                // With all voices busy, the one at the rotation point is taken whatever its age,
                // and the next search starts one further on.
                rotation_ = (start + 1) % n;
                return start;
            }
            case kSmart:
                // A re-struck key stays on its voice.
                for (int v = 0; v < n; ++v)
                    if (voices_[v].key == key) return v;
                return active_count_ < n ? FreeVoice(n) : StolenVoice(n);
            case kGlitchAvoider: {
                int first = -1, last = -1, matches = 0;
                for (int v = 0; v < n; ++v) {
                    if (voices_[v].key != key) continue;
                    if (first < 0) first = v;
                    last = v;
                    ++matches;
                }
                // Unlike under Smart, a single match does not claim the note, so a key can gather
                // several voices; only then does the choice below apply.
                if (matches < 2) return active_count_ < n ? FreeVoice(n) : StolenVoice(n);
                if (active_count_ >= n) return first;
                // The first voice with the key against the last one: an
                // inactive voice wins over an active one, else the older.
                const Voice& a = voices_[first];
                const Voice& b = voices_[last];
                if ((a.active != 0) != (b.active != 0)) return a.active ? last : first;
                return b.stamp < a.stamp ? last : first;
            }
            default:
                return -1;
        }
    }

    // ---- single-voice mode: legato on output 1 -----------------------------------------------

    void SingleNoteOn(int key, uint8_t velocity, uint32_t frame) {
        MidiEventList* out = Out(0);
        uint32_t at = frame;
        // The new key cuts the old one: with 60 sounding, 64 at frame 10 gives note-off 60 at 10
        // and note-on 64 at 11. Key 60 stays marked in single_held_, so it can return later.
        if (single_key_ >= 0) {
            if (out) out->Add(frame, 0x80, static_cast<uint8_t>(single_key_), 64, 0, 0.0f);
            at = frame + 1;
        }
        single_key_ = key;
        single_velocity_ = velocity;
        if (out) out->Add(at, 0x90, static_cast<uint8_t>(key), velocity, 0, 0.0f);
        single_stamps_[key] = single_stamp_counter_++;
        single_held_[key] = 1;
        WakeVoice(0);
    }

    void SingleNoteOff(int key, uint32_t frame) {
        single_held_[key] = 0;
        if (key != single_key_) return;
        MidiEventList* out = Out(0);
        if (out) out->Add(frame, 0x80, static_cast<uint8_t>(key), 64, 0, 0.0f);
        // Back to the most recently pressed key still down.
        int back = -1;
        // With 60, 64 and 67 pressed in that order and still held, releasing 67 brings back 64,
        // the higher stamp of the two left.
        for (int k = 0; k < kMidiKeys; ++k)
            if (single_held_[k] && (back < 0 || single_stamps_[k] > single_stamps_[back])) back = k;
        single_key_ = back;
        if (back >= 0) {
            // Plays with the velocity of the latest note-on, as the returning key's own is not
            // stored.
            if (out) out->Add(frame, 0x90, static_cast<uint8_t>(back), single_velocity_, 0, 0.0f);
            WakeVoice(0);
        }
    }

    Parameter_T<LinearDriver, ParameterIntValue> polyphony_;
    EnumParameter allocation_;
    Voice voices_[kMaxVoices] = {};
    uint32_t stamp_counter_ = 1;
    // Must equal the number of voices with active set; comparing it with n decides between a free
    // voice and a stolen one.
    int active_count_ = 0;
    int rotation_ = 0;
    int note_off_frame_[kMaxVoices] = {};
    int single_key_ = -1;
    uint8_t single_velocity_ = 0;
    uint8_t single_held_[kMidiKeys] = {};
    uint32_t single_stamps_[kMidiKeys] = {};
    uint32_t single_stamp_counter_ = 1;
    bool all_off_pending_ = false;
};

}  // namespace
}  // namespace qvn::keyboard

using namespace qvn::keyboard;

t_module* create_midi_polyphony_manager(const char* construction) {
    return create_standard_module<MidiPolyphonyManagerModule>(construction);
}
