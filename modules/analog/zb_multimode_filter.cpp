// Module type "zb_multimode_filter": the resonant multimode filter of the
// analog voice (kernel in dsp/zb_multimode_kernel.h). Inputs: audio, then
// the cutoff's key, LFO and envelope signals, then the resonance's. The
// parameters are registered objects: setting, reading, saving and loading
// them is left to the record's default callbacks. A slave (attach kind 10)
// follows the cutoff of its master filter.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "modular/module.h"
#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modules/analog/analog_factories.h"
#include "modules/analog/dsp/zb_multimode_kernel.h"
#include "parameters/direct_parameter.h"
#include "parameters/parameter_t.h"
#include "platform/os.h"

namespace {

using qvn::analog::ZbMultimodeKernel;
using LinInt = Parameter_T<LinearDriver, ParameterIntValue>;
using Exp = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using Square = Parameter_T<SquareDriver, ParameterFloatValue>;
using Quad = Parameter_T<QuadDriver, ParameterFloatValue>;

constexpr const char* kTypeKey = "zb_multimode_filter";
constexpr const char* kFactory = "create_zb_multimode_filter";
constexpr int kCutoffId = 2;
constexpr int kResonanceId = 3;

// One filter: its settings, the link to a master and the kernel that does the filtering. Process
// copies most settings into the kernel at the start of a block, while cutoff and resonance values
// reach it through ParameterChanged and, at creation, through the kernel's Init.
struct ZbMultimodeFilter {
    float sample_rate = 0.0f;
    LinInt on_off;
    Exp cutoff, resonance;
    Square kbd_cutoff;
    LinInt kbd_cutoff_inv;
    Square lfo_cutoff;
    LinInt lfo_cutoff_inv;
    Quad env_cutoff;
    LinInt env_cutoff_inv;
    Square kbd_q;
    LinInt kbd_q_inv;
    Square lfo_q;
    LinInt lfo_q_inv;
    Square env_q;
    LinInt env_q_inv;
    LinInt type, resp, drive, slave_mode;
    DirectParameter cutoff_modulator, lfo_cutoff_modulator, env_cutoff_modulator;
    // Process passes the master's kernel on by address, so the master must outlive this link or be
    // detached first by an Attach with null.
    const ZbMultimodeFilter* master = nullptr;  // not owned; same graph
    ZbMultimodeKernel kernel;
};

ZbMultimodeFilter& State(t_module* m) { return *module_state_as<ZbMultimodeFilter>(m); }

// Takes the base class, so linear and exponential parameters alike can be read as whole numbers.
int Whole(const Parameter& p) { return p.GetOldSchoolIntValue(); }

// A depth, negative while its switch is on.
float Signed(float depth, const LinInt& inverted) { return inverted.OldSchoolIntValue() != 0 ? -depth : depth; }

void Process(t_module* m, int32_t frames) {
    ZbMultimodeFilter& s = State(m);
    // The buffer table holds the inputs first, so the index n_inputs is the first output.
    float* out = m->buffer_table[m->n_inputs].buffer;
    const float* in[ZbMultimodeKernel::kInputs];
    for (int i = 0; i < ZbMultimodeKernel::kInputs; ++i) in[i] = m->buffer_table[i].buffer;
    if (frames <= 0 || !out) return;
    const size_t n = static_cast<size_t>(frames);
    // Switched off, the filter passes its audio through instead of muting it. With no audio buffer
    // it writes zeros, so the output does not keep an old block.
    if (s.on_off.OldSchoolIntValue() == 0) {
        if (in[0]) {
            std::memcpy(out, in[0], n * sizeof(float));
        } else {
            std::memset(out, 0, n * sizeof(float));
        }
        return;
    }
    ZbMultimodeKernel::Depths d;
    d.key_cutoff = Signed(s.kbd_cutoff.InternalValue(), s.kbd_cutoff_inv);
    // The modulator runs from -1 to 1 and is scaled to -4 .. 4, as wide as this depth's own range.
    // It is added before the sign: a depth of 1 with a modulator of 0.5 gives 3, or -3 when
    // inverted, so the switch turns both parts.
    d.lfo_cutoff = Signed(s.lfo_cutoff.InternalValue() + 4.0f * s.lfo_cutoff_modulator.value, s.lfo_cutoff_inv);
    // The same scale of 4 applies here although this depth reaches 16, so the modulator shifts it
    // by at most a quarter of its range.
    d.env_cutoff = Signed(s.env_cutoff.InternalValue() + 4.0f * s.env_cutoff_modulator.value, s.env_cutoff_inv);
    d.key_q = Signed(s.kbd_q.InternalValue(), s.kbd_q_inv);
    d.lfo_q = Signed(s.lfo_q.InternalValue(), s.lfo_q_inv);
    d.env_q = Signed(s.env_q.InternalValue(), s.env_q_inv);
    d.cutoff_offset = 4.0f * s.cutoff_modulator.value;
    // These settings are pushed on each switched-on block because ParameterChanged forwards
    // nothing but cutoff and resonance. A change therefore takes effect at the next block.
    s.kernel.SetDepths(d);
    s.kernel.SetType(Whole(s.type));
    s.kernel.SetTwoSections(Whole(s.resp) != 0);
    s.kernel.SetDrive(Whole(s.drive));
    // The master is looked up again for each block, so an Attach takes effect at the next one.
    // Without a master the kernel is given null.
    s.kernel.SetSlave(s.master ? &s.master->kernel : nullptr, Whole(s.slave_mode) != 0, Whole(s.cutoff));
    // A run never exceeds kLogSize, the size of the kernel's logs. If that were 64, a block of 150
    // frames would go through as 64, 64 and 22.
    for (size_t at = 0; at < n; at += ZbMultimodeKernel::kLogSize) {
        const size_t run = n - at < ZbMultimodeKernel::kLogSize ? n - at : ZbMultimodeKernel::kLogSize;
        const float* part[ZbMultimodeKernel::kInputs];
        // A null input stays null instead of becoming null plus an offset, so the kernel can still
        // tell that nothing is there.
        for (int i = 0; i < ZbMultimodeKernel::kInputs; ++i) part[i] = in[i] ? in[i] + at : nullptr;
        s.kernel.Process(part, out + at, static_cast<uint32_t>(run));
    }
}

// Passes cutoff and resonance to the kernel, each as its internal value and as its whole-number
// reading. The cause is ignored, so registration, loads and messages take the same path.
void ParameterChanged(t_module* m, int32_t id, int32_t) {
    ZbMultimodeFilter& s = State(m);
    if (id == kCutoffId) {
        s.kernel.SetCutoff(s.cutoff.InternalValue(), static_cast<float>(Whole(s.cutoff)));
    } else if (id == kResonanceId) {
        s.kernel.SetResonance(s.resonance.InternalValue(), static_cast<float>(Whole(s.resonance)));
    }
}

// Parameters and the link to the master stay as they are.
void Reset(t_module* m) { State(m).kernel.Reset(); }

// Must name the same kind that Attach acts on.
int32_t Accepts(t_module*, int32_t kind) { return kind == ATTACH_MASTER_FILTER ? 1 : 0; }

// Kind 10 carries the module state of the master filter (null: none). Only
// another filter of this type keeps the logs a slave reads.
int32_t Attach(t_module* m, int32_t kind, ...) {
    if (kind != ATTACH_MASTER_FILTER) return 0;
    va_list args;
    va_start(args, kind);
    // The argument is read only once the kind is known, and as an integer of pointer size, so the
    // caller has to pass exactly that type.
    void* object = reinterpret_cast<void*>(va_arg(args, intptr_t));
    va_end(args);
    ZbMultimodeFilter& s = State(m);
    // Null detaches: from the next block on the kernel is given no master.
    if (!object) {
        s.master = nullptr;
        return 0;
    }
    // The caller passes the state block, not the module. The record lies a fixed distance in front
    // of it, and stepping back there gives access to the type key before the state is cast.
    const t_module* record = reinterpret_cast<const t_module*>(static_cast<char*>(object) - kModuleStateOffset);
    // The keys are compared as text, not as pointers. A refused object leaves the present master
    // in place.
    if (!record->type_key || std::strcmp(record->type_key, kTypeKey) != 0) {
        qvn::os::SayProblem("ERROR zb_multimode_filter_attach: the master filter is not a %s\n", kTypeKey);
        return 0;
    }
    s.master = static_cast<const ZbMultimodeFilter*>(object);
    return 0;
}

}  // namespace

