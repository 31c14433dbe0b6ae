/*
 * Turns a GuitarStringLoop into a synth module with a table-driven set of parameters. A message
 * sets a parameter, the effective values that depend on it are worked out again, all values are
 * copied into the loop's settings, and only then is the loop told which part to design anew.
 * Reset, state loading and creation end in a full pass through the same chain. Apply commands move
 * offsets into the parameters they shift. The tables for parameters, effective values and state
 * lines refer to each other by id or index and have to be kept in step, while audio goes straight
 * from the ports to the loop.
 */
#include "modules/strings/guitar_string.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <istream>
#include <iterator>
#include <new>
#include <ostream>
#include <string>

#include "modular/record_protocol.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "modules/strings/dsp/guitar_string_loop.h"
#include "parameters/direct_parameter.h"
#include "parameters/parameter_t.h"

namespace qvn::strings {
namespace {

using Linear = Parameter_T<LinearDriver, ParameterFloatValue>;
using Exponential = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using Integer = Parameter_T<LinearDriver, ParameterIntValue>;

// Also used as an index into the four slot counters at creation, so the values have to stay 0 to 3
// without gaps.
enum Kind { kLin, kExp, kInt, kDirect };

// One parameter: its message id, its name, the kind of object that holds it, its range and its
// default. min may be larger than max, as in row 19, which runs from 1.178 down to 0.785.
struct ParamRow {
    int32_t id;
    const char* name;
    Kind kind;
    float min, max, value;
};

// Fills the min and max columns of kDirect rows. Creation ignores them there and uses the
// unbounded limits, so the zeros are not a range.
constexpr float kNone = 0.0f;

// In registration order; the last one is read from the construction text and
// never from the state text.
constexpr ParamRow kParamRows[] = {
    {8080, "__body_filter_amp_1", kDirect, kNone, kNone, 0.84139514f},
    {8081, "__body_filter_amp_2", kDirect, kNone, kNone, 0.7498942f},
    {8082, "__body_filter_Q_1", kDirect, kNone, kNone, 24.2f},
    {8083, "__body_filter_Q_2", kDirect, kNone, kNone, 18.1f},
    {103, "body_on", kDirect, kNone, kNone, 1.0f},
    {120, "variable_inharmonicity_on", kInt, 0, 1, 1},
    {100, "body_attenuation_dB", kLin, -2, 0, 0},
    {101, "body_Q", kLin, 3, 34, 10},
    {102, "body_size", kInt, 0, 4, 2},
    {1, "Gamma_offset", kLin, -32, 32, 0},
    {2, "inharmonicity_offset", kLin, -32, 32, 0},
    {3, "mode_coupling_offset", kLin, -32, 32, 0},
    {64, "ham_amplitude_offset", kLin, -32, 32, 0},
    {55, "nut_frequency_offset", kLin, -32, 32, 0},
    {70, "pm_frequency_offset", kLin, -32, 32, 0},
    {34, "plectrum_stiffness_offset", kLin, -32, 32, 0},
    {4, "velocity_mod_offset", kLin, -32, 32, 0},
    {36, "plectrum_soft_hard_offset", kLin, -32, 32, 0},
    {37, "plectrum_position_offset", kLin, -127, 127, 0},
    {5, "delta0_s1", kExp, 0.05f, 32, 0.05f},
    {6, "Gamma_s1", kExp, 0.0001f, 0.05f, 0.004f},
    {7, "inharmonicity_s1", kExp, 0.01f, 0.25f, 0.01f},
    {8, "delta0_s2", kExp, 0.05f, 32, 0.05f},
    {9, "Gamma_s2", kExp, 0.0001f, 0.05f, 0.004f},
    {10, "inharmonicity_s2", kExp, 0.01f, 0.25f, 0.01f},
    {18, "balance_s1_s2", kLin, 0, 1, 0},
    {22, "switching_time", kExp, 0.005f, 0.04f, 0.01f},
    {23, "muting_time", kExp, 0.02f, 0.6f, 0.1f},
    {30, "Z_mute", kExp, 0.01f, 100, 1},
    {40, "plectrum_protrusion", kExp, 0.0005f, 0.01f, 0.001f},
    {41, "plectrum_stiffness", kExp, 0.5f, 500, 1},
    {45, "plectrum_stiffness_mod", kLin, 0, 6, 0},
    {42, "plectrum_speed", kExp, 0.1f, 2, 0.4f},
    {43, "plectrum_damping", kExp, 0.02f, 8, 0.1f},
    {44, "plectrum_damping_mod", kLin, 0, 6, 0},
    {39, "plectrum_type", kInt, 0, 3, 0},
    {46, "plectrum_position", kLin, 0.05f, 0.3f, 0.23f},
    {47, "plectrum_soft_hard", kExp, 100, 18000, 5000},
    {50, "mode_coupling", kExp, 0.01f, 7, 1},
    {56, "nut_amplitude", kLin, 0.5f, 0.98f, 0.9f},
    {57, "nut_frequency", kExp, 0.1f, 200, 1},
    {66, "ham_amplitude", kExp, 0.1f, 80, 2.5f},
    {67, "ham_frequency", kExp, 50, 2000, 200},
    {68, "ham_amplitude_mod", kLin, 0, 8, 4.3f},
    {71, "pm_amplitude", kLin, 0.8f, 0.999f, 0.97f},
    {72, "pm_frequency", kExp, 3, 40, 16},
    {73, "pm_frequency_mod", kLin, -1, 1, 0},
    {19, "dry_wet_balance", kLin, 1.1780972f, 0.7853982f, 0.7853982f},
    {110, "semitone_offset", kDirect, kNone, kNone, 0},
};
// Follows the table by itself; State::param has this many entries, in the same order as the rows.
constexpr int kParamCount = static_cast<int>(std::size(kParamRows));

// Counts the rows of one kind at compile time to size the arrays in State. A new row therefore
// enlarges the right array, and the slot counters at creation can't run past its end.
constexpr int CountOf(Kind kind) {
    int n = 0;
    for (const ParamRow& s : kParamRows) n += s.kind == kind ? 1 : 0;
    return n;
}

// The effective values: a main parameter shifted by its offset.
enum Effective {
    // The values index kEffective and State::effective, so the order here has to be that of the
    // kEffective rows, with the count last.
    kGammaS1, kGammaS2, kInharmonicityS1, kInharmonicityS2, kModeCoupling, kPlectrumStiffness,
    kPlectrumSoftHard, kPlectrumPosition, kPlectrumStiffnessMod, kPlectrumDampingMod, kHamAmplitude,
    kHamAmplitudeMod, kNutFrequency, kPmFrequency, kEffectiveCount
};

// Names a main parameter and the offset that shifts it. Several mains may share an offset: 1
// serves 6 and 9, 2 serves 7 and 10, and 4 serves 44, 45 and 68. The key is used both in the state
// text and for look-up by name.
struct EffectiveSpec {
    const char* key;
    int32_t main, offset;
};

constexpr EffectiveSpec kEffective[kEffectiveCount] = {
    {"Gamma_s1_real", 6, 1},
    {"Gamma_s2_real", 9, 1},
    {"inharmonicity_s1_real", 7, 2},
    {"inharmonicity_s2_real", 10, 2},
    {"mode_coupling_real", 50, 3},
    {"plectrum_stiffness_real", 41, 34},
    {"plectrum_soft_hard_real", 47, 36},
    {"plectrum_position_real", 46, 37},
    {"plectrum_stiffness_mod_real", 45, 4},
    {"plectrum_damping_mod_real", 44, 4},
    {"ham_amplitude_real", 66, 64},
    {"ham_amplitude_mod_real", 68, 4},
    {"nut_frequency_real", 57, 55},
    {"pm_frequency_real", 72, 70},
};

// The state text: a parameter's internal value, or (eff >= 0) an effective value.
struct StateLine {
    // With eff at 0 or above, the line is written from the effective values and skipped on
    // reading, so its id is then not used.
    const char* key;
    int32_t id;
    int eff;
};

// The parameters without a line are exactly those named by InternalOnly, so loading a state leaves
// them as they were. Each line with eff at -1 needs a row in kParamRows, because the reader uses
// the parameter it finds without a null test.
constexpr StateLine kStateLines[] = {
    {"Gamma_offset", 1, -1}, {"inharmonicity_offset", 2, -1}, {"mode_coupling_offset", 3, -1},
    {"ham_amplitude_offset", 64, -1}, {"nut_frequency_offset", 55, -1}, {"pm_frequency_offset", 70, -1},
    {"plectrum_stiffness_offset", 34, -1}, {"plectrum_soft_hard_offset", 36, -1},
    {"plectrum_position_offset", 37, -1}, {"velocity_mod_offset", 4, -1}, {"body_attenuation_dB", 100, -1},
    {"body_Q", 101, -1}, {"body_size", 102, -1}, {"delta0_s1", 5, -1}, {"Gamma_s1", 6, -1},
    {"Gamma_s1_real", 6, kGammaS1}, {"inharmonicity_s1", 7, -1}, {"inharmonicity_s1_real", 7, kInharmonicityS1},
    {"delta0_s2", 8, -1}, {"Gamma_s2", 9, -1}, {"Gamma_s2_real", 9, kGammaS2}, {"inharmonicity_s2", 10, -1},
    {"inharmonicity_s2_real", 10, kInharmonicityS2}, {"balance_s1_s2", 18, -1}, {"switching_time", 22, -1},
    {"muting_time", 23, -1}, {"Z_mute", 30, -1}, {"plectrum_protrusion", 40, -1},
    {"plectrum_stiffness", 41, -1}, {"plectrum_stiffness_real", 41, kPlectrumStiffness},
    {"plectrum_speed", 42, -1}, {"plectrum_damping", 43, -1}, {"plectrum_type", 39, -1},
    {"plectrum_position", 46, -1}, {"plectrum_position_real", 46, kPlectrumPosition},
    {"plectrum_soft_hard", 47, -1}, {"plectrum_soft_hard_real", 47, kPlectrumSoftHard},
    {"mode_coupling", 50, -1}, {"mode_coupling_real", 50, kModeCoupling}, {"nut_amplitude", 56, -1},
    {"nut_frequency", 57, -1}, {"nut_frequency_real", 57, kNutFrequency}, {"plectrum_stiffness_mod", 45, -1},
    {"plectrum_stiffness_mod_real", 45, kPlectrumStiffnessMod}, {"plectrum_damping_mod", 44, -1},
    {"plectrum_damping_mod_real", 44, kPlectrumDampingMod}, {"ham_amplitude", 66, -1},
    {"ham_amplitude_real", 66, kHamAmplitude}, {"ham_frequency", 67, -1}, {"ham_amplitude_mod", 68, -1},
    {"ham_amplitude_mod_real", 68, kHamAmplitudeMod}, {"pm_amplitude", 71, -1}, {"pm_frequency", 72, -1},
    {"pm_frequency_real", 72, kPmFrequency}, {"dry_wet_balance", 19, -1},
};
constexpr int kKeyWidth = 27;  // plus the separating blank: a 28-column field

// Ids whose knob runs the other way round, and those only internal values reach.
bool Reversed(int32_t id) noexcept { return id == 1 || id == 5 || id == 6 || id == 8 || id == 9; }
// Ordinary messages leave these parameters alone, and a query for one gets back the number the
// caller put into the answer. Changing them takes a PARAM_INTERNAL message.
bool InternalOnly(int32_t id) noexcept {
    return id == 73 || id == 103 || id == 110 || id == 120 || (id >= 8080 && id <= 8083);
}

// What a state read posts to the interface, in order (69 is a retired control
// that reads 0).
constexpr int32_t kPostAfterLoad[] = {1,  2,  3,  64, 55, 70, 34, 36, 37, 4,  100, 101, 102, 5,
                                      6,  7,  8,  9,  10, 18, 22, 23, 30, 40, 41,  42,  43,  47,
                                      39, 46, 50, 56, 57, 45, 44, 66, 67, 68, 69,  71,  72,  19};

// The entries of param point into the arrays of the same object, so a State must not be copied or
// moved: the copy would still point at the original. They are null until creation has filled them.
struct State {
    GuitarStringLoop loop;
    Linear lin[CountOf(kLin)];
    Exponential exp[CountOf(kExp)];
    Integer ints[CountOf(kInt)];
    DirectParameter direct[CountOf(kDirect)];
    Parameter* param[kParamCount] = {};
    float effective[kEffectiveCount] = {};

