/*
 * Turns a list of names into an integer parameter and shows the name at its target index. The Init
 * functions only gather the names; Finish then sets the range, the default index and the stored
 * value. It must therefore run after the list is complete.
 */
#include "parameters/enum_parameter.h"

void EnumParameter::Init(int id, int default_index, const char* name, ...) {
    va_list names;
    va_start(names, name);
    InitFromVaList(id, default_index, name, names);
    va_end(names);
}

void EnumParameter::InitFromVaList(int id, int default_index, const char* name, va_list names) {
    // Without the closing null pointer this loop would read past the arguments passed.
    for (const char* n = va_arg(names, const char*); n != nullptr; n = va_arg(names, const char*)) {
        value_names_.emplace_back(n);
    }
    Finish(id, static_cast<unsigned>(default_index), name);
}

void EnumParameter::InitFromVector(int id, unsigned default_index, const char* name,
                                   const std::vector<std::string>& names) {
    value_names_ = names;
    Finish(id, default_index, name);
}

void EnumParameter::Finish(int id, unsigned default_index, const char* name) {
    // With no names, count - 1 below would wrap around.
    if (value_names_.empty()) value_names_.emplace_back("Default");
    const size_t count = value_names_.size();
    const int last = count - 1 > 2147483646u ? 2147483646 : static_cast<int>(count - 1);
    InitCommon(id, 0.0f, static_cast<float>(last), name, 0);
    value_.min = 0;
    value_.max = last;
    // Compared unsigned, so a negative default also selects the last name.
    value_.value = default_index < count ? static_cast<int>(default_index) : last;
    UpdateFromIntValue();
}

std::string EnumParameter::GetDisplayText() const {
    if (value_names_.empty()) return std::string();
    // The cast makes a negative index huge, so it shows the last name.
    const unsigned i = static_cast<unsigned>(parameter_math::TruncToInt(GetTargetValue()));
    return i < value_names_.size() ? value_names_[i] : value_names_.back();
}

Parameter* EnumParameter::CloneWithId(int id, const char* name) const {
    auto* p = new EnumParameter(*this);
    // The copy keeps names and index; the caller receives the new object.
    p->id_ = id;
    p->name_ = name ? name : "";
    return p;
}
