#pragma once
// Factories of the electric-piano family's module types and the family's
// registration. Each factory takes the engine's construction text ("rate
// 1024 words… name") and returns a new record, or null (with a message on
// stderr) when the text is malformed or the module cannot be built.
#include "modular/catalog_builtin.h"
#include "modular/type_repository.h"

struct t_module;

t_module* create_electric_piano(const char* construction);
t_module* create_electric_piano_xj3_tine(const char* construction);
t_module* create_electric_piano_xj3_reed(const char* construction);
// "rate block cutoff strength name"; variant 0 "mallet", 1 "mallet_vm2".
t_module* create_mallet_record(const char* construction, int variant);
t_module* create_mallet(const char* construction);
t_module* create_mallet_vm2(const char* construction);

namespace xj {

class MalletExciter;
// The exciter inside a record made by create_mallet_record (for tests and
// tools); null for a null record.
MalletExciter* mallet_exciter(t_module* m);

// The family's type keys with their factories. "mallet" is a row of the
// built-in catalog; the others are extra types of the graph interface.
using ElectricPianoModuleType = CatalogFamilyType;
constexpr ElectricPianoModuleType kElectricPianoModuleTypes[] = {
    {"electric_piano", create_electric_piano, nullptr},
    {"electric_piano_xj3_tine", create_electric_piano_xj3_tine, nullptr},
    {"electric_piano_xj3_reed", create_electric_piano_xj3_reed, nullptr},
    {"mallet", create_mallet, "create_mallet"},
    {"mallet_vm2", create_mallet_vm2, nullptr},
};

}  // namespace xj

// Wires the family's factories into a repository: the catalog row "mallet",
// and every extra type of the family the repository already holds (the
// graph interface registers its extra types before calling this). Returns
// the number of types wired.
int register_electric_piano_factories(QVNTypeRepositoryUse& repo);
