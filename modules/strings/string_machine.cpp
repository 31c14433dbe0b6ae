/*
 * Wraps one StringMachineLoop in a synth module record. Messages, state text and reset change the
 * values kept in State, which are spread over typed parameters, inversion factors, switches and
 * the exciter number, and all of them are found by numeric id. Changes by message mark the
 * settings as stale, and the next Process call copies them into the loop's settings before it
 * renders. Loading and reset copy them at once and then restart the loop. The factory builds the
 * parameters from a table, fills in the other defaults, initialises the loop and registers the
 * parameters last.
 */
#include "modules/strings/string_machine.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <istream>
#include <iterator>
#include <new>
#include <ostream>
#include <string>

#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "modules/strings/dsp/string_machine_loop.h"
#include "parameters/modulatable_parameter.h"
#include "parameters/parameter_t.h"

namespace qvn::strings {
namespace {

using Linear = Parameter_T<LinearDriver, ParameterFloatValue>;
using Exponential = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using ExponentialZero = Parameter_T<ExponentialDriver, ParameterFloatZeroValue>;

// Selects the parameter class of a row and so the pool in State that stores it. The values also
// index the slot counters in create_string_machine, so they have to run from 0 without gaps.
enum Kind { kExp, kExpZero, kModExp, kModLin };

// One row per parameter; the factory passes its fields to Init unchanged. The position of a row is
// also the position of its pointer in State::param.
struct ParamRow {
    int32_t id;
    const char* name;  // empty for the parameters known only by their state key
    Kind kind;
    float min, max, value;
    int display;
};

// Several defaults lie outside their range on purpose (the amounts start
// below their minimum, the damper position above its maximum): the parameter
// classes store them as they are.
constexpr ParamRow kParamRows[] = {
    {1, "string_decay_up", kModExp, 0.1f, 100, 1, 0},
    {2, "string_decay_factor", kExpZero, 1, 1000, 1, 0},
    {3, "string_decay_kbd", kExpZero, 0.1f, 16, 0.1f, 1},
    {5, "string_cutoff", kModExp, 200, 200000, 5000, 0},
    {6, "string_cutoff_kbd", kExpZero, 0.1f, 16, 0.01f, 1},
    {8, "inharmonicity", kModLin, 0.02f, 20, 0.02f, 0},
    {16, "", kExp, 0.00001f, 0.01f, 0.0001f, 0},
    {17, "", kExp, 1000, 1e11f, 10000, 0},
    {18, "", kExp, 0.01f, 100, 1, 0},
    {19, "", kExp, 0.01f, 1000000, 80, 0},
    {20, "", kExp, 0.01f, 1000, 0.1f, 0},
    {30, "damper_mass", kExp, 0.0001f, 0.5f, 0.001f, 0},
    {31, "damper_mass_kbd", kExpZero, 0.1f, 16, 0.01f, 1},
    {33, "", kExp, 10000, 1e12f, 100000, 0},
    {34, "damper_stiffness_kbd", kExpZero, 0.1f, 16, 0.01f, 1},
    {36, "", kExp, 0.01f, 100, 1, 0},
    {37, "damper_velocity_kbd", kExpZero, 0.1f, 16, 0.01f, 1},
    {39, "", kExp, 0.01f, 1000, 0.1f, 0},
    {42, "", kExp, 0.01f, 1000000, 80, 0},
    {48, "", kExp, 0.01f, 5, 0.1f, 0},
    {49, "", kExp, 0.0001f, 0.01f, 0.001f, 0},
    {50, "", kExp, 1000, 1e11f, 100000, 0},
    {52, "", kExp, 0.001f, 1000, 0.1f, 0},
    {56, "", kExp, 0.01f, 5, 0.1f, 0},
    {57, "", kExp, 0.001f, 10, 0.1f, 0},
    {58, "", kExp, 0.001f, 0.1f, 0.01f, 0},
    {64, "finger_mass", kExp, 0.01f, 100, 0.1f, 0},
    {65, "finger_mass_kbd", kExpZero, 0.1f, 16, 0.01f, 1},
    {67, "finger_mass_vel", kExpZero, 0.1f, 16, 0.01f, 1},
    {69, "", kExp, 1000, 1e12f, 1e9f, 0},
    {70, "", kExp, 0.00001f, 0.01f, 0.0001f, 0},
    {80, "", kExp, 1000, 1e12f, 1e9f, 0},
    {81, "", kExp, 0.0001f, 0.01f, 0.0001f, 0},
    {90, "excitator_position", kModExp, 0.05f, 0.5f, 0.1429f, 1},
    {92, "excitator_position_kbd", kExpZero, 0.1f, 16, 0.01f, 1},
    {94, "excitator_position_vel", kExpZero, 0.1f, 16, 0.01f, 1},
    {100, "", kExp, 0.05f, 0.5f, 0.77f, 1},
    {102, "damper_position_kbd", kExpZero, 0.1f, 16, 0.01f, 1},
    {104, "damper_position_vel", kExpZero, 0.1f, 16, 0.01f, 1},
    {106, "pickup_position", kModExp, 0.05f, 0.5f, 0.1429f, 1},
    {128, "fx_kbd", kExpZero, 0.1f, 16, 0.01f, 1},
    {130, "fx_vel", kExpZero, 0.1f, 16, 0.01f, 1},
    {132, "sx_kbd", kExpZero, 0.1f, 16, 0.01f, 1},
    {134, "sx_vel", kExpZero, 0.1f, 16, 0.01f, 1},
    {136, "vx_kbd", kExpZero, 0.1f, 16, 0.01f, 1},
    {138, "vx_vel", kExpZero, 0.1f, 16, 0.01f, 1},
};
// Sizes State::param and bounds the search in ById, so a new row is picked up by both without
// further edits.
constexpr int kParamCount = static_cast<int>(std::size(kParamRows));

// Counts the rows of one kind at compile time, so that each pool in State has exactly as many
// slots as the factory will fill. The table has four kModExp rows (1, 5, 90 and 106), for example,
// so mod_exp has four elements.
constexpr int CountOf(Kind kind) {
    int n = 0;
    for (const ParamRow& r : kParamRows) n += r.kind == kind ? 1 : 0;
    return n;
}

// The order in which parameters are registered, which differs from the table order. Each id here
// needs a row in kParamRows, because ById returns null for any other id and that null would go
// straight to the registration call.
constexpr int32_t kRegistrationOrder[] = {1,  2,  3,  128, 130, 132, 134, 136, 138, 16, 17, 18,  19,  20,  48, 49,
                                          50, 52, 56, 58,  57,  64,  65,  67,  69,  70, 80, 81,  30,  31,  33, 34,
                                          36, 37, 42, 39,  100, 102, 104, 90,  92,  94, 106, 5, 6, 8};
// Compares the lengths of the two lists. Whoever adds a parameter still has to put its own id in
// the order list, once.
static_assert(std::size(kRegistrationOrder) == kParamCount);

// Inversions of the amounts (+1 or -1; the state text may store any number).
constexpr int32_t kInversionIds[] = {4, 7, 32, 35, 38, 66, 68, 93, 95, 103, 105, 129, 131, 133, 135, 137, 139};
// Position k in kInversionIds belongs to State::inversion[k], so the ids can be reordered but the
// array must keep this length.
constexpr int kInversionCount = static_cast<int>(std::size(kInversionIds));
// On/off settings.
constexpr int32_t kFlagIds[] = {11, 44, 45, 63, 91, 101, 107};
// Seven switches; State::flag and kFlagDefaults use the same positions as kFlagIds.
constexpr int kFlagCount = static_cast<int>(std::size(kFlagIds));
// Read in step with kFlagIds: the first and third entries make 11 and 45 start on, the others
// start off. Inserting an id above means inserting its default at the same place here.
constexpr bool kFlagDefaults[] = {true, false, true, false, false, false, false};

// The exciter choice has no parameter object, inversion or flag behind it, so messages, queries
// and both state functions test for this id separately.
constexpr int32_t kExciterId = 10;

// Ties a key to an id. The id may name an inversion, a flag, the exciter or a parameter, and the
// reader and the writer look it up in that same order.
struct StateLine {
    const char* key;
    int32_t id;
};
constexpr StateLine kStateLines[] = {
    {"string_decay_up", 1}, {"string_decay_factor", 2}, {"string_decay_kbd", 3}, {"string_decay_kbd_inv", 4},
    {"exxcitator_type", 10}, {"excitator_on", 11}, {"fx_kbd", 128}, {"fx_kbd_inv", 129}, {"fx_vel", 130},
    {"fx_vel_inv", 131}, {"sx_kbd", 132}, {"sx_kbd_inv", 133}, {"sx_vel", 134}, {"sx_vel_inv", 135},
    {"vx_kbd", 136}, {"vx_kbd_inv", 137}, {"vx_vel", 138}, {"vx_vel_inv", 139}, {"hammer_mass", 16},
    {"hammer_stiffness", 17}, {"hammer_damping", 20}, {"hammer_velocity", 18}, {"bow_force", 56},
    {"bow_velocity", 57}, {"bow_vc", 58}, {"damper_mass", 30}, {"damper_mass_kbd", 31},
    {"damper_mass_kbd_inv", 32}, {"damper_stiffness", 33}, {"damper_stiffness_kbd", 34},
    {"damper_stiffness_kbd_inv", 35}, {"damper_velocity", 36}, {"damper_velocity_kbd", 37},
    {"damper_velocity_kbd_inv", 38}, {"damper_damping", 39}, {"damper_on", 44}, {"damper_gated", 45},
    {"plectrum_velocity", 48}, {"plectrum_protrusion", 49}, {"plectrum_damping", 52}, {"plectrum_stiffness", 50},
    {"termination_on", 63}, {"finger_mass", 64}, {"finger_mass_kbd", 65}, {"finger_mass_kbd_inv", 66},
    {"finger_mass_vel", 67}, {"finger_mass_vel_inv", 68}, {"finger_stiffness", 69}, {"finger_offset", 70},
    {"anvil_stiffness", 80}, {"anvil_offset", 81}, {"excitator_position", 90}, {"excitator_position_abs", 91},
    {"excitator_position_kbd", 92}, {"excitator_position_kbd_inv", 93}, {"excitator_position_vel", 94},
    {"excitator_position_vel_inv", 95}, {"damper_position", 100}, {"damper_position_abs", 101},
    {"damper_position_kbd", 102}, {"damper_position_kbd_inv", 103}, {"damper_position_vel", 104},
    {"damper_position_vel_inv", 105}, {"pickup_position", 106}, {"pickup_on", 107}, {"string_cutoff", 5},
    {"string_cutoff_kbd", 6}, {"string_cutoff_kbd_inv", 7}, {"inharmonicity", 8},
};
// The lines cover 44 of the 46 parameters (19 and 42 have none), 17 inversions, 7 flags and the
// exciter: 44 + 17 + 7 + 1 = 69.
static_assert(std::size(kStateLines) == 69);
constexpr int kKeyWidth = 24;      // 26 columns with the blanks around the key
constexpr int kWideKeyWidth = 31;  // 33 columns for the longest keys

// What is posted once a state has been read. The exciters' main parameters, such as 16 to 18, are
// covered by 13, 14 and 15, which stand for those of the current exciter; 1024 is a second id for
// the exciter number.
constexpr int32_t kPostAfterLoad[] = {1,  2,  3,  4,  5,   6,   7,   8,   10,  11,  13,  14,  15,  1024, 20,  52,
                                      30, 31, 32, 33, 34,  35,  36,  37,  38,  39,  44,  45,  63,  64,   65,  66,
                                      67, 68, 69, 70, 80,  81,  90,  91,  92,  93,  94,  95,  100, 101,  102, 103,
                                      104, 105, 106, 107, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139};

// Exciter numbering of messages and the state text <-> the loop's own.
int32_t ExciterFromMessage(int32_t v) noexcept {
    // Indexed by the message number. 4 and everything outside 0 to 3 become the force exciter, so
    // an odd number in a message or state still gives a valid choice.
    static constexpr int32_t kMap[] = {kBow, kHammer, kPressedHammer, kPlectrum};
    return v >= 0 && v < 4 ? kMap[v] : kForce;
}
int32_t ExciterToMessage(int32_t t) noexcept {
    // Indexed by the loop's number, and the inverse of ExciterFromMessage. It relies on the loop
    // numbering force, plectrum, hammer, pressed hammer and bow as 0 to 4, so a reordered enum
    // needs a reordered table.
    static constexpr int32_t kMap[] = {4, 3, 1, 2, 0};
    return t >= 0 && t < 5 ? kMap[t] : 4;
}
// The older state key's numbering.
int32_t ExciterFromOlderKey(int32_t v) noexcept {
    // Differs from the message numbering in its last two places: here 2 is the plectrum and 3 the
    // pressed hammer.
    static constexpr int32_t kMap[] = {kBow, kHammer, kPlectrum, kPressedHammer};
    return v >= 0 && v < 4 ? kMap[v] : kForce;
}

// Everything one module instance owns. The param pointers refer to the pools inside the same
// object, so a State must stay where it was built and must not be copied.
struct State {
    StringMachineLoop loop;
    Exponential exp[CountOf(kExp)];
    ExponentialZero exp_zero[CountOf(kExpZero)];
    ModulatableParameter<Exponential> mod_exp[CountOf(kModExp)];
    ModulatableParameter<Linear> mod_lin[CountOf(kModLin)];
    Parameter* param[kParamCount] = {};
    double inversion[kInversionCount] = {};
    bool flag[kFlagCount] = {};
    // Kept in the loop's own numbering; conversion happens where messages and state text enter or
    // leave.
    int32_t exciter = kHammer;
    // Set by every path that changes a setting (messages, state, reset):
    // the next block hands the loop everything, other blocks only the
    // auto-modulators, which move on their own.
    bool settings_changed = true;

