/*
 * Turns module and parameter id pairs into a list of targets, then sends a value to the whole
 * list. The constructors differ only in where they read the pairs and scales. They all fill the
 * list through Resolve, and Push walks it later without searching. An entry that cannot be
 * resolved is left out while the others keep working.
 */
#include "modules/modulation/modulators.h"

#include <algorithm>
#include <cstdio>

#include "modular/time_saver.h"
#include "parameters/parameter.h"
#include "parameters/smooth_var.h"
#include "platform/os.h"

namespace qvn::modulation {

namespace {

void ReportMissing(const char* who) {
    qvn::os::SayProblem("ERROR %s: Can't find all params.\n", who);
    std::fflush(stderr);
}

}  // namespace

// Callers check `module` for null first. The callback pointer is copied here, so one assigned to
// the module later is not seen.
bool Modulators::Resolve(t_module* module, int32_t param_id, float scale) {
    t_param_link* link = module_find_parameter_by_id(module, param_id);
    if (!link || !link->param) return false;
    targets_.push_back(Target{module, link->param, module->parameter_changed, param_id, scale});
    return true;
}

void Modulators::Push(float value, bool snap) const noexcept {
    for (const Target& t : targets_) {
        // Must come before the snap, which reads the ramp's target. A scale of 0.5 turns 0.8 into
        // 0.4.
        t.parameter->SetInternalValue(t.scale * value);
        if (snap && t.module->time_saver && !t.module->time_saver->active && t.parameter->GetSmoothVarCount() > 0) {
            if (t_smooth_var* ramp = t.parameter->GetSmoothVar(0)) {
                ramp->current = ramp->target;
                ramp->remaining = 0;
            }
        }
        // Called last, so the module is told only once the value and ramp are in place.
        if (t.callback) t.callback(t.module, t.param_id, 0);
    }
}

SingleModulator::SingleModulator(t_module* module, int32_t param_id) {
    // Without the parameter the modulator has no target and ignores values.
    if (module) Resolve(module, param_id, 1.0f);
}

PolyModulator::PolyModulator(const PolyModulatorInfo* info) {
    if (!info) return;
    size_t found = 0;
    // A null voice counts as not found: four entries with one null give three targets and a
    // message.
    for (t_module* m : info->voices)
        if (m && Resolve(m, info->param_id, 1.0f)) ++found;
    if (found != info->voices.size()) ReportMissing("");
}

MultiModulator::MultiModulator(const MultiModulatorInfo* info) {
    if (!info) return;
    // The three lists are parallel; a shorter one ends them all.
    const size_t n = std::min({info->modules.size(), info->param_ids.size(), info->ranges.size()});
    size_t found = 0;
    for (size_t i = 0; i < n; ++i)
        if (info->modules[i] && Resolve(info->modules[i], info->param_ids[i], info->ranges[i])) ++found;
    // Compared with the module count, not n: three modules with two ranges resolve at most two
    // targets, so the message appears.
    if (found != info->modules.size()) ReportMissing("[MultiModulator]");
}

MultiMixedModulator::MultiMixedModulator(const MixedModulatorList* groups) {
    if (!groups) return;
    for (const MixedModulatorInfo& g : *groups) {
        // Counted per group, so each group reports on its own, though all share one target list.
        size_t found = 0;
        for (t_module* m : g.voices)
            if (m && Resolve(m, g.param_id, g.range)) ++found;
        if (found != g.voices.size()) ReportMissing("");
    }
}

}  // namespace qvn::modulation
