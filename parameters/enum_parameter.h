#pragma once
// A choice among named values: an integer index 0..count-1 on the linear
// integer parameter, shown as the name at the index.
#include <cstdarg>
#include <string>
#include <vector>

#include "parameters/parameter_t.h"

class EnumParameter : public Parameter_T<LinearDriver, ParameterIntValue> {
public:
    // Appends the names (a list ended by a null pointer), then finishes the
    // set-up. An empty list becomes the single name "Default"; a default
    // index outside the list selects the last name.
    void Init(int id, int default_index, const char* name, ...);
    void InitFromVaList(int id, int default_index, const char* name, va_list names);
    // Replaces the names with a copy of the vector.
    void InitFromVector(int id, unsigned default_index, const char* name, const std::vector<std::string>& names);

    std::string GetDisplayText() const override;

    Parameter* Clone() const override { return new EnumParameter(*this); }
    Parameter* CloneWithId(int id, const char* name) const override;

    const std::vector<std::string>& ValueNames() const noexcept { return value_names_; }
    int Index() const noexcept { return value_.value; }

private:
    void Finish(int id, unsigned default_index, const char* name);

    std::vector<std::string> value_names_;
};
