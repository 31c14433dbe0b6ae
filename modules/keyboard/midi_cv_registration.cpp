/*
 * Hands the family's key and factory table to the catalogue helper.
 */
#include "modules/keyboard/midi_cv_registration.h"

#include "modular/catalog_builtin.h"

int register_midi_cv_factories(QVNTypeRepositoryUse& repo) {
    return catalog_register_family(repo, qvn::kMidiCvModuleTypes);
}
