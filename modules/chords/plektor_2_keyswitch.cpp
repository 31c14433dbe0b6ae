/*
 * Turns keys of two zones into controller commands for a strummer and passes or reroutes other
 * MIDI. Process sorts a copy of the input, then sends each event either to Key, which writes
 * commands to control_, or to playing_; both lists are added to the output at the end of the
 * block. The held keys, the latched key and the pedal state persist between blocks. An attached
 * chord detector decides whether the zones act as keyswitches at all.
 */
#include "modules/chords/plektor_2_keyswitch.h"

#include <cstring>

#include "modular/midi_status.h"
#include "modules/chords/dsp/keyswitch_notes.h"
#include "modules/chords/plektor_2_chord_detector.h"

namespace qvn::chords {

void Plektor2KeyswitchModule::Declare(std::istream&) {
    on_off_.Init(kOnOff, 0, 1, 1, "on_off", param_display::kOffOn);
    RegisterParameter(&on_off_, 0);
    hold_pedal_behaviour_.Init(kHoldPedalBehaviour, 0, "hold_pedal_behaviour", "Hold Chord", "Alt Strum", nullptr);
    RegisterParameter(&hold_pedal_behaviour_, 0);
    // Set after the parameters are registered, so ParameterChanged ignores notifications raised
    // during registration.
    declared_ = true;
    SetAllPortsEvents();
}

bool Plektor2KeyswitchModule::Attach(int kind, AttachArguments& args) {
    if (kind != ATTACH_POINTER) return false;
    t_module* partner = args.Next<t_module>();
    static constexpr char kPartnerKey[] = "plektor_2_chord_detector";
    // Only the prefix is compared, so longer type keys that begin with it get through to the
    // dynamic_cast, which has the final say.
    if (partner == nullptr || partner->type_key == nullptr ||
        std::strncmp(partner->type_key, kPartnerKey, sizeof(kPartnerKey) - 1) != 0)
        return false;
    const auto* detector = dynamic_cast<const Plektor2ChordDetectorModule*>(standard_module_of(partner));
    if (detector == nullptr) return false;
    // Stored without taking ownership. A failed attach returns earlier and leaves any previous
    // detector in place.
    detector_ = detector;
    return true;
}

void Plektor2KeyswitchModule::ParameterChanged(int param_id, int cause) {
    if (!declared_ || param_id != kHoldPedalBehaviour) return;
    if (cause != PARAM_CHANGED_LOADED && cause != PARAM_CHANGED_MESSAGE) return;
    pending_pedal_ = true;
}

bool Plektor2KeyswitchModule::KeyswitchesActive() const {
    // Without a detector the zones stay active.
    return detector_ == nullptr || detector_->GetPlayingMode() != Plektor2ChordDetectorModule::kKeyboard;
}

void Plektor2KeyswitchModule::UpdatePick(uint32_t t) {
    // 27 and 28 are the lower-zone twins of 75 and 76, so the switch stays on until all four are
    // up.
    cc55_.Update(keys_.Held(27) || keys_.Held(28) || keys_.Held(75) || keys_.Held(76), 55, t, control_);
}

void Plektor2KeyswitchModule::UpdateFlag(uint32_t t) {
    // These are all the keys that Key folds onto 82: 34 by the 48-semitone shift, 37 to 39 by the
    // special case.
    cc57_.Update(keys_.Held(34) || keys_.Held(37) || keys_.Held(38) || keys_.Held(39) || keys_.Held(82), 57, t,
                 control_);
}

// Expects a note of 24 to 39 or of 72 and up, as Process checks. Both zones are folded onto 72 to
// 84, which indexes the action table; key 27, for example, becomes 75 and sends controller 23.
void Plektor2KeyswitchModule::Key(const MidiEvent& e) {
    const int32_t k = e.data1;
    const uint32_t t = e.frame_offset;
    const bool press = IsMidiNoteOn(e);
    // Recorded before UpdatePick and UpdateFlag run, because they work out their switches from
    // this table.
    keys_.held[k] = press ? 1 : 0;
    // Keys from 85 up have no action; they only clear the stroke flag.
    if (k >= 85) {
        keys_.stroke = false;
        return;
    }
    // The lower zone mirrors the upper one 48 semitones down; 37..39 act as 82.
    const int32_t u = k >= 72 ? k : (k >= 37 ? 82 : k + 48);
    const bool flag_key = u == 82;
    const bool pick_key = u == 72 || u == 74 || u == 75 || u == 76;
    const bool latching = (u >= 72 && u <= 75) || u == 78 || u == 80;
    if (!press) {
        // Only the most recently pressed latching key can cut the stroke. After pressing 24 and
        // then 26, releasing 24 changes nothing, while releasing 26 cuts.
        if (latching && k == keys_.latched) keys_.CutStroke(t, control_);
        // Releasing a pick key ends its pick mode, latched or not.
        if (u == 75 || u == 76) UpdatePick(t);
        if (flag_key) UpdateFlag(t);
        keys_.stroke = false;
        return;
    }
    static constexpr KeyAction kActions[13] = {
        {16, true},  {18, true},  {17, true}, {23, false}, {22, false}, {24, false}, {20, true},
        {25, false}, {21, true},  {26, false}, {29, false}, {27, false}, {28, false},
    };
    // u is 72 to 84 here, so the index is 0 to 12 and fits the 13 entries.
    const KeyAction& a = kActions[u - 72];
    if (pick_key) UpdatePick(t);
    if (flag_key) UpdateFlag(t);
    if (latching) keys_.latched = k;
    // 72 and 74 start their stroke without cutting the running one first.
    if (u != 72 && u != 74) keys_.CutStroke(t, control_);
    // The key's velocity becomes the controller value.
    SendControl(control_, t, a.controller, e.data2);
    keys_.stroke = a.stroke;
}

void Plektor2KeyswitchModule::Process(uint32_t frames) {
    MidiEventList* out = GetOutputEvents(1);
    const MidiEventList* in = GetInputEvents(1);
    if (!out || !in) return;
    sorted_ = *in;
    sort_keyswitch_events_first(sorted_);
    playing_.Clear();
    control_.Clear();
    // With Alt Strum the pedal no longer reaches the output, so a pedal already down must be
    // lifted here or its sustain would never end. Going back to Hold Chord sends the pedal's
    // present state, 127 or 0.
    if (pending_pedal_) {
        if (!AltStrum()) {
            out->Add(0, kMidiControl, kMidiSustain, pedal_down_ ? 127 : 0);
        } else if (pedal_down_) {
            out->Add(0, kMidiControl, kMidiSustain, 0);
        }
        pending_pedal_ = false;
    }
    const bool on = on_off_.GetOldSchoolIntValue() != 0;
    const bool keyswitches = KeyswitchesActive();
    for (uint64_t i = 0; i < sorted_.Count(); ++i) {
        const MidiEvent& e = sorted_.GetConst(i);
        const uint32_t t = e.frame_offset;
        if (t >= frames) break;
        const int32_t channel = e.GetChannel();
        const uint8_t kind = e.status & 0xF0;
        const bool performance =
            kind == kMidiChannelPressure || kind == kMidiPitchBend || (kind == kMidiControl && e.data1 <= 15);
        // Handled before the on/off test, so pressure, bend and controllers 0 to 15 change channel
        // even when the module is switched off.
        if (channel == 0 && performance) {
            playing_.AddEvent(OnChannel(e, kControlChannel));
            continue;
        }
        if (!on) {
            playing_.AddEvent(e);
            continue;
        }
        const int32_t n = e.data1;
        // When the zones are inactive, their keys fall through to the tests below and are treated
        // as plain notes.
        if (channel == 0 && IsMidiNote(e) && keyswitches && (n >= 72 || (n >= 24 && n <= 39))) {
            Key(e);
        } else if (channel == 0 && IsMidiNote(e) && n < 23) {
            playing_.AddEvent(OnChannel(e, kKeyswitchChannel));
        } else if (IsMidiNote(e) || kind == kMidiPolyPressure) {
            if (n >= kLowestPlayableNote) playing_.AddEvent(e);
        } else if (channel == 0 && kind == kMidiControl && n == kMidiSustain) {
            pedal_down_ = e.data2 != 0;
            // The pedal state is tracked in both behaviours, so that a later change of behaviour
            // can send it.
            if (!AltStrum()) playing_.AddEvent(e);
        } else {
            playing_.AddEvent(e);
            if (IsMidiAllOff(e)) {
                // Held keys are cleared before the two updates, which then see no key down and can
                // switch off.
                keys_.held.fill(0);
                keys_.CutStroke(t, control_);
                UpdatePick(t);
                UpdateFlag(t);
                // All-off is repeated seven channels up, for example from 0 to 7; from channel 9
                // on there is no such channel.
                if (channel >= 0 && channel + 7 <= 15) playing_.AddEvent(OnChannel(e, channel + 7));
            }
        }
    }
    for (uint64_t i = 0; i < playing_.Count(); ++i) out->AddEvent(playing_.GetConst(i));
    for (uint64_t i = 0; i < control_.Count(); ++i) out->AddEvent(control_.GetConst(i));
}

}  // namespace qvn::chords

t_module* create_plektor_2_keyswitch(const char* construction) {
    return create_standard_module<qvn::chords::Plektor2KeyswitchModule>(construction);
}
