/*
 * Turns a setting written on one scale into the others. The old-school setters go through the
 * driver to a normalised value, which StoreFromNormalised turns into the internal one.
 * SetInternalValue stores first and derives the other two back. Init must come before both,
 * because it gives the driver and the value its range. On the Smooth kind the normalised and
 * old-school values move to the target at once, while the internal value glides as the owner steps
 * the ramp.
 */
#pragma once
// Parameter_T<Driver, Value>: the parameter of most knobs and switches. The
// old-school value (0..127), a normalised value (0..1) and the internal value
// in the DSP's unit are kept consistent through the driver's curve and the
// value kind's mapping. Modules read the values non-virtually in their loops.
#include <string>
#include <type_traits>

#include "parameters/display_text.h"
#include "parameters/parameter.h"
#include "parameters/parameter_text.h"
#include "parameters/value_drivers.h"

template <class Driver, class Value>
class Parameter_T : public Parameter {
public:
    // These flags select if constexpr branches, so code for other kinds is dropped; value_.ramp,
    // for one, exists only in ParameterSmoothValue.
    static constexpr bool kIsInt = std::is_same_v<Value, ParameterIntValue>;
    static constexpr bool kIsSmooth = std::is_same_v<Value, ParameterSmoothValue>;
    static constexpr bool kIsFloatZero = std::is_same_v<Value, ParameterFloatZeroValue>;

    // The range starts at 0 and NormaliseInternal divides by it, so a non-Int parameter needs Init
    // before SetInternalValue.
    Parameter_T() noexcept : id_(0), display_kind_(0), changed_(false), old_school_(0.0f),
                             normalised_(0.0f), driver_{}, value_{}, lower_(0.0f), upper_(0.0f) {}

    // Set up once by the owning module. The default is not clamped; a null
    // name becomes the empty name; the changed flag is left alone.
    void Init(int id, float min, float max, float default_value, const char* name, int display_kind) {
        // Goes first because OldSchoolFromNormalised below reads the driver; SetRange likewise has
        // to precede NormaliseInternal.
        InitCommon(id, min, max, name, display_kind);
        if constexpr (kIsInt) {
            value_.min = parameter_math::TruncToInt(min);
            value_.max = parameter_math::TruncToInt(max);
            value_.value = parameter_math::TruncToInt(default_value);
            UpdateFromIntValue();
        } else {
            SetRange(min, max);
            if constexpr (kIsSmooth) {
                // The ramp length becomes 0 here, so InitSmooth must set its own length after
                // calling Init.
                value_.ramp = t_smooth_var{default_value, default_value, 0.0f, 0, 0};
            } else {
                value_.value = default_value;
            }
            normalised_ = NormaliseInternal(default_value);
            old_school_ = OldSchoolFromNormalised(default_value, normalised_);
        }
    }

    // The Smooth kind: as Init, the ramp at rest on the default with the
    // given length in samples (0 = every change jumps).
    void InitSmooth(int id, float min, float max, float default_value, int ramp_samples, const char* name,
                    int display_kind) {
        Init(id, min, max, default_value, name, display_kind);
        if constexpr (kIsSmooth) value_.ramp.length = ramp_samples > 0 ? ramp_samples : 0;
    }

    int GetId() const override { return id_; }
    const char* GetName() const override { return name_.c_str(); }

    void SetOldSchoolIntValue(int a) override {
        // The comparison ignores a stored fraction: with 64.6 stored, a = 64 keeps 64.6 and leaves
        // the changed flag alone.
        if (a == parameter_math::TruncToInt(old_school_)) return;
        if constexpr (kIsInt) {
            // Taken in 64 bits because the width of a full int range overflows an int. A range of
            // 0..10 caps a = 127 at 10.
            const int64_t limit = static_cast<int64_t>(parameter_math::TruncToInt(upper_)) -
                                  parameter_math::TruncToInt(lower_);
            if (a > limit) a = static_cast<int>(limit);
        }
        old_school_ = static_cast<float>(a);
        normalised_ = driver_.NormaliseInt(a);
        StoreFromNormalised(normalised_);
        changed_ = true;
    }