    // Searches the table from the top and returns null for an id without a row, such as the
    // commands 90 to 96.
    Parameter* ById(int32_t id) const noexcept {
        for (int k = 0; k < kParamCount; ++k)
            if (kParamRows[k].id == id) return param[k];
        return nullptr;
    }
    // An unknown id reads as 0, which can't be told apart from a parameter that really stands at
    // 0.
    float Value(int32_t id) const noexcept {
        const Parameter* p = ById(id);
        return p ? p->GetInternalValue() : 0.0f;
    }

    // The main parameter's own mapping at its knob position shifted by the
    // offset (clamped to the knob's range); the knob is then put back, which
    // re-derives the main parameter from its position.
    void Recompute(Effective e) noexcept {
        // Not tested for null, since each main id in kEffective has a row in kParamRows.
        Parameter* main = ById(kEffective[e].main);
        const float before = main->GetOldSchoolValue();
        // The shift is in knob steps: a knob at 120 with an offset of 32 gives 152 and is held at
        // 127, and a knob at 20 with an offset of -32 ends at 0.
        const float shifted = std::clamp(before + Value(kEffective[e].offset), 0.0f, 127.0f);
        // Borrows the parameter to apply its own linear or exponential mapping. It holds the
        // shifted value until the last line of this method, so nothing in between may read it as
        // the user's setting.
        main->SetOldSchoolValue(shifted);
        effective[e] = main->GetInternalValue();
        main->SetOldSchoolValue(before);
    }
    void RecomputeAll() noexcept {
        for (int e = 0; e < kEffectiveCount; ++e) Recompute(static_cast<Effective>(e));
    }

