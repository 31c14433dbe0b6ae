/*
 * Creates the module that accepts events and sends none.
 */
#include "modules/chords/plektor_string_mapper.h"

t_module* create_plektor_string_mapper(const char* construction) {
    return create_standard_module<qvn::chords::PlektorStringMapperModule>(construction);
}
