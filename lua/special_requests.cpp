// The special requests of the graph interface: state text, parameters by
// module and parameter id, name resolution, posted values, the building
// requests (library, creation function, sub-synth types) and the data that
// scripts send to single modules.
#include "lua/special_requests.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "lua/lua_module.h"
#include "lua/lua_synth_interface.h"
#include "lua/script_budget.h"
#include "lua/synth_graph.h"
#include "modular/module.h"
#include "modular/module_table.h"
#include "modular/state_text.h"
#include "parameters/parameter.h"

namespace {

// Stays null until SetNestedInterfaceAccessor installs a function. NestedGraphOf and
// SendGenericData both test it before calling, so a null accessor simply means that no module
// holds a nested interface.
NestedInterfaceAccessor g_nested_accessor = nullptr;

// Registry key under which InstallLibrary stores the interface as a light userdata.
// BindCreationFunction files its table under the interface's address instead, so the two entries
// do not collide.
constexpr const char* kInterfacePointerKey = "LUA_SYNTH_INTERFACE_POINTER";

// Reads t[key] without metamethods (a script's table cannot run code or
// raise errors here) and leaves it on the stack.
void RawField(lua_State* L, int table, const char* key) {
    // The push moves the stack top, so `table` must be an absolute index; a relative one would now
    // point at another slot. The raw read then replaces the key with the value, a net gain of one
    // slot, nil when the field is absent. The caller must have checked that the slot holds a
    // table.
    lua_pushstring(L, key);
    lua_rawget(L, table);
}

// The nested graph interface of a sub-synth module, seen through the wrapper
// in front of it; null when any step is missing.
LuaSynthInterface* NestedGraphOf(t_module* module) {
    QvnDSPInterface* nested = g_nested_accessor && module ? g_nested_accessor(module) : nullptr;
    if (!nested) return nullptr;
    QvnDSPInterface* wrapped = nested->GetWrappedInterface();
    // Without a wrapped interface the nested one itself is tried. The cast gives null for any
    // other kind of interface.
    auto* graph = dynamic_cast<LuaSynthInterface*>(wrapped ? wrapped : nested);
    // A graph without a synth counts as missing too, so a caller may use GetSynth() on a non-null
    // answer without another test.
    return graph && graph->GetSynth() ? graph : nullptr;
}

}  // namespace

// Must stay in step with the casts in SpecialRequest: a code that starts to read its data pointer
// needs a case here, or it is classified as reading nothing. kSpecialReset and unknown codes take
// the default.
SpecialRequestData SpecialRequestDataOf(int code) {
    switch (code) {
        case kSpecialLoadState:
        case kSpecialFindModule:
            return SpecialRequestData::kText;
        case kSpecialTextForModule:
            return SpecialRequestData::kTextOfLength;
        case kSpecialWaveformBuffer:
        case kSpecialGenericData:
            return SpecialRequestData::kTableReference;
        case kSpecialSaveState:
        case kSpecialSetModuleParameter:
        case kSpecialGetModuleParameter:
        case kSpecialFindParameter:
        case kSpecialPostedValues:
        case kSpecialRegisterLua:
        case kSpecialRegisterSubSynth:
        case kSpecialBindCreationFunction:
            return SpecialRequestData::kRecord;
        default:
            return SpecialRequestData::kNothing;
    }
}

// For the state text the number is the capacity of the buffer; for the module text it is the
// length of name, newline and payload together.
bool SpecialRequestReadsExtraSize(int code) { return code == kSpecialSaveState || code == kSpecialTextForModule; }

void SetNestedInterfaceAccessor(NestedInterfaceAccessor accessor) { g_nested_accessor = accessor; }
NestedInterfaceAccessor GetNestedInterfaceAccessor() { return g_nested_accessor; }

