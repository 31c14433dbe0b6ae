#pragma once
// One module type as its family offers it: the type key, the factory that
// builds its records and the ports its type entry declares. Every module
// family lists its types as one table of these rows
// (modules/<family>/<family>_registration.cpp); modules/module_families.cpp
// lists the families and puts their rows into a repository.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "modular/taken_range.h"
#include "modular/type_repository.h"

// Port count of a type whose records take their ports from the construction
// words: its type entry declares none.
constexpr int32_t kPortsFromWords = -1;

struct ModuleTypeRow {
    const char* type_key;
    // Null: the type is listed, but adding it fails with "not available".
    t_module_factory factory;
    // The "In" inputs and "Out" outputs the type entry declares (or
    // kPortsFromWords); unused for a built-in catalog row.
    int32_t inputs;
    int32_t outputs;
    // Set for a row of the built-in catalog: the factory is wired by this
    // name (rows may share one) and the catalog declares the ports.
    const char* catalog_factory_name;
    // The words the factory reads between "rate block" and the instance
    // name, in order, for the script author's reference: "; " between two,
    // each as the catalog's words are listed, with what it means
    // ("`cutoff` (number, default 500, 1 .. 20000): the corner in Hz").
    // Null when it reads none, and for a catalog row (the catalog lists its
    // words).
    const char* words;
    // A catalog row's words in the catalog's order: what its factory (which
    // several catalog keys may share) takes for each, from the constants
    // the factory checks with; a word past the end, or an entry that checks
    // nothing, the factory takes as given. The reference shows these.
    std::span<const TakenRange> taken;
};

using ModuleTypeRows = std::span<const ModuleTypeRow>;

// A row read from the class's own constants (kTypeKey, kInputs, kOutputs,
// and kWords where the class reads construction words), the same ones its
// records are built with.
template <class T>
constexpr ModuleTypeRow TypeRow(t_module_factory factory) {
    const char* words = nullptr;
    if constexpr (requires { T::kWords; }) words = T::kWords;
    return ModuleTypeRow{T::kTypeKey, factory, T::kInputs, T::kOutputs, nullptr, words, {}};
}

constexpr ModuleTypeRow TypeRow(const char* key, t_module_factory factory, int32_t inputs, int32_t outputs,
                                const char* words = nullptr) {
    return ModuleTypeRow{key, factory, inputs, outputs, nullptr, words, {}};
}

// A row of the built-in catalog.
constexpr ModuleTypeRow CatalogRow(const char* key, t_module_factory factory, const char* factory_name,
                                   std::span<const TakenRange> taken = {}) {
    return ModuleTypeRow{key, factory, 0, 0, factory_name, nullptr, taken};
}

// One table of several (a family whose types are listed in groups).
template <size_t... N>
constexpr auto JoinRows(const ModuleTypeRow (&... tables)[N]) {
    std::array<ModuleTypeRow, (N + ...)> out{};
    size_t at = 0;
    ((std::copy(std::begin(tables), std::end(tables), out.begin() + at), at += N), ...);
    return out;
}

// Lists a type under `category` with its names, the help text "Extra module"
// and its "In"/"Out" ports, unless the repository holds the key already (the
// first registration of a key wins). True when it was listed.
bool list_module_type(QVNTypeRepositoryUse& repo, const char* category, const char* key, int32_t inputs,
                      int32_t outputs);

// Wires the rows' factories: catalog rows by factory name (only rows still
// carrying their stand-in), the others by key into a type the repository
// holds that has no working factory yet. Rows whose key the repository does
// not hold are skipped. Returns the number of rows wired.
int wire_module_type_rows(QVNTypeRepositoryUse& repo, ModuleTypeRows rows);

// A family's rows on their own (for tests and tools): lists every row that is
// not a catalog row and that the repository does not hold yet under
// `category` (in row order), then wires all rows. Returns the number wired.
int register_module_type_rows(QVNTypeRepositoryUse& repo, const char* category, ModuleTypeRows rows);
