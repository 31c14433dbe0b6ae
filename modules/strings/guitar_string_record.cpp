/*
 * Builds and runs a guitar string record for whichever edition's tables it is given, holding the
 * parameters and keeping a GuitarStringLoop in step with them. A parameter message changes a
 * stored value, recomputes the shifted values that depend on it, pushes the whole set into the
 * loop's settings and then asks the loop for the filter work that the change calls for. Loading,
 * resetting and creating a record end in one full recompute instead. Audio blocks go straight to
 * the loop, so parameters must have been pushed before a block can hear them.
 */
#include "modules/strings/guitar_string_record.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <istream>
#include <iterator>
#include <new>
#include <ostream>
#include <sstream>
#include <string>

#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "modules/strings/guitar_string.h"
#include "parameters/direct_parameter.h"
#include "parameters/parameter_t.h"

namespace qvn::strings {
namespace {

using Linear = Parameter_T<LinearDriver, ParameterFloatValue>;
using Exponential = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using Integer = Parameter_T<LinearDriver, ParameterIntValue>;

// The effective values: a main parameter shifted by its offset. An edition
// keeps those whose main parameter it has.
enum Effective {
    // The order here must match the rows of kEffective, because these values index both that table
    // and State::effective.
    kGammaS1, kGammaS2, kInharmonicityS1, kInharmonicityS2, kModeCoupling, kPlectrumStiffness,
    kPlectrumSoftHard, kPlectrumPosition, kPlectrumStiffnessMod, kPlectrumDampingMod, kPlectrumSpeedMod,
    kHamAmplitude, kHamAmplitudeMod, kNutFrequency, kPmFrequency, kEffectiveCount
};

// `main` and `offset` are parameter ids, to be looked up with ById, not positions in an edition's
// table.
struct EffectiveSpec {
    const char* key;
    int32_t main, offset;
};

// One offset may serve several rows: offset 4 shifts four main parameters, offsets 1 and 2 shift
// two each. Every enumerator needs its row, since a missing one would leave a null key for the
// strcmp in GuitarStringEffectiveValue.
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
    {"plectrum_speed_mod_real", 48, 4},
    {"ham_amplitude_real", 66, 64},
    {"ham_amplitude_mod_real", 68, 4},
    {"nut_frequency_real", 57, 55},
    {"pm_frequency_real", 72, 70},
};

// Gives -1 for a parameter that has no shifted value. Each main id stands in one row, so the first
// match is the sole match.
int EffectiveOf(int32_t main) noexcept {
    for (int e = 0; e < kEffectiveCount; ++e)
        if (kEffective[e].main == main) return e;
    return -1;
}

// Room for the largest edition's parameter set.
constexpr int kMaxParams = 56, kMaxOfKind = 40, kMaxDirect = 8;

// Everything one record owns. `param` points into the arrays of this same object, so a State must
// stay where it was built: a copy would still point at the first one's parameters.
struct State {
    explicit State(const GuitarStringEditionTables& e) : ed(e) { loop.variant.edition = e.edition; }

    // Held by reference, so the edition's tables must outlive the record.
    const GuitarStringEditionTables& ed;
    GuitarStringLoop loop;
    // Storage by kind, filled from the front in table order. An edition may have up to 40 linear
    // and 40 exponential rows, but 8 integer and 8 direct ones.
    Linear lin[kMaxOfKind];
    Exponential exp[kMaxOfKind];
    Integer ints[kMaxDirect];
    DirectParameter direct[kMaxDirect];
    // Runs parallel to ed.params: param[k] is the parameter described by row k, which is what ById
    // relies on.
    Parameter* param[kMaxParams] = {};
    // Knob-mapped results of Recompute, in internal units. An entry whose main parameter the
    // edition lacks keeps its initial 0.
    float effective[kEffectiveCount] = {};

    bool Electric() const noexcept { return ed.edition == GuitarStringEdition::kElectric; }
    bool Mx1() const noexcept { return ed.edition == GuitarStringEdition::kMx1; }

