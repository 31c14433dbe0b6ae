/*
 * Connects the two-body kernel to the module record. Parameter edits and selection messages only
 * mark the state as changed; the next processed block gathers the values of both bodies and hands
 * them to the kernel in one call. A second flag, snap, travels with them and is raised by loading,
 * by a reset and by a block the kernel reports as silenced. The selection buttons store their own
 * message id as the parameter value, so one number names the choice, reaches the kernel and tells
 * which lamp is lit.
 */
#include "modules/modal/qvn_resonator.h"

#include <string>

#include "modular/gui_queue.h"
#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/wires.h"
#include "modules/modal/dsp/two_body_resonator.h"
#include "parameters/display_text.h"
#include "parameters/parameter_t.h"

namespace qvn::modal {
namespace {

using Int = Parameter_T<LinearDriver, ParameterIntValue>;
using Lin = Parameter_T<LinearDriver, ParameterFloatValue>;
using Exp = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using R = TwoBodyResonator;


struct Body {
    Lin frequency, frequency_mod, impedance, imp_freq, imp_mod;
    Exp decay, decay0_damped;
    Lin decay0_mod, tone;
    Exp exci_x, exci_error;
    Lin exci_mod_v, exci_mod_k;
    Exp ratio;  // saved and restored; the sound does not use it
    Int type, quality;
    Exp manual[kManualPartials];
    Lin low_cut_mode, low_cut_slope;
};

// Both flags start true, so the first block with a left output loads the kernel before it runs.
// changed asks for a new transfer of values; snap is passed on with that transfer and has no
// effect until changed is set too.
struct State {
    Int topology;
    Body body[2];
    TwoBodyResonator kernel;
    bool changed = true;
    bool snap = true;
};

State& S(t_module* m) noexcept { return qvn::RecordState<State>(m); }

// Without a gui_writer the lamp message is dropped, so callers need no check of their own.
void PostLamp(t_module* m, int32_t id, int32_t lit) noexcept {
    if (m->gui_writer) m->gui_writer->PostInt(m, id, lit);
}

// The parameter a selection id switches, with the ids it chooses from.
struct Selector {
    // The parameter holds one of the ids first..last itself, not an offset from first.
    Int* parameter;
    int32_t first, last;
};

// Maps a message id to its switch: 52 gives the type of A, 255 the type of B, 312 the topology. An
// id outside the three ranges, such as 45, returns false and leaves out untouched.
bool FindSelector(State& s, int32_t id, Selector& out) noexcept {
    const Selector all[] = {{&s.body[0].type, 50, 58}, {&s.body[1].type, 250, 258}, {&s.topology, 310, 313}};
    for (const Selector& sel : all) {
        if (id < sel.first || id > sel.last) continue;
        out = sel;
        return true;
    }
    return false;
}

int32_t Current(const Int& p) noexcept { return static_cast<int32_t>(p.InternalValue()); }

// Selection ids are handled here and all others go to the default handler. A press and its release
// arrive as two messages: with type 50 active, a nonzero 52 darkens lamp 50 and stores 52, then 52
// with value 0 lights lamp 52.
int32_t SetParameter(t_module* m, param_message* msg) {
    if (!msg) return 0;
    State& s = S(m);
    Selector sel{};
    if (!FindSelector(s, msg->param_id, sel)) return module_default_set_parameter(m, msg);
    const int32_t id = msg->param_id;
    if (record_message_value(msg) == 0.0f) {
        PostLamp(m, id, 1);  // released: the switch stays lit
        return 0;
    }
    const int32_t current = Current(*sel.parameter);
    // Pressing the active choice again must not go further, or its own lamp would be switched off
    // and the kernel given a needless update.
    if (current == id) return 0;
    PostLamp(m, current, 0);
    sel.parameter->SetInternalValue(static_cast<float>(id));
    // Raised here directly, so the new choice reaches the kernel in the next block without relying
    // on SetInternalValue to report a change.
    s.changed = true;
    return 0;
}

// Asking for a type or the topology also repaints its whole row of lamps, even when out is null.
// With type 52 stored, lamp 52 is sent 1 and the other eight of 50..58 are sent 0.
int32_t GetParameter(t_module* m, int32_t id, param_message* out) {
    State& s = S(m);
    const Selector lamps[] = {{&s.topology, 310, 313}, {&s.body[1].type, 250, 258}, {&s.body[0].type, 50, 58}};
    // Matched to lamps by position, so both arrays must keep the same order. The ids are 300, 260
    // and 60.
    const int32_t owners[] = {kQvnTopology, kQvnType + 200, kQvnType};
    for (int k = 0; k < 3; ++k) {
        if (id != owners[k]) continue;
        const int32_t current = Current(*lamps[k].parameter);
        if (out) record_answer(m, id, record_truncate(current, 0, 127), out);
        for (int32_t lamp = lamps[k].first; lamp <= lamps[k].last; ++lamp) PostLamp(m, lamp, lamp == current ? 1 : 0);
        return 0;
    }
    const int32_t result = module_default_get_parameter(m, id, out);
    if (out && out->kind == PARAM_OLD_SCHOOL_INT) out->value.as_int = record_truncate(out->value.as_int, 0, 127);
    return result;
}

void ParameterChanged(t_module* m, int32_t, int32_t cause) {
    State& s = S(m);
    s.changed = true;
    // snap is only ever raised here, so an ordinary edit that follows a load before the next block
    // does not cancel the jump.
    if (cause == PARAM_CHANGED_LOADED) s.snap = true;
}

// A rate of zero or below is ignored and the kernel keeps the one it has.
void SetSampleRate(t_module* m, int32_t rate) {
    if (rate > 0) S(m).kernel.SetSampleRate(static_cast<float>(rate));
}

void Reset(t_module* m) {
    State& s = S(m);
    s.kernel.Reset();
    // The restarted kernel gets all its values again at the next block, with snap set.
    s.changed = s.snap = true;
}

// Builds one complete set of values for both bodies, so the kernel never sees half of an edit.
// Both flags are cleared only after the transfer.
void TakeParameters(State& s) noexcept {
    R::Values v;
    v.topology = Current(s.topology);
    for (int r = 0; r < 2; ++r) {
        Body& b = s.body[r];
        // The kernel receives the stored button id, for example 52 for A or 252 for B, not an
        // index counted from 0.
        v.kind[r] = Current(b.type);
        v.quality[r] = Current(b.quality);
        double* x = v.smoothed[r];
        x[R::sFrequency] = b.frequency.InternalValue();
        x[R::sFrequencyMod] = b.frequency_mod.InternalValue();
        x[R::sImpedance] = b.impedance.InternalValue();
        x[R::sImpFreq] = b.imp_freq.InternalValue();
        x[R::sImpMod] = b.imp_mod.InternalValue();
        x[R::sDecay] = b.decay.InternalValue();
        x[R::sDecay0Damped] = b.decay0_damped.InternalValue();
        x[R::sDecay0Mod] = b.decay0_mod.InternalValue();
        x[R::sTone] = b.tone.InternalValue();
        // Relies on the manual slots being consecutive from sManual1.
        for (int k = 0; k < kManualPartials; ++k) x[R::sManual1 + k] = b.manual[k].InternalValue();
        double* e = v.excitation[r];
        e[R::eX] = b.exci_x.InternalValue();
        e[R::eError] = b.exci_error.InternalValue();
        e[R::eModV] = b.exci_mod_v.InternalValue();
        e[R::eModK] = b.exci_mod_k.InternalValue();
        e[R::eLowCutMode] = b.low_cut_mode.InternalValue();
        e[R::eLowCutSlope] = b.low_cut_slope.InternalValue();
    }
    s.kernel.Take(v, s.snap);
    s.changed = s.snap = false;
}

void Process(t_module* m, int32_t frames) {
    float* left = module_output_buffer(m, 1);
    // Returning before the flags are looked at keeps a pending change for the next block that does
    // run.
    if (!left || frames <= 0) return;
    State& s = S(m);
    if (s.changed) TakeParameters(s);
    // The paired entries are A then B: pitch from inputs 3 and 6, velocity from 5 and 8. Pitch
    // modulation, input 4, has no partner for B.
    R::Inputs in{module_input_buffer(m, 1),
                 module_input_buffer(m, 2),
                 {module_input_buffer(m, 3), module_input_buffer(m, 6)},
                 module_input_buffer(m, 4),
                 {module_input_buffer(m, 5), module_input_buffer(m, 8)}};
    // A block the kernel silenced restarted it: the values jump back in.
    if (s.kernel.Process(in, left, module_output_buffer(m, 2), static_cast<uint32_t>(frames)))
        s.changed = s.snap = true;
}

// Sets up and registers the parameters of one body. Both bodies share the name stems and the id
// table; the suffix and the id mapping keep them apart, so frequency becomes "frequency_a" with id
// 1 and "frequency_b" with id 201.
void DeclareBody(t_module* m, State& s, int r) {
    Body& b = s.body[r];
    const std::string suffix = r ? "_b" : "_a";
    const auto id = [r](int32_t a_id) { return QvnResonatorParameterId(a_id, r); };
    const auto name = [&suffix](const char* stem) { return std::string(stem) + suffix; };
    b.frequency.Init(id(kQvnFrequency), -4.0f, 4.0f, 0.0f, name("frequency").c_str(), param_display::kPlain);
    b.frequency_mod.Init(id(kQvnFrequencyMod), -1.0f, 1.0f, 1.0f, name("frequency_mod").c_str(), param_display::kPlain);
    b.impedance.Init(id(kQvnImpedance), -6.0f, 6.0f, 0.0f, name("impedance").c_str(), param_display::kPlain);
    b.imp_freq.Init(id(kQvnImpFreq), -2.0f, 2.0f, 0.0f, name("imp_freq").c_str(), param_display::kPlain);
    b.imp_mod.Init(id(kQvnImpMod), -1.5f, 1.5f, 0.0f, name("imp_mod").c_str(), param_display::kPlain);
    // The bodies differ in range here: A runs from 0.005 to 100, B from 0.0005 to 35.
    b.decay.Init(id(kQvnDecay), r ? 0.0005f : 0.005f, r ? 35.0f : 100.0f, 1.0f, name("decay").c_str(), param_display::kPlain);
    b.decay0_damped.Init(id(kQvnDecay0Damped), 0.001f, 1.0f, 1.0f, name("decay0_damped").c_str(), param_display::kPlain);
    b.decay0_mod.Init(id(kQvnDecay0Mod), -2.0f, 2.0f, 0.0f, name("decay0_mod").c_str(), param_display::kPlain);
    b.tone.Init(id(kQvnTone), -3.0f, 1.0f, -1.0f, name("tone").c_str(), param_display::kPlain);
    b.exci_x.Init(id(kQvnExciX), 0.03f, 0.5f, 0.29f, name("exci_x").c_str(), param_display::kPlain);
    b.exci_error.Init(id(kQvnExciError), 0.01f, 0.99f, 0.01f, name("exci_error").c_str(), param_display::kPlain);
    b.exci_mod_v.Init(id(kQvnExciModV), -1.0f, 1.0f, 0.0f, name("exci_mod_v").c_str(), param_display::kPlain);
    b.exci_mod_k.Init(id(kQvnExciModK), -1.0f, 1.0f, 0.0f, name("exci_mod_k").c_str(), param_display::kPlain);
    b.ratio.Init(id(kQvnRatio), 1.0f, 20.0f, 1.5f, name("ratio").c_str(), param_display::kPlain);
    // The default is the first button id of the body's own row, so a new record already holds a
    // valid selection.
    b.type.Init(id(kQvnType), 0.0f, 1024.0f, r ? 250.0f : 50.0f, name("type").c_str(), param_display::kPlain);
    b.quality.Init(id(kQvnQuality), 0.0f, 1024.0f, 0.0f, name("quality").c_str(), param_display::kPlain);
    for (int k = 0; k < kManualPartials; ++k) {
        const std::string stem = "manual_f" + std::to_string(k + 1);
        b.manual[k].Init(id(kQvnManualF1 + k), 1.0f, 100.0f, 1.0f, name(stem.c_str()).c_str(), param_display::kPlain);
    }
    b.low_cut_mode.Init(id(kQvnLowCutMode), 0.0f, 1.0f, 0.0f, name("low_cut_mode").c_str(), param_display::kPlain);
    b.low_cut_slope.Init(id(kQvnLowCutSlope), 0.0f, 1.0f, 0.0f, name("low_cut_slope").c_str(), param_display::kPlain);
    // The four manual partials are listed by hand. If kManualPartials grows, the loop above
    // initialises the extra ones, but they stay unregistered until they are added here.
    Parameter* const order[] = {&b.frequency,  &b.frequency_mod, &b.impedance,    &b.imp_freq,   &b.imp_mod,
                                &b.decay,      &b.decay0_damped, &b.decay0_mod,   &b.tone,       &b.exci_x,
                                &b.exci_error, &b.exci_mod_v,    &b.exci_mod_k,   &b.ratio,      &b.type,
                                &b.quality,    &b.manual[0],     &b.manual[1],    &b.manual[2],  &b.manual[3],
                                &b.low_cut_mode, &b.low_cut_slope};
    for (Parameter* p : order) module_register_parameter(m, p, 0);
}

}  // namespace

// Any r other than 0 means B. Most ids move up by 200, so 81 becomes 281, but 40 becomes 239, and
// 320 and 321 become 322 and 323.
int32_t QvnResonatorParameterId(int32_t a_id, int r) noexcept {
    if (r == 0) return a_id;
    switch (a_id) {
        case kQvnExciError: return 239;
        case kQvnLowCutMode: return 322;
        case kQvnLowCutSlope: return 323;
        default: return a_id + 200;
    }
}

TwoBodyResonator& QvnResonatorKernel(t_module* m) noexcept { return S(m).kernel; }

}  // namespace qvn::modal

using namespace qvn::modal;

// Returns null when the record cannot be built. The parameters are initialised and registered
// first, then the kernel gets the rate read from the text, and Reset comes last because it works
// on the initialised kernel.
t_module* create_qvn_resonator(const char* construction) {
    float rate = 0.0f;
    t_module* m = qvn::NewRecordFromText<State>(construction,
                                                {.factory = "create_qvn_resonator",
                                                 .type_key = QvnResonatorType::kTypeKey,
                                                 .inputs = QvnResonatorType::kInputs,
                                                 .outputs = QvnResonatorType::kOutputs,
                                                 .callbacks = {.process = Process,
                                                               .set_parameter = SetParameter,
                                                               .get_parameter = GetParameter,
                                                               .set_sample_rate = SetSampleRate,
                                                               .reset = Reset,
                                                               .parameter_changed = ParameterChanged}},
                                                rate);
    if (!m) return nullptr;
    State& s = S(m);
    s.topology.Init(kQvnTopology, 0.0f, 1024.0f, 310.0f, "topologie", param_display::kPlain);
    module_register_parameter(m, &s.topology, 0);
    DeclareBody(m, s, 0);
    DeclareBody(m, s, 1);
    s.kernel.Init(rate);
    Reset(m);
    return m;
}
