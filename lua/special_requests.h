#pragma once
// The records that the graph interface's special requests take, beside the
// codes the runtime already names (modular/dsp_interface.h).
//
// Script-given data is checked per code: tables are read without
// metamethods, every field's type is checked, and buffers must be objects of
// their own class, never raw pointers.
#include <lua.hpp>

#include <cstdint>

#include "lua/synth_graph_capabilities.h"

class QvnDSPInterface;
struct t_module;

enum LuaSynthSpecialRequest : int {
    kSpecialRegisterSubSynth = 1000,      // SubSynthTypeRegistration*
    kSpecialBindCreationFunction = 1001,  // lua_State* with the creation function on its top
    kSpecialTextForModule = 1002,         // "name\npayload", uint64_t* total length
    kSpecialWaveformBuffer = 1003,        // LuaRef* {module, index, subModule, buffer}
    kSpecialGenericData = 1004,           // LuaRef* {module, data}
};

// What a code reads through its data pointer. The functions that hand a
// script's call on (the controller's `synth` library) pass only an argument
// of that kind, so no script makes a code read or write a record, buffer or
// pointer that is really a Lua text.
enum class SpecialRequestData {
    kNothing,         // the data pointer is not read
    kText,            // a NUL-terminated text (0, 5)
    kTextOfLength,    // a text of the length the extra pointer gives (1002)
    kTableReference,  // a LuaRef (1003, 1004)
    kRecord,          // a record, buffer or pointer the engine makes (1, 2, 3, 6, 9, 10, 1000, 1001)
};
SpecialRequestData SpecialRequestDataOf(int code);
// Whether a code reads a uint64_t (a size or a length) through its extra pointer (1, 1002).
bool SpecialRequestReadsExtraSize(int code);

// Request 9 stores a `const t_gui_queue_entry*` (modular/gui_queue.h) through
// its data pointer and answers the number of entries of the last slice.

// Data of request 6.
struct ParameterNameQuery {
    int32_t module_id;
    const char* name;
};

// A table in the registry of the caller's state (not necessarily the graph's).
struct LuaRef {
    lua_State* L;
    int32_t ref;
};

// The script object of a shared waveform buffer: a full userdata whose
// metatable is the registry's kSharedBufferMetatable and whose block begins
// with this record. The interface library makes them; request 1003 hands
// `object`, a `SharedBuffer*` (modular/shared_buffer.h), to the module with
// attach kind 25.
constexpr const char* kSharedBufferMetatable = "SharedBuffer";
struct SharedBufferHandle {
    void* object;
};

// How requests 1003 and 1004 reach the nested interface of a sub-synth
// module: the sub-synth module family installs its accessor when it
// registers. Null (the default) or a null answer: the module holds no
// nested interface.
using NestedInterfaceAccessor = QvnDSPInterface* (*)(t_module* module);
void SetNestedInterfaceAccessor(NestedInterfaceAccessor accessor);
NestedInterfaceAccessor GetNestedInterfaceAccessor();
