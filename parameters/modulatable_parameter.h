#pragma once
// Modulatable parameters: any parameter class P given a companion, its auto
// modulator, which modulators set like any parameter. The owning module adds
// the companion's current value to P's internal value as an offset.
//
// Registration with the module record recognises a modulatable parameter by a
// dynamic_cast from Parameter to ModulatableParameterInterface, calls
// InitAutoModulator and registers the companion under its own id.
#include <string>

#include "parameters/direct_parameter.h"
#include "parameters/parameter.h"

class ModulatableParameterInterface {
public:
    // The companion's id is the parameter's id plus this offset.
    static constexpr int kAutoModulatorIdOffset = 2743;

    virtual ~ModulatableParameterInterface() = default;

    // The P part as a Parameter.
    virtual Parameter* GetParameter() = 0;
    virtual int GetSmoothVarCount() const = 0;
    virtual t_smooth_var* GetSmoothVar(int index) = 0;

    // Sets the companion up from the parameter it belongs to (id + 2743, name
    // + "_auto_modulator", unbounded range, at rest on 0, gliding with P's
    // first ramp when P is smoothed) and returns it for registration.
    DirectSmoothParameter* InitAutoModulator();

    DirectSmoothParameter& AutoModulator() noexcept { return auto_modulator_; }
    const DirectSmoothParameter& AutoModulator() const noexcept { return auto_modulator_; }
    bool IsCompanionReady() const noexcept { return companion_ready_; }

protected:
    ModulatableParameterInterface() = default;
    ModulatableParameterInterface(const ModulatableParameterInterface&) = default;
    ModulatableParameterInterface& operator=(const ModulatableParameterInterface&) = default;

    DirectSmoothParameter auto_modulator_;
    bool p_has_ramps_ = false;
    bool companion_ready_ = false;
};

template <class P>
class ModulatableParameter : public ModulatableParameterInterface, public P {
public:
    Parameter* GetParameter() override { return static_cast<P*>(this); }

    // P's own ramps, then the companion's once it is set up. A P without
    // ramps reports none (its owner steps nothing of P) but still hands out
    // the companion's ramp at any index.
    int GetSmoothVarCount() const override {
        const int own = P::GetSmoothVarCount();
        if (own == 0) return 0;
        return companion_ready_ ? own + 1 : own;
    }

    t_smooth_var* GetSmoothVar(int index) override {
        const int own = P::GetSmoothVarCount();
        if (own != 0 && index < own && index >= 0) return P::GetSmoothVar(index);
        return &auto_modulator_.ramp;
    }

    // Clone and CloneWithId stay P's: voice copies are plain P objects.
};

