#pragma once
// A per-note table carried along with a module's parameters so voice copies
// get their own copy. Its value and text operations are inert: the state text
// writes no line for it and never changes the table. No initialiser: the
// owner fills id and name and manages the elements.
#include <string>
#include <type_traits>
#include <vector>

#include "parameters/parameter.h"

template <class T>
class ArrayParameter : public Parameter {
    static_assert(std::is_trivially_copyable_v<T>, "array elements are copied as plain bytes");

public:
    int id = 0;
    std::string name;
    std::vector<T> elements;

    int GetId() const override { return id; }
    const char* GetName() const override { return name.c_str(); }

    void SetOldSchoolIntValue(int) override {}
    int GetOldSchoolIntValue() const override { return 0; }
    void SetInternalValue(float) override {}
    float GetInternalValue() const override { return 0.0f; }
    void SetOldSchoolValue(float) override {}
    float GetOldSchoolValue() const override { return 0.0f; }
    float GetTargetValue() const override { return 0.0f; }

    std::string GetInternalValueText() const override { return std::string(); }
    void SetInternalValueText(const std::string&) override {}
    bool ReadsValueText(const std::string&) const override { return true; }
    std::string GetDisplayText() const override { return std::string(); }

    Parameter* Clone() const override { return new ArrayParameter(*this); }
    Parameter* CloneWithId(int new_id, const char* new_name) const override {
        auto* p = new ArrayParameter(*this);
        p->id = new_id;
        p->name = new_name ? new_name : "";
        return p;
    }
};

extern template class ArrayParameter<int>;
extern template class ArrayParameter<float>;
