/*
 * Sends the player's events to the keyboard or guitar output and, in "Loops", turns held chord
 * keys into Start and Stop for a loop player. Process handles a mode change first, then the
 * pedal-lift signal, then the events in order. The held keys, the pedal and whether the loop plays
 * are kept across blocks, and together they decide when StartLoop and Stop are called.
 */
#include "modules/chords/plektor_mode_keyswitch.h"

#include "modular/midi_event.h"
#include "modular/midi_status.h"

namespace qvn::chords {

namespace {
constexpr uint8_t kStart = 0xFA;
constexpr uint8_t kStop = 0xFC;
constexpr uint8_t kSongSelect = 0xF3;
}  // namespace

void PlektorModeKeyswitchModule::Declare(std::istream&) {
    playing_mode_.Init(kPlayingMode, kKeyboard, "playing_mode", "Keyboard", "Guitarist", "Loops", nullptr);
    RegisterParameter(&playing_mode_, 0);
    // Keeps the first block from taking the initial mode for a change and sending a Stop.
    last_mode_ = playing_mode_.GetOldSchoolIntValue();
    // The second input is the pedal-lift signal; every other port carries events.
    SetInputEvents(1);
    for (int o = 1; o <= kOutputs; ++o) SetOutputEvents(o);
}

int32_t PlektorModeKeyswitchModule::HeldChordKeys() const {
    int32_t count = 0;
    // Both ends count, 32 keys in all; other keys may be marked in held_ but are no part of the
    // chord.
    for (int n = 40; n <= 71; ++n) count += held_[n] ? 1 : 0;
    return count;
}

void PlektorModeKeyswitchModule::Stop(uint32_t t, MidiEventList& loop) {
    // Sent whether or not the loop plays; callers that want a single Stop test playing_ first.
    loop.Add(t, kStop, 0, 0);
    playing_ = false;
}

void PlektorModeKeyswitchModule::StartLoop(uint32_t t, MidiEventList& loop) {
    // A Stop at the same frame (all keys up, a new one down) is taken back
    // instead of restarting the loop.
    bool taken_back = false;
    // Only a Stop at exactly t is removed: with the last key up and a new one down at 100, no
    // Start follows and the loop runs on. A Stop at 90 stays and a Start is added at 100.
    for (uint64_t i = 0; i < loop.Count() && loop.GetConst(i).frame_offset <= t; ++i) {
        const MidiEvent& e = loop.GetConst(i);
        if (e.status == kStop && e.frame_offset == t) {
            loop.RemoveAt(i);
            taken_back = true;
            break;
        }
    }
    if (!taken_back) loop.Add(t, kStart, 0, 0);
    playing_ = true;
}

void PlektorModeKeyswitchModule::Process(uint32_t frames) {
    MidiEventList* guitar = GetOutputEvents(1);
    MidiEventList* keyboard = GetOutputEvents(2);
    MidiEventList* loop = GetOutputEvents(3);
    if (!guitar || !keyboard || !loop) return;
    const int32_t mode = playing_mode_.GetOldSchoolIntValue();
    if (mode != last_mode_) {
        pedal_chord_ = false;
        Stop(0, *loop);
        last_mode_ = mode;
        // Keys are marked only in "Loops", so one released in another mode would still count as
        // held on return.
        held_.fill(0);
    }
    if (const float* lift = GetInput(2)) {
        for (uint32_t i = 0; i < frames; ++i) {
            const bool high = lift[i] > 0.5f;
            // Acts on the rising edge only. gate_high_ outlives the block, so a signal that stays
            // high across the border does not lift the pedal again.
            if (high && !gate_high_) {
                if (playing_) Stop(i, *loop);
                guitar->Add(i, kMidiControl, kMidiSustain, 0);
            }
            gate_high_ = high;
        }
    }
    MidiEventList& forward = mode == kKeyboard ? *keyboard : *guitar;
    const MidiEventList* in = GetInputEvents(1);
    const uint64_t count = in ? in->Count() : 0;
    for (uint64_t i = 0; i < count; ++i) {
        MidiEvent e = in->GetConst(i);
        const uint32_t t = e.frame_offset;
        if (t >= frames) break;
        const uint8_t kind = e.status & 0xF0;
        const bool note = (kind == kMidiNoteOff || kind == kMidiNoteOn) && e.GetChannel() == 0;
        if (note) {
            const bool on = kind == kMidiNoteOn && e.data2 > 0;
            // Moves the low octave onto the keys 72 to 84 before they are tested or forwarded: 26
            // becomes 74, which selects song 1 in "Loops".
            if (mode != kKeyboard && e.data1 >= 24 && e.data1 <= 36) e.data1 += 48;
            const int n = e.data1;
            if (mode != kLoops) {
                forward.AddEvent(e);
            } else if (n >= 72 && n <= 84) {
                static constexpr int kSongKeys[] = {72, 74, 76, 77, 79, 81, 83};
                int song = -1;
                for (int s = 0; s < 7; ++s)
                    if (kSongKeys[s] == n) song = s;
                if (on && song >= 0) {
                    loop->Add(t, kSongSelect, static_cast<uint8_t>(song), 0);
                    // With a chord held by keys or pedal the new song starts at once; otherwise it
                    // is only selected.
                    if (pedal_chord_ || HeldChordKeys() > 0) StartLoop(t, *loop);
                } else if (n == 82) {
                    // 82 is the one key of this range that is also passed on in "Loops", press and
                    // release alike.
                    if (on) Stop(t, *loop);
                    forward.AddEvent(e);
                } else if (on && n == 84) {
                    Stop(t, *loop);
                }
            } else {
                // Worked out before held_ is written, or a fresh key would already look held.
                const bool new_key = on && !held_[n] && n >= 40 && n <= 71;
                held_[n] = on ? 1 : 0;
                const int32_t chord_keys = HeldChordKeys();
                if (on) {
                    // Remembers that the pedal now holds a chord, so that a song key can start a
                    // loop after the keys are up.
                    if (chord_keys != 0 && pedal_) pedal_chord_ = true;
                    // Only the first chord key starts the loop: 40 and then 44 gives a count of 2
                    // and no second Start.
                    if (new_key && chord_keys == 1) StartLoop(t, *loop);
                } else if (chord_keys == 0 && !pedal_) {
                    pedal_chord_ = false;
                    if (playing_) Stop(t, *loop);
                }
                forward.AddEvent(e);
            }
            continue;
        }
        if (IsMidiAllOff(e)) {
            held_.fill(0);
            // Only All Sound Off drops the pedal too; after the other messages a held pedal keeps
            // the loop playing.
            if (e.data1 == kMidiAllSoundOff) pedal_ = pedal_chord_ = false;
            if (mode == kLoops && !pedal_) Stop(t, *loop);
        } else if (kind == kMidiControl && e.data1 == kMidiSustain) {
            // Needs the old pedal state to see the lift, so pedal_ is updated after it.
            if (mode == kLoops && pedal_ && e.data2 == 0 && playing_ && HeldChordKeys() == 0) Stop(t, *loop);
            pedal_ = e.data2 != 0;
            if (e.data2 == 0) pedal_chord_ = false;
        }
        forward.AddEvent(e);
    }
}

}  // namespace qvn::chords

t_module* create_plektor_mode_keyswitch(const char* construction) {
    return create_standard_module<qvn::chords::PlektorModeKeyswitchModule>(construction);
}
