#include "modular/catalog_builtin.h"
#include "modules/modal/modal_factories.h"

int register_modal_factories(QVNTypeRepositoryUse& repo) {
    return catalog_register_family(repo, qvn::lyrofane_3::kModalModuleTypes);
}
