#include "modular/catalog_builtin.h"
#include "modules/effects/effects_factories.h"

int register_effects_factories(QVNTypeRepositoryUse& repo) {
    return catalog_register_family(repo, qvn::kEffectsModuleTypes);
}
