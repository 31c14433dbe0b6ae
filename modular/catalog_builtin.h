#pragma once
// The built-in module type catalog: the fixed set of types every repository
// starts with, and the way module families wire their factories into it.
//
// Filling a repository (the graph interface does this once, right after
// creating it):
//
//     CTypeRepository repo;
//     register_builtin_module_types(repo);      // metadata of every type
//     register_module_families(repo);           // modules/module_families.h
//
// Every catalog row that names a factory starts with a stand-in that refuses
// to build anything: it writes "ERROR <factory>: module type '<key>' is not
// available" to stderr and returns null, so a script asking for a type whose
// module does not exist yet fails clearly instead of getting a silent dummy.
//
// How a module family joins: its table of rows (modular/module_type_row.h)
// names the catalog factory of each catalog row it builds, called explicitly
// (no static initialisers):
//
//     CatalogRow("vlowpass2", create_vlowpass2, "create_vlowpass2"),
//     CatalogRow("plus", create_plus, "create_plus"),  // plus, mix2..mix5, polymixer
//
// A factory reads the standard construction text "rate blocksize words… name"
// with bounded conversions (the instance name with %63s), checks the number
// of fields it read, and returns null with an "ERROR …" line on a malformed
// text. Its record carries the type text catalog_recorded_type_text(key)
// gives; the catalog test checks both for every wired type.
#include "modular/type_repository.h"

// The whole catalog, category by category: "Default", "Generators",
// "Resonators", "Filters", "Envelopes", "Effects", "In/Out" (subcategories
// "MIDI", "Inputs", "Outputs", "Sync", "Inlets", "Outlets"), "Logic",
// "Sequencers", "Mixers", "Routing", "MIDI". A key already registered skips
// its whole row, so a second call adds nothing.
void register_builtin_module_types(QVNTypeRepositoryFill& repo);

// The single categories, as register_builtin_module_types calls them.
void register_generator_types(QVNTypeRepositoryFill& repo);
void register_resonator_types(QVNTypeRepositoryFill& repo);
void register_envelope_types(QVNTypeRepositoryFill& repo);
void register_effect_types(QVNTypeRepositoryFill& repo);
void register_sequencer_types(QVNTypeRepositoryFill& repo);

// Wires `factory` into every catalog row that names `factory_name` (several
// rows may share one factory) and that still carries its stand-in. Returns
// the number of rows wired; 0 (with a message) when no such row is found.
// Rows whose modules need a handle that no construction text can carry
// (`multi_mode`, `bowed_multi_mode`) are never wired: scripts cannot create
// them, their modal objects build them directly.
int catalog_wire_factory(QVNTypeRepositoryUse& repo, const char* factory_name, t_module_factory factory);

// Wires a factory by type key, for a catalog row or an extra type. False
// (with a message) when the key is unknown or the row refuses construction
// texts.
bool catalog_set_factory(QVNTypeRepositoryUse& repo, const char* key, t_module_factory factory);

// True when the type's factory builds modules: it has one and it is not a
// catalog stand-in.
bool catalog_factory_available(const QVNModuleTypeUse& type);

// The type text that records of this catalog key carry (`audio_out` makes
// "audio_send" records, `slider` "volume", `mix2` "plus", …); the key itself
// for most rows; null for a key the catalog does not hold.
const char* catalog_recorded_type_text(const char* key);
