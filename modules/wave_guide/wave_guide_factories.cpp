/*
 * Offers three factories to the repository by name and returns how many were wired. An entry
 * counts once when catalog_wire_factory returns more than 0, however large the result, so 3 means
 * all succeeded.
 */
#include "modules/wave_guide/wave_guide_factories.h"

#include "modular/catalog_builtin.h"
#include "modules/wave_guide/constant.h"
#include "modules/wave_guide/noise.h"
#include "modules/wave_guide/plectre.h"

int register_wave_guide_factories(QVNTypeRepositoryUse& repo) {
    struct Entry {
        const char* factory_name;
        t_module_factory factory;
    };
    static constexpr Entry kEntries[] = {
        {"create_constant", create_constant},
        {"create_plectre", create_plectre},
        {"create_noise", create_noise},
    };
    int wired = 0;
    for (const Entry& e : kEntries) wired += catalog_wire_factory(repo, e.factory_name, e.factory) > 0 ? 1 : 0;
    return wired;
}
