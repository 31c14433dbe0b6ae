#include "modular/catalog_builtin.h"
#include "modules/keyboard/keyboard_factories.h"

int register_keyboard_factories(QVNTypeRepositoryUse& repo) {
    return catalog_register_family(repo, qvn::kKeyboardModuleTypes);
}