    void SetOldSchoolValue(float x) override {
        if (parameter_math::IsNaN(x)) return;  // a non-number never changes a setting
        // Adding 0.499 keeps an exact half down: 3.5 becomes 3 and 3.6 becomes 4. Rounding
        // precedes the comparison, so 3.2 on a stored 3 is no change.
        if constexpr (kIsInt) x = static_cast<float>(parameter_math::TruncToInt(static_cast<double>(x) + 0.499));
        if (x == old_school_) return;
        if constexpr (kIsInt) {
            const float limit = upper_ - lower_;
            if (x > limit) x = limit;
        }
        old_school_ = x;
        normalised_ = driver_.NormaliseFloat(x);
        StoreFromNormalised(normalised_);
        changed_ = true;
    }

    // Only the Int kind is clamped: on a linear 0..100 Float, 150 is kept and gives normalised 1.5
    // and old-school 190. Unlike the old-school setters, this leaves the changed flag alone.
    void SetInternalValue(float v) override {
        if (parameter_math::IsNaN(v)) return;
        if constexpr (kIsInt) {
            // The offset follows the sign, so halves go toward zero on both sides: 2.5 becomes 2
            // and -2.6 becomes -3.
            double r = v >= 0.0f ? static_cast<double>(v) + 0.499 : static_cast<double>(v) - 0.499;
            r = static_cast<double>(parameter_math::TruncToInt(r));
            if (r < lower_) r = lower_;
            if (r > upper_) r = upper_;
            value_.value = parameter_math::TruncToInt(r);
            UpdateFromIntValue();
        } else {
            if constexpr (kIsSmooth) {
                value_.ramp.SetTarget(v);
            } else {
                value_.value = v;
            }
            normalised_ = NormaliseInternal(v);
            old_school_ = OldSchoolFromNormalised(v, normalised_);
        }
    }

    int GetOldSchoolIntValue() const override { return OldSchoolIntValue(); }
    float GetOldSchoolValue() const override { return old_school_; }
    float GetInternalValue() const override { return InternalValue(); }
    float GetTargetValue() const override { return InternalValue(); }

    std::string GetDisplayText() const override {
        // The virtual call lets SmoothParameter_T show its ramp's target; a plain Smooth
        // Parameter_T shows the current value.
        return ParameterDisplayText(display_kind_, old_school_, GetTargetValue());
    }

    // The copy also takes over the changed flag and a ramp in mid-glide. A derived class must
    // override both clone methods to keep its own type.
    Parameter* Clone() const override { return new Parameter_T(*this); }
    Parameter* CloneWithId(int id, const char* name) const override {
        auto* p = new Parameter_T(*this);
        p->id_ = id;
        p->name_ = name ? name : "";
        return p;
    }

    int GetDisplayKind() const override { return display_kind_; }

    // Non-virtual reads for processing loops.
    float OldSchoolValue() const noexcept { return old_school_; }
    int OldSchoolIntValue() const noexcept { return parameter_math::TruncToInt(old_school_); }
    float NormalisedValue() const noexcept { return normalised_; }
    float InternalValue() const noexcept {
        if constexpr (kIsInt) {
            return static_cast<float>(value_.value);
        } else if constexpr (kIsSmooth) {
            return value_.ramp.current;
        } else {
            return value_.value;
        }
    }
    float LowerBound() const noexcept { return lower_; }
    float UpperBound() const noexcept { return upper_; }

    // Set by the old-school setters whenever they change the value; the
    // parameter never clears it, a module that polls it does.
    bool IsChanged() const noexcept { return changed_; }
    void ClearChanged() noexcept { changed_ = false; }

    // The Smooth kind's ramp, for owners that step it themselves.
    template <class V = Value, std::enable_if_t<std::is_same_v<V, ParameterSmoothValue>, int> = 0>
    t_smooth_var& Ramp() noexcept {
        return value_.ramp;
    }

protected:
    void InitCommon(int id, float min, float max, const char* name, int display_kind) {
        id_ = id;
        name_ = name ? name : "";
        display_kind_ = display_kind;
        // Only these bounds are sorted. The driver and the value kind get min and max as given, so
        // a linear Float from 10 to 0 has range -10 and falls as the knob rises.
        lower_ = min < max ? min : max;
        upper_ = min < max ? max : min;
        driver_.Init(min, max);
    }

