/*
 * Lists the chord and guitar modules in one constant table that pairs each module type with the
 * function that creates it, and hands that table out through a single accessor. Nothing is
 * constructed here; a factory runs only when some caller uses its row. A new module in this group
 * needs its header included above and a row in the table.
 */
#include "modular/module_type_row.h"
#include "modules/chords/plektor2_low_cut.h"
#include "modules/chords/plektor_2_chord_detector.h"
#include "modules/chords/plektor_2_keyswitch.h"
#include "modules/chords/plektor_2_strummer.h"
#include "modules/chords/plektor_auto_chord.h"
#include "modules/chords/plektor_chord_detector.h"
#include "modules/chords/plektor_eq.h"
#include "modules/chords/plektor_keyswitch.h"
#include "modules/chords/plektor_midi_to_cv.h"
#include "modules/chords/plektor_mode_keyswitch.h"
#include "modules/chords/plektor_side_chain_mixer.h"
#include "modules/chords/plektor_slow_rms.h"
#include "modules/chords/plektor_sort_keyswitch.h"
#include "modules/chords/plektor_string_mapper.h"
#include "modules/chords/plektor_string_mixer.h"
#include "modules/chords/plektor_strummer.h"
#include "modules/chords/plektor_tone_modulation_amount.h"

namespace {

using namespace qvn::chords;

// TypeRow is given the module's class, while CatalogRow is given the type key, the factory and the
// factory's name as text. The compiler does not compare that text with the function, so renaming a
// factory means changing both. The key "plektor_midi_to_cv" is also the prefix that
// ChordDetectorModule::Attach tests for, so the two have to change together.
constexpr ModuleTypeRow kRows[] = {
    TypeRow<Plektor2ChordDetectorModule>(create_plektor_2_chord_detector),
    CatalogRow("plektor_chord_detector", create_plektor_chord_detector, "create_plektor_chord_detector"),
    CatalogRow("plektor_string_mapper", create_plektor_string_mapper, "create_plektor_string_mapper"),
    CatalogRow("plektor_strummer", create_plektor_strummer, "create_plektor_strummer"),
    TypeRow<PlektorStrummerModuleMX2>(create_plektor_strummer_mx2),
    TypeRow<PlektorStrummerModuleMX2Tavin>(create_plektor_strummer_mx2_tavin),
    TypeRow<PlektorStrummerModuleMX2Jorvath>(create_plektor_strummer_mx2_jorvath),
    TypeRow<Plektor2StrummerModule>(create_plektor_2_strummer),
    TypeRow<PlektorAutoChordModule>(create_plektor_auto_chord),
    TypeRow<PlektorAutoChordImmediateRefreshModule>(create_plektor_auto_chord_immediate_refresh),
    TypeRow<PlektorEq>(create_plektor_eq),
    TypeRow<Plektor2LowCut>(create_plektor2_low_cut),
    TypeRow<PlektorStringMixer>(create_plektor_string_mixer),
    TypeRow<PlektorSlowRms>(create_plektor_slow_rms),
    TypeRow<PlektorStereoSideChainMixer>(create_plektor_side_chain_mixer),
    TypeRow<PlektorSortKeyswitchModule>(create_plektor_sort_keyswitch),
    TypeRow<PlektorModeKeyswitchModule>(create_plektor_mode_keyswitch),
    TypeRow<Plektor2KeyswitchModule>(create_plektor_2_keyswitch),
    TypeRow<PlektorZBToneModulationAmount>(create_plektor_tone_modulation_amount),
    // Rows of the built-in catalog, which declares their ports.
    CatalogRow("plektor_keyswitch", create_plektor_keyswitch, "create_plektor_keyswitch"),
    CatalogRow("plektor_midi_to_cv", create_plektor_midi_to_cv, "create_plektor_midi_to_cv"),
};

}  // namespace

// The table is constexpr at namespace scope, so it exists before any dynamic initialization and
// for the whole run; callers need no start-up order.
ModuleTypeRows chords_module_types() noexcept { return kRows; }