    // Linear search by id. Null means that no row has this id, and SetParameter and GetParameter
    // use that result to recognise ids without a parameter.
    Parameter* ById(int32_t id) const noexcept {
        for (int k = 0; k < kParamCount; ++k)
            if (kParamRows[k].id == id) return param[k];
        return nullptr;
    }
    // Dereferences the lookup without a test, so the id must have a row in kParamRows.
    float Value(int32_t id) const noexcept { return ById(id)->GetInternalValue(); }
    // The current offset of the parameter's auto-modulator. The cast succeeds for the kModExp and
    // kModLin rows (1, 5, 8, 90, 106); for another id it would give null, which is dereferenced
    // here.
    float Mod(int32_t id) const noexcept {
        return dynamic_cast<ModulatableParameterInterface*>(ById(id))->AutoModulator().ramp.current;
    }
    // A null result doubles as the answer that the id is not an inversion, which lets callers
    // chain it with Flag and ById.
    double* Inversion(int32_t id) noexcept {
        for (int k = 0; k < kInversionCount; ++k)
            if (kInversionIds[k] == id) return &inversion[k];
        return nullptr;
    }
    bool* Flag(int32_t id) noexcept {
        for (int k = 0; k < kFlagCount; ++k)
            if (kFlagIds[k] == id) return &flag[k];
        return nullptr;
    }
    // Shorthand for ids known to be inversions; like On for the flags, it does not test for null.
    double Inv(int32_t id) noexcept { return *Inversion(id); }
    bool On(int32_t id) noexcept { return *Flag(id); }