    void SetRange(float min, float max) noexcept {
        // ParameterIntValue has no range field, and Init fills its bounds itself.
        if constexpr (!kIsInt) {
            value_.min = min;
            value_.max = max;
            value_.range = max - min;
        }
    }

    // Internal value -> normalised, by the value kind (Float, FloatZero, Smooth).
    float NormaliseInternal(float v) const noexcept {
        if constexpr (kIsInt) {
            return static_cast<float>(v - static_cast<float>(value_.min)) * parameter_math::kOldSchoolStep;
        } else {
            if constexpr (kIsFloatZero) {
                // On a 20..20000 range, 0 lies below min and would otherwise normalise to about
                // -0.001.
                if (v == 0.0f) return 0.0f;
            }
            // Needs min and max to differ.
            return (v - value_.min) / value_.range;
        }
    }

    float OldSchoolFromNormalised(float v, float n) const noexcept {
        if constexpr (kIsFloatZero) {
            if (v == 0.0f) return 0.0f;
        }
        return driver_.OldSchool(n);
    }

    // Normalised -> internal, as the old-school setters store it.
    void StoreFromNormalised(float n) noexcept {
        if constexpr (kIsInt) {
            const float steps = n * 127.0f;
            // The 0.4 absorbs float error, so a product just under a whole step is not cut to the
            // step below. The sum saturates instead of overflowing.
            value_.value = parameter_math::AddSaturated(
                value_.min, parameter_math::TruncToInt(static_cast<double>(steps) + 0.4));
        } else {
            // Linear scaling is enough, as n already carries the curve: square 0..100 at
            // old-school 64 gives 0.25 * 100 = 25, and exponential 20..20000 gives 20 * 1000^(os /
            // 127).
            float v = n * value_.range + value_.min;
            if constexpr (kIsFloatZero) {
                if (n == 0.0f) v = 0.0f;
            }
            if constexpr (kIsSmooth) {
                // With a ramp length set, the glide restarts from the current value, so a change
                // in mid-glide makes no jump.
                value_.ramp.SetTarget(v);
            } else {
                value_.value = v;
            }
        }
    }

    // Int kind: normalised and old-school value from the stored integer.
    void UpdateFromIntValue() noexcept {
        if constexpr (kIsInt) {
            // Doubles hold the difference of two int32 values without overflow. With min 5 and
            // value 15, steps is 10, normalised about 0.0787 and old-school 10, so a short range
            // never nears normalised 1.
            const double steps = static_cast<double>(value_.value) - static_cast<double>(value_.min);
            normalised_ = static_cast<float>(steps) * parameter_math::kOldSchoolStep;
            if (normalised_ > 0.49999f && normalised_ < 0.50001f) {
                old_school_ = 64.0f;
            } else {
                old_school_ = static_cast<float>(parameter_math::TruncToInt(steps + 0.4));
            }
        }
    }

    int id_;
    std::string name_;
    int display_kind_;
    bool changed_;
    float old_school_;
    float normalised_;
    // The attribute lets a driver without fields take no room; ExponentialDriver still stores its
    // ratio and logarithm.
    [[no_unique_address]] Driver driver_;
    Value value_;
    float lower_;
    float upper_;
};

// The instances the modules use.
extern template class Parameter_T<LinearDriver, ParameterIntValue>;
extern template class Parameter_T<LinearDriver, ParameterFloatValue>;
extern template class Parameter_T<LinearDriver, ParameterSmoothValue>;
extern template class Parameter_T<ExponentialDriver, ParameterFloatValue>;
// The exponential curve needs a nonzero min for its ratio, which is why reaching 0 takes a value
// kind of its own.
extern template class Parameter_T<ExponentialDriver, ParameterFloatZeroValue>;
extern template class Parameter_T<ExponentialDriver, ParameterSmoothValue>;
extern template class Parameter_T<SquareDriver, ParameterFloatValue>;
extern template class Parameter_T<SquareDriver, ParameterSmoothValue>;
extern template class Parameter_T<CubeDriver, ParameterFloatValue>;
extern template class Parameter_T<QuadDriver, ParameterFloatValue>;