// Casts `data` and `extra` purely by `code`, without any check of what they point to, so the
// caller must pass the kind that SpecialRequestDataOf names. The meaning of the result differs by
// code: a status, a module or parameter id, or a count. An unknown code answers 0, which several
// codes also use for success.
int LuaSynthInterface::SpecialRequest(int code, void* data, void* extra) {
    switch (code) {
        case kSpecialLoadState:
            return LoadState(static_cast<const char*>(data));
        case kSpecialSaveState:
            return SaveState(static_cast<char*>(data), static_cast<const uint64_t*>(extra));
        case kSpecialSetModuleParameter:
            return SetModuleParameter(static_cast<param_message*>(data));
        case kSpecialGetModuleParameter:
            return GetModuleParameter(static_cast<param_message*>(data));
        case kSpecialReset:
            if (!synth) return -1;
            synth->Reset();
            return 0;
        case kSpecialFindModule:
            return FindModule(static_cast<const char*>(data));
        case kSpecialFindParameter:
            return FindParameter(data);
        case kSpecialPostedValues:
            // On this path the caller's pointer is not written, so it may be read only after a
            // count above zero.
            if (!data || !guiWriter) return 0;
            *static_cast<const t_gui_queue_entry**>(data) = guiWriter->Entries();
            return static_cast<int>(guiWriter->Count());
        case kSpecialRegisterLua:
            return InstallLibrary(static_cast<lua_State*>(data));
        case kSpecialRegisterSubSynth: {
            const auto* registration = static_cast<const SubSynthTypeRegistration*>(data);
            if (!registration || !registration->name) return -1;
            // Creator and destroyer are stored under the same name and replaced together, so
            // registering a name again cannot leave a new creator paired with an old destroyer.
            subSynthCreators[registration->name] = registration->create;
            subSynthDestroyers[registration->name] = registration->destroy;
            return 0;
        }
        case kSpecialBindCreationFunction:
            return BindCreationFunction(static_cast<lua_State*>(data));
        case kSpecialTextForModule:
            return SendText(static_cast<const char*>(data), static_cast<const uint64_t*>(extra));
        case kSpecialWaveformBuffer:
            return AttachWaveform(data);
        case kSpecialGenericData:
            return SendGenericData(data);
        default:
            return 0;
    }
}

namespace {

// One line per kind of block the load left out or read only in part; those
// naming modules of a known type the graph does not have (an older graph's
// layout) are not told: their values live on in the graph's newer modules.
std::string DescribeLoadNotes(const CTypeRepository* repository) {
    // At most this many names are listed per kind; the rest are only counted. Ten items give eight
    // names followed by ", and 2 more".
    constexpr size_t kNamed = 8;
    std::vector<std::string> unknown, other, newer;
    for (const StateLoadNote& n : state_load_notes()) {
        switch (n.kind) {
            // With a null repository no type can be looked up, so each missing module except the
            // time saver analyser is told as unknown.
            case StateLoadNote::kNoSuchModule:
                // Known: the repository's types and the engine's own time
                // saver analyser (older graphs saved theirs).
                if (n.type_key != "cpu_time_saver_analyzer" &&
                    (!repository || !repository->FindType(n.type_key.c_str())))
                    unknown.push_back(n.name + " (type " + n.type_key + ", version " + std::to_string(n.version) + ")");
                break;
            case StateLoadNote::kOtherType:
                other.push_back(n.name + " (type " + n.type_key + ", here " + n.own_type + ")");
                break;
            case StateLoadNote::kNewerVersion:
                newer.push_back(n.name + " (type " + n.type_key + ", version " + std::to_string(n.version) +
                                "; this one reads up to " + std::to_string(n.own_version) + ")");
                break;
        }
    }
    auto list = [](const std::vector<std::string>& items) {
        std::string out;
        for (size_t i = 0; i < items.size() && i < kNamed; ++i) out += (i ? ", " : "") + items[i];
        if (items.size() > kNamed) out += ", and " + std::to_string(items.size() - kNamed) + " more";
        return out;
    };
    // The groups are joined by "; " only when text already stands before them. An empty result
    // means there is nothing to tell, and LoadState relies on that to skip its warning.
    std::string text;
    if (!unknown.empty()) text += "modules of types this version does not know were left out: " + list(unknown);
    if (!other.empty())
        text += std::string(text.empty() ? "" : "; ") +
                "modules of another type under these names were read only as far as both types agree: " + list(other);
    if (!newer.empty())
        text += std::string(text.empty() ? "" : "; ") +
                "modules saved by a newer version were read only as far as this version knows them: " + list(newer);
    return text;
}

}  // namespace

