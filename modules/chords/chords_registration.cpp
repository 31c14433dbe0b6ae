#include "modular/module_type_row.h"
#include "modules/chords/plektor_2_chord_detector.h"
#include "modules/chords/plektor_2_strummer.h"
#include "modules/chords/plektor_chord_detector.h"
#include "modules/chords/plektor_string_mapper.h"
#include "modules/chords/plektor_strummer.h"

namespace {

using namespace qvn::chords;

constexpr ModuleTypeRow kRows[] = {
    TypeRow<Plektor2ChordDetectorModule>(create_plektor_2_chord_detector),
    CatalogRow("plektor_chord_detector", create_plektor_chord_detector, "create_plektor_chord_detector"),
    CatalogRow("plektor_string_mapper", create_plektor_string_mapper, "create_plektor_string_mapper"),
    CatalogRow("plektor_strummer", create_plektor_strummer, "create_plektor_strummer"),
    TypeRow<PlektorStrummerModuleMX2>(create_plektor_strummer_mx2),
    TypeRow<PlektorStrummerModuleMX2Tavin>(create_plektor_strummer_mx2_tavin),
    TypeRow<PlektorStrummerModuleMX2Jorvath>(create_plektor_strummer_mx2_jorvath),
    TypeRow<Plektor2StrummerModule>(create_plektor_2_strummer),
};

}  // namespace

ModuleTypeRows chords_module_types() noexcept { return kRows; }
