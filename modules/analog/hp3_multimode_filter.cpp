/*
 * Builds the filter module from its construction text through the standard-module template.
 */
#include "modules/analog/hp3_multimode_filter.h"

#include "modules/analog/analog_factories.h"

t_module* create_hp3_multimode_filter(const char* construction) {
    return create_standard_module<qvn::analog::HP3MultimodeFilter>(construction);
}