    // Hands the current values to the loop.
    void Push() noexcept {
        // Copies everything each time, whichever parameter moved. It doesn't compute effective
        // values, so Recompute has to come first for a main or an offset that changed. The balance
        // (18) is not copied here; it reaches the loop through SetBalance.
        GuitarStringSettings& s = loop.settings;
        s.semitone_offset = Value(110);
        s.delta0[0] = Value(5);
        s.delta0[1] = Value(8);
        s.gamma[0] = effective[kGammaS1];
        s.gamma[1] = effective[kGammaS2];
        s.inharmonicity[0] = effective[kInharmonicityS1];
        s.inharmonicity[1] = effective[kInharmonicityS2];
        s.variable_inharmonicity = Value(120) != 0.0f;
        s.mode_coupling = effective[kModeCoupling];
        s.plectrum_stiffness = effective[kPlectrumStiffness];
        s.plectrum_soft_hard = effective[kPlectrumSoftHard];
        s.plectrum_position = effective[kPlectrumPosition];
        s.plectrum_stiffness_mod = effective[kPlectrumStiffnessMod];
        s.plectrum_damping_mod = effective[kPlectrumDampingMod];
        s.plectrum_protrusion = Value(40);
        s.plectrum_speed = Value(42);
        s.plectrum_damping = Value(43);
        // The cast drops any fraction; the row limits the type to whole numbers from 0 to 3.
        s.plectrum_type = static_cast<int32_t>(Value(39));
        s.ham_amplitude = effective[kHamAmplitude];
        s.ham_amplitude_mod = Value(68);  // the hammer reads the knob itself
        s.ham_frequency = Value(67);
        s.nut_amplitude = Value(56);
        s.nut_frequency = effective[kNutFrequency];
        s.pm_amplitude = Value(71);
        s.pm_frequency = effective[kPmFrequency];
        s.pm_frequency_mod = Value(73);
        s.switching_time = Value(22);
        s.muting_time = Value(23);
        s.z_mute = Value(30);
        s.body_on = Value(103);
        s.body_size = static_cast<int32_t>(Value(102));
        s.body_amp[0] = Value(8080);
        s.body_amp[1] = Value(8081);
        s.body_q[0] = Value(8082);
        s.body_q[1] = Value(8083);
    }

