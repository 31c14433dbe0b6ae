#include "modular/module_type_row.h"
#include "modules/chords/plektor_2_chord_detector.h"
#include "modules/chords/plektor_chord_detector.h"
#include "modules/chords/plektor_string_mapper.h"

namespace {

constexpr ModuleTypeRow kRows[] = {
    TypeRow<qvn::chords::Plektor2ChordDetectorModule>(create_plektor_2_chord_detector),
    CatalogRow("plektor_chord_detector", create_plektor_chord_detector, "create_plektor_chord_detector"),
    CatalogRow("plektor_string_mapper", create_plektor_string_mapper, "create_plektor_string_mapper"),
};

}  // namespace

ModuleTypeRows chords_module_types() noexcept { return kRows; }
