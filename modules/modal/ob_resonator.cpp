/*
 * Runs an ObResonatorCore as a module record and translates messages, saved text and construction
 * text into its values. State holds the parameter objects, which are what is saved and answered,
 * and Pull copies them into core.values. Process does not pull, so a path that changes a parameter
 * has to pull and then tell the core which derived data is stale: SetParameter does this per id,
 * LoadState leaves it to Reset. The type is also shown as a row of buttons, for which State
 * remembers the lit one. The kez flag selects the kind with more inputs.
 */
#include "modules/modal/ob_resonator.h"

#include <initializer_list>
#include <istream>
#include <ostream>
#include <string>

#include "modular/dsp/name_seed.h"
#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "modules/modal/dsp/ob_resonator_core.h"
#include "parameters/display_text.h"
#include "parameters/parameter_t.h"

namespace qvn::modal {
namespace {

using Lin = Parameter_T<LinearDriver, ParameterFloatValue>;
using Exp = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using Cube = Parameter_T<CubeDriver, ParameterFloatValue>;
using Int = Parameter_T<LinearDriver, ParameterIntValue>;

constexpr int kKeyWidth = 27;
// Types run from 0 to 8, and the type buttons take the same number of ids from kObTypeButton on,
// so type 3 is button kObTypeButton + 3. The upper end of s.type in Declare has to move with this.
constexpr int kTypeCount = 9;

struct State {
    Lin frequency, inharmonicity, frequency_mod;
    Exp amp;
    Lin amp_freq, amp_mod;
    Exp amp_hp, decay;
    Lin tone, decay_mod;
    Cube decay_muted;
    Lin list_l_x, list_l_y, exci_x, exci_y;
    Exp ratio;
    Lin exci_x_mod, exci_y_mod, exci_error, list_r_x, list_r_y;
    Int mono_stero, type;
    Exp tube_radius;
    Lin tube_opening;
    Exp manual[kManualPartials];
    Lin inharm_opening_mod;
    // Not a parameter object, so messages, Pull, save and load each treat it separately.
    int32_t quality = 2;
    int32_t type_button = kObTypeButton;
    // Set once at construction. It changes which stored point a listening message reaches, not
    // what is saved.
    bool invert_listening = false;
    ObResonatorCore core;
};

State& S(t_module* m) noexcept { return qvn::RecordState<State>(m); }

int32_t IntValue(const Int& p) noexcept { return static_cast<int32_t>(p.InternalValue()); }

// The parameter object of a message id (the listening x ids as stored,
// before any inversion); null for the ids without one.
Parameter* Find(State& s, int32_t id) noexcept {
    switch (id) {
        case kObFrequency: return &s.frequency;
        case kObInharmonicity: return &s.inharmonicity;
        case kObFrequencyMod: return &s.frequency_mod;
        case kObAmp: return &s.amp;
        case kObAmpFreq: return &s.amp_freq;
        case kObAmpMod: return &s.amp_mod;
        case kObAmpHp: return &s.amp_hp;
        case kObDecay: return &s.decay;
        case kObTone: return &s.tone;
        case kObDecayMod: return &s.decay_mod;
        case kObDecayMuted: return &s.decay_muted;
        case kObListLX: return &s.list_l_x;
        case kObExciX: return &s.exci_x;
        case kObRatio: return &s.ratio;
        case kObExciXMod: return &s.exci_x_mod;
        case kObExciError: return &s.exci_error;
        case kObListRX: return &s.list_r_x;
        case kObMonoStereo: return &s.mono_stero;
        case kObType: return &s.type;
        case kObTubeRadius: return &s.tube_radius;
        case kObTubeOpening: return &s.tube_opening;
        case kObManualF1: return &s.manual[0];
        case kObManualF1 + 1: return &s.manual[1];
        case kObManualF1 + 2: return &s.manual[2];
        case kObManualF1 + 3: return &s.manual[3];
        case kObInharmOpeningMod: return &s.inharm_opening_mod;
        // The type buttons, quality and on/off end here and have their own branches elsewhere. So
        // do the y coordinates and exci_y_mod, which therefore keep the values given in Declare.
        default: return nullptr;
    }
}

// A listening x id as the record answers it: with inverted listening
// points 30 and 32 trade places.
int32_t ListeningId(const State& s, int32_t id) noexcept {
    if (!s.invert_listening) return id;
    // Setting and answering both go through this swap, so a value sent under kObListLX is read
    // back under kObListLX although it lies in list_r_x.
    if (id == kObListLX) return kObListRX;
    if (id == kObListRX) return kObListLX;
    return id;
}

// The kernel's copy of every parameter value.
void Pull(State& s) noexcept {
    // Each call copies everything, quality from State included, so a change made in core.values
    // alone is undone by the next pull.
    ObValues& v = s.core.values;
    v.frequency = s.frequency.InternalValue();
    v.inharmonicity = s.inharmonicity.InternalValue();
    v.frequency_mod = s.frequency_mod.InternalValue();
    v.amp = s.amp.InternalValue();
    v.amp_freq = s.amp_freq.InternalValue();
    v.amp_mod = s.amp_mod.InternalValue();
    v.amp_hp = s.amp_hp.InternalValue();
    v.decay = s.decay.InternalValue();
    v.tone = s.tone.InternalValue();
    v.decay_mod = s.decay_mod.InternalValue();
    v.decay_muted = s.decay_muted.InternalValue();
    v.list_x[0] = s.list_l_x.InternalValue();
    v.list_x[1] = s.list_r_x.InternalValue();
    v.list_y[0] = s.list_l_y.InternalValue();
    v.list_y[1] = s.list_r_y.InternalValue();
    v.exci_x = s.exci_x.InternalValue();
    v.exci_y = s.exci_y.InternalValue();
    v.ratio = s.ratio.InternalValue();
    v.exci_x_mod = s.exci_x_mod.InternalValue();
    v.exci_y_mod = s.exci_y_mod.InternalValue();
    v.exci_error = s.exci_error.InternalValue();
    v.stereo = IntValue(s.mono_stero) == 1;
    v.type = IntValue(s.type);
    v.quality = s.quality;
    v.tube_radius = s.tube_radius.InternalValue();
    v.tube_opening = s.tube_opening.InternalValue();
    for (int k = 0; k < kManualPartials; ++k) v.manual[k] = s.manual[k].InternalValue();
    v.inharm_opening_mod = s.inharm_opening_mod.InternalValue();
}

void PostInt(t_module* m, int32_t id, int32_t value) {
    if (m->gui_writer) m->gui_writer->PostInt(m, id, value);
}

void TypeButton(t_module* m, State& s, int32_t id, int32_t value) {
    // With type 0 lit, pressing button 3 posts 0 for button 0, sets the type to 3 and remembers
    // button 3. Pressing the lit button or releasing an unlit one changes neither.
    if (value != 0 && id != s.type_button) {
        // Has to come before type_button is overwritten, since that still names the button to put
        // out.
        PostInt(m, s.type_button, 0);
        s.type.SetInternalValue(static_cast<float>(id - kObTypeButton));
        s.type_button = id;
    } else if (value == 0 && id == s.type_button) {
        PostInt(m, id, 1);  // released: the lit button stays lit
    }
    // Runs in every case, so a release rebuilds the core as well.
    Pull(s);
    s.core.Rebuild(true);
}

int32_t SetParameter(t_module* m, param_message* msg) {
    if (!msg) return 0;
    State& s = S(m);
    const int32_t id = msg->param_id;
    const int32_t value = record_truncate(record_message_value(msg), INT32_MIN / 2, INT32_MAX / 2);
    ObResonatorCore& core = s.core;
    if (id >= kObTypeButton && id < kObTypeButton + kTypeCount) {
        TypeButton(m, s, id, value);
        return 0;
    }
    if (id == kObQuality) {
        s.quality = value;
        // Written to both places: State's copy is the one saved and pulled later, the core's is in
        // force for the requested rebuild.
        core.values.quality = value;
        core.RequestRebuild();
        return 0;
    }
    if (id == kObOnOff) {
        core.SetOn(value != 0);
        return 0;
    }
    // Only the lookup swaps the listening points; the switch below still sees the id as sent.
    Parameter* p = Find(s, ListeningId(s, id));
    if (!p) return 0;
    p->SetOldSchoolIntValue(value);
    // Has to precede the switch: the listening case reads core.values, and a rebuild has to see
    // the new value.
    Pull(s);
    // Tells the core what it derived from the old value. Ids that fall to the default, such as the
    // frequency or amp_hp, get nothing beyond the pull.
    switch (id) {
        case kObInharmonicity:
        case kObAmpFreq:
        case kObTone:
            core.MarkCoefficients();
            break;
        case kObAmp:
        case kObAmpMod:
        case kObDecay:
        case kObDecayMod:
            core.MarkCoefficients();
            core.MarkTube();
            break;
        case kObDecayMuted:
            core.MarkCoefficientsWhileDamped();
            break;
        case kObListLX:
        case kObListRX: {
            // The side follows the swapped id, as the stored value does: with inversion kObListLX
            // gives side 1, and list_x[1] holds the list_r_x just set.
            const int side = ListeningId(s, id) == kObListLX ? 0 : 1;
            core.SetListeningX(side, core.values.list_x[side]);
            break;
        }
        case kObExciX:
            core.MarkExcitation();
            break;
        case kObRatio:
            core.AspectChanged();
            break;
        case kObType:
            // Rebuilds right away, as a type button does, whereas the manual partials and quality
            // only request a rebuild.
            core.Rebuild(true);
            break;
        case kObTubeRadius:
        case kObTubeOpening:
            core.TubeEndChanged(id == kObTubeRadius);
            break;
        case kObManualF1:
        case kObManualF1 + 1:
        case kObManualF1 + 2:
        case kObManualF1 + 3:
            core.RequestRebuild();
            break;
        default:
            break;
    }
    return 0;
}

int32_t GetParameter(t_module* m, int32_t id, param_message* out) {
    State& s = S(m);
    int32_t value;
    if (id == kObQuality) {
        value = s.quality;
    } else if (id >= kObTypeButton && id < kObTypeButton + kTypeCount) {
        // Asks the type itself, not type_button: with type 3, only button kObTypeButton + 3
        // answers 1.
        value = IntValue(s.type) == id - kObTypeButton ? 1 : 0;
    } else if (id == kObOnOff) {
        value = s.core.On() ? 1 : 0;
    } else {
        const Parameter* p = Find(s, ListeningId(s, id));
        if (!p) return 1;
        value = record_truncate(p->GetOldSchoolValue(), 0, 127);
    }
    // The limit matters for quality, which is stored as sent; the other branches are within 0..127
    // already.
    return record_answer(m, id, record_truncate(value, 0, 127), out);
}

// The key is the word in the saved text and may differ from the parameter's own name: the tone is
// stored as "gamma", the decay as "decay0". LoadState skips words it does not know, so renaming a
// key would silently lose that value from texts already saved.
struct Key {
    const char* key;
    int32_t id;
};

// The state keys of the parameter objects, in the order they are written;
// "quality" and "module_on_off" go around them.
constexpr Key kKeys[] = {
    {"frequency", kObFrequency},   {"inharmonicity", kObInharmonicity}, {"frequency_mod", kObFrequencyMod},
    {"amp", kObAmp},               {"amp_freq", kObAmpFreq},            {"amp_mod", kObAmpMod},
    {"amp_hp", kObAmpHp},          {"decay0", kObDecay},                {"gamma", kObTone},
    {"decay0_mod", kObDecayMod},   {"decay0_damped", kObDecayMuted},    {"list_l_x", kObListLX},
    {"exci_x", kObExciX},          {"ratio", kObRatio},                 {"exci_x_mod", kObExciXMod},
    {"exci_error", kObExciError},  {"list_r_x", kObListRX},             {"mono_stereo", kObMonoStereo},
    {"type", kObType},             {"tube_radius", kObTubeRadius},      {"tube_opening", kObTubeOpening},
    {"manual_f1", kObManualF1},    {"manual_f2", kObManualF1 + 1},      {"manual_f3", kObManualF1 + 2},
    {"manual_f4", kObManualF1 + 3}, {"inharm_opening_mod", kObInharmOpeningMod},
};

int32_t SaveState(t_module* m, std::ostream& out, const char* indent) {
    State& s = S(m);
    for (const Key& k : kKeys) {
        // Puts the quality line directly before the type line; it has no table entry because it
        // has no parameter object.
        if (k.id == kObType) record_write_int(out, indent, "quality", kKeyWidth, s.quality);
        // "decay0_damped" sits one column further than the others.
        const int width = k.id == kObDecayMuted ? kKeyWidth + 1 : kKeyWidth;
        // Find is given the plain id, so list_l_x and list_r_x are saved as stored whether or not
        // the points are inverted. Each id in kKeys must have a case in Find, as the result is
        // used unchecked.
        record_write_float(out, indent, k.key, width, Find(s, k.id)->GetInternalValue());
    }
    record_write_int(out, indent, "module_on_off", kKeyWidth, s.core.On() ? 1 : 0);
    return 0;
}

void Reset(t_module* m) {
    State& s = S(m);
    // Makes this the closing step of a load too: the loaded parameters and quality reach the core
    // through this pull.
    Pull(s);
    s.core.Reset();
}

int32_t LoadState(t_module* m, std::istream& in) {
    State& s = S(m);
    bool on = s.core.On();
    record_read_pairs(in, [&](const std::string& key, const std::string& word) {
        if (key == "quality") {
            // Goes to State alone; the pull in Reset below passes it on.
            s.quality = record_parse_int(word);
            return;
        }
        if (key == "module_on_off") {
            on = record_parse_int(word) != 0;
            return;
        }
        for (const Key& k : kKeys) {
            if (key != k.key) continue;
            const float value = record_parse_float(word);
            Find(s, k.id)->SetInternalValue(value);
            // A type of 5 also moves the lit button to kObTypeButton + 5, so that the next press
            // puts out the right one. A value outside 0..8 names no button and leaves type_button
            // alone.
            if (k.id == kObType && value >= 0.0f && value <= kTypeCount - 1)
                s.type_button = kObTypeButton + IntValue(s.type);
            return;
        }
        // Everything else, the y coordinates included, is skipped.
    });
    if (on != s.core.On()) s.core.SetOn(on);
    Reset(m);
    if (!m->saved || !m->gui_writer) return 0;
    for (int32_t id : std::initializer_list<int32_t>{kObFrequency, kObInharmonicity, kObFrequencyMod, kObAmp, kObAmpFreq, kObAmpMod, kObAmpHp,
                       kObDecay, kObTone, kObDecayMod, kObDecayMuted, kObListLX, kObExciX, kObRatio, kObExciXMod,
                       kObExciError, kObListRX, kObMonoStereo, kObQuality})
        m->gui_writer->PostParameter(m, id);
    // The type goes out as one value per button, 1 for the current type and 0 for the rest;
    // kObType itself is in neither list.
    for (int k = 0; k < kTypeCount; ++k) m->gui_writer->PostInt(m, kObTypeButton + k, IntValue(s.type) == k ? 1 : 0);
    for (int32_t id : std::initializer_list<int32_t>{kObTubeRadius, kObTubeOpening, kObManualF1, kObManualF1 + 1, kObManualF1 + 2, kObManualF1 + 3,
                       kObInharmOpeningMod, kObOnOff})
        m->gui_writer->PostParameter(m, id);
    return 0;
}

void SetSampleRate(t_module* m, int32_t rate) {
    if (rate > 0) S(m).core.SetSampleRate(static_cast<float>(rate));
}

void Process(t_module* m, int32_t frames) {
    State& s = S(m);
    ObInputs in;
    // Port numbers start at 1, slots at 0. The plain kind has six inputs and fills in[0] to in[5];
    // the bound of 10 equals the number of inputs of the kez kind.
    for (int32_t k = 0; k < m->n_inputs && k < 10; ++k) in.in[k] = module_input_buffer(m, k + 1);
    s.core.Process(in, module_output_buffer(m, 1), module_output_buffer(m, 2), frames);
}

void Tick(t_module*) {}

// Gives each parameter object its id, range, start value and name, then registers those a message
// can reach. The two kinds differ here in one start value, that of decay_mod.
void Declare(t_module* m, State& s, bool kez) {
    s.frequency.Init(kObFrequency, -2.0f, 2.0f, 0.0f, "frequency", param_display::kPlain);
    s.inharmonicity.Init(kObInharmonicity, -1.0f, 1.0f, 0.0f, "inharmonicity", param_display::kPlain);
    s.frequency_mod.Init(kObFrequencyMod, 0.0f, 2.0f, 0.0f, "frequency_mod", param_display::kPlain);
    s.amp.Init(kObAmp, 0.25f, 4.0f, 1.0f, "amp", param_display::kPlain);
    s.amp_freq.Init(kObAmpFreq, -1.0f, 1.0f, 0.6f, "amp_freq", param_display::kPlain);
    s.amp_mod.Init(kObAmpMod, -1.0f, 1.0f, 0.0f, "amp_mod", param_display::kPlain);
    s.amp_hp.Init(kObAmpHp, 0.01f, 1.0f, 0.01f, "amp_hp", param_display::kPlain);
    s.decay.Init(kObDecay, 0.05f, 35.0f, 1.0f, "decay", param_display::kPlain);
    s.tone.Init(kObTone, -1.0f, 1.0f, 0.0f, "tone", param_display::kPlain);
    s.decay_mod.Init(kObDecayMod, -1.0f, 1.0f, kez ? 1.0f : 0.0f, "decay_mod", param_display::kPlain);
    s.decay_muted.Init(kObDecayMuted, 0.0f, 1.0f, 0.2f, "decay_muted", param_display::kPlain);
    s.list_l_x.Init(kObListLX, 0.01f, 0.99f, 0.5f, "list_l_x", param_display::kPlain);
    s.list_l_y.Init(kObListLY, 0.01f, 0.99f, 0.44375f, "list_l_y", param_display::kPlain);
    s.exci_x.Init(kObExciX, 0.05f, 0.95f, 0.5f, "exci_x", param_display::kPlain);
    s.exci_y.Init(kObExciY, 0.05f, 0.95f, 0.44375f, "exci_y", param_display::kPlain);
    s.ratio.Init(kObRatio, 1.0f, 20.0f, 1.5f, "ratio", param_display::kPlain);
    s.exci_x_mod.Init(kObExciXMod, -1.0f, 1.0f, 0.0f, "exci_x_mod", param_display::kPlain);
    s.exci_y_mod.Init(kObExciYMod, -1.0f, 1.0f, 0.0f, "exci_y_mod", param_display::kPlain);
    s.exci_error.Init(kObExciError, 0.0f, 1.0f, 0.0f, "exci_error", param_display::kPlain);
    s.list_r_x.Init(kObListRX, 0.01f, 0.99f, 0.5f, "list_r_x", param_display::kPlain);
    s.list_r_y.Init(kObListRY, 0.01f, 0.99f, 0.44375f, "list_r_y", param_display::kPlain);
    s.mono_stero.Init(kObMonoStereo, 0.0f, 1.0f, 0.0f, "mono_stero", param_display::kPlain);
    s.type.Init(kObType, 0.0f, 8.0f, 0.0f, "type", param_display::kPlain);
    s.tube_radius.Init(kObTubeRadius, 0.005f, 0.4f, 0.02f, "tube_radius", param_display::kPlain);
    s.tube_opening.Init(kObTubeOpening, 0.005f, 1.0f, 1.0f, "tube_opening", param_display::kPlain);
    for (int k = 0; k < kManualPartials; ++k) {
        // k = 2 gives "manual_f3" with id kObManualF1 + 2. Find, kKeys and the list below spell
        // out four of these, so kManualPartials cannot change alone.
        const std::string name = "manual_f" + std::to_string(k + 1);
        s.manual[k].Init(kObManualF1 + k, 1.0f, 100.0f, 1.0f, name.c_str(), param_display::kPlain);
    }
    s.inharm_opening_mod.Init(kObInharmOpeningMod, -0.2f, 0.2f, 0.0f, "inharm_opening_mod", param_display::kPlain);
    // These are the ids Find knows; any other would hand a null parameter to the registration.
    for (int32_t id : std::initializer_list<int32_t>{kObFrequency, kObInharmonicity, kObFrequencyMod, kObAmp, kObAmpFreq, kObAmpMod, kObAmpHp,
                       kObDecay, kObTone, kObDecayMod, kObDecayMuted, kObListLX, kObExciX, kObRatio, kObExciXMod,
                       kObExciError, kObListRX, kObMonoStereo, kObType, kObTubeRadius, kObTubeOpening, kObManualF1,
                       kObManualF1 + 1, kObManualF1 + 2, kObManualF1 + 3, kObInharmOpeningMod})
        module_register_parameter(m, Find(s, id), 0);
}

}  // namespace

t_module* ob_resonator_record_new(const char* factory, const char* type_key, const char* construction, bool kez) {
    ConstructionText text;
    // The 1 asks for one extra number, read below as arguments[0]; above 0 it inverts the
    // listening points.
    if (!read_construction_text(factory, construction, 1, true, text)) return nullptr;
    t_module* m = qvn::NewRecord<State>({.factory = type_key,
                                         .type_key = type_key,
                                         .inputs = kez ? 10 : 6,
                                         .outputs = 2,
                                         .name = text.name,
                                         .callbacks = {.process = Process,
                                                       .tick = Tick,
                                                       .set_parameter = SetParameter,
                                                       .save_state = SaveState,
                                                       .load_state = LoadState,
                                                       .get_parameter = GetParameter,
                                                       .set_sample_rate = SetSampleRate,
                                                       .reset = Reset}});
    if (!m) return nullptr;
    State& s = S(m);
    // The order matters: Declare gives the parameters their start values, Pull copies them, and
    // only then is the core initialised.
    Declare(m, s, kez);
    s.invert_listening = text.arguments[0] > 0.0f;
    Pull(s);
    s.core.Init(text.sample_rate, seed_from_name(text.name), kez);
    return m;
}

ObResonatorCore& ObResonatorKernel(t_module* m) noexcept { return S(m).core; }

}  // namespace qvn::modal

t_module* create_ob_resonator(const char* construction) {
    return qvn::modal::ob_resonator_record_new("create_ob_resonator", "ob_resonator", construction, false);
}
