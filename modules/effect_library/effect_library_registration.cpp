/*
 * Gathers the module types of the effect family into one constant table and returns it from a
 * single function, the one way in from outside, since the table has internal linkage. A row ties a
 * type to the function that creates it. The includes supply those functions and, for the TypeRow
 * entries, the classes as well, so a new type needs its header here and a row below.
 * create_gtr_amp and create_stereo_chorus match no include by name, so check where a factory is
 * declared before dropping an include.
 */
#include "modular/module_type_row.h"
#include "modules/effect_library/delay.h"
#include "modules/effect_library/effect_eq_3.h"
#include "modules/effect_library/effect_lists.h"
#include "modules/effect_library/flanger.h"
#include "modules/effect_library/multi_effect.h"
#include "modules/effect_library/qvn_chorus.h"
#include "modules/effect_library/qvn_flanger.h"
#include "modules/effect_library/reverb.h"
#include "modules/effect_library/reverberator.h"
#include "modules/effect_library/soundboard.h"
#include "modules/effect_library/static_delay.h"
#include "modules/effect_library/sync_delay.h"
#include "modules/effect_library/sync_ping_pong_delay.h"
#include "modules/effect_library/velmora_xj3_multi_effect.h"
#include "modules/effect_library/wah.h"
#include "modules/effect_library/zb_sync_chorus.h"
// Equalisers and dynamics
#include "modules/effect_library/compressor.h"
#include "modules/effect_library/eq_3band.h"
#include "modules/effect_library/eq_band.h"
#include "modules/effect_library/magic_eq.h"
#include "modules/effect_library/micro_delay.h"
#include "modules/effect_library/panpot.h"
#include "modules/effect_library/qvn_big_eq.h"
#include "modules/effect_library/qvn_compressor.h"
#include "modules/effect_library/qvn_equalizer.h"
#include "modules/effect_library/qvn_limiter.h"
#include "modules/effect_library/tone_stack.h"
// Signal holders, pickups, vibrato, pitch shifter
#include "modules/effect_library/hold.h"
#include "modules/effect_library/holder.h"
#include "modules/effect_library/inverter.h"
#include "modules/effect_library/repeater.h"
#include "modules/effect_library/pick_up.h"
#include "modules/effect_library/guitar_pickup.h"
#include "modules/effect_library/zb_voltage_vibrato.h"
#include "modules/effect_library/shifter.h"

using namespace qvn::effect_library;

// Every type of the family.
ModuleTypeRows effect_library_module_types() noexcept;

namespace {

// Rows come in two forms. CatalogRow takes the key, the factory and the factory's name as text;
// throughout the table that text is create_ followed by the key, so a renamed factory has to
// change in both places. TypeRow is given the class instead of a key: EffectEq3, for one, carries
// its key and its input and output counts as constants. The class name can differ from the key, as
// with MultiEffectController, whose key is module_reorderer. Being constexpr, the table is
// complete before dynamic initialisation starts, so static constructors elsewhere can already read
// it.
constexpr ModuleTypeRow kRows[] = {
    TypeRow<EffectEq3>(create_effect_eq3),
    CatalogRow("reverberator", create_reverberator, "create_reverberator"),
    CatalogRow("sync_ping_pong_delay", create_sync_ping_pong_delay, "create_sync_ping_pong_delay"),
    CatalogRow("wah", create_wah, "create_wah"),
    CatalogRow("zb_sync_chorus", create_zb_sync_chorus, "create_zb_sync_chorus"),
    TypeRow<MultiEffectController>(create_module_reorderer),
    TypeRow<EffectController>(create_multi_module_proxy),
    // Equalisers and dynamics
    CatalogRow("micro_delay", create_micro_delay, "create_micro_delay"),
    CatalogRow("eq_band", create_eq_band, "create_eq_band"),
    CatalogRow("magic_eq", create_magic_eq, "create_magic_eq"),
    CatalogRow("gtr_amp", create_gtr_amp, "create_gtr_amp"),
    CatalogRow("eq_3band", create_eq_3band, "create_eq_3band"),
    CatalogRow("tone_stack", create_tone_stack, "create_tone_stack"),
    CatalogRow("compressor", create_compressor, "create_compressor"),
    CatalogRow("qvn_equalizer", create_qvn_equalizer, "create_qvn_equalizer"),
    CatalogRow("qvn_compressor", create_qvn_compressor, "create_qvn_compressor"),
    CatalogRow("qvn_big_eq", create_qvn_big_eq, "create_qvn_big_eq"),
    CatalogRow("qvn_limiter", create_qvn_limiter, "create_qvn_limiter"),
    CatalogRow("panpot", create_panpot, "create_panpot"),
    CatalogRow("multi_effect", create_multi_effect, "create_multi_effect"),
    // The instrument's effect slot: the multi-effect with a switch fade and a DC blocker.
    TypeRow<qvn::effect_library::VelmoraXj3MultiEffect>(create_velmora_xj3_multi_effect),
    // Delays, choruses and flangers, soundboard.
    CatalogRow("delay", create_delay, "create_delay"),
    CatalogRow("static_delay", create_static_delay, "create_static_delay"),
    CatalogRow("sync_delay", create_sync_delay, "create_sync_delay"),
    CatalogRow("flanger", create_flanger, "create_flanger"),
    CatalogRow("stereo_chorus", create_stereo_chorus, "create_stereo_chorus"),
    CatalogRow("qvn_flanger", create_qvn_flanger, "create_qvn_flanger"),
    CatalogRow("qvn_chorus", create_qvn_chorus, "create_qvn_chorus"),
    CatalogRow("qvn_stereo_chorus", create_qvn_stereo_chorus, "create_qvn_stereo_chorus"),
    CatalogRow("soundboard", create_soundboard, "create_soundboard"),
    CatalogRow("reverb", create_reverb, "create_reverb", TubeReverbType::kTaken),
    // Signal holders, pickups, vibrato, pitch shifter
    CatalogRow("hold", create_hold, "create_hold"),
    CatalogRow("holder", create_holder, "create_holder"),
    CatalogRow("inverter", create_inverter, "create_inverter"),
    CatalogRow("repeater", create_repeater, "create_repeater"),
    CatalogRow("pick_up", create_pick_up, "create_pick_up"),
    CatalogRow("guitar_pickup", create_guitar_pickup, "create_guitar_pickup"),
    CatalogRow("zb_voltage_vibrato", create_zb_voltage_vibrato, "create_zb_voltage_vibrato"),
    CatalogRow("shifter", create_shifter, "create_shifter"),
};

}  // namespace

// The table has neither an end marker nor a separate count, so the length has to come from the
// array type in this conversion, and a row can be added without touching anything here. The array
// has static storage and stays valid until the program ends.
ModuleTypeRows effect_library_module_types() noexcept { return kRows; }