    // Null means that this edition has no such parameter, a normal case, as the editions have
    // different sets.
    Parameter* ById(int32_t id) const noexcept {
        for (size_t k = 0; k < ed.params.size(); ++k)
            if (ed.params[k].id == id) return param[k];
        return nullptr;
    }
    // An absent parameter reads as 0, which lets Push and Recompute name ids that some editions
    // lack. An absent offset therefore shifts nothing.
    float Value(int32_t id) const noexcept {
        const Parameter* p = ById(id);
        return p ? p->GetInternalValue() : 0.0f;
    }

    // The main parameter's own mapping at its knob position shifted by the
    // offset (clamped to the knob's range); the knob is then put back, which
    // re-derives the main parameter from its position.
    void Recompute(Effective e) noexcept {
        // The shift is made in knob steps and not on the internal value, because an exponential
        // parameter does not map equal steps to equal amounts. With the knob at 60 and an offset
        // of 10, the result is the mapping at 70; with the knob at 120 the sum of 130 is held at
        // 127.
        Parameter* main = ById(kEffective[e].main);
        if (!main) return;
        const float before = main->GetOldSchoolValue();
        const float shifted = std::clamp(before + Value(kEffective[e].offset), 0.0f, 127.0f);
        main->SetOldSchoolValue(shifted);
        // Must be read before the next line puts the knob back, or the unshifted value would be
        // stored.
        effective[e] = main->GetInternalValue();
        main->SetOldSchoolValue(before);
    }
    void RecomputeAll() noexcept {
        for (int e = 0; e < kEffectiveCount; ++e) Recompute(static_cast<Effective>(e));
    }

    // Hands the current values to the loop.
    void Push() noexcept {
        // Copies the whole set each time, whichever parameter changed. The shifted values are
        // taken as they stand, so Recompute has to run first. Filters that depend on a setting are
        // asked for separately, in DerivedWork.
        GuitarStringSettings& s = loop.settings;
        s.semitone_offset = Value(110);
        s.delta0[0] = Value(5);
        s.delta0[1] = Value(8);
        s.gamma[0] = effective[kGammaS1];
        s.gamma[1] = effective[kGammaS2];
        s.inharmonicity[0] = effective[kInharmonicityS1];
        s.inharmonicity[1] = effective[kInharmonicityS2];
        // The electric string's dispersion always follows the fret, mx1's never.
        s.variable_inharmonicity = Electric() || (!Mx1() && Value(120) != 0.0f);
        s.mode_coupling = effective[kModeCoupling];
        s.plectrum_stiffness = effective[kPlectrumStiffness];
        s.plectrum_soft_hard = effective[kPlectrumSoftHard];
        s.plectrum_position = effective[kPlectrumPosition];
        s.plectrum_stiffness_mod = effective[kPlectrumStiffnessMod];
        s.plectrum_damping_mod = effective[kPlectrumDampingMod];
        s.plectrum_speed_mod = effective[kPlectrumSpeedMod];
        s.plectrum_protrusion = Value(40);
        s.plectrum_speed = Value(42);
        s.plectrum_damping = Value(43);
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
        s.body_size = static_cast<int32_t>(Value(102));
        // Without this test Value would give 0 for the absent ids and overwrite those defaults.
        if (ById(103)) {  // the editions without them keep the loop's defaults
            s.body_on = Value(103);
            s.body_amp[0] = Value(8080);
            s.body_amp[1] = Value(8081);
            s.body_q[0] = Value(8082);
            s.body_q[1] = Value(8083);
        }
    }