    // The parameter that messages 13, 14 and 15 reach for the current exciter.
    int32_t ExciterParameter(int32_t id) const noexcept {
        // Each list is in message order. With a hammer, 13, 14 and 15 reach mass 16, stiffness 17
        // and velocity 18; with the plectrum, 15 reaches 48; with the bow, 14 reaches 58.
        static constexpr int32_t kHammerIds[] = {16, 17, 18}, kPlectrumIds[] = {49, 50, 48},
                                 kBowIds[] = {56, 58, 57};
        // Valid for ids 13 to 15, which both callers check beforehand.
        const int k = id - 13;
        switch (exciter) {
            case kHammer:
            case kPressedHammer: return kHammerIds[k];
            case kPlectrum: return kPlectrumIds[k];
            case kBow: return kBowIds[k];
            // The force exciter has no main parameters. No row has id 0, so the caller's ById
            // returns null and the message has no effect.
            default: return 0;
        }
    }

    // The auto-modulators' current offsets.
    void PushModulation() noexcept {
        // Lists the five modulatable parameters one by one; a new modulatable row needs its own
        // line here, or its offset never reaches the loop.
        StringMachineSettings& s = loop.settings;
        s.decay_up_mod = Mod(1);
        s.cutoff_mod = Mod(5);
        s.inharmonicity_mod = Mod(8);
        s.exciter_position_mod = Mod(90);
        s.pickup_position_mod = Mod(106);
    }

