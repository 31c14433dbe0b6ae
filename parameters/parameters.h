#pragma once
// The whole parameter family, for modules that declare several kinds.
#include "parameters/array_parameter.h"
#include "parameters/direct_parameter.h"
#include "parameters/enum_parameter.h"
#include "parameters/linear_int_parameter.h"
#include "parameters/matrix_parameter.h"
#include "parameters/mix_parameter.h"
#include "parameters/modulatable_parameter.h"
#include "parameters/parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/smooth_parameter.h"
#include "parameters/smooth_var.h"
#include "parameters/string_parameter.h"
