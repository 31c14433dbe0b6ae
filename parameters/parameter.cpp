/*
 * Supplies default text forms through the virtual value accessors, so overriding those changes the
 * text too.
 */
#include "parameters/parameter.h"

#include "parameters/parameter_text.h"

std::string Parameter::GetInternalValueText() const { return parameter_text::FormatG(GetInternalValue()); }

// Text with no leading number sets 0.
void Parameter::SetInternalValueText(const std::string& text) { SetInternalValue(parameter_text::ParseFloat(text)); }

bool Parameter::ReadsValueText(const std::string& text) const { return parameter_text::IsNumberText(text); }

std::string Parameter::GetDisplayText() const { return parameter_text::FormatG(GetTargetValue()); }
