/*
 * Brings rows of module types into a repository in two steps: listing creates the type entry with
 * its names and ports, wiring then attaches the factory. Registering finishes listing every
 * non-catalog row before it wires any, because wiring by key passes over types the repository
 * cannot find.
 */
#include "modular/module_type_row.h"

#include "modular/catalog_builtin.h"

bool list_module_type(QVNTypeRepositoryUse& repo, const char* category, const char* key, int32_t inputs,
                      int32_t outputs) {
    if (!key || repo.FindType(key)) return false;
    QVNCategoryFill* c = repo.GetCategory(category);
    QVNModuleTypeFill* type = c ? c->CreateType(key) : nullptr;
    if (!type) return false;
    type->SetNames(key, key, "Extra module");
    // A count of kPortsFromWords (-1) runs neither loop, so such a type declares no ports.
    for (int32_t i = 0; i < inputs; ++i) type->AddInput("In");
    for (int32_t i = 0; i < outputs; ++i) type->AddOutput("Out");
    return true;
}

int wire_module_type_rows(QVNTypeRepositoryUse& repo, ModuleTypeRows rows) {
    int wired = 0;
    for (const ModuleTypeRow& row : rows) {
        if (!row.factory) continue;
        if (row.catalog_factory_name) {
            // Counts the row once even when its factory name matched several catalog entries.
            wired += catalog_wire_factory(repo, row.catalog_factory_name, row.factory) > 0 ? 1 : 0;
            continue;
        }
        const QVNModuleTypeUse* type = repo.FindType(row.type_key);
        if (!type || catalog_factory_available(*type)) continue;
        wired += catalog_set_factory(repo, row.type_key, row.factory) ? 1 : 0;
    }
    return wired;
}

int register_module_type_rows(QVNTypeRepositoryUse& repo, const char* category, ModuleTypeRows rows) {
    for (const ModuleTypeRow& row : rows)
        if (!row.catalog_factory_name) list_module_type(repo, category, row.type_key, row.inputs, row.outputs);
    return wire_module_type_rows(repo, rows);
}
