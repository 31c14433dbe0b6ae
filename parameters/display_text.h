#pragma once
// The display text of Parameter_T (and of LinearIntParameter through its
// inner parameter): one of 23 formats chosen by the parameter's display kind.
#include <string>

// kind: the stored display kind; old_school: the stored old-school value
// (switch-like kinds read only this, so a switch shows its new position while
// a ramp still moves); target: the target value. Kinds outside 0..22 give "".
std::string ParameterDisplayText(int kind, float old_school, float target);
