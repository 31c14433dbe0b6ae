/*
 * Feeds a stereo block to the repeater kernel under settings read afresh from the parameters each
 * time, so a parameter change needs no callback of its own. What the kernel reports back is turned
 * into interface messages, and a started capture also clears the arm parameter. The factory
 * initialises the kernel first, then the parameters, then registers them.
 */
#include "modules/effect_library/repeater.h"

#include <algorithm>

#include "modular/synth_queues.h"
#include "modules/effect_library/dsp/repeater.h"
#include "modules/effect_library/library_record.h"
#include "parameters/parameter_t.h"

namespace qvn::effect_library {
namespace {

using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;
using Linear = Parameter_T<LinearDriver, ParameterFloatValue>;
using Exponential = Parameter_T<ExponentialDriver, ParameterFloatValue>;

enum : int32_t { kOnOff = 65535, kArm = 1, kSource = 2, kLevel = 3, kLevelInv = 4, kSlope = 5, kLength = 6,
                 kOffset = 7, kRepeating = 8 };

struct State {
    IntParameter on_off, arm, source, level_inv, slope;
    Exponential level, length;
    Linear offset;
    Repeater kernel;
};

State& S(t_module* m) noexcept { return qvn::RecordState<State>(m); }

void Process(t_module* m, int32_t frames) {
    const StereoPorts p = StereoPortsOf(m, 1, frames);
    if (!p.ok) return;
    State& s = S(m);
    // Switched off, the block is copied straight through and the kernel is not called, so a
    // repetition in progress stands still instead of ending.
    if (s.on_off.OldSchoolIntValue() == 0) {
        std::copy(p.in_l, p.in_l + frames, p.out_l);
        std::copy(p.in_r, p.in_r + frames, p.out_r);
        return;
    }
    Repeater::Settings set;
    set.arm = s.arm.OldSchoolIntValue() == 1;
    set.source = s.source.OldSchoolIntValue();
    // The level runs on an exponential scale, which cannot reach or cross zero, so the sign comes
    // from level_inv: level 0.5 with level_inv at 1 gives a threshold of -0.5.
    set.level = s.level_inv.OldSchoolIntValue() == 1 ? -s.level.InternalValue() : s.level.InternalValue();
    set.rising = s.slope.OldSchoolIntValue() == 1;
    set.length = s.length.InternalValue();
    set.offset = s.offset.InternalValue();
    const Repeater::Outcome r = s.kernel.Process(p.in_l, p.in_r, p.out_l, p.out_r, frames, set);
    // One arming serves one capture: the parameter falls back to 0 here, after the kernel has used
    // it, so the next block passes arm as false. The parameter is cleared even when no interface
    // is attached.
    if (r.capture_started) {
        s.arm.SetOldSchoolIntValue(0);
        if (m->gui_writer) m->gui_writer->PostInt(m, kArm, 0);
    }
    // Posted only on a change, not in every block, to keep the queue free of repeats.
    if (r.repeating_changed && m->gui_writer) m->gui_writer->PostInt(m, kRepeating, s.kernel.repeating() ? 1 : 0);
}

}  // namespace

const Repeater& RepeaterOf(t_module* m) noexcept { return S(m).kernel; }

}  // namespace qvn::effect_library

using namespace qvn::effect_library;

t_module* create_repeater(const char* construction) {
    // The source starts at its default (input 1) until a message changes it.
    t_module* m = NewLibraryRecord<RepeaterType, State>("create_repeater", construction, {.process = Process},
                                                        [](State& s, float rate) { s.kernel.Init(rate, 2); });
    if (!m) return nullptr;
    State& s = S(m);
    s.on_off.Init(kOnOff, 0.0f, 1.0f, 1.0f, "on_off", 0);
    s.arm.Init(kArm, 0.0f, 1.0f, 0.0f, "arm", 0);
    s.source.Init(kSource, 0.0f, 2.0f, 2.0f, "source", 0);
    s.level.Init(kLevel, 0.001f, 1.0f, 0.5f, "level", 0);
    s.level_inv.Init(kLevelInv, 0.0f, 1.0f, 0.0f, "level_inv", 0);
    s.slope.Init(kSlope, 0.0f, 1.0f, 1.0f, "slope", 0);
    s.length.Init(kLength, 0.001f, 0.1f, 0.05f, "length", 0);
    s.offset.Init(kOffset, -0.01f, 0.01f, 0.0f, "offset", 0);
    Parameter* order[] = {&s.on_off, &s.arm, &s.source, &s.level, &s.level_inv, &s.slope, &s.length, &s.offset};
    for (Parameter* p : order) module_register_parameter(m, p, 0);
    return m;
}
