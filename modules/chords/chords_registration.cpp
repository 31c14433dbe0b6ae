#include "modular/module_type_row.h"
#include "modules/chords/plektor_2_chord_detector.h"

namespace {

constexpr ModuleTypeRow kRows[] = {
    TypeRow<qvn::chords::Plektor2ChordDetectorModule>(create_plektor_2_chord_detector),
};

}  // namespace

ModuleTypeRows chords_module_types() noexcept { return kRows; }
