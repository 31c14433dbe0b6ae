#pragma once
// What makes this plug-in the Velmora XJ-3: names, identifiers, the scripts'
// Lua defines and the synth factory. Everything else of the plug-in is shared.
#include <cstdint>

#include "lua/boot.h"
#include "platform/vst2/aeffect.h"

class QvnDSPInterface;

namespace product {

inline constexpr const char* kProductName = "Velmora XJ-3";
inline constexpr const char* kVendorName = "Quorvane";
inline constexpr const char* kShortProductName = "Velmora 3";
inline constexpr vst2::VstInt32 kUniqueId = vst2::FourCharCode('Z', '6', 'U', 'V');
inline constexpr vst2::VstInt32 kVendorVersion = 0x00050103;
// Every Lua state of the plug-in (graph, controller, editor) boots from here.
inline constexpr const char* kSupportScriptPath = kSupportPath;
// Run by the boot of the graph state and first in the controller's and the
// editor's preludes. The double blanks and the closing "; " belong to it.
inline constexpr const char* kLuaDefines =
    "PRODUCT_DIRECTORY=[[velmora_xj3]] STANDARD_VERSION=true  PLUG_IN_TOPOLOGY=[[synth]] "
    "PLUG_IN_TOPOLOGY_NAME=[[Synth]]  LUA_SRC_SOURCE_PATHS='src/lua_common/?.lua;src/lua_1/synth/?.lua;"
    "src/lua_1/shared/?.lua;src/lua_1/gui/?.lua;src/lua_1/?.lua;'; ";
inline constexpr bool kIsSynth = true;

}  // namespace product

// The product's synth: the converter wrapper over a Lua-built graph with its
// own Lua state. Called once per plug-in object; never null.
QvnDSPInterface* CreateSynth();
// Undoes CreateSynth (inner interface, graph state, wrapper); null is ignored.
void ReleaseSynth(QvnDSPInterface* dsp);
