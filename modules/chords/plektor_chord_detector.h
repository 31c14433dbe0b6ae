#pragma once
// "plektor_chord_detector": the older chord detector. Always voices whole
// chords from the chord-shape tables; keyswitch notes held on channel 8 can
// override its chord mode (keyswitches 0, 1, 2) and root fret (keyswitch 4,
// by velocity) for the detections made while they are held.
#include "modules/chords/chord_detector_module.h"

namespace qvn::chords {

class PlektorChordDetectorModule : public ChordDetectorModule {
public:
    static constexpr const char* kTypeKey = "plektor_chord_detector";
    enum ParamId {
        kChordModeId = 4,
        kAutoStrum = 6,
        kRootPosition = 7,
    };

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;
};

}  // namespace qvn::chords

t_module* create_plektor_chord_detector(const char* construction);