    // The order matters: Push reads what RecomputeAll derives, and the loop should reset with the
    // current settings already in place. The two balances are handed over by their own calls
    // because Push does not carry them.
    void FullReset() noexcept {
        RecomputeAll();
        Push();
        loop.Reset();
        loop.SetBalance(Value(18), true);
        if (Mx1()) loop.SetDryWet(Value(19), true);
    }
};

State& S(t_module* m) noexcept { return *module_state_as<State>(m); }

// Knobs that run the other way round (not on the electric string), and ids
// only internal values reach.
bool Reversed(const State& s, int32_t id) noexcept {
    // 127 - v undoes itself, so SetParameter and GetParameter share this test: a knob sent as 100
    // is stored at 27 and reported as 100 again.
    return !s.Electric() && (id == 1 || id == 5 || id == 6 || id == 8 || id == 9);
}
// For these ids a knob message leaves the stored value alone, and GetParameter does not report it
// as a knob position. Id 73 is an ordinary knob on the electric string.
bool InternalOnly(const State& s, int32_t id) noexcept {
    return id == 110 || id == 103 || id == 120 || (id >= 8080 && id <= 8083) || (id == 73 && !s.Electric());
}

// A record without an interface attached has no writer, and the call then does nothing.
void Post(t_module* m, int32_t id) noexcept {
    if (m->gui_writer) m->gui_writer->PostParameter(m, id);
}

// Folds one group's offsets into its main parameters and tells the interface.
void ApplyOffsets(t_module* m, int32_t group) noexcept {
    State& s = S(m);
    // The shifted value becomes the main parameter's own. With the knob at 60 and an offset of 10,
    // the knob ends at 70 and the offset at 0, so the sum is unchanged and `effective` needs no
    // recompute.
    auto fold = [&](Effective e) {
        if (Parameter* p = s.ById(kEffective[e].main)) p->SetInternalValue(s.effective[e]);
    };
    auto zero = [&](int32_t id) { s.ById(id)->SetInternalValue(0.0f); };
    auto post = [&](std::initializer_list<int32_t> ids) {
        for (int32_t id : ids) Post(m, id);
    };
    switch (group) {
        case 91:
            fold(kPlectrumStiffnessMod);
            fold(kPlectrumDampingMod);
            fold(kPlectrumSpeedMod);
            fold(kHamAmplitudeMod);
            // Comes after all four folds because they share this offset. Groups 92 and 93 likewise
            // clear an offset once its main parameters are folded.
            zero(4);
            if (s.Electric()) {
                post({45, 44, 48, 68, 4});
            } else {
                post({45, 44, 68, 4});
            }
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
        case 90:
            // Goes one level deep, since groups 91 to 96 do not call back into this function.
            for (int32_t g = 91; g <= 96; ++g) ApplyOffsets(m, g);
            break;
        default: break;
    }
}

// What follows a change of parameter `id`.
void DerivedWork(t_module* m, int32_t id, bool changed) noexcept {
    State& s = S(m);
    GuitarStringLoop& loop = s.loop;
    // The fold messages act by their id alone and ignore the value sent. They are caught before
    // the lookup below, which would drop an id that is not a parameter.
    if (id >= 90 && id <= 96) {
        ApplyOffsets(m, id);
        return;
    }
    if (!s.ById(id)) return;  // no parameter of this edition
    // Refreshes the listed shifted values and then pushes, so the loop has the new settings before
    // the design or request call that follows in each case.
    auto recompute = [&](std::initializer_list<Effective> list) {
        for (Effective e : list) s.Recompute(e);
        s.Push();
    };
    switch (id) {
        // An offset refreshes every value it shifts, here both gammas, whereas the main parameters
        // 6 and 9 refresh one each.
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
        case 4: recompute({kPlectrumStiffnessMod, kPlectrumDampingMod, kPlectrumSpeedMod, kHamAmplitudeMod}); break;
        case 44: recompute({kPlectrumDampingMod}); break;
        case 45: recompute({kPlectrumStiffnessMod}); break;
        case 48: recompute({kPlectrumSpeedMod}); break;
        case 68: recompute({kHamAmplitudeMod}); break;
        case 34:
        case 41: recompute({kPlectrumStiffness}); break;
        case 36:
        case 47: recompute({kPlectrumSoftHard}); loop.DesignPlectrumFilter(); break;
        case 37:
        case 46: recompute({kPlectrumPosition}); loop.RequestPluckPoint(); break;
        case 55: recompute({kNutFrequency}); loop.DesignNutFilter(); break;
        case 57:
            // Repeating the same nut frequency skips the filter design. The offset, id 55, redoes
            // it whether or not it changed.
            if (changed) {
                recompute({kNutFrequency});
                loop.DesignNutFilter();
            }
            break;
        case 64:
        case 66: recompute({kHamAmplitude}); break;
        case 67: s.Push(); loop.DesignHammerFilter(); break;
        case 70:
        case 72:
            // The same saving for the palm mute: its offset, id 70, gets through every time, the
            // main knob just when its value moved.
            if (id == 70 || changed) {
                recompute({kPmFrequency});
                if (s.Mx1()) loop.DesignPalmMuteAhead();
            }
            break;
        case 18: s.Push(); loop.SetBalance(s.Value(18), false); break;
        case 19:
            if (s.Mx1()) loop.SetDryWet(s.Value(19), false);
            break;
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
        // The semitone offset goes through the full reset instead of a single filter request, so
        // changing it also resets the loop.
        case 110: s.FullReset(); break;
        default: s.Push(); break;  // read directly by the loop
    }
}

int32_t SetParameter(t_module* m, param_message* msg) {
    if (!msg) return 0;
    State& s = S(m);
    const int32_t id = msg->param_id;
    Parameter* p = s.ById(id);
    bool changed = false;
    // Internal values are stored as they come, with no reversal and no shift for id 39, and they
    // can reach the ids that knob messages cannot.
    if (msg->kind == PARAM_INTERNAL) {
        const float v = msg->value.as_float;
        if (p) {
            const float before = p->GetInternalValue();
            p->SetInternalValue(v);
            // Compares what the parameter holds before and after, not the message, so a write that
            // leaves the stored value as it was counts as no change.
            changed = p->GetInternalValue() != before;
        }
    } else {
        const int32_t v = record_truncate(record_message_value(msg), -1000000, 1000000);
        if (p && !InternalOnly(s, id)) {
            const float before = p->GetOldSchoolValue();
            // Id 39 is numbered from 0 in knob messages and from 1 inside: 0 is stored as 1, and
            // GetParameter takes the 1 off again.
            p->SetOldSchoolIntValue(Reversed(s, id) ? 127 - v : id == 39 ? v + 1 : v);
            changed = p->GetOldSchoolValue() != before;
        }
    }
    DerivedWork(m, id, changed);
    return 0;
}

int32_t GetParameter(t_module* m, int32_t id, param_message* out) {
    if (!out) return 0;
    State& s = S(m);
    out->param_id = id;
    out->module_id = m->module_id;
    // Must come before the general path, where 110 counts as internal-only and its value would not
    // be looked up.
    if (id == 110 && s.Electric()) {  // the electric string tells its offset as it is
        out->kind = PARAM_INTERNAL;
        out->value.as_float = s.Value(110);
        return 0;
    }
    // The caller's own value is the fallback for ids that cannot be reported, so it is read,
    // according to the kind it came with, before `kind` is overwritten below.
    float v = out->kind == PARAM_OLD_SCHOOL_INT ? static_cast<float>(out->value.as_int) : out->value.as_float;
    if (id == 69 && !s.Electric()) {
        v = 0.0f;
    } else if (const Parameter* p = InternalOnly(s, id) ? nullptr : s.ById(id)) {
        const float old = p->GetOldSchoolValue();
        v = Reversed(s, id) ? 127.0f - old : id == 39 ? old - 1.0f : old;
    }
    out->kind = PARAM_OLD_SCHOOL_FLOAT;
    out->value.as_float = static_cast<float>(record_truncate(v, 0, 127));
    return 0;
}

int32_t WriteState(t_module* m, std::ostream& out, const char* indent) {
    State& s = S(m);
    for (const StateLine& line : s.ed.lines) {
        // A line marked effective prints the shifted value. If its id has no row in kEffective,
        // the parameter's own value is printed.
        const int e = line.effective ? EffectiveOf(line.id) : -1;
        record_write_float(out, indent, line.key, line.key_width, e >= 0 ? s.effective[e] : s.Value(line.id));
    }
    return 0;
}

int32_t ReadState(t_module* m, std::istream& in) {
    State& s = S(m);
    record_read_pairs(in, [&](const std::string& key, const std::string& word) {
        const float v = record_parse_float(word);
        if (key == "plectrum_frequency") {  // the older name of the plectrum's hardness
            s.ById(47)->SetInternalValue(v);
            return;
        }
        for (const StateLine& line : s.ed.lines) {
            // Shifted values in the text are skipped because they are derived. Loading one as the
            // main value would apply the offset twice: knob 60 with offset 10 would come back as
            // 70 and sound as 80.
            if (line.effective || key != line.key) continue;
            s.ById(line.id)->SetInternalValue(v);
            return;
        }
    });
    s.loop.SetBalance(s.Value(18), true);
    for (int32_t id : s.ed.post_after_load) record_post(m, id);
    // The loop above changes parameters without DerivedWork, so this is where the loaded values
    // reach the shifted set and the loop's settings.
    s.FullReset();
    return 0;
}

void SetSampleRate(t_module* m, int32_t rate) {
    if (rate > 0) S(m).loop.SetSampleRate(static_cast<float>(rate));
}

void Reset(t_module* m) { S(m).FullReset(); }

void Process(t_module* m, int32_t frames) {
    if (frames <= 0) return;
    // Ports count from 1 and these arrays from 0. Entries beyond the record's own ports stay null:
    // a "guitar_string_mx1" record, with 7 inputs and 2 outputs, leaves in[7], out[2] and out[3]
    // null.
    const float* in[8] = {};
    float* out[4] = {};
    for (int k = 0; k < m->n_inputs && k < 8; ++k) in[k] = module_input_buffer(m, k + 1);
    for (int k = 0; k < m->n_outputs && k < 4; ++k) out[k] = module_output_buffer(m, k + 1);
    S(m).loop.Process(in, out, frames);
}

void Tick(t_module*) {}

// "rate block name" without the semitone offset plays at offset 0.
int ConstructionArguments(const char* text) {
    // Counts words: "44100 64 name" has three and so no extra argument, while a fourth word is
    // taken as the offset. Null text counts as empty and asks for one argument.
    std::istringstream words{std::string(text ? text : "")};
    std::string w;
    int n = 0;
    while (words >> w) ++n;
    return n == 3 ? 0 : 1;
}

}  // namespace

