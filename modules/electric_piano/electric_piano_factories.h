#pragma once
// Factories of the electric-piano family's module types and the family's
// registration. Each factory takes the engine's construction text ("rate
// 1024 words… name") and returns a new record, or null (with a message on
// stderr) when the text is malformed or the module cannot be built.
#include "modular/module_type_row.h"

struct t_module;

t_module* create_electric_piano(const char* construction);
t_module* create_electric_piano_xj3_tine(const char* construction);
t_module* create_electric_piano_xj3_reed(const char* construction);
// "rate block cutoff strength name"; variant 0 "mallet", 1 "mallet_vm2".
t_module* create_mallet_record(const char* construction, int variant);
t_module* create_mallet(const char* construction);
t_module* create_mallet_vm2(const char* construction);

namespace qvn::electric_piano {

class MalletExciter;
// The exciter inside a record made by create_mallet_record (for tests and
// tools); null for a null record.
MalletExciter* mallet_exciter(t_module* m);

// The voices and mallets. "mallet" is a row of the built-in catalog; the
// others take their ports from their construction words.
constexpr ModuleTypeRow kElectricPianoModuleTypes[] = {
    TypeRow("electric_piano", create_electric_piano, kPortsFromWords, kPortsFromWords),
    TypeRow("electric_piano_xj3_tine", create_electric_piano_xj3_tine, kPortsFromWords, kPortsFromWords),
    TypeRow("electric_piano_xj3_reed", create_electric_piano_xj3_reed, kPortsFromWords, kPortsFromWords),
    CatalogRow("mallet", create_mallet, "create_mallet"),
    TypeRow("mallet_vm2", create_mallet_vm2, kPortsFromWords, kPortsFromWords),
};

}  // namespace qvn::electric_piano

// Every type of the family: voices, mallets and their helpers
// (electric_piano_registration.cpp).
ModuleTypeRows electric_piano_module_types() noexcept;
