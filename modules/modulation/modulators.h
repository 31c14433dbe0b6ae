#pragma once
// Modulators: small objects that push one value into parameters of other
// modules and tell each module that its parameter changed (cause 0). The
// parameter modulation matrices make one per attached destination and keep
// it under shared ownership. Targets are resolved once, when a modulator is
// made; SetValue does no lookup and allocates nothing (audio thread).
//
// Every target keeps its module, parameter, callback, id and scale together,
// so a module that lacks the parameter is left out without shifting any
// other target onto the wrong module.
#include <cstdint>
#include <vector>

#include "modular/attach_records.h"
#include "modular/module.h"

class Parameter;

namespace qvn::modulation {

class Modulators {
public:
    virtual ~Modulators() = default;
    virtual void SetValue(float value) = 0;

    // One resolved target.
    struct Target {
        t_module* module;
        Parameter* parameter;
        module_parameter_changed_fn callback;
        int32_t param_id;
        float scale;
    };
    // Targets in the order they are served (tests and diagnostics).
    const std::vector<Target>& Targets() const noexcept { return targets_; }

protected:
    // Appends the target when `module` holds a parameter with the id; false otherwise.
    bool Resolve(t_module* module, int32_t param_id, float scale);
    // Serves every target with scale × value; `snap` ends the first ramp of
    // targets whose time-saver group sleeps, so an idle voice wakes on the value.
    void Push(float value, bool snap) const noexcept;

    std::vector<Target> targets_;
};

class SingleModulator final : public Modulators {
public:
    SingleModulator(t_module* module, int32_t param_id);
    void SetValue(float value) override { Push(value, false); }
};

class PolyModulator final : public Modulators {
public:
    explicit PolyModulator(const PolyModulatorInfo* info);
    void SetValue(float value) override { Push(value, true); }
};

class MultiModulator final : public Modulators {
public:
    explicit MultiModulator(const MultiModulatorInfo* info);
    void SetValue(float value) override { Push(value, true); }
};

class MultiMixedModulator final : public Modulators {
public:
    explicit MultiMixedModulator(const MixedModulatorList* groups);
    void SetValue(float value) override { Push(value, true); }
};

}  // namespace qvn::modulation
