/*
 * Runs a six-band equaliser whose settings live in registered parameters; Process copies them into
 * a fresh settings struct for each block and hands it to the kernel. Type and memory buttons are
 * not parameters: SetParameter catches their ids, changes the parameters behind them and posts the
 * lamps, while other ids go to the default handler. Code that writes parameters directly with
 * SetInternalValue follows up with MarkChanged on the kernel. The six memory slots are global to
 * the process, and everything else belongs to one instance.
 */
#include "modules/effect_library/qvn_big_eq.h"

#include <atomic>

#include "modular/record_install.h"
#include "modular/record_protocol.h"
#include "modular/synth_queues.h"
#include "modules/effect_library/dsp/big_eq.h"
#include "modules/effect_library/library_record.h"
#include "parameters/parameter_t.h"

namespace qvn::effect_library {
namespace {

using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;
using Linear = Parameter_T<LinearDriver, ParameterFloatValue>;
using Exponential = Parameter_T<ExponentialDriver, ParameterFloatValue>;

constexpr int kBands = BigEqSettings::kBands;
// Bands take 20 ids each. For band 0 the parameters are 10, 11, 12, 14 and 16 and the type buttons
// 20..24; for band 5 they are 110..116 and 120..124, which leaves 130 and up free for the main
// controls.
enum : int32_t { kMainGain = 130, kMainMem = 150, kOnOff = 65535, kFirstMemoryButton = 140 };
constexpr int32_t GainId(int b) { return 20 * b + 10; }
constexpr int32_t FreqId(int b) { return 20 * b + 11; }
constexpr int32_t QId(int b) { return 20 * b + 12; }
constexpr int32_t OnId(int b) { return 20 * b + 14; }
constexpr int32_t TypeId(int b) { return 20 * b + 16; }
constexpr int32_t TypeButton(int b, int i) { return 20 * (b + 1) + i; }

// A memory slot. Every instance of the process reads and writes these from
// its own audio thread, so each value is one atomic access (a slot stored
// while another instance recalls it may mix old and new values, as the
// sharing allows; it is never a torn number).
struct Slot {
    int32_t on[kBands], type[kBands];
    float gain[kBands], freq[kBands], q[kBands];
    float main_gain;
};

// Each slot lists on, type, gain, freq and Q for the six bands, then the main gain, in the field
// order of Slot. Entry 0 is the manual slot and is overwritten at run time; entries 1..5 are only
// read.
Slot g_memory[6] = {
    {{1, 0, 0, 0, 0, 1}, {2, 3, 3, 3, 3, 4}, {0, 0, 0, 0, 0, 0}, {50, 1000, 1000, 1000, 1000, 18000},
     {0.8f, 0.7f, 0.7f, 0.7f, 0.7f, 0.7f}, 0.0f},
    {{1, 1, 0, 1, 1, 1}, {2, 3, 3, 3, 5, 5}, {0, -4.68f, 0, -4.39f, -18, 7.5f}, {39.7f, 135, 1000, 1054, 4573, 18000},
     {0.738f, 1.5f, 0.7f, 1.45f, 0.738f, 0.738f}, 2.98f},
    {{1, 1, 0, 1, 1, 1}, {2, 3, 3, 3, 3, 5}, {0, -4.11f, 0, 6.38f, -4.68f, 7.23f}, {36, 748, 1000, 4355, 7834, 14093},
     {0.813f, 0.7f, 0.7f, 1.09f, 0.955f, 0.925f}, 2.98f},
    {{1, 1, 0, 1, 0, 0}, {2, 5, 3, 3, 3, 3}, {0, 3.83f, 0, -14.9f, 0, 0}, {36, 210, 1000, 2944, 1000, 1000},
     {0.813f, 0.7f, 0.7f, 0.387f, 0.7f, 0.7f}, 0.992f},
    {{1, 0, 0, 1, 1, 1}, {2, 3, 3, 3, 5, 5}, {0, 0, 0, -6.66f, 5.24f, -5.81f}, {36, 1000, 1000, 7834, 506, 18000},
     {0.692f, 0.7f, 0.7f, 0.33f, 1.16f, 0.501f}, -1.28f},
    {{1, 0, 1, 0, 0, 1}, {2, 3, 3, 3, 3, 4}, {0, 0, -2.98f, 0, 0, 0}, {117, 1000, 1000, 1000, 1000, 4803},
     {0.995f, 0.7f, 0.7f, 0.7f, 0.7f, 0.84f}, 1.28f},
};

// Relaxed order is enough because each value stands alone. Slots must be reached through Read and
// Write only: a plain access next to another thread's atomic one would be a data race.
template <class T>
T Read(T& v) noexcept {
    return std::atomic_ref<T>(v).load(std::memory_order_relaxed);
}
template <class T>
void Write(T& v, T x) noexcept {
    std::atomic_ref<T>(v).store(x, std::memory_order_relaxed);
}

// Registration hands out the addresses of these parameters, so they live in the module's own state
// next to the kernel.
struct State {
    BigEqualizer kernel;
    Linear gain[kBands];
    Exponential freq[kBands], q[kBands];
    IntParameter on[kBands], type[kBands];
    Linear main_gain;
    IntParameter main_mem, on_off;
};

State& S(t_module* m) noexcept { return qvn::RecordState<State>(m); }

void Process(t_module* m, int32_t frames) {
    const MonoPorts p = MonoPortsOf(m, frames);
    if (!p.ok) return;
    State& s = S(m);
    BigEqSettings t{};
    for (int b = 0; b < kBands; ++b) {
        t.gain[b] = s.gain[b].InternalValue();
        t.freq[b] = s.freq[b].InternalValue();
        t.q[b] = s.q[b].InternalValue();
        t.type[b] = s.type[b].OldSchoolIntValue();
        t.on[b] = s.on[b].OldSchoolIntValue();
    }
    t.main_gain = s.main_gain.InternalValue();
    t.memory = s.main_mem.OldSchoolIntValue();
    t.on_off = s.on_off.OldSchoolIntValue() != 0 ? 1.0f : 0.0f;
    s.kernel.Process(p.in, p.out, frames, t);
}

// Passes on whether the change came from loading. The direct callers choose the flag themselves:
// false for one type button, true for a whole memory recall.
void ParameterChanged(t_module* m, int32_t, int32_t cause) { S(m).kernel.MarkChanged(cause == PARAM_CHANGED_LOADED); }

void Reset(t_module* m) { S(m).kernel.Reset(); }

// Without a GUI writer nothing is posted, and the parameters still change as usual.
void PostLamp(t_module* m, int32_t id, bool lit) {
    if (m->gui_writer) m->gui_writer->PostInt(m, id, lit ? 1 : 0);
}

// Hands over the id and no value, so the parameter must be set before this is called.
void PostValue(t_module* m, int32_t id) {
    if (m->gui_writer) m->gui_writer->PostParameter(m, id);
}

// Button index i is 0..4 while the stored type is 1..5. With band 0 at type 2, button 23 (i = 3)
// turns lamp 21 off and stores type 4. The new lamp is not lit here but by SetParameter, when the
// button's release arrives.
void PressType(t_module* m, int b, int i) {
    State& s = S(m);
    const int32_t t = s.type[b].OldSchoolIntValue();
    if (t == i + 1) return;
    // The parameter's range starts at 0, a type that has no button and so no lamp to turn off.
    if (t >= 1 && t <= 5) PostLamp(m, TypeButton(b, t - 1), false);
    s.type[b].SetInternalValue(static_cast<float>(i + 1));
    s.kernel.MarkChanged(false);
}

// Switches to slot k (0..5): turns the old lamp off, saves the manual settings if they are being
// left, then loads the slot into the parameters and posts each one. Pressing the button of the
// current slot returns early, so it does not reload the slot.
void PressMemory(t_module* m, int k) {
    State& s = S(m);
    const int32_t was = s.main_mem.OldSchoolIntValue();
    const bool on_preset = was >= 1 && was <= 5;
    const int32_t lit = on_preset ? kFirstMemoryButton + was : kFirstMemoryButton;
    if (lit == kFirstMemoryButton + k) return;
    PostLamp(m, lit, false);
    s.main_mem.SetInternalValue(static_cast<float>(k));
    // Only the manual slot is saved. Going from slot 2 to 0 stores nothing, so edits made on top
    // of a preset are dropped. The save has to come before the load below, which overwrites the
    // parameters. Here k is never 0, because that case has returned already.
    if (!on_preset) {
        Slot& manual = g_memory[0];
        for (int b = 0; b < kBands; ++b) {
            Write(manual.on[b], s.on[b].OldSchoolIntValue());
            Write(manual.type[b], s.type[b].OldSchoolIntValue());
            Write(manual.gain[b], s.gain[b].InternalValue());
            Write(manual.freq[b], s.freq[b].InternalValue());
            Write(manual.q[b], s.q[b].InternalValue());
        }
        Write(manual.main_gain, s.main_gain.InternalValue());
    }
    Slot& slot = g_memory[k];
    for (int b = 0; b < kBands; ++b) {
        s.on[b].SetInternalValue(static_cast<float>(Read(slot.on[b])));
        PostValue(m, OnId(b));
        s.type[b].SetInternalValue(static_cast<float>(Read(slot.type[b])));
        PostValue(m, TypeId(b));
        s.gain[b].SetInternalValue(Read(slot.gain[b]));
        PostValue(m, GainId(b));
        s.freq[b].SetInternalValue(Read(slot.freq[b]));
        PostValue(m, FreqId(b));
        s.q[b].SetInternalValue(Read(slot.q[b]));
        PostValue(m, QId(b));
    }
    s.main_gain.SetInternalValue(Read(slot.main_gain));
    PostValue(m, kMainGain);
    s.kernel.MarkChanged(true);
}

int32_t SetParameter(t_module* m, param_message* msg) {
    if (!msg) return 0;
    const int32_t id = msg->param_id;
    // Id 63 gives band 2 and i = 3, the button for type 4 of the third band. Ids below 20 give
    // band -1, and 140..145 give band 6, so neither passes for a type button.
    const int band = id / 20 - 1, i = id % 20;
    const bool type_button = band >= 0 && band < kBands && i <= 4;
    const bool memory_button = id >= kFirstMemoryButton && id <= kFirstMemoryButton + 5;
    if (!type_button && !memory_button) return module_default_set_parameter(m, msg);
    const float v = record_message_value(msg);
    // A button sends a nonzero value when pressed and 0 when released; the press does the work.
    if (v == 0.0f) {
        PostLamp(m, id, true);  // released: the button stays lit
    } else if (type_button) {
        PressType(m, band, i);
    } else {
        PressMemory(m, id - kFirstMemoryButton);
    }
    return 0;
}

// Asking for a band's type or for the memory number also posts the whole row of lamps, even when
// out is null, which brings a display back in step with the parameters. Other ids get the default
// answer.
int32_t GetParameter(t_module* m, int32_t id, param_message* out) {
    State& s = S(m);
    int32_t result = 0;
    bool answered = false;
    for (int b = 0; b < kBands && !answered; ++b) {
        if (id != TypeId(b)) continue;
        const int32_t t = s.type[b].OldSchoolIntValue();
        if (out) record_answer(m, id, t, out);
        for (int i = 0; i < 5; ++i) PostLamp(m, TypeButton(b, i), t == i + 1);
        answered = true;
    }
    if (!answered && id == kMainMem) {
        const int32_t k = s.main_mem.OldSchoolIntValue();
        if (out) record_answer(m, id, k, out);
        PostLamp(m, kFirstMemoryButton, k == 0);
        for (int i = 1; i <= 5; ++i) PostLamp(m, kFirstMemoryButton + i, k == i);
        answered = true;
    }
    if (!answered) result = module_default_get_parameter(m, id, out);
    // Applies to default answers too, so an integer reply stays within the 0..127 message scale.
    if (out && out->kind == PARAM_OLD_SCHOOL_INT) out->value.as_int = record_truncate(out->value.as_int, 0, 127);
    return result;
}

}  // namespace

const BigEqualizer& QvnBigEqOf(t_module* m) noexcept { return S(m).kernel; }

// Arguments out of range give 0, which is also a valid setting, so a caller cannot tell the two
// apart. With band equal to kBands the field is range-checked but otherwise ignored.
float QvnBigEqMemoryValue(int slot, int band, int field) noexcept {
    if (slot < 0 || slot > 5 || band < 0 || band > kBands || field < 0 || field > 4) return 0.0f;
    Slot& s = g_memory[slot];
    if (band == kBands) return Read(s.main_gain);
    switch (field) {
        case 0: return static_cast<float>(Read(s.on[band]));
        case 1: return static_cast<float>(Read(s.type[band]));
        case 2: return Read(s.gain[band]);
        case 3: return Read(s.freq[band]);
        default: return Read(s.q[band]);
    }
}

}  // namespace qvn::effect_library

