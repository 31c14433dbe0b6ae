#pragma once
// A byte string (any bytes, zeros included), such as a tempo text. Its value
// operations are inert; the state text stores it as upper-case hexadecimal.
#include <cstddef>
#include <string>

#include "parameters/parameter.h"

class StringParameter : public Parameter {
public:
    StringParameter() = default;
    // Copies reserve what the source reserved, so a voice copy can take a
    // value as long as the original without growing.
    StringParameter(const StringParameter& other);
    StringParameter& operator=(const StringParameter& other);

    void Init(int id, size_t reserve_bytes, const char* initial_value, const char* name);

    int GetId() const override { return id_; }
    const char* GetName() const override { return name_.c_str(); }

    void SetOldSchoolIntValue(int) override {}
    int GetOldSchoolIntValue() const override { return 0; }
    void SetInternalValue(float) override {}
    float GetInternalValue() const override { return 0.0f; }
    void SetOldSchoolValue(float) override {}
    float GetOldSchoolValue() const override { return 0.0f; }
    float GetTargetValue() const override { return 0.0f; }

    std::string GetInternalValueText() const override;
    // Two hexadecimal digits per byte; a character that is no hexadecimal
    // digit counts as 0 and an odd last character is ignored.
    void SetInternalValueText(const std::string& text) override;
    bool ReadsValueText(const std::string&) const override { return true; }
    std::string GetDisplayText() const override { return value_; }

    Parameter* Clone() const override { return new StringParameter(*this); }
    Parameter* CloneWithId(int id, const char* name) const override;

    bool IsStringParameter() const override { return true; }
    const std::string* GetStringValue() const override { return &value_; }
    void SetStringValue(const std::string& value) override { value_ = value; }
    void SetStringValue(const char* value) override { value_.assign(value ? value : ""); }
    void SetStringValue(const char* bytes, size_t length) override;

private:
    int id_ = 0;
    std::string name_;
    std::string value_;
};
