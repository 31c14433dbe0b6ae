#pragma once
// The capability names of the graph library's setCapability and the attach
// kinds they select. The records setCapability hands a module's attach
// callback, and the way numbers travel, are in modular/attach_records.h
// (no Lua in them, so the receiving module families read them there).
#include <cstdint>

#include "modular/attach_records.h"

// Attach kinds by their capability names; kind 25 (a waveform buffer) has no
// name and comes only through the graph interface's special request 1003.
// Null for a kind without a name.
const char* capability_name(int32_t kind) noexcept;
// The kind of a capability name; -1 for an unknown name.
int32_t capability_kind(const char* name) noexcept;
// Every named capability in kind order, null-terminated (for option checks).
extern const char* const kCapabilityNames[];
