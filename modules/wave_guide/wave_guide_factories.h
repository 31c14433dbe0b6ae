#pragma once
// The registration of this family's module types (`constant`, `plectre`,
// `noise`): hands each factory to its built-in catalog row. Call once, after
// register_builtin_module_types. Returns the number of types wired.
class QVNTypeRepositoryUse;

int register_wave_guide_factories(QVNTypeRepositoryUse& repo);
