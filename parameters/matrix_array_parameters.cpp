/*
 * Holds the explicit instantiations; the matrix header's extern template declaration relies on
 * this one.
 */
#include "parameters/array_parameter.h"
#include "parameters/matrix_parameter.h"

template class ModulationMatrixParameter<10>;
template class ArrayParameter<int>;
template class ArrayParameter<float>;