// Takes a snapshot of the graph, loads the new text, and loads the snapshot back when the readers
// counted faults. Answers -1 for a null text, a missing synth or a damaged text, and otherwise
// what LoadModuleState returned.
int LuaSynthInterface::LoadState(const char* text) {
    if (!text || !synth) return -1;
    ReportLuaModuleErrors();
    // Lua-defined modules may read their part in the graph's state.
    qvn::ScopedScriptBudget budget(luaState, qvn::CurrentScriptBudgets().restoreState, "the graph's state load");
    // All or nothing: a text whose readers report faults is damaged, and the
    // graph goes back to the state it had before.
    std::ostringstream before;
    // Must come before the load, which changes the modules in place. `saved` records whether the
    // snapshot is complete; only then is it loaded back.
    const bool saved = synth->SaveModuleState(1, before) == 0;
    std::istringstream in(text);
    int result = synth->LoadModuleState(1, in, true);
    // The count is taken before any load back runs, so it belongs to the caller's text. The load
    // notes are likewise read only on the branch where no second load took place.
    if (const int faults = state_load_faults()) {
        std::fprintf(stderr,
                     "ERROR LuaSynthInterface::LoadState: the graph state text is damaged (%d faults); the previous "
                     "graph state is kept\n",
                     faults);
        if (saved) {
            std::istringstream back(before.str());
            synth->LoadModuleState(1, back, true);
        }
        result = -1;
        // Drops the notes of an earlier load, which would otherwise seem to describe this refused
        // one.
        lastLoadNotes.clear();
    } else {
        lastLoadNotes = DescribeLoadNotes(repository);
        if (!lastLoadNotes.empty())
            std::fprintf(stderr, "WARNING LuaSynthInterface::LoadState: %s\n", lastLoadNotes.c_str());
    }
    // Runs after a refused text as well, because the modules' state was touched in both cases.
    synth->Reset();
    return result;
}

// `size` is the capacity of the buffer and must leave room for a closing NUL. Any failure answers
// -1 with the buffer unchanged, since the text is first built in a stream of its own.
int LuaSynthInterface::SaveState(char* buffer, const uint64_t* size) {
    if (!buffer || !size || *size == 0 || !synth) return -1;
    ReportLuaModuleErrors();
    std::ostringstream out;
    if (synth->SaveModuleState(1, out) != 0) return -1;
    const std::string text = out.str();
    // Never a truncated text: the buffer stays untouched when it is too small.
    if (text.size() >= *size) return -1;
    std::memcpy(buffer, text.data(), text.size());
    // The size test above leaves at least one byte here, so the text is terminated. A text of 10
    // bytes in a buffer of 16 is followed by 6 zeros, while one of 16 bytes has been refused.
    std::memset(buffer + text.size(), 0, static_cast<size_t>(*size - text.size()));
    return 0;
}

// `kind` selects both the setter and the member of `value` that is read. The answer is 0 once a
// setter was called, so it does not tell whether the module or parameter exists.
int LuaSynthInterface::SetModuleParameter(param_message* message) {
    if (!message) return 0;
    if (!synth) return -1;
    switch (message->kind) {
        case PARAM_OLD_SCHOOL_INT:
            synth->SetParameterOldSchoolInt(message->module_id, message->param_id, message->value.as_int);
            break;
        case PARAM_OLD_SCHOOL_FLOAT:
            synth->SetParameterOldSchool(message->module_id, message->param_id, message->value.as_float);
            break;
        case PARAM_INTERNAL:
            synth->SetParameterInternal(message->module_id, message->param_id, message->value.as_float);
            break;
        // Other kinds hand the whole message to the module table, which gets to see `kind` itself.
        default:
            module_table_dispatch(synth->GetModuleTable(), message);
            break;
    }
    return 0;
}

