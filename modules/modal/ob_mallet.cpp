/*
 * Runs a NoisyMallet kernel as a module record in two kinds that share their code through the
 * template flag Qvn. Parameter objects hold the settings, and Pull copies internal values into the
 * kernel at the start of each block and before a reset. The noise filter also has to be marked
 * when one of its settings changes. NewMallet fixes the order at the start: create the record,
 * initialise and register the parameters, pull, then initialise the kernel.
 */
#include "modules/modal/ob_mallet.h"

#include <cstring>
#include <istream>
#include <ostream>
#include <string>
#include <type_traits>

#include "modular/dsp/name_seed.h"
#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "modules/modal/dsp/noisy_mallet.h"
#include "parameters/display_text.h"
#include "parameters/modulatable_parameter.h"
#include "parameters/parameter_t.h"

namespace qvn::modal {
namespace {

using Lin = Parameter_T<LinearDriver, ParameterFloatValue>;
using Exp = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using Int = Parameter_T<LinearDriver, ParameterIntValue>;

constexpr int kKeyWidth = 26;
// Sizes the table in At() and kKeys and bounds the loops over ids, which start at 1. A new
// parameter needs an entry in both tables at the same position.
constexpr int32_t kParameterCount = 11;

// The Qvn kind's stiffness, noise amount and noise frequency carry
// modulation companions; the Ob kind's are plain.
template <bool Qvn, class P>
using Modulated = std::conditional_t<Qvn, ModulatableParameter<P>, P>;

// The two instantiations have different member types through Modulated, so a record must be read
// with the flag it was created with.
template <bool Qvn>
struct State {
    Exp strength;
    Lin strength_mod;
    Modulated<Qvn, Exp> stiffness;
    Int force_type;
    Exp stiffness_emphasis;
    Lin stiffness_mod;
    Modulated<Qvn, Lin> noise_amount;
    Modulated<Qvn, Exp> noise_frequency;
    Int noise_type;
    Exp noise_emphasis;
    Lin noise_amount_mod;
    NoisyMallet kernel;

