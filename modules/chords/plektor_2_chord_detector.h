#pragma once
// "plektor_2_chord_detector": the chord detector with a playing mode, which
// chooses between voicing the keys one by one ("Keyboard") and voicing whole
// chords from the chord-shape tables ("Guitarist", "Loops"). Strummers and
// keyswitch modules read the mode through GetPlayingMode.
#include "modules/chords/chord_detector_module.h"

namespace qvn::chords {

class Plektor2ChordDetectorModule : public ChordDetectorModule {
public:
    static constexpr const char* kTypeKey = "plektor_2_chord_detector";
    enum ParamId {
        kPlayingMode = 100,
        kChordModeId = 101,
        kRootPosition = 102,
        kAutoStrum = 103,
    };
    enum PlayingMode { kKeyboard = 0, kGuitarist = 1, kLoops = 2 };

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;

    int GetPlayingMode() const { return playing_mode_.GetOldSchoolIntValue(); }

private:
    void ReadPlayingMode();

    EnumParameter playing_mode_;
    int stored_playing_mode_ = kKeyboard;
};

}  // namespace qvn::chords

t_module* create_plektor_2_chord_detector(const char* construction);
