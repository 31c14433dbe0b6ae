#include "modular/catalog_builtin.h"
#include "modules/analog/analog_factories.h"

int register_analog_factories(QVNTypeRepositoryUse& repo) {
    return catalog_register_family(repo, qvn::kAnalogModuleTypes);
}