    // Parameter id k (1..11) in id order.
    Parameter* At(int32_t id) noexcept {
        Parameter* const all[kParameterCount] = {&strength,     &strength_mod,    &stiffness,  &force_type,
                                                 &stiffness_emphasis, &stiffness_mod, &noise_amount,
                                                 &noise_frequency, &noise_type,  &noise_emphasis,
                                                 &noise_amount_mod};
        // Id 8 gives all[7], noise_frequency; 0, 12 and 0xffff lie outside the range and give
        // null.
        return id >= 1 && id <= kParameterCount ? all[id - 1] : nullptr;
    }
};

template <bool Qvn>
State<Qvn>& S(t_module* m) noexcept {
    return qvn::RecordState<State<Qvn>>(m);
}

// The state keys in id order; id 5 is saved as "stiffness_emphasis".
constexpr const char* kKeys[kParameterCount] = {
    "strenght",      "strenght_mod", "stiffness",  "force_type",     "stiffness_emphasis", "stiffness_mod",
    "noise_amount", "noise_frequency", "noise_type", "noise_emphasis", "noise_amount_mod"};

template <bool Qvn>
void Pull(State<Qvn>& s) noexcept {
    NoisyMallet::Values& v = s.kernel.values;
    v.strength = s.strength.InternalValue();
    v.strength_mod = s.strength_mod.InternalValue();
    v.stiffness = s.stiffness.InternalValue();
    v.stiffness_mod = s.stiffness_mod.InternalValue();
    v.noise_amount = s.noise_amount.InternalValue();
    v.noise_frequency = s.noise_frequency.InternalValue();
    v.noise_amount_mod = s.noise_amount_mod.InternalValue();
    // Dropped at compile time for the Ob kind, whose plain parameters have no modulator to read.
    // The ramps are read once per call, so an offset holds for the whole block that follows.
    if constexpr (Qvn) {
        v.stiffness_offset = s.stiffness.AutoModulator().ramp.current;
        v.noise_amount_offset = s.noise_amount.AutoModulator().ramp.current;
        v.noise_frequency_offset = s.noise_frequency.AutoModulator().ramp.current;
    }
}

// The manual trigger and the on/off switch have no parameter object, so both kinds handle them
// here. Other ids take this path for the Ob kind only; the Qvn kind passes them to the default
// handler and marks its filter in QvnParameterChanged.
template <bool Qvn>
int32_t SetParameter(t_module* m, param_message* msg) {
    if (!msg) return 0;
    State<Qvn>& s = S<Qvn>(m);
    const int32_t id = msg->param_id;
    if (id == kMalletManual || id == kMalletOnOff || !Qvn) {
        const int32_t v = record_truncate(record_message_value(msg), INT32_MIN / 2, INT32_MAX / 2);
        if (id == kMalletManual) {
            // Only a 1 requests a strike; 0 or 2 is ignored.
            if (v == 1) s.kernel.RequestManual();
        } else if (id == kMalletOnOff) {
            s.kernel.SetOn(v != 0);
        } else if (Parameter* p = s.At(id)) {
            p->SetOldSchoolIntValue(v);
            // The next Process pulls a new frequency by itself, but the filter has to be told to
            // follow it.
            if (id == kMalletNoiseFrequency || id == kMalletNoiseType) s.kernel.MarkNoiseFilter();
        }
        return 0;
    }
    return module_default_set_parameter(m, msg);
}

// The Qvn kind learns of noise-filter changes here, whatever set them.
void QvnParameterChanged(t_module* m, int32_t id, int32_t) {
    // The modulation companion of the noise frequency counts too; its id is 8 + 2743 = 2751. The
    // noise type is a plain parameter without one. Because of the cast to the Qvn state, NewMallet
    // installs this callback for that kind alone.
    if (id == kMalletNoiseFrequency || id == kMalletNoiseType ||
        id == kMalletNoiseFrequency + ModulatableParameterInterface::kAutoModulatorIdOffset)
        S<true>(m).kernel.MarkNoiseFilter();
}

template <bool Qvn>
int32_t GetParameter(t_module* m, int32_t id, param_message* out) {
    State<Qvn>& s = S<Qvn>(m);
    int32_t value;
    if (id == kMalletManual) {
        value = 0;
    } else if (id == kMalletOnOff) {
        value = s.kernel.On() ? 1 : 0;
    } else if (const Parameter* p = s.At(id)) {
        value = record_truncate(p->GetOldSchoolValue(), 0, 127);
    } else {
        // No answer is written for an unknown id. A companion id such as 2751 ends here as well,
        // since At() covers 1 to 11.
        return 1;
    }
    return record_answer(m, id, value, out);
}

template <bool Qvn>
int32_t SaveState(t_module* m, std::ostream& out, const char* indent) {
    State<Qvn>& s = S<Qvn>(m);
    // Internal values are written, not the 0..127 message scale, so LoadState can put them back
    // with SetInternalValue and no scale conversion.
    for (int32_t id = 1; id <= kParameterCount; ++id)
        record_write_float(out, indent, kKeys[id - 1], kKeyWidth, s.At(id)->GetInternalValue());
    record_write_int(out, indent, "module_on_off", kKeyWidth, s.kernel.On() ? 1 : 0);
    return 0;
}

template <bool Qvn>
void Reset(t_module* m) {
    State<Qvn>& s = S<Qvn>(m);
    Pull(s);
    s.kernel.Reset();
}

template <bool Qvn>
int32_t LoadState(t_module* m, std::istream& in) {
    State<Qvn>& s = S<Qvn>(m);
    // Starts from the present state, so a text without module_on_off leaves the switch alone.
    bool on = s.kernel.On();
    record_read_pairs(in, [&](const std::string& key, const std::string& word) {
        if (key == "module_on_off") {
            on = record_parse_int(word) != 0;
            return;
        }
        for (int32_t id = 1; id <= kParameterCount; ++id) {
            if (key != kKeys[id - 1]) continue;
            s.At(id)->SetInternalValue(record_parse_float(word));
            return;
        }
    });
    if (on != s.kernel.On()) s.kernel.SetOn(on);
    // Comes after all pairs are read, because its pull is what carries the loaded values into the
    // kernel.
    Reset<Qvn>(m);
    // The loaded state is in place by now; without a saved mark or a writer, nothing is posted.
    if (!m->saved || !m->gui_writer) return 0;
    for (int32_t id = 1; id <= kParameterCount; ++id) m->gui_writer->PostParameter(m, id);
    m->gui_writer->PostParameter(m, kMalletOnOff);
    m->gui_writer->PostParameter(m, kMalletManual);
    return 0;
}

template <bool Qvn>
void SetSampleRate(t_module* m, int32_t rate) {
    // A rate of 0 or less is ignored and the old one stays.
    if (rate > 0) S<Qvn>(m).kernel.SetSampleRate(static_cast<float>(rate));
}

template <bool Qvn>
void Process(t_module* m, int32_t frames) {
    State<Qvn>& s = S<Qvn>(m);
    // Once per block, so parameter and modulator changes take effect at block borders.
    Pull(s);
    s.kernel.Process(module_input_buffer(m, 1), module_input_buffer(m, 2), module_input_buffer(m, 3),
                     module_input_buffer(m, 4), module_output_buffer(m, 1), frames);
}

void Tick(t_module*) {}

template <bool Qvn>
t_module* NewMallet(const char* type_key, const ConstructionText& text) {
    t_module* m = NewRecord<State<Qvn>>({.factory = type_key,
                                         .type_key = type_key,
                                         .inputs = 4,
                                         .outputs = 1,
                                         .name = text.name,
                                         .callbacks = {.process = Process<Qvn>,
                                                       .tick = Tick,
                                                       .set_parameter = SetParameter<Qvn>,
                                                       .save_state = SaveState<Qvn>,
                                                       .load_state = LoadState<Qvn>,
                                                       .get_parameter = GetParameter<Qvn>,
                                                       .set_sample_rate = SetSampleRate<Qvn>,
                                                       .reset = Reset<Qvn>,
                                                       .parameter_changed = Qvn ? QvnParameterChanged : nullptr}});
    if (!m) return nullptr;
    State<Qvn>& s = S<Qvn>(m);
    // The id given to each Init has to equal the member's place in At(), because the loop below
    // registers by that place.
    s.strength.Init(kMalletStrength, 0.001f, 1.0f, 0.1f, "strenght", param_display::kPlain);
    s.strength_mod.Init(kMalletStrengthMod, -3.0f, 3.0f, 0.0f, "strenght_mod", param_display::kPlain);
    s.stiffness.Init(kMalletStiffness, 2.0f, 5000.0f, 500.0f, "stiffness", param_display::kPlain);
    s.force_type.Init(kMalletForceType, 0.0f, 2.0f, 0.0f, "force_type", param_display::kPlain);
    s.stiffness_emphasis.Init(kMalletStiffnessEmphasis, 0.5f, 10.0f, 1.0f, "noise_emphasis", param_display::kPlain);
    s.stiffness_mod.Init(kMalletStiffnessMod, -1.5f, 1.5f, 0.0f, "stiffness_mod", param_display::kPlain);
    s.noise_amount.Init(kMalletNoiseAmount, -4.0f, 4.0f, 0.0f, "noise_amount", param_display::kPlain);
    s.noise_frequency.Init(kMalletNoiseFrequency, 250.0f, 25000.0f, 1000.0f, "noise_frequency", param_display::kPlain);
    s.noise_type.Init(kMalletNoiseType, 0.0f, 2.0f, 0.0f, "noise_type", param_display::kPlain);
    s.noise_emphasis.Init(kMalletNoiseEmphasis, 0.5f, 10.0f, 1.0f, "noise_emphasis", param_display::kPlain);
    s.noise_amount_mod.Init(kMalletNoiseAmountMod, -3.0f, 3.0f, 0.0f, "noise_amount_mod", param_display::kPlain);
    for (int32_t id = 1; id <= kParameterCount; ++id) module_register_parameter(m, s.At(id), 0);
    // Runs before the kernel's Init so that it finds the start values, such as a strength of 0.1
    // and a stiffness of 500.
    Pull(s);
    s.kernel.Init(text.sample_rate, seed_from_name(text.name),
                  Qvn ? NoisyMallet::Kind::kQvn : NoisyMallet::Kind::kOb);
    return m;
}

}  // namespace

t_module* noisy_mallet_record_new(const char* factory, const char* type_key, const char* construction, bool qvn) {
    ConstructionText text;
    // The 0 asks for no extra numbers in the text. A malformed text ends here, before a record
    // exists.
    if (!read_construction_text(factory, construction, 0, true, text)) return nullptr;
    return qvn ? NewMallet<true>(type_key, text) : NewMallet<false>(type_key, text);
}

NoisyMallet& MalletKernel(t_module* m) noexcept {
    // The type key decides which layout to read; with the wrong flag the kernel would be looked
    // for at the wrong offset. A record without a key is taken for the Ob kind.
    if (m->type_key && std::strcmp(m->type_key, "qvn_mallet") == 0) return S<true>(m).kernel;
    return S<false>(m).kernel;
}

}  // namespace qvn::modal

t_module* create_ob_mallet(const char* construction) {
    return qvn::modal::noisy_mallet_record_new("create_ob_mallet", "ob_mallet", construction, false);
}
