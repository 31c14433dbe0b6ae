#pragma once
// The interface through which the engine, the state text, voice copies and
// the scripts reach every module parameter.
//
// A parameter speaks three scales: the old-school value (0..127, the MIDI
// controller scale; its integer form truncates toward zero), the internal
// value (the parameter's own unit, what the DSP reads) and the target value
// (where a smoothing ramp is heading; otherwise the internal value).
//
// Parameters are zero-initialised members of their module and set up once by
// an Init operation (or by the module filling their fields); only Clone and
// CloneWithId make heap copies, which belong to the caller. No operation
// reports failure: out-of-range values are clamped or mapped by each class.
#include <cstddef>
#include <string>

#include "parameters/smooth_var.h"

// The bound of a parameter that is in effect unbounded (scripts may send any
// finite value). Half of FLT_MAX, so that max - min and a value plus a
// modulation of the same size stay finite.
constexpr float kUnboundedParameter = 1.7e38f;

class Parameter {
public:
    Parameter() = default;
    Parameter(const Parameter&) = default;
    Parameter& operator=(const Parameter&) = default;
    virtual ~Parameter() = default;

    virtual int GetId() const = 0;
    virtual const char* GetName() const = 0;

    virtual void SetOldSchoolIntValue(int value) = 0;
    virtual int GetOldSchoolIntValue() const = 0;
    virtual void SetInternalValue(float value) = 0;
    virtual float GetInternalValue() const = 0;
    virtual void SetOldSchoolValue(float value) = 0;
    virtual float GetOldSchoolValue() const = 0;

    // Text form kept by the module state text. Default: the internal value
    // in %g form (classic locale); reading takes the leading decimal number.
    virtual std::string GetInternalValueText() const;
    virtual void SetInternalValueText(const std::string& text);
    // Whether SetInternalValueText takes this text as it stands. Default: the
    // whole text is a number; a state text whose value is not is damaged.
    virtual bool ReadsValueText(const std::string& text) const;

    // What a user sees. Default: the target value in %g form.
    virtual std::string GetDisplayText() const;

    virtual float GetTargetValue() const { return GetInternalValue(); }

    virtual Parameter* Clone() const = 0;
    // Clone, then give the copy another id and name (voice copies).
    virtual Parameter* CloneWithId(int id, const char* name) const = 0;

    // The ramps the owner must step each sample and snap on reset.
    virtual int GetSmoothVarCount() const { return 0; }
    virtual t_smooth_var* GetSmoothVar(int /*index*/) { return nullptr; }

    // Byte-string parameters only; the rest ignore these.
    virtual bool IsStringParameter() const { return false; }
    virtual const std::string* GetStringValue() const { return nullptr; }
    virtual void SetStringValue(const std::string& /*value*/) {}
    virtual void SetStringValue(const char* /*value*/) {}
    virtual void SetStringValue(const char* /*bytes*/, size_t /*length*/) {}

    virtual int GetDisplayKind() const { return 1; }
};