    // The order is fixed: effective values from the parameters, settings from the effective
    // values, then the loop's reset, which thereby finds current settings.
    void FullReset() noexcept {
        RecomputeAll();
        Push();
        loop.Reset();
        // The flag is true here, at creation and after a state load, and false when a message
        // moves the balance.
        loop.SetBalance(Value(18), true);
    }
};

// An unchecked cast: the module has to come from create_guitar_string and its State has to be
// constructed.
State& S(t_module* m) noexcept { return *module_state_as<State>(m); }

// Without an interface writer the call does nothing, so the folding below also works with no
// interface attached.
void Post(t_module* m, int32_t id) noexcept {
    if (m->gui_writer) m->gui_writer->PostParameter(m, id);
}

// Folds one group's offsets into its main parameters and tells the interface.
void ApplyOffsets(t_module* m, int32_t group) noexcept {
    State& s = S(m);
    // Reads the cached effective value, not a fresh one. With a main at knob 60 and an offset of
    // 10, the effective value belongs to position 70; after folding, the main stands there with
    // offset 0, and a later Recompute gives the same result.
    auto fold = [&](Effective e) { s.ById(kEffective[e].main)->SetInternalValue(s.effective[e]); };
    auto zero = [&](int32_t id) { s.ById(id)->SetInternalValue(0.0f); };
    auto post = [&](std::initializer_list<int32_t> ids) {
        for (int32_t id : ids) Post(m, id);
    };
    switch (group) {
        // One offset serves three mains here, so all three are folded before it is cleared.
        // Leaving one out would drop the shift from that parameter.
        case 91:
            fold(kPlectrumStiffnessMod);
            fold(kPlectrumDampingMod);
            fold(kHamAmplitudeMod);
            zero(4);
            post({45, 44, 68, 4});
            break;
        case 92:
            fold(kPlectrumStiffness);
            zero(34);
            fold(kPlectrumSoftHard);
            zero(36);
            fold(kPlectrumPosition);
            zero(37);
            post({41, 34, 47, 36, 46, 37});
            break;
        case 93:
            // Offset 1 shifts both gammas and offset 2 both inharmonicities, so each pair is
            // folded together, and the interface hears of both mains and their offset.
            fold(kGammaS1);
            fold(kGammaS2);
            zero(1);
            fold(kInharmonicityS1);
            fold(kInharmonicityS2);
            zero(2);
            fold(kModeCoupling);
            zero(3);
            post({6, 9, 1, 7, 10, 2, 50, 3});
            break;
        case 94:
            fold(kHamAmplitude);
            zero(64);
            post({66, 64});
            break;
        case 95:
            fold(kNutFrequency);
            zero(55);
            post({57, 55});
            break;
        case 96:
            fold(kPmFrequency);
            zero(70);
            post({72, 70});
            break;
        // Runs the six groups in turn. The recursion is one level deep, because none of 91 to 96
        // calls back into 90.
        case 90:
            for (int32_t g = 91; g <= 96; ++g) ApplyOffsets(m, g);
            break;
        default: break;
    }
}

// What follows a change of parameter `id`.
void DerivedWork(t_module* m, int32_t id, bool changed) noexcept {
    // Each branch first brings the settings up to date and then calls the loop, so that the loop
    // works from the new values. Calling the loop before the push would leave it on the old ones.
    State& s = S(m);
    GuitarStringLoop& loop = s.loop;
    // Refreshes the listed effective values and pushes once, after the last of them.
    auto recompute = [&](std::initializer_list<Effective> list) {
        for (Effective e : list) s.Recompute(e);
        s.Push();
    };
    switch (id) {
        // An offset refreshes each main it shifts, whereas a message to one main, as in cases 6
        // and 9, refreshes only its own effective value.
        case 1: recompute({kGammaS1, kGammaS2}); loop.RequestLoss(); break;
        case 5:
        case 8: s.Push(); loop.RequestLoss(); break;
        case 6: recompute({kGammaS1}); loop.RequestLoss(); break;
        case 9: recompute({kGammaS2}); loop.RequestLoss(); break;
        case 2: recompute({kInharmonicityS1, kInharmonicityS2}); loop.RequestDispersion(); break;
        case 7: recompute({kInharmonicityS1}); loop.RequestDispersion(); break;
        case 10: recompute({kInharmonicityS2}); loop.RequestDispersion(); break;
        case 3:
        case 50: recompute({kModeCoupling}); loop.DesignCoupling(); break;
        // The velocity offset reaches three effective values and asks for no filter design.
        case 4: recompute({kPlectrumStiffnessMod, kPlectrumDampingMod, kHamAmplitudeMod}); break;
        case 44: recompute({kPlectrumDampingMod}); break;
        case 45: recompute({kPlectrumStiffnessMod}); break;
        case 68: recompute({kHamAmplitudeMod}); break;
        case 34:
        case 41: recompute({kPlectrumStiffness}); break;
        case 36:
        case 47: recompute({kPlectrumSoftHard}); loop.DesignPlectrumFilter(); break;
        case 37:
        case 46: recompute({kPlectrumPosition}); loop.RequestPluckPoint(); break;
        case 55: recompute({kNutFrequency}); loop.DesignNutFilter(); break;
        // Skips all work when the value stayed the same. Its offset, 55, has no such test and
        // designs the filter each time.
        case 57:
            if (changed) {
                recompute({kNutFrequency});
                loop.DesignNutFilter();
            }
            break;
        case 64:
        case 66: recompute({kHamAmplitude}); break;
        case 67: s.Push(); loop.DesignHammerFilter(); break;
        case 70: recompute({kPmFrequency}); break;
        case 72:
            if (changed) recompute({kPmFrequency});
            break;
        case 18: s.Push(); loop.SetBalance(s.Value(18), false); break;
        case 22:
        case 23: s.Push(); loop.DesignSwitching(); break;
        case 30: s.Push(); loop.MuteImpedanceChanged(); break;
        case 100:
        case 101:
        case 102:
        case 8080:
        case 8081:
        case 8082:
        case 8083: s.Push(); loop.DesignBodyFilter(); break;
        // A new semitone offset resets the whole loop, unlike the other parameters, which change
        // while the string keeps running.
        case 110: s.FullReset(); break;
        default:
            // The apply commands arrive here because they have no parameter; for them `changed` is
            // false and is not looked at.
            if (id >= 90 && id <= 96) {
                ApplyOffsets(m, id);
            } else {
                s.Push();  // read directly by the loop
            }
            break;
    }
}

// Handles two kinds of message: internal ones carry the parameter's real value, the others a knob
// position. Both end in DerivedWork, and the result is 0 in all cases.
int32_t SetParameter(t_module* m, param_message* msg) {
    if (!msg) return 0;
    State& s = S(m);
    const int32_t id = msg->param_id;
    Parameter* p = s.ById(id);
    bool changed = false;
    if (msg->kind == PARAM_INTERNAL) {
        const float v = msg->value.as_float;
        if (p) {
            const float before = p->GetInternalValue();
            // Compares what the parameter holds before and after, not the number sent, so a value
            // that leaves the parameter where it was doesn't count as a change.
            p->SetInternalValue(v);
            changed = p->GetInternalValue() != before;
        }
    } else {
        const int32_t v = record_truncate(record_message_value(msg), -1000000, 1000000);
        if (p && !InternalOnly(id)) {
            const float before = p->GetOldSchoolValue();
            // For a reversed id, message 0 puts the knob at 127 and message 100 at 27. For the
            // plectrum type, message 0 puts it at 1; GetParameter subtracts the one again.
            p->SetOldSchoolIntValue(Reversed(id) ? 127 - v : id == 39 ? v + 1 : v);
            changed = p->GetOldSchoolValue() != before;
        }
    }
    // Called even when no parameter was found, since the commands 90 to 96 depend on it.
    DerivedWork(m, id, changed);
    return 0;
}

int32_t GetParameter(t_module* m, int32_t id, param_message* out) {
    if (!out) return 0;
    State& s = S(m);
    // Starts from the number the caller left in `out`, so its kind and value have to be filled in
    // beforehand. Unknown and internal-only ids keep that number, subject to the limits below.
    float v = out->kind == PARAM_OLD_SCHOOL_INT ? static_cast<float>(out->value.as_int) : out->value.as_float;
    if (id == 69) {
        v = 0.0f;
    } else if (const Parameter* p = InternalOnly(id) ? nullptr : s.ById(id)) {
        // Reverses the mapping of SetParameter: a knob at 27 reads 100 for a reversed id, and a
        // plectrum type at knob 2 reads 1.
        const float old = p->GetOldSchoolValue();
        v = Reversed(id) ? 127.0f - old : id == 39 ? old - 1.0f : old;
    }
    out->kind = PARAM_OLD_SCHOOL_FLOAT;
    out->param_id = id;
    out->module_id = m->module_id;
    // The answer is a whole number from 0 to 127 although it is sent as a float. A plectrum type
    // at knob 0 gives -1 and is reported as 0.
    out->value.as_float = static_cast<float>(record_truncate(v, 0, 127));
    return 0;
}

int32_t WriteState(t_module* m, std::ostream& out, const char* indent) {
    State& s = S(m);
    // The order of the table is the order in the text. The effective values are written as last
    // computed, and loading doesn't take them back in.
    for (const StateLine& line : kStateLines)
        record_write_float(out, indent, line.key, kKeyWidth, line.eff >= 0 ? s.effective[line.eff] : s.Value(line.id));
    return 0;
}

// Sets the parameters while reading and leaves the derived values until all pairs are in, so the
// keys may come in any order. Keys that match no line are ignored.
int32_t ReadState(t_module* m, std::istream& in) {
    State& s = S(m);
    record_read_pairs(in, [&](const std::string& key, const std::string& word) {
        const float v = record_parse_float(word);
        if (key == "plectrum_frequency") {  // the older name of the plectrum's hardness
            s.ById(47)->SetInternalValue(v);
            return;
        }
        for (const StateLine& line : kStateLines) {
            // Skipping the effective lines matters: with a main at 60 and an offset of 10, loading
            // the "_real" value into the main would put it at 70, and the offset, still in force,
            // would shift it to 80.
            if (line.eff >= 0 || key != line.key) continue;
            s.ById(line.id)->SetInternalValue(v);
            return;
        }
    });
    s.loop.SetBalance(s.Value(18), true);
    for (int32_t id : kPostAfterLoad) record_post(m, id);
    // Comes after all parameters are set, as it derives the effective values and restarts the loop
    // from them.
    s.FullReset();
    return 0;
}

void SetSampleRate(t_module* m, int32_t rate) {
    // A zero or negative rate is ignored and the loop keeps the one it has.
    if (rate > 0) S(m).loop.SetSampleRate(static_cast<float>(rate));
}

// Restarts the loop from the present parameters; none of them goes back to its default.
void Reset(t_module* m) { S(m).FullReset(); }

void Process(t_module* m, int32_t frames) {
    if (frames <= 0) return;
    const float* in[8];
    float* out[4];
    // Ports count from 1 and the arrays from 0, so in[0] is input 1 and out[0] is output 1.
    for (int k = 0; k < 8; ++k) in[k] = module_input_buffer(m, k + 1);
    for (int k = 0; k < 4; ++k) out[k] = module_output_buffer(m, k + 1);
    S(m).loop.Process(in, out, frames);
}

void Tick(t_module*) {}

// Only runs the destructor, because State was built with placement new inside the record's memory;
// releasing that memory is not done here.
void Destroy(t_module* m) { S(m).~State(); }

}  // namespace

// The loop belongs to the module, so the reference must not outlive it.
GuitarStringLoop& GuitarStringLoopOf(t_module* m) noexcept { return S(m).loop; }

// Takes the "_real" keys of kEffective. An unknown name gives 0, and name must not be null because
// it goes straight to strcmp.
float GuitarStringEffectiveValue(t_module* m, const char* name) noexcept {
    for (int e = 0; e < kEffectiveCount; ++e)
        if (std::strcmp(kEffective[e].key, name) == 0) return S(m).effective[e];
    return 0.0f;
}

float GuitarStringInternalValue(t_module* m, int32_t id) noexcept { return S(m).Value(id); }

}  // namespace qvn::strings

