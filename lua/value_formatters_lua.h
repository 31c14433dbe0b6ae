#pragma once
// Script access to the value formatter registry: the global table
// `qvnValueFormatters` (get, exists) and the class `QvnValueFormatter` whose
// objects stand for registry entries (ValueToString, StringToValue,
// SupportsStringToValue, GetMaxCharWidthHint).
struct lua_State;

namespace qvn {

// Binds the formatters into `L` once; a true global "__qvn_value_formatters_initialized"
// marks a bound state. On failure the reason goes to standard error and the state
// stays unmarked, so a later call tries again.
void InitValueFormattersLua(lua_State* L);

}  // namespace qvn
