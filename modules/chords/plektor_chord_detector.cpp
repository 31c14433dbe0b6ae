/*
 * Runs the shared chord detection core with its voicing fixed to whole chords. Declare chooses the
 * variant, and each block refreshes the common settings before running the core.
 */
#include "modules/chords/plektor_chord_detector.h"

namespace qvn::chords {

void PlektorChordDetectorModule::Declare(std::istream&) {
    core_.Reset();
    // There is no playing mode parameter here, so these flags are set once and not per block.
    core_.settings.olderVariant = true;
    core_.settings.keyboardVoicing = false;
    core_.settings.guitaristMode = true;
    RegisterHead();
    RegisterChordSettings(kChordModeId, kAutoStrum, kRootPosition);
    RegisterTail();
}

void PlektorChordDetectorModule::ParameterChanged(int param_id, int cause) {
    if ((cause == 1 || cause == 2) && param_id == kChordModeId) ChordModeChanged();
}

void PlektorChordDetectorModule::Process(uint32_t frames) {
    ReadSettings();
    RunBlock(frames, true);
}

}  // namespace qvn::chords

t_module* create_plektor_chord_detector(const char* construction) {
    return create_standard_module<qvn::chords::PlektorChordDetectorModule>(construction);
}