using namespace qvn::strings;

t_module* create_guitar_string(const char* construction) {
    ConstructionText text;
    // A text that can't be read ends creation here. The one argument asked for is the semitone
    // offset, used below as arguments[0].
    if (!read_construction_text("create_guitar_string", construction, 1, true, text)) return nullptr;
    t_module* m = record_new("create_guitar_string", sizeof(State), GuitarStringType::kInputs,
                             GuitarStringType::kOutputs, GuitarStringType::kTypeKey, text.name);
    if (!m) return nullptr;
    try {
        // Builds the State in the memory reserved by record_new. If that throws, the record is
        // released and the caller gets null; Destroy is attached only afterwards, so it can't run
        // on a State that was never built.
        new (module_state(m)) State();
    } catch (...) {
        module_free(m);
        return nullptr;
    }
    m->destroy = Destroy;
    m->tick = Tick;
    m->process = Process;
    m->set_parameter = SetParameter;
    m->get_parameter = GetParameter;
    m->save_state = WriteState;
    m->load_state = ReadState;
    m->set_sample_rate = SetSampleRate;
    m->reset = Reset;

    State& s = S(m);
    // The rate goes in before FullReset at the end, so the first reset already works with it.
    s.loop.SetSampleRate(text.sample_rate);
    // The next free slot for each kind, indexed by the Kind value.
    int at[4] = {0, 0, 0, 0};
    for (int k = 0; k < kParamCount; ++k) {
        const ParamRow& row = kParamRows[k];
        // Only the semitone offset takes its value from the construction text; the other rows use
        // their default.
        const float value = row.id == 110 ? text.arguments[0] : row.value;
        const int display = row.id == 39 ? 0 : 1;
        switch (row.kind) {
            // Init and the address use the same slot, and the counter moves on afterwards.
            // param[k] has to belong to row k, because ById finds the row and returns the pointer
            // at that index.
            case kLin: s.lin[at[kLin]].Init(row.id, row.min, row.max, value, row.name, display); s.param[k] = &s.lin[at[kLin]++]; break;
            case kExp: s.exp[at[kExp]].Init(row.id, row.min, row.max, value, row.name, display); s.param[k] = &s.exp[at[kExp]++]; break;
            case kInt: s.ints[at[kInt]].Init(row.id, row.min, row.max, value, row.name, display); s.param[k] = &s.ints[at[kInt]++]; break;
            case kDirect:
                s.direct[at[kDirect]].Init(row.id, -kUnboundedParameter, kUnboundedParameter, value, row.name);
                s.param[k] = &s.direct[at[kDirect]++];
                break;
        }
    }
    s.loop.SetBalance(s.Value(18), true);
    // Registers in table order. The semitone offset gets PARAM_NO_LOAD, in keeping with its value
    // coming from the construction text.
    for (int k = 0; k < kParamCount; ++k) module_register_parameter(m, s.param[k], kParamRows[k].id == 110 ? PARAM_NO_LOAD : 0);
    // Fills the effective values and settings for the first time, so the module is ready to
    // process when it is returned.
    s.FullReset();
    return m;
}