    // Hands every current value to the loop.
    void Push() noexcept {
        // Cleared here rather than in Process, so that a push made by loading or reset also spares
        // the next block a second one.
        settings_changed = false;
        PushModulation();
        StringMachineSettings& s = loop.settings;
        s.decay_up = Value(1);
        s.decay_factor = Value(2);
        s.decay_kbd = Value(3);
        // The amounts have positive ranges, so the direction travels beside them as a separate
        // factor, +1 or -1 when set by a message.
        s.decay_kbd_inv = Inv(4);
        s.cutoff = Value(5);
        s.cutoff_kbd = Value(6);
        s.cutoff_kbd_inv = Inv(7);
        s.inharmonicity = Value(8);
        s.exciter = exciter;
        s.exciter_on = On(11);
        s.fx_kbd = Value(128);
        s.fx_kbd_inv = Inv(129);
        s.fx_vel = Value(130);
        s.fx_vel_inv = Inv(131);
        s.sx_kbd = Value(132);
        s.sx_kbd_inv = Inv(133);
        s.sx_vel = Value(134);
        s.sx_vel_inv = Inv(135);
        s.vx_kbd = Value(136);
        s.vx_kbd_inv = Inv(137);
        s.vx_vel = Value(138);
        s.vx_vel_inv = Inv(139);
        s.hammer_mass = Value(16);
        s.hammer_stiffness = Value(17);
        s.hammer_velocity = Value(18);
        s.hammer_damping = Value(20);
        s.plectrum_velocity = Value(48);
        s.plectrum_protrusion = Value(49);
        s.plectrum_stiffness = Value(50);
        s.plectrum_damping = Value(52);
        s.bow_force = Value(56);
        s.bow_velocity = Value(57);
        s.bow_vc = Value(58);
        s.damper_on = On(44);
        s.damper_gated = On(45);
        s.damper_mass = Value(30);
        s.damper_mass_kbd = Value(31);
        s.damper_mass_kbd_inv = Inv(32);
        s.damper_stiffness = Value(33);
        s.damper_stiffness_kbd = Value(34);
        s.damper_stiffness_kbd_inv = Inv(35);
        s.damper_velocity = Value(36);
        s.damper_velocity_kbd = Value(37);
        s.damper_velocity_kbd_inv = Inv(38);
        s.damper_damping = Value(39);
        s.termination_on = On(63);
        s.finger_mass = Value(64);
        s.finger_mass_kbd = Value(65);
        s.finger_mass_kbd_inv = Inv(66);
        s.finger_mass_vel = Value(67);
        s.finger_mass_vel_inv = Inv(68);
        s.finger_stiffness = Value(69);
        s.anvil_stiffness = Value(80);
        s.exciter_position = Value(90);
        s.exciter_position_abs = On(91);
        s.exciter_position_kbd = Value(92);
        s.exciter_position_kbd_inv = Inv(93);
        s.exciter_position_vel = Value(94);
        s.exciter_position_vel_inv = Inv(95);
        s.damper_position = Value(100);
        s.damper_position_abs = On(101);
        s.damper_position_kbd = Value(102);
        s.damper_position_kbd_inv = Inv(103);
        s.damper_position_vel = Value(104);
        s.damper_position_vel_inv = Inv(105);
        s.pickup_position = Value(106);
        s.pickup_on = On(107);
    }
};

State& S(t_module* m) noexcept { return *module_state_as<State>(m); }

bool Among(int32_t id, std::initializer_list<int32_t> ids) noexcept {
    for (int32_t x : ids)
        if (x == id) return true;
    return false;
}

// Settings that re-initialise the string at the next note-on.
bool ShapesTheString(int32_t id) noexcept { return (id >= 30 && id <= 39) || id == 44 || id == 45 || (id >= 63 && id <= 69) || id == 80; }

// Parameters whose messages go whole to the record's default callbacks.
bool ByDefaultCallback(int32_t id) noexcept { return Among(id, {16, 17, 18, 42, 48, 49, 50, 56, 57, 58}); }

// Handles a message on one of three routes: internal values and the ids of ByDefaultCallback go to
// the default handler, and the rest are turned into an integer and matched against inversions,
// flags, the exciter, the aliases 13 to 15 and finally the parameters.
int32_t SetParameter(t_module* m, param_message* msg) {
    if (!msg) return 0;
    State& s = S(m);
    // Set before any branch, so no early return can lose it. At worst a message that changes
    // nothing costs one extra push.
    s.settings_changed = true;
    const int32_t id = msg->param_id;
    if (msg->kind == PARAM_INTERNAL) {
        // The default handler has to store the value first, because the all-pass update below
        // reads it back.
        const int32_t result = module_default_set_parameter(m, msg);
        // The loop gets 1 plus the inharmonicity, held at 1 or above: the default 0.02 gives 1.02.
        if (id == 8) s.loop.SetAllpass(std::max(s.Value(8) + 1.0, 1.0));
        if (ShapesTheString(id)) s.loop.RequestRecompute();
        return result;
    }
    // None of these ids is among those of ShapesTheString, so returning here skips no recompute.
    if (ByDefaultCallback(id)) return module_default_set_parameter(m, msg);
    const int32_t n = record_truncate(record_message_value(msg), -1000000, 1000000);
    if (double* inv = s.Inversion(id)) {
        *inv = n == 1 ? -1.0 : 1.0;
    } else if (bool* flag = s.Flag(id)) {
        *flag = n != 0;
    } else if (id == kExciterId) {
        // StopBow and the posts below follow the new choice: 13, 14 and 15 now stand for other
        // parameters, so whatever displays them has to be told again.
        s.exciter = ExciterFromMessage(n);
        s.loop.StopBow();
        for (int32_t post : {13, 14, 15, 1024})
            if (m->gui_writer) m->gui_writer->PostParameter(m, post);
    } else if (id >= 13 && id <= 15) {
        if (Parameter* p = s.ById(s.ExciterParameter(id))) p->SetOldSchoolIntValue(n);
    } else if (Parameter* p = id == 19 ? nullptr : s.ById(id)) {
        // Id 19 is kept out of this branch and takes the exit below, so an old-school message for
        // it changes nothing.
        p->SetOldSchoolIntValue(n);
        // Here the modulator's offset counts too. A value of 0.5 with an offset of -0.8 would give
        // 0.7, which is raised to 1.
        if (id == 8) s.loop.SetAllpass(std::max(s.Value(8) + 1.0 + s.Mod(8), 1.0));
    } else {
        return 0;
    }
    // Runs after the new value is stored. Inversions and flags count as well as parameters, for
    // example 32 and 44.
    if (ShapesTheString(id)) s.loop.RequestRecompute();
    return 0;
}

int32_t GetParameter(t_module* m, int32_t id, param_message* out) {
    if (!out) return 0;
    State& s = S(m);
    if (ByDefaultCallback(id)) return module_default_get_parameter(m, id, out);
    // The caller's own value is the fallback: an id that no branch below knows is answered with
    // what came in, after the same conversion to the range 0 to 127.
    double value = out->kind == PARAM_OLD_SCHOOL_FLOAT ? out->value.as_float : out->value.as_int;
    // Queries for 13 to 15 are redirected like the messages. With the force exciter this gives 0,
    // which matches nothing and leaves the fallback.
    const int32_t routed = id >= 13 && id <= 15 ? s.ExciterParameter(id) : id;
    if (const double* inv = s.Inversion(id)) {
        // Compares with exactly -1, so a factor such as -0.5 read from a state text is reported as
        // 0.
        value = *inv == -1.0 ? 1 : 0;
    } else if (const bool* flag = s.Flag(id)) {
        value = *flag ? 1 : 0;
    } else if (id == kExciterId || id == 1024) {
        value = ExciterToMessage(s.exciter);
    } else if (const Parameter* p = routed == 19 || routed == 42 ? nullptr : s.ById(routed)) {
        value = p->GetOldSchoolIntValue();
    }
    return record_answer(m, id, record_truncate(value, 0, 127), out);
}

int32_t WriteState(t_module* m, std::ostream& out, const char* indent) {
    State& s = S(m);
    for (const StateLine& line : kStateLines) {
        // The prefix is 19 characters long including the last underscore, so excitator_position
        // itself keeps the normal width. The longest key, excitator_position_kbd_inv, has 26
        // characters and would not fit in 24.
        const int width = std::strncmp(line.key, "excitator_position_", 19) == 0 ? kWideKeyWidth : kKeyWidth;
        if (const double* inv = s.Inversion(line.id)) {
            // Written as a float because a loaded factor need not be +1 or -1.
            record_write_float(out, indent, line.key, width, static_cast<float>(*inv));
        } else if (const bool* flag = s.Flag(line.id)) {
            record_write_int(out, indent, line.key, width, *flag ? 1 : 0);
        } else if (line.id == kExciterId) {
            record_write_int(out, indent, line.key, width, ExciterToMessage(s.exciter));
        } else {
            record_write_float(out, indent, line.key, width, s.Value(line.id));
        }
    }
    return 0;
}

// Applies the pairs in the order of the text. Unknown keys are ignored and settings without a line
// keep their present values.
int32_t ReadState(t_module* m, std::istream& in) {
    State& s = S(m);
    record_read_pairs(in, [&](const std::string& key, const std::string& word) {
        if (key == "excitator_type") {
            // The older key: its own numbering, and the settings added after it
            // start neutral (later lines of the block may still set them).
            s.exciter = ExciterFromOlderKey(record_parse_int(word));
            // This happens at the moment the old key is read, so values for these ids from earlier
            // lines are overwritten.
            for (int32_t id : {31, 34, 37, 65, 67, 92, 94, 102, 104}) s.ById(id)->SetInternalValue(0.0f);
            for (int32_t id : {32, 35, 38, 66, 68, 93, 95, 103, 105}) *s.Inversion(id) = 1.0;
            *s.Flag(91) = *s.Flag(101) = false;
            return;
        }
        for (const StateLine& line : kStateLines) {
            if (key != line.key) continue;
            if (double* inv = s.Inversion(line.id)) {
                *inv = record_parse_float(word);
            } else if (bool* flag = s.Flag(line.id)) {
                *flag = record_parse_int(word) != 0;
            } else if (line.id == kExciterId) {
                s.exciter = ExciterFromMessage(record_parse_int(word));
            } else {
                s.ById(line.id)->SetInternalValue(record_parse_float(word));
            }
            return;
        }
    });
    // The loop works on its own copy of the settings, so they are handed over before Reset;
    // otherwise it would restart with the values from before the load.
    s.Push();
    s.loop.Reset();
    // Posted last, when all values and the exciter are final.
    for (int32_t id : kPostAfterLoad) record_post(m, id);
    return 0;
}

void SetSampleRate(t_module* m, int32_t rate) { S(m).loop.SetSampleRate(rate); }

void Reset(t_module* m) {
    State& s = S(m);
    // Same order as after a load: settings first, then the restart.
    s.Push();
    s.loop.Reset();
}

// Called when a parameter changed by another path. Most ids can wait for the next block's push; 8
// also sets the all-pass value, which is not part of the settings and is updated at once.
void ParameterChanged(t_module* m, int32_t id, int32_t) {
    State& s = S(m);
    s.settings_changed = true;
    if (id != 8) return;
    if (s.ById(8)) s.loop.SetAllpass(s.Value(8) + 1.0);
}

void Process(t_module* m, int32_t frames) {
    if (frames <= 0) return;
    State& s = S(m);
    const float* in[4];
    // Ports are numbered from 1, the array from 0: in[0] is the gate.
    for (int k = 0; k < 4; ++k) in[k] = module_input_buffer(m, k + 1);
    // However many messages arrived since the last block, the full copy is made once here.
    if (s.settings_changed) {
        s.Push();
    } else {
        s.PushModulation();
    }
    s.loop.Process(in, module_output_buffer(m, 1), frames);
}

void Tick(t_module*) {}

}  // namespace

// The reference points into the module's state and is valid as long as the module exists.
const StringMachineLoop& StringMachineLoopOf(t_module* m) noexcept { return S(m).loop; }
int32_t StringMachineExciterOf(t_module* m) noexcept { return S(m).exciter; }

}  // namespace qvn::strings

