/*
 * Instantiates SmoothParameter_T for the three curves its header declares extern.
 */
#include "parameters/smooth_parameter.h"

template class SmoothParameter_T<LinearDriver>;
template class SmoothParameter_T<ExponentialDriver>;
template class SmoothParameter_T<SquareDriver>;
