/*
 * Registers the family's table of I/O module types with a repository.
 */
#include "modular/catalog_builtin.h"
#include "modules/keyboard/keyboard_io_factories.h"

int register_keyboard_io_factories(QVNTypeRepositoryUse& repo) {
    return catalog_register_family(repo, qvn::kKeyboardIoModuleTypes);
}