t_module* create_guitar_string_edition(const GuitarStringEditionTables& ed, const char* construction) {
    ConstructionText text;
    if (!read_construction_text(ed.factory, construction, ConstructionArguments(construction), true, text)) return nullptr;
    t_module* m = qvn::NewRecord<State>({.factory = ed.factory,
                                         .type_key = ed.type_key,
                                         .inputs = ed.inputs,
                                         .outputs = ed.outputs,
                                         .name = text.name,
                                         .callbacks = {.process = Process,
                                                       .tick = Tick,
                                                       .set_parameter = SetParameter,
                                                       .save_state = WriteState,
                                                       .load_state = ReadState,
                                                       .get_parameter = GetParameter,
                                                       .set_sample_rate = SetSampleRate,
                                                       .reset = Reset}},
                                        ed);
    if (!m) return nullptr;

    State& s = S(m);
    s.loop.SetSampleRate(text.sample_rate);
    // Next free slot for each kind, indexed by the row's kind, so the four kinds must have the
    // values 0 to 3.
    int at[4] = {0, 0, 0, 0};
    for (size_t k = 0; k < ed.params.size() && k < kMaxParams; ++k) {
        const ParamRow& row = ed.params[k];
        // The semitone offset starts from the construction text, not from its table row.
        const float value = row.id == 110 ? text.arguments[0] : row.value;
        const int display = row.id == 39 ? 0 : 1;
        switch (row.kind) {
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
    // Registration waits until every parameter is initialised and follows the table's order.
    for (size_t k = 0; k < ed.params.size() && k < kMaxParams; ++k)
        module_register_parameter(m, s.param[k], ed.params[k].id == 110 ? PARAM_NO_LOAD : 0);
    s.FullReset();
    return m;
}

GuitarStringLoop& GuitarStringLoopOf(t_module* m) noexcept { return S(m).loop; }

// Gives 0 for an unknown name, and also for a known one whose main parameter this edition lacks,
// so the two cannot be told apart.
float GuitarStringEffectiveValue(t_module* m, const char* name) noexcept {
    for (int e = 0; e < kEffectiveCount; ++e)
        if (std::strcmp(kEffective[e].key, name) == 0) return S(m).effective[e];
    return 0.0f;
}

float GuitarStringInternalValue(t_module* m, int32_t id) noexcept { return S(m).Value(id); }

}  // namespace qvn::strings
