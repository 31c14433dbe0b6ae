#include "modular/catalog_builtin.h"
#include "modules/electric_piano/electric_piano_factories.h"

int register_electric_piano_factories(QVNTypeRepositoryUse& repo) {
    return catalog_register_family(repo, xj::kElectricPianoModuleTypes);
}
