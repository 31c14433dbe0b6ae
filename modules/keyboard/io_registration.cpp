#include "modular/catalog_builtin.h"
#include "modules/keyboard/keyboard_io_factories.h"

int register_keyboard_io_factories(QVNTypeRepositoryUse& repo) {
    int wired = 0;
    for (const qvn::KeyboardModuleType& t : qvn::kKeyboardIoModuleTypes) {
        if (t.catalog_factory_name) {
            wired += catalog_wire_factory(repo, t.catalog_factory_name, t.factory) > 0 ? 1 : 0;
        } else if (repo.FindType(t.type_key)) {
            wired += catalog_set_factory(repo, t.type_key, t.factory) ? 1 : 0;
        }
    }
    return wired;
}
