/*
 * Gathers the parameters into a settings record once per block and lets the AutoChord engine turn
 * the input events into chords on the output. The immediate-refresh module runs this same code
 * with one flag set before Declare.
 */
#include "modules/chords/plektor_auto_chord.h"

namespace qvn::chords {

void PlektorAutoChordModule::Declare(std::istream&) {
    playing_mode_.Init(kPlayingMode, 0, "playing_mode", "Keyboard", "Guitarist", "Loops", nullptr);
    RegisterParameter(&playing_mode_, 0);
    chord_mode_.Init(kChordMode, 0, "chord_mode", "Movable-Root", "Movable-Lowest", "Open-Root", "Open-Lowest",
                     "Drop-Lowest", "Powerchord", nullptr);
    RegisterParameter(&chord_mode_, 0);
    root_position_.Init(kRootPosition, 0, "root_position", "1st Fret", "2nd Fret", "3rd Fret", "4th Fret",
                        "5th Fret", "6th Fret", "7th Fret", "8th Fret", nullptr);
    RegisterParameter(&root_position_, 0);
    auto_strum_.Init(kAutoStrum, 0, "auto_strum", "Off", "On", nullptr);
    RegisterParameter(&auto_strum_, 0);
    // Comes after the parameter's Init because the engine is reset to the playing mode read from
    // it.
    engine_.Reset(playing_mode_.GetOldSchoolIntValue());
    SetAllPortsEvents();
}

void PlektorAutoChordModule::Process(uint32_t frames) {
    MidiEventList* out = GetOutputEvents(1);
    // Without an output list the engine doesn't run, and its state stays as the last block left
    // it.
    if (out == nullptr) return;
    // A fresh snapshot for each block, so the engine sees one fixed set of values throughout the
    // block.
    AutoChordSettings s;
    s.sampleRate = static_cast<float>(sample_rate_);
    s.playingMode = playing_mode_.GetOldSchoolIntValue();
    s.chordMode = chord_mode_.GetOldSchoolIntValue();
    s.rootPosition = root_position_.GetOldSchoolIntValue();
    s.autoStrum = auto_strum_.GetOldSchoolIntValue() != 0;
    s.immediateRefresh = immediate_refresh_;
    engine_.Process(GetInputEvents(1), frames, s, *out);
}

}  // namespace qvn::chords

t_module* create_plektor_auto_chord(const char* construction) {
    return create_standard_module<qvn::chords::PlektorAutoChordModule>(construction);
}

t_module* create_plektor_auto_chord_immediate_refresh(const char* construction) {
    return create_standard_module<qvn::chords::PlektorAutoChordImmediateRefreshModule>(construction);
}
