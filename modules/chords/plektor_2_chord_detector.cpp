/*
 * Feeds the shared chord detection core with a playing mode and handles switching that mode while
 * keys are held. Each block compares the wanted mode with the one last played, releases held keys
 * if the two voice keys differently, then reads the settings and runs the core.
 */
#include "modules/chords/plektor_2_chord_detector.h"

namespace qvn::chords {

void Plektor2ChordDetectorModule::Declare(std::istream&) {
    core_.Reset();
    stored_playing_mode_ = kKeyboard;
    RegisterHead();
    RegisterChordSettings(kChordModeId, kAutoStrum, kRootPosition);
    playing_mode_.Init(kPlayingMode, stored_playing_mode_, "playing_mode", "Keyboard", "Guitarist", "Loops", nullptr);
    RegisterParameter(&playing_mode_, 0);
    RegisterTail();
}

void Plektor2ChordDetectorModule::ParameterChanged(int param_id, int cause) {
    if (cause != 1 && cause != 2) return;
    if (param_id == kChordModeId) ChordModeChanged();
    if (param_id == kPlayingMode) core_.ClearHammers();
}

void Plektor2ChordDetectorModule::ReadPlayingMode() {
    // The third mode, kLoops, sets neither flag.
    const int mode = playing_mode_.GetOldSchoolIntValue();
    core_.settings.keyboardVoicing = mode == kKeyboard;
    core_.settings.guitaristMode = mode == kGuitarist;
}

void Plektor2ChordDetectorModule::Process(uint32_t frames) {
    MidiEventList* out = GetOutputEvents(1);
    const int wanted = playing_mode_.GetOldSchoolIntValue();
    if (wanted != stored_playing_mode_) {
        // Only a switch into or out of kKeyboard releases keys; going between kGuitarist and
        // kLoops leaves them held.
        if (out != nullptr && (wanted == kKeyboard || stored_playing_mode_ == kKeyboard)) {
            // Release the held keys under the rules they were played with.
            playing_mode_.SetOldSchoolIntValue(stored_playing_mode_);
            ReadSettings();
            ReadPlayingMode();
            const bool pedal = core_.PedalDown();
            // The pedal is lifted first so that it can't sustain the keys being released, and is
            // put back afterwards for the new mode.
            if (pedal) core_.SetPedal(false, 0, *out);
            core_.ReleaseAllKeys(0, *out);
            if (pedal) core_.SetPedal(true, 0, *out);
            playing_mode_.SetOldSchoolIntValue(wanted);
        }
        // Updated even without an output list, so the same switch is not handled again in the next
        // block.
        stored_playing_mode_ = wanted;
    }
    ReadSettings();
    ReadPlayingMode();
    RunBlock(frames, false);
}

}  // namespace qvn::chords

t_module* create_plektor_2_chord_detector(const char* construction) {
    return create_standard_module<qvn::chords::Plektor2ChordDetectorModule>(construction);
}