// The message is query and answer in one: the ids and `kind` are read first, then the result is
// written into the same record. A missing synth is treated like an unknown module.
int LuaSynthInterface::GetModuleParameter(param_message* message) {
    if (!message) return -1;
    t_module* module = synth ? synth->FindModuleById(message->module_id) : nullptr;
    if (module) {
        // Internal parameters go through the shared helper, the others through the module's own
        // getter. A module without a getter yields 1, which counts as a failure like any other
        // non-zero result.
        const int32_t result = message->kind == PARAM_INTERNAL
                                   ? module_get_parameter_internal(module, message->param_id, message)
                                   : (module->get_parameter
                                          ? module->get_parameter(module, message->param_id, message)
                                          : 1);
        // Anything but zero falls through to the default answer, which overwrites whatever a
        // failing getter may have left in `kind` and `value`.
        if (result == 0) return 0;
    }
    // Always a well-formed answer.
    message->kind = PARAM_OLD_SCHOOL_INT;
    message->value.as_int = 0;
    return -1;
}

// A null name answers 0, whereas an unknown name or a missing synth answers -1.
int LuaSynthInterface::FindModule(const char* name) {
    if (!name) return 0;
    t_module* module = synth ? synth->FindModule(name) : nullptr;
    return module ? static_cast<int>(module->module_id) : -1;
}

// Unknown modules and parameters answer -1, which callers treat as "not
// found"; 0 would name a real parameter id and redirect the caller's writes.
int LuaSynthInterface::FindParameter(const void* data) {
    const auto* query = static_cast<const ParameterNameQuery*>(data);
    if (!query || !query->name || !synth) return -1;
    // The query's id is signed but the lookup takes an unsigned one, so -1 is looked up as
    // 4294967295.
    t_module* module = synth->FindModuleById(static_cast<uint32_t>(query->module_id));
    if (!module) return -1;
    t_param_link* link = module_find_parameter_by_name(module, query->name);
    if (!link || !link->param) {
        // Both names of the module may be null, and a null must not reach %s, hence the empty
        // strings.
        std::fprintf(stderr, "Parameter '%s' wasn't found in the '%s' module type '%s'\n", query->name,
                     module->instance_name ? module->instance_name : "", module->type_key ? module->type_key : "");
        return -1;
    }
    return link->param->GetId();
}

int LuaSynthInterface::InstallLibrary(lua_State* L) {
    // Stored before the null test, so a null state detaches the interface from its former state
    // and still answers 0. LoadState passes this pointer to its budget.
    luaState = L;
    if (!L) return 0;
    const int top = lua_gettop(L);
    lua_pushlightuserdata(L, this);
    lua_setfield(L, LUA_REGISTRYINDEX, kInterfacePointerKey);
    // Registered without an interface: every function of this copy does nothing.
    PushSynthGraphLibrary(L, nullptr);
    lua_setglobal(L, "synthGraph");
    EnsureLuaSynthBufferMetatable(L);
    lua_settop(L, top);
    return 0;
}

