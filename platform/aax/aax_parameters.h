/*
 * Keeps a parameter as a normalised number and derives the typed value and its text from it on
 * demand. A real value enters once, as the default given to the AAX_CParameter constructor, where
 * the taper turns it into the stored form; later values arrive already normalised through
 * UpdateNormalizedValue. For text the path runs the other way: stored number, taper, display.
 * AAX_IParameter hides the value type T, so parameters of different types can stand in one list.
 */
#pragma once
// Our AAX layer's plug-in parameters (see aax_types.h): a parameter holds a
// normalised value 0..1; a taper maps it to the real value, a display turns
// the real value into text. The parameter manager of an instance owns them.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/aax/aax_types.h"
#include "platform/normalized_value.h"

enum AAX_EParameterType { AAX_eParameterType_Discrete = 0, AAX_eParameterType_Continuous = 1 };

class AAX_IParameter {
public:
    virtual ~AAX_IParameter() = default;
    virtual const std::string& Identifier() const = 0;
    virtual const std::string& Name() const = 0;
    virtual double GetNormalizedValue() const = 0;
    virtual double GetNormalizedDefaultValue() const = 0;
    // The host's new value reaches the parameter here.
    virtual void UpdateNormalizedValue(double value) = 0;
    virtual void GetValueString(char* text, int32_t capacity) const = 0;
    virtual int32_t GetNumberOfSteps() const = 0;
    virtual AAX_EParameterType GetType() const = 0;
    virtual bool Automatable() const = 0;
};

template <class T>
class AAX_ITaperDelegate {
public:
    virtual ~AAX_ITaperDelegate() = default;
    virtual T NormalizedToReal(double normalized) const = 0;
    virtual double RealToNormalized(T real) const = 0;
};

template <class T>
class AAX_CLinearTaperDelegate final : public AAX_ITaperDelegate<T> {
public:
    AAX_CLinearTaperDelegate(T min, T max) : min_(min), max_(max) {}
    T NormalizedToReal(double normalized) const override {
        // For an integral T the cast drops the fraction instead of rounding: with 0..10, 0.55
        // gives 5.5 and so 5. With a float range of -12..12, 0.75 gives -12 + 0.75 * 24 = 6.
        return static_cast<T>(min_ + normalized * (static_cast<double>(max_) - min_));
    }
    double RealToNormalized(T real) const override {
        // Taken in double, so the width of a wide integer range cannot overflow T. If min equals
        // max the result is 0.0 instead of a division by zero; a quotient that CheckedNormalized
        // refuses also becomes 0.0.
        const double range = static_cast<double>(max_) - min_;
        return range != 0.0 ? qvn::CheckedNormalized((real - static_cast<double>(min_)) / range).value_or(0.0) : 0.0;
    }

private:
    T min_, max_;
};

template <class T>
class AAX_CBinaryTaperDelegate final : public AAX_ITaperDelegate<T> {
public:
    // The switch point belongs to the upper half: 0.5 is on, 0.49 is off.
    T NormalizedToReal(double normalized) const override { return static_cast<T>(normalized >= 0.5); }
    double RealToNormalized(T real) const override { return real ? 1.0 : 0.0; }
};

template <class T>
class AAX_IDisplayDelegate {
public:
    virtual ~AAX_IDisplayDelegate() = default;
    virtual void ValueToString(T value, char* text, int32_t capacity) const = 0;
};

template <class T>
class AAX_CNumberDisplayDelegate final : public AAX_IDisplayDelegate<T> {
public:
    explicit AAX_CNumberDisplayDelegate(int precision) : precision_(precision) {}
    void ValueToString(T value, char* text, int32_t capacity) const override {
        // The capacity test must come before the cast, which would turn a negative number into a
        // huge size. snprintf cuts the text to fit: "-12.50" in 4 bytes becomes "-12".
        if (text && capacity > 0) std::snprintf(text, static_cast<size_t>(capacity), "%.*f", precision_, static_cast<double>(value));
    }

private:
    int precision_;
};

template <class T>
class AAX_CBinaryDisplayDelegate final : public AAX_IDisplayDelegate<T> {
public:
    AAX_CBinaryDisplayDelegate(const char* falseText, const char* trueText) : false_(falseText), true_(trueText) {}
    void ValueToString(T value, char* text, int32_t capacity) const override {
        if (text && capacity > 0) std::snprintf(text, static_cast<size_t>(capacity), "%s", value ? true_.c_str() : false_.c_str());
    }

private:
    std::string false_, true_;
};

template <class T>
class AAX_CParameter : public AAX_IParameter {
public:
    AAX_CParameter(std::string identifier, std::string name, T defaultValue,
                   std::unique_ptr<AAX_ITaperDelegate<T>> taper, std::unique_ptr<AAX_IDisplayDelegate<T>> display,
                   bool automatable)
        : identifier_(std::move(identifier)),
          name_(std::move(name)),
          taper_(std::move(taper)),
          display_(std::move(display)),
          automatable_(automatable) {
        // Uses the member because the argument taper has been moved from by now. Both delegates
        // must be non-null: the taper is used right here, the display by GetValueString.
        default_ = taper_->RealToNormalized(defaultValue);
        value_ = default_;
    }

    const std::string& Identifier() const override { return identifier_; }
    const std::string& Name() const override { return name_; }
    double GetNormalizedValue() const override { return value_; }
    double GetNormalizedDefaultValue() const override { return default_; }
    T GetValue() const { return taper_->NormalizedToReal(value_); }
    void UpdateNormalizedValue(double value) override {
        // A refused value leaves the old one in place and is not reported; a caller that needs an
        // error checks first, as AAX_CInstrumentParameters does.
        if (const std::optional<double> taken = qvn::CheckedNormalized(value)) value_ = *taken;
    }
    void GetValueString(char* text, int32_t capacity) const override { display_->ValueToString(GetValue(), text, capacity); }
    int32_t GetNumberOfSteps() const override { return steps_; }
    AAX_EParameterType GetType() const override { return type_; }
    bool Automatable() const override { return automatable_; }
    void SetNumberOfSteps(int32_t steps) { steps_ = steps; }
    void SetType(AAX_EParameterType type) { type_ = type; }

private:
    std::string identifier_, name_;
    std::unique_ptr<AAX_ITaperDelegate<T>> taper_;
    std::unique_ptr<AAX_IDisplayDelegate<T>> display_;
    bool automatable_;
    double value_ = 0.0, default_ = 0.0;
    // Only stored for callers to query: neither the step count nor the type makes value_ snap to a
    // step.
    int32_t steps_ = 128;
    AAX_EParameterType type_ = AAX_eParameterType_Continuous;
};
