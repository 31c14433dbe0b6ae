/*
 * Defines the creation functions of the source matrices, each passing its construction text
 * unchanged to create_standard_module for one concrete class.
 */
#include "modules/modulation/param_modulation_matrix.h"

#include "modules/modulation/generic_param_modulation_matrix.h"
#include "modules/modulation/wk3_param_modulation_matrix.h"

namespace qvn::modulation {

t_module* create_param_modulation_matrix(const char* construction) {
    return create_standard_module<ParamModulationMatrix>(construction);
}

// The sizes are template arguments, so each size gets an ordinary function whose address a type
// row can hold. Another size needs its own function and row.
t_module* create_generic_param_modulation_matrix_8_4(const char* construction) {
    return create_standard_module<GenericParamModulationMatrix<8, 4>>(construction);
}

t_module* create_generic_param_modulation_matrix_4_4(const char* construction) {
    return create_standard_module<GenericParamModulationMatrix<4, 4>>(construction);
}

t_module* create_generic_param_modulation_matrix_1_1(const char* construction) {
    return create_standard_module<GenericParamModulationMatrix<1, 1>>(construction);
}

t_module* create_wk3_param_modulation_matrix(const char* construction) {
    return create_standard_module<WK3ParamModulationMatrix>(construction);
}

}  // namespace qvn::modulation
