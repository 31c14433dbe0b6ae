/*
 * Splits the player's events into notes on output 1 and strummer controllers on output 2. Process
 * first answers the parameter changes that ParameterChanged only flagged, then walks a sorted copy
 * of the input and hands the notes above 70 on channel 0 to Key. Key stores the held state first,
 * because UpdateAlternate and UpdatePick derive controllers 56 and 55 from it. The pedal feeds the
 * same alternate switch as key 71, so with "Alt Strum" both must be up before it ends.
 */
#include "modules/chords/plektor_keyswitch.h"

#include "modular/midi_status.h"
#include "modules/chords/dsp/keyswitch_notes.h"

namespace qvn::chords {

void PlektorKeyswitchModule::Declare(std::istream&) {
    on_off_.Init(kOnOff, 0, 1, 1, "on_off", param_display::kOffOn);
    RegisterParameter(&on_off_, 0);
    is_8va_.Init(kIs8va, 0, "is_8va", "Std", "8va", nullptr);
    RegisterParameter(&is_8va_, 0);
    hold_pedal_behaviour_.Init(kHoldPedalBehaviour, 0, "hold_pedal_behaviour", "Hold Chord", "Alt Strum", nullptr);
    RegisterParameter(&hold_pedal_behaviour_, 0);
    // From here on ParameterChanged reacts; calls that arrive earlier, during registration, raise
    // no pending flag.
    declared_ = true;
    SetAllPortsEvents();
}

void PlektorKeyswitchModule::ParameterChanged(int param_id, int cause) {
    if (!declared_) return;
    // Only a message clears the notes; a loaded "8va" value raises no flag here.
    if (param_id == kIs8va && cause == PARAM_CHANGED_MESSAGE) pending_clear_ = true;
    if (param_id != kHoldPedalBehaviour || (cause != PARAM_CHANGED_LOADED && cause != PARAM_CHANGED_MESSAGE)) return;
    pending_pedal_ = true;
}

void PlektorKeyswitchModule::SendPedalBehaviour(MidiEventList& notes, MidiEventList& commands) {
    if (AltStrum()) {
        if (pedal_down_) notes.Add(0, kMidiControl, kMidiSustain, 0);  // the pedal no longer holds the chord
    } else {
        notes.Add(0, kMidiControl, kMidiSustain, pedal_down_ ? 127 : 0);
    }
    // Both ways: leaving "Alt Strum" under a held pedal must end the alternate strum.
    UpdateAlternate(0, commands);
}

void PlektorKeyswitchModule::UpdateAlternate(uint32_t t, MidiEventList& commands) {
    cc56_.Update((pedal_down_ && AltStrum()) || keys_.Held(71), 56, t, commands);
}

void PlektorKeyswitchModule::UpdatePick(uint32_t t, MidiEventList& commands) {
    cc55_.Update(keys_.Held(76) || keys_.Held(77), 55, t, commands);
}

void PlektorKeyswitchModule::Key(const MidiEvent& e, MidiEventList& commands) {
    const int32_t k = e.data1;
    const uint32_t t = e.frame_offset;
    const bool press = IsMidiNoteOn(e);
    // Stored before the updates below, which read held to decide their switch.
    keys_.held[k] = press ? 1 : 0;
    if (!press) {
        if (k == 71) UpdateAlternate(t, commands);
        if (k == 76 || k == 77) UpdatePick(t, commands);
        const bool stroke_key = (k >= 72 && k <= 75) || k == 78 || k == 80;
        // Only the latest stroke key ends its stroke: after 72 then 74, letting go of 72 cuts
        // nothing, letting go of 74 does.
        if (stroke_key && k == keys_.latched) keys_.CutStroke(t, commands);
        keys_.stroke = false;
        return;
    }
    if (k == 71) {
        UpdateAlternate(t, commands);
        keys_.stroke = false;
        return;
    }
    if (k > 84) {
        keys_.stroke = false;
        return;
    }
    // Key 72 upwards: controller, whether it starts a stroke.
    static constexpr KeyAction kActions[13] = {
        {16, true},  {18, true},  {17, true}, {19, true}, {22, false}, {23, false}, {20, true},
        {25, false}, {21, true},  {26, false}, {29, false}, {27, false}, {28, false},
    };
    // Process passes only keys above 70, and 71 and those past 84 have returned by now, so the
    // index stays within 0 to 12. Key 78 gives index 6: controller 20, which starts a stroke.
    const KeyAction& a = kActions[k - 72];
    if (k == 76 || k == 77) UpdatePick(t, commands);
    // Keys that start no stroke leave latched alone, so the release of the earlier stroke key is
    // still recognised.
    if (a.stroke) keys_.latched = k;
    keys_.CutStroke(t, commands);
    SendControl(commands, t, a.controller, e.data2);
    keys_.stroke = a.stroke;
}

void PlektorKeyswitchModule::Process(uint32_t frames) {
    MidiEventList* notes = GetOutputEvents(1);
    MidiEventList* commands = GetOutputEvents(2);
    const MidiEventList* in = GetInputEvents(1);
    if (!notes || !commands || !in) return;
    sorted_ = *in;
    sort_keyswitch_events_first(sorted_);
    // The pending changes go out at offset 0 before any event is read, so the block's own notes
    // and pedal moves come after them.
    if (pending_clear_) {
        notes->Add(0, kMidiControl, kMidiAllNotesOff, 0);  // notes sent before the octave change would hang
        keys_.held.fill(0);
        pending_clear_ = false;
    }
    if (pending_pedal_) {
        SendPedalBehaviour(*notes, *commands);
        pending_pedal_ = false;
    }
    const bool on = on_off_.GetOldSchoolIntValue() != 0;
    const bool octave_up = is_8va_.GetOldSchoolIntValue() == 1;
    for (uint64_t i = 0; i < sorted_.Count(); ++i) {
        const MidiEvent& e = sorted_.GetConst(i);
        const uint32_t t = e.frame_offset;
        if (t >= frames) break;
        const int32_t channel = e.GetChannel();
        const uint8_t kind = e.status & 0xF0;
        const bool wheel = kind == kMidiControl && e.data1 == kMidiModWheel;
        const bool performance = kind == kMidiChannelPressure || kind == kMidiPitchBend || wheel;
        // Tested before the on/off switch: these go to the control channel even when the module is
        // off.
        if (channel == 0 && performance) {
            notes->AddEvent(OnChannel(e, kControlChannel));
            continue;
        }
        if (!on) {
            notes->AddEvent(e);
            continue;
        }
        if (channel == 0 && IsMidiNote(e) && e.data1 > 70) {
            Key(e, *commands);
        } else if (channel == 0 && IsMidiNote(e) && e.data1 < 23) {
            notes->AddEvent(OnChannel(e, kKeyswitchChannel));
        } else if (IsMidiNote(e) || kind == kMidiPolyPressure) {
            int32_t n = e.data1;
            // 115 becomes 127, the highest MIDI note; 116 and above would pass it and stay where
            // they are. Poly pressure takes the same shift, so it still matches its note.
            if (octave_up && n < 116) n += 12;
            // Tested after the shift, so a note that is too low by itself can pass with "8va".
            if (n < kLowestPlayableNote) continue;
            MidiEvent moved = e;
            moved.data1 = static_cast<uint8_t>(n);
            notes->AddEvent(moved);
        } else if (channel == 0 && kind == kMidiControl && e.data1 == kMidiSustain) {
            // Remembered in both pedal modes, because SendPedalBehaviour needs it when the mode
            // changes under a held pedal.
            pedal_down_ = e.data2 != 0;
            if (AltStrum()) {
                UpdateAlternate(t, *commands);
            } else {
                notes->AddEvent(e);
            }
        } else {
            notes->AddEvent(e);
            if (IsMidiAllOff(e)) {
                // Cleared before the two updates, so that keys 71, 76 and 77 count as released.
                // The pedal state is kept: with "Alt Strum" a held pedal leaves controller 56 on.
                keys_.held.fill(0);
                keys_.CutStroke(t, *commands);
                UpdateAlternate(t, *commands);
                UpdatePick(t, *commands);
                // The keyswitch channel hears it too; a channel past 8 has no such neighbour.
                if (channel >= 0 && channel + 7 <= 15) notes->AddEvent(OnChannel(e, channel + 7));
            }
        }
    }
}

}  // namespace qvn::chords

t_module* create_plektor_keyswitch(const char* construction) {
    return create_standard_module<qvn::chords::PlektorKeyswitchModule>(construction);
}