// Leaves registry[this] = { synthCreationFunction, synthGraphLib } in the state. The library is
// bound to this interface here, unlike the global copy that InstallLibrary makes. Binding again
// replaces the whole entry.
int LuaSynthInterface::BindCreationFunction(lua_State* L) {
    if (!L) return -1;
    luaState = L;
    const int top = lua_gettop(L);
    lua_newtable(L);
    // `top` was taken before the new table was pushed, so it still names the caller's function.
    // Without a function the table is filed all the same, just lacking that field.
    if (top > 0 && lua_isfunction(L, top)) {
        lua_pushvalue(L, top);
        lua_setfield(L, -2, "synthCreationFunction");
    }
    PushSynthGraphLibrary(L, this);
    lua_setfield(L, -2, "synthGraphLib");
    lua_pushlightuserdata(L, this);
    // lua_rawset wants the key below the value, but the table was pushed first; the insert moves
    // the address beneath it.
    lua_insert(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
    EnsureLuaSynthBufferMetatable(L);
    lua_settop(L, top);
    return 0;
}

// Splits "name\npayload" and hands the payload to the named module. Answers 0 when there is
// nothing to send, -1 for a malformed text or a module that cannot take it, 1 when the module
// accepts and -2 when it refuses.
int LuaSynthInterface::SendText(const char* data, const uint64_t* length) {
    if (!data || !length || *length == 0) return 0;
    if (!synth) return -1;
    // The module name ends at the first newline within the given length; a
    // NUL ends the search.
    uint64_t newline = 0;
    while (newline < *length && data[newline] != '\n' && data[newline] != '\0') ++newline;
    // The length must be tested first: when the search ran to the end, data[newline] lies outside
    // the given text.
    if (newline >= *length || data[newline] != '\n') return -1;
    const std::string name(data, static_cast<size_t>(newline));
    t_module* module = synth->FindModule(name.c_str());
    if (!module || !module->attach) return -1;
    // Cannot wrap, because newline is below the length here. For "osc\nabc" with length 7, newline
    // is 3, the payload has 3 bytes and starts at offset 4. A text ending at the newline gives an
    // empty payload, which is still handed on.
    const uint64_t payload = *length - newline - 1;
    if (payload > UINT32_MAX) return -1;
    const int32_t accepted = module->attach(module, ATTACH_TEXT, static_cast<const void*>(data + newline + 1),
                                            static_cast<intptr_t>(payload));
    return accepted ? 1 : -2;
}

int LuaSynthInterface::AttachWaveform(const void* data) {
    const auto* reference = static_cast<const LuaRef*>(data);
    if (!reference || !reference->L || !synth) return -1;
    lua_State* L = reference->L;
    const int top = lua_gettop(L);
    // At most seven slots are in use at once: the table, its four fields and the two metatables
    // being compared.
    if (!lua_checkstack(L, 8)) return -1;
    int result = -1;
    lua_rawgeti(L, LUA_REGISTRYINDEX, reference->ref);
    const int table = lua_gettop(L);
    // The loop runs once; it lets each refusal `break` to the lua_settop below, so the caller's
    // stack height is restored on those ways out as well.
    do {
        if (!lua_istable(L, table)) {
            std::fprintf(stderr, "ERROR LuaSynthInterface::SpecialRequest: request 1003 needs a table\n");
            break;
        }
        // The order of these four reads fixes the slots used below: table + 1 is the module, + 2
        // the index, + 3 the subModule and + 4 the buffer.
        RawField(L, table, "module");
        RawField(L, table, "index");
        RawField(L, table, "subModule");
        RawField(L, table, "buffer");
        // lua_type is used since lua_isstring would also accept a number. The index and the
        // subModule may be absent, in which case the raw read left nil.
        if (lua_type(L, table + 1) != LUA_TSTRING) break;
        if (!lua_isnil(L, table + 2) && lua_type(L, table + 2) != LUA_TNUMBER) break;
        if (!lua_isnil(L, table + 3) && lua_type(L, table + 3) != LUA_TSTRING) break;
        const intptr_t index = lua_isnil(L, table + 2) ? 0 : static_cast<intptr_t>(lua_tointeger(L, table + 2));
        // Only a real SharedBuffer object carries a buffer; a light userdata
        // or any other value is refused, so no script can pass a made-up address.
        SharedBufferHandle* handle = nullptr;
        // lua_getmetatable pushes nothing when there is no metatable, so the pop of two belongs
        // inside this block.
        if (lua_type(L, table + 4) == LUA_TUSERDATA && lua_getmetatable(L, table + 4)) {
            lua_getfield(L, LUA_REGISTRYINDEX, kSharedBufferMetatable);
            if (lua_rawequal(L, -1, -2)) handle = static_cast<SharedBufferHandle*>(lua_touserdata(L, table + 4));
            lua_pop(L, 2);
        }
        if (!handle || !handle->object) {
            std::fprintf(stderr, "ERROR LuaSynthInterface::SpecialRequest: 'buffer' is not a SharedBuffer\n");
            break;
        }
        t_module* target = synth->FindModule(lua_tostring(L, table + 1));
        // With a subModule the first name must be a sub-synth holding a graph, and the target
        // becomes the module inside it. If any step is missing the target is null and the request
        // answers -1.
        if (target && lua_type(L, table + 3) == LUA_TSTRING) {
            LuaSynthInterface* nested = NestedGraphOf(target);
            target = nested ? nested->GetSynth()->FindModule(lua_tostring(L, table + 3)) : nullptr;
        }
        if (!target || !target->attach) break;
        // The module receives the shared buffer itself, not the Lua handle around it.
        result = target->attach(target, ATTACH_WAVEFORM_BUFFER, handle->object, index) ? 1 : -2;
    } while (false);
    lua_settop(L, top);
    return result;
}

// Delivers a script's data table to a module that is named directly or by a path through nested
// sub-synths. Answers 1 when accepted, -1 when a module on the way is missing or cannot take it,
// and -2 for malformed input or a refusal.
int LuaSynthInterface::SendGenericData(const void* data) {
    const auto* reference = static_cast<const LuaRef*>(data);
    if (!reference || !reference->L || !synth) return -2;
    lua_State* L = reference->L;
    const int top = lua_gettop(L);
    // Eight is the full need: a path table with a single name has six values on the stack when the
    // error message's key and value are pushed.
    if (!lua_checkstack(L, 8)) return -2;
    int result = -2;
    lua_rawgeti(L, LUA_REGISTRYINDEX, reference->ref);
    const int table = lua_gettop(L);
    do {
        if (!lua_istable(L, table)) break;
        RawField(L, table, "module");
        RawField(L, table, "data");
        const int path = table + 1;
        const int payload = table + 2;
        const char* name = nullptr;
        if (lua_type(L, path) == LUA_TSTRING) {
            name = lua_tostring(L, path);
        } else if (lua_istable(L, path)) {
            const size_t count = lua_objlen(L, path);
            if (count == 0) break;
            lua_rawgeti(L, path, 1);
            if (lua_type(L, -1) != LUA_TSTRING) break;
            // The pointer stays valid because the string remains on the stack until lua_settop. A
            // path with one name leaves this block and is handled like a plain string.
            name = lua_tostring(L, -1);
            if (count >= 2) {
                // The first name is a sub-synth module of this graph; the rest
                // of the path goes on inside it.
                t_module* holder = synth->FindModule(name);
                QvnDSPInterface* nested = holder && g_nested_accessor ? g_nested_accessor(holder) : nullptr;
                if (!nested) {
                    result = -1;
                    break;
                }
                // Builds a fresh request with the first name removed, leaving the script's path
                // table unchanged: {"a", "b", "c"} goes on as {"b", "c"}, and a nested graph
                // repeats this until one name is left.
                lua_createtable(L, 0, 2);
                // The payload is passed as the same table, not a copy, so an errorMessage written
                // further inside shows up in the script's own table.
                lua_pushvalue(L, payload);
                lua_setfield(L, -2, "data");
                lua_createtable(L, static_cast<int>(count - 1), 0);
                for (size_t i = 2; i <= count; ++i) {
                    lua_rawgeti(L, path, static_cast<int>(i));
                    lua_rawseti(L, -2, static_cast<int>(i - 1));
                }
                lua_setfield(L, -2, "module");
                // luaL_ref pops the new table and keeps it in the registry, the form in which the
                // nested request expects it. The reference is released after the call, otherwise
                // the registry would hold the table for good.
                LuaRef inner{L, luaL_ref(L, LUA_REGISTRYINDEX)};
                result = nested->SpecialRequest(kSpecialGenericData, &inner, nullptr);
                luaL_unref(L, LUA_REGISTRYINDEX, inner.ref);
                break;
            }
        } else {
            break;
        }
        t_module* target = synth->FindModule(name);
        if (!target || !target->attach) {
            result = -1;
            break;
        }
        // Checked after the target, so a missing module answers -1 even if the data is malformed
        // too.
        if (!lua_istable(L, payload)) break;
        RawField(L, payload, "type");
        const char* type = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr;
        RawField(L, payload, "path");
        if (!type || std::strcmp(type, "path") != 0 || lua_type(L, -1) != LUA_TSTRING) break;
        size_t length = 0;
        // The explicit length keeps any NUL bytes inside the path.
        const char* text = lua_tolstring(L, -1, &length);
        std::string message;
        {
            GenericPathData object{std::string(text, length)};
            // Converted to the base class first, because a void pointer carries no type and the
            // receiver must get the address of the GenericData part. The object dies at the end of
            // this block, so the module must not keep the pointer.
            result = target->attach(target, ATTACH_PATH_DATA, static_cast<GenericData*>(&object)) ? 1 : -2;
            message = object.errorMessage;
        }
        // Written whether the module accepted or not, replacing a message left by an earlier
        // request. The raw write keeps the script's metamethods out.
        lua_pushstring(L, "errorMessage");
        lua_pushlstring(L, message.data(), message.size());
        lua_rawset(L, payload);
    } while (false);
    lua_settop(L, top);
    return result;
}