using namespace qvn::strings;

// Returns null if the construction text cannot be read or the record cannot be created.
t_module* create_string_machine(const char* construction) {
    ConstructionText text;
    if (!read_construction_text("create_string_machine", construction, 0, true, text)) return nullptr;
    t_module* m = qvn::NewRecord<State>(
        {.factory = "create_string_machine",
         .type_key = StringMachineType::kTypeKey,
         .inputs = StringMachineType::kInputs,
         .outputs = StringMachineType::kOutputs,
         .name = text.name,
         .callbacks = {.process = Process,
                       .tick = Tick,
                       .set_parameter = SetParameter,
                       .save_state = WriteState,
                       .load_state = ReadState,
                       .get_parameter = GetParameter,
                       .set_sample_rate = SetSampleRate,
                       .reset = Reset,
                       .parameter_changed = ParameterChanged}},
        qvn::SetUp{[](State& s) {
            // The next free slot of each pool, indexed by Kind. The pools were sized by CountOf
            // from the same table, so the counters end exactly at their sizes.
            int at[4] = {0, 0, 0, 0};
            for (int k = 0; k < kParamCount; ++k) {
                const ParamRow& r = kParamRows[k];
                // Every kind is a Parameter_T underneath; initialised through its own type.
                const auto place = [&](auto& p) {
                    p.Init(r.id, r.min, r.max, r.value, r.name, r.display);
                    s.param[k] = &p;
                };
                switch (r.kind) {
                    case kExp: place(s.exp[at[kExp]++]); break;
                    case kExpZero: place(s.exp_zero[at[kExpZero]++]); break;
                    case kModExp: place(s.mod_exp[at[kModExp]++]); break;
                    case kModLin: place(s.mod_lin[at[kModLin]++]); break;
                }
            }
        }});
    if (!m) return nullptr;
    State& s = S(m);
    // The member initialiser leaves these at 0, which is neither of the two values a message can
    // store.
    for (double& inv : s.inversion) inv = 1.0;
    for (int k = 0; k < kFlagCount; ++k) s.flag[k] = kFlagDefaults[k];
    s.Push();
    // Comes after Push so that the settings are filled in. The values of 19 and 42 go in as
    // arguments because Push does not carry them.
    s.loop.Init(text.sample_rate, s.Value(19), s.Value(42));
    for (int32_t id : kRegistrationOrder) module_register_parameter(m, s.ById(id), 0);
    return m;
}
