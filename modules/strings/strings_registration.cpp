/*
 * Lists the module types of the strings family in a constant table, where each row ties a type to
 * the create function that builds it, and returns that table to the caller.
 */
#include "modular/module_type_row.h"
#include "modules/strings/electric_guitar_string.h"
#include "modules/strings/guitar_soundboard.h"
#include "modules/strings/guitar_string.h"
#include "modules/strings/string_machine.h"

namespace {

// "guitar_string", "electric_guitar_string" and "guitar_soundboard" are rows
// of the built-in catalog; "guitar_string_mx1" is an extra type that declares
// no ports.
constexpr ModuleTypeRow kRows[] = {
    CatalogRow("guitar_string", create_guitar_string, "create_guitar_string"),
    CatalogRow("electric_guitar_string", create_electric_guitar_string, "create_electric_guitar_string"),
    TypeRow("guitar_string_mx1", create_guitar_string_mx1, kPortsFromWords, kPortsFromWords,
            "`semitone offset` (number, default 0): the starting value of `semitone_offset`"),
    CatalogRow("guitar_soundboard", create_guitar_soundboard, "create_guitar_soundboard"),
    TypeRow<qvn::strings::GuitarSoundboardMx1Type>(create_guitar_soundboard_mx1),
    TypeRow<qvn::strings::StringMachineType>(create_string_machine),
};

}  // namespace

// The rows live in static storage, so the result stays valid for the whole run; a new module type
// becomes available through a row above.
ModuleTypeRows strings_module_types() noexcept { return kRows; }
