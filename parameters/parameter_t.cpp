/*
 * Instantiates once each Parameter_T pair that parameter_t.h declares extern, so other translation
 * units can link to it. Keep the two lists equal: an extern pair missing here can fail to link.
 */
#include "parameters/parameter_t.h"

template class Parameter_T<LinearDriver, ParameterIntValue>;
template class Parameter_T<LinearDriver, ParameterFloatValue>;
template class Parameter_T<LinearDriver, ParameterSmoothValue>;
template class Parameter_T<ExponentialDriver, ParameterFloatValue>;
template class Parameter_T<ExponentialDriver, ParameterFloatZeroValue>;
template class Parameter_T<ExponentialDriver, ParameterSmoothValue>;
template class Parameter_T<SquareDriver, ParameterFloatValue>;
template class Parameter_T<SquareDriver, ParameterSmoothValue>;
template class Parameter_T<CubeDriver, ParameterFloatValue>;
template class Parameter_T<QuadDriver, ParameterFloatValue>;