using namespace qvn::effect_library;

t_module* create_qvn_big_eq(const char* construction) {
    t_module* m = NewLibraryRecord<QvnBigEqType, State>("create_qvn_big_eq", construction,
                                                        {.process = Process,
                                                         .set_parameter = SetParameter,
                                                         .get_parameter = GetParameter,
                                                         .reset = Reset,
                                                         .parameter_changed = ParameterChanged},
                                                        [](State& s, float rate) { s.kernel.Init(rate); });
    if (!m) return nullptr;
    State& s = S(m);
    static const char* const kNames[kBands][5] = {
        {"flt1_gain", "flt1_freq", "flt1_Q", "flt1_type", "flt1_on"},
        {"flt2_gain", "flt2_freq", "flt2_Q", "flt2_type", "flt2_on"},
        {"flt3_gain", "flt3_freq", "flt3_Q", "flt3_type", "flt3_on"},
        {"flt4_gain", "flt4_freq", "flt4_Q", "flt4_type", "flt4_on"},
        {"flt5_gain", "flt5_freq", "flt5_Q", "flt5_type", "flt5_on"},
        {"flt6_gain", "flt6_freq", "flt6_Q", "flt6_type", "flt6_on"},
    };
    // Band index b counts from 0 while the names count from 1, so b = 0 is flt1. Each parameter is
    // initialised before it is registered.
    for (int b = 0; b < kBands; ++b) {
        s.gain[b].Init(GainId(b), -18.0f, 18.0f, 0.0f, kNames[b][0], 1);
        s.freq[b].Init(FreqId(b), 36.0f, 18000.0f, 1000.0f, kNames[b][1], 1);
        s.q[b].Init(QId(b), 0.1f, 6.0f, 0.7f, kNames[b][2], 1);
        s.type[b].Init(TypeId(b), 0.0f, 5.0f, 3.0f, kNames[b][3], 1);
        s.on[b].Init(OnId(b), 0.0f, 1.0f, 0.0f, kNames[b][4], 1);
        // The casts give the braced list one element type; pointers to different parameter classes
        // would not deduce.
        for (Parameter* p : {static_cast<Parameter*>(&s.gain[b]), static_cast<Parameter*>(&s.freq[b]),
                             static_cast<Parameter*>(&s.q[b]), static_cast<Parameter*>(&s.type[b]),
                             static_cast<Parameter*>(&s.on[b])})
            module_register_parameter(m, p, 0);
    }
    s.main_gain.Init(kMainGain, -18.0f, 18.0f, 0.0f, "main_gain", 1);
    s.main_mem.Init(kMainMem, 0.0f, 5.0f, 0.0f, "main_mem", 1);
    s.on_off.Init(kOnOff, 0.0f, 1.0f, 1.0f, "on_off", 1);
    for (Parameter* p : {static_cast<Parameter*>(&s.main_gain), static_cast<Parameter*>(&s.main_mem),
                         static_cast<Parameter*>(&s.on_off)})
        module_register_parameter(m, p, 0);
    // The construction values (those of the manual slot's start).
    s.freq[0].SetInternalValue(50.0f);
    s.q[0].SetInternalValue(0.8f);
    s.on[0].SetInternalValue(1.0f);
    s.type[0].SetInternalValue(2.0f);
    s.freq[5].SetInternalValue(18000.0f);
    s.on[5].SetInternalValue(1.0f);
    s.type[5].SetInternalValue(4.0f);
    // Comes after the direct writes above, so the kernel's first block takes up the values just
    // set.
    s.kernel.MarkChanged(true);
    return m;
}
