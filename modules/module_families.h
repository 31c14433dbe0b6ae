#pragma once
// The engine's module families and the types it lists beyond the built-in
// catalog. A repository is complete after two calls, with or without a
// scripting host:
//
//     CTypeRepository repo;
//     register_builtin_module_types(repo);   // the catalog (modular/catalog_builtin.h)
//     register_module_families(repo);        // the extra types, every family's factories
//
// Each family lives in modules/<family>/ and offers its types as one table of
// rows (modular/module_type_row.h) from <family>_registration.cpp; the list of
// families is in module_families.cpp, one line per family.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "modular/module_type_row.h"

// The category the extra types are listed under.
constexpr const char* kCustomModuleCategory = "Lua Synth Custom Modules";

struct ModuleFamily {
    const char* name;
    ModuleTypeRows (*types)() noexcept;
};

// Every family, in registration order.
std::span<const ModuleFamily> module_families() noexcept;

// The rows of the family of that name; empty for an unknown name.
ModuleTypeRows module_family_types(const char* name) noexcept;

// The row of a key among every family's rows and the engine's own (types of
// modular/); null when no family builds the key.
const ModuleTypeRow* find_module_type_row(const char* key) noexcept;

// The construction words a type's factory reads between "rate block" and the
// instance name, by name and in order: a family's own row lists them in its
// words (the name in backquotes at the head of each "; "-separated entry);
// any other type declares them as its creation parameters after the first
// two. A script that gives more words than these would name its module by
// the first extra one, so the graph refuses that.
std::vector<std::string> construction_word_names(const QVNModuleTypeUse& type);

// The catalog row that wires `factory` (the row of every catalog key built
// by it); null when no catalog row names it.
const ModuleTypeRow* find_catalog_row_of(t_module_factory factory) noexcept;

// The same words with what each place takes, as the reference shows it: a
// whole number (a row's "(whole number" entry, an integer creation
// parameter) or any number, and for a catalog type's word what its factory
// takes (its catalog row's range; one that checks nothing where the row
// gives none). A family's own row says its ranges in its words. A word is
// required where a family's row says so ("(number, required"): its type has
// no defaults to make a module without words; a catalog word has its
// creation parameter's default.
struct ConstructionWord {
    std::string name;
    bool whole;
    TakenRange taken{};
    bool required = false;
};
std::vector<ConstructionWord> construction_words(const QVNModuleTypeUse& type);

// One key of the extra-type listing. A key a family builds takes its ports
// from the family's row; a key no family builds yet carries its ports here.
struct ListedModuleType {
    const char* key;
    int32_t inputs;
    int32_t outputs;
};

// The extra types in listing order.
std::span<const ListedModuleType> listed_module_types() noexcept;

// Lists the extra types under kCustomModuleCategory in listing order, then
// the families' other rows that are not catalog rows. A key the repository
// holds already keeps its entry (the first registration of a key wins).
void list_module_types(QVNTypeRepositoryUse& repo);

// Lists the extra types, then lets every family wire its factories (catalog
// rows by factory name, listed types by key). Call after
// register_builtin_module_types. A listed type no family builds keeps no
// factory: adding it fails with "module type '<key>' is not available".
void register_module_families(QVNTypeRepositoryUse& repo);