t_module* create_zb_multimode_filter(const char* construction) {
    ConstructionText text;
    if (!read_construction_text(kFactory, construction, 0, true, text)) return nullptr;
    t_module* m = qvn::NewRecord<ZbMultimodeFilter>({.factory = kFactory,
                                                     .type_key = kTypeKey,
                                                     .inputs = ZbMultimodeKernel::kInputs,
                                                     .outputs = 1,
                                                     .name = text.name,
                                                     .callbacks = {.process = Process,
                                                                   .attach = Attach,
                                                                   .accepts = Accepts,
                                                                   .reset = Reset,
                                                                   .parameter_changed = ParameterChanged}});
    if (!m) return nullptr;
    ZbMultimodeFilter* s = &qvn::RecordState<ZbMultimodeFilter>(m);
    s->sample_rate = text.sample_rate;
    s->on_off.Init(65535, 0, 1, 1, "on_off", param_display::kOffOn);
    s->cutoff.Init(kCutoffId, 30, 22000, 1000, "cutoff", param_display::kHertz);
    s->resonance.Init(kResonanceId, 0.1f, 120, 1, "resonance", param_display::kPercent);
    s->kbd_cutoff.Init(4, 0, 4, 0, "kbd_cutoff", param_display::kPlain);
    s->kbd_cutoff_inv.Init(5, 0, 1, 0, "kbd_cutoff_inv", param_display::kInteger);
    s->lfo_cutoff.Init(6, 0, 4, 0, "lfo_cutoff", param_display::kPlain);
    s->lfo_cutoff_inv.Init(7, 0, 1, 0, "lfo_cutoff_inv", param_display::kInteger);
    // The envelope may reach 16, four times the limit of the key and LFO depths.
    s->env_cutoff.Init(8, 0, 16, 0, "env_cutoff", param_display::kPlain);
    s->env_cutoff_inv.Init(9, 0, 1, 0, "env_cutoff_inv", param_display::kInteger);
    s->kbd_q.Init(10, 0, 4, 0, "kbd_Q", param_display::kPlain);
    s->kbd_q_inv.Init(11, 0, 1, 0, "kbd_Q_inv", param_display::kInteger);
    s->lfo_q.Init(12, 0, 4, 0, "lfo_Q", param_display::kPlain);
    s->lfo_q_inv.Init(13, 0, 1, 0, "lfo_Q_inv", param_display::kInteger);
    s->env_q.Init(14, 0, 4, 0, "env_Q", param_display::kPlain);
    s->env_q_inv.Init(15, 0, 1, 0, "env_Q_inv", param_display::kInteger);
    s->type.Init(16, 0, 5, 0, "type", param_display::kInteger);
    // Starts at 1, so a new filter runs with two sections.
    s->resp.Init(17, 0, 1, 1, "resp", param_display::kInteger);
    s->drive.Init(18, 0, 6, 0, "drive", param_display::kInteger);
    s->slave_mode.Init(19, 0, 1, 0, "slave_mode", param_display::kInteger);
    s->cutoff_modulator.Init(20, -1, 1, 0, "cutoff_modulator");
    s->lfo_cutoff_modulator.Init(21, -1, 1, 0, "lfo_cutoff_modulator");
    s->env_cutoff_modulator.Init(22, -1, 1, 0, "env_cutoff_modulator");
    // Needs the cutoff and resonance parameters initialised above, as it starts from their values.
    // It also comes before registration, which reports parameters to ParameterChanged and so
    // writes into the kernel.
    s->kernel.Init(text.sample_rate, s->cutoff.InternalValue(), static_cast<float>(Whole(s->cutoff)),
                   s->resonance.InternalValue(), static_cast<float>(Whole(s->resonance)));
    // The pointers lead into the record's own state block, so the parameters live exactly as long
    // as the record.
    Parameter* const registered[] = {
        &s->on_off,         &s->cutoff,         &s->resonance,      &s->kbd_cutoff,     &s->kbd_cutoff_inv,
        &s->lfo_cutoff,     &s->lfo_cutoff_inv, &s->env_cutoff,     &s->env_cutoff_inv, &s->kbd_q,
        &s->kbd_q_inv,      &s->lfo_q,          &s->lfo_q_inv,      &s->env_q,          &s->env_q_inv,
        &s->type,           &s->resp,           &s->drive,          &s->slave_mode,     &s->cutoff_modulator,
        &s->lfo_cutoff_modulator, &s->env_cutoff_modulator,
    };
    for (Parameter* p : registered) module_register_parameter(m, p, 0);
    return m;
}
