// The capability names and kinds, and setCapability, which hands a module
// what a capability names (the only part that speaks Lua; the header stays
// free of it for the modules that read the records).
#include "lua/synth_graph_capabilities.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lua/synth_graph_support.h"
#include "modular/module.h"
#include "parameters/parameter.h"

// Index = attach kind; kind 25 has no name and ends the list's named run, so
// kind 26 is looked up separately.
const char* const kCapabilityNames[] = {
    "midi_in",          "midi_out",         "audio_in",          "audio_out",
    "audio_send",       "start_stop_send",  "poly_cpu_time_saver", "cpu_time_saver",
    "host_sync",        "virtual_sync_input", "master_filter",   "wrapped_effects",
    "can_stop_voice",   "wake_up",          "wrap_module",       "wrap_preset",
    "module_proxy_declaration", "pointer",  "module_mode",       "data_buffer",
    "proxy_modulator",  "proxy_poly_modulator", "proxy_multi_modulator", "proxy_mixed_modulator",
    "multi_pointer",    "generic_data",     nullptr};

namespace {
constexpr int32_t kNamedBeforeGap = 25;  // kinds 0..24 sit at their own index
constexpr int32_t kGenericDataKind = 26;
}  // namespace

const char* capability_name(int32_t kind) noexcept {
    if (kind >= 0 && kind < kNamedBeforeGap) return kCapabilityNames[kind];
    if (kind == kGenericDataKind) return kCapabilityNames[kNamedBeforeGap];
    return nullptr;
}

int32_t capability_kind(const char* name) noexcept {
    if (!name) return -1;
    for (int32_t i = 0; kCapabilityNames[i]; ++i) {
        if (std::strcmp(kCapabilityNames[i], name) == 0) return i < kNamedBeforeGap ? i : kGenericDataKind;
    }
    return -1;
}

// ---- setCapability ---------------------------------------------------------------------------

namespace qvn::graph {

namespace {

// The module named `name` and its voices named name_2 .. name_count.
bool CollectVoices(SimpleSynth* synth, const char* name, lua_Integer count, std::vector<t_module*>& voices,
                   ErrorText& error) {
    t_module* first = synth->FindModule(name);
    if (!first) return error.Set("Could not find all modules");
    voices.push_back(first);
    for (lua_Integer i = 2; i <= count; ++i) {
        char voice[128];
        std::snprintf(voice, sizeof voice, "%s_%lld", name, static_cast<long long>(i));
        t_module* m = synth->FindModule(voice);
        if (!m) return error.Set("Could not find all modules");
        voices.push_back(m);
    }
    return true;
}

int32_t Attach(t_module* m, int32_t kind, intptr_t a = 0, intptr_t b = 0, intptr_t c = 0) {
    if (!m || !m->attach) return 0;
    return m->attach(m, kind, a, b, c);
}

// Builds and attaches a record of kinds 21 to 24, or raises with the
// parse's message once the record is gone.
template <typename Record, typename Parse>
int AttachRecord(lua_State* L, t_module* module, int32_t kind, Parse parse, bool with_range, double range) {
    ErrorText error;
    int32_t accepted = 0;
    {
        auto record = std::make_unique<Record>();
        if (parse(*record, error)) {
            accepted = with_range ? Attach(module, kind, reinterpret_cast<intptr_t>(record.get()), AttachNumber(range))
                                  : Attach(module, kind, reinterpret_cast<intptr_t>(record.get()));
            // An accepted record belongs to the module; a refused one stays here.
            if (accepted) record.release();
        }
    }
    if (!error.Empty()) return Raise(L, error);
    lua_pushboolean(L, accepted != 0);
    return 1;
}

// One module info of proxy_multi_modulator / proxy_mixed_modulator, at the
// stack top; pops nothing.
bool ReadModuleInfo(lua_State* L, SimpleSynth* synth, const char* what, bool mixed, std::vector<t_module*>& voices,
                    int32_t* id, float* range, ErrorText& error) {
    const int info = lua_gettop(L);
    if (!lua_istable(L, info)) return error.Set("%s module info is not a table.", what);
    // Raw reads: no metamethod may raise while the record is being built.
    for (const char* field : {"moduleName", "paramRange", "paramIndexOrName", "nPoly"}) {
        lua_pushstring(L, field);
        lua_rawget(L, info);
    }
    const char* name = lua_type(L, info + 1) == LUA_TSTRING ? lua_tostring(L, info + 1) : nullptr;
    bool ok = true;
    if (!name) {
        ok = error.Set("Could not find module %s", lua_isstring(L, info + 1) ? lua_tostring(L, info + 1) : "(none)");
    } else if (!mixed) {
        t_module* m = synth->FindModule(name);
        if (!m) ok = error.Set("Could not find module %s", name);
        else voices.push_back(m);
    } else {
        const lua_Integer poly = lua_isnumber(L, info + 4) ? lua_tointeger(L, info + 4) : 1;
        if (poly <= 1) {
            t_module* m = synth->FindModule(name);
            if (!m) ok = error.Set("Could not find module %s", name);
            else voices.push_back(m);
        } else {
            ok = CollectVoices(synth, name, poly, voices, error);
        }
    }
    if (ok) ok = ResolveParameter(L, info + 3, voices.front(), id, error);
    *range = static_cast<float>(lua_tonumber(L, info + 2));
    lua_settop(L, info);
    return ok;
}

// What every capability's reading starts from: the script's arguments (the
// further ones from index 3), the graph and the module to attach to.
struct CapabilityCall {
    lua_State* L;
    SimpleSynth* synth;
    t_module* module;
    int32_t kind;
};

// master_filter: the target's object, then each voice's object to the
// matching voice until either list ends.
int AttachMasterFilter(const CapabilityCall& c) {
    t_module* target = c.synth->FindModule(luaL_checkstring(c.L, 3));
    if (!target) {
        lua_pushboolean(c.L, 0);
        return 1;
    }
    // The object a record hosts sits in its module-state area.
    Attach(c.module, ATTACH_MASTER_FILTER, reinterpret_cast<intptr_t>(module_state(target)));
    for (uint32_t i = 1;; ++i) {
        t_module* voice = module_voice(c.module, i);
        t_module* target_voice = module_voice(target, i);
        if (!voice || !target_voice) break;
        Attach(voice, ATTACH_MASTER_FILTER, reinterpret_cast<intptr_t>(module_state(target_voice)));
    }
    lua_pushboolean(c.L, 1);
    return 1;
}

// module_proxy_declaration: the target and the parameter id;
// proxy_modulator: the same and the range.
int AttachTargetParameter(const CapabilityCall& c) {
    lua_State* L = c.L;
    const char* target_name = luaL_checkstring(L, 3);
    t_module* target = c.synth->FindModule(target_name);
    if (!target) return luaL_error(L, "Could not find module %s", target_name);
    ErrorText error;
    int32_t id = 0;
    if (!ResolveParameter(L, 4, target, &id, error)) return Raise(L, error);
    const int32_t accepted =
        c.kind == ATTACH_MODULE_PROXY_DECLARATION
            ? Attach(c.module, c.kind, reinterpret_cast<intptr_t>(target), id)
            : Attach(c.module, c.kind, reinterpret_cast<intptr_t>(target), id, AttachNumber(luaL_checknumber(L, 5)));
    lua_pushboolean(L, accepted != 0);
    return 1;
}

// pointer: a userdata's pointer or a named module's record.
int AttachPointer(const CapabilityCall& c) {
    lua_State* L = c.L;
    void* pointer = nullptr;
    if (lua_type(L, 3) == LUA_TUSERDATA) {
        pointer = lua_touserdata(L, 3);
    } else if (lua_type(L, 3) == LUA_TSTRING) {
        pointer = c.synth->FindModule(lua_tostring(L, 3));
        if (!pointer) {
            lua_pushboolean(L, 0);
            return 1;
        }
    } else {
        // A light userdata may be an address made up from a string.
        return luaL_error(L, "pointer expects an object or a module name, got %s", luaL_typename(L, 3));
    }
    lua_pushboolean(L, Attach(c.module, c.kind, reinterpret_cast<intptr_t>(pointer)) != 0);
    return 1;
}

// module_mode: the text.
int AttachModeText(const CapabilityCall& c) {
    const char* text = luaL_checkstring(c.L, 3);
    lua_pushboolean(c.L, Attach(c.module, c.kind, reinterpret_cast<intptr_t>(text)) != 0);
    return 1;
}

// data_buffer: the text and its length in bytes.
int AttachDataText(const CapabilityCall& c) {
    size_t length = 0;
    const char* text = luaL_checklstring(c.L, 3, &length);
    lua_pushboolean(c.L,
                    Attach(c.module, c.kind, reinterpret_cast<intptr_t>(text), static_cast<intptr_t>(length)) != 0);
    return 1;
}

// proxy_poly_modulator: a PolyModulatorInfo and the range.
int AttachPolyModulator(const CapabilityCall& c) {
    lua_State* L = c.L;
    if (!lua_isnumber(L, 3)) return luaL_error(L, "Wrong nPoly parameter");
    if (lua_type(L, 4) != LUA_TSTRING) return luaL_error(L, "Wrong module name parameter");
    const lua_Integer poly = lua_tointeger(L, 3);
    const char* target = lua_tostring(L, 4);
    const double range = luaL_optnumber(L, 6, 0.0);
    SimpleSynth* synth = c.synth;
    return AttachRecord<PolyModulatorInfo>(
        L, c.module, c.kind,
        [&](PolyModulatorInfo& info, ErrorText& e) {
            return CollectVoices(synth, target, poly, info.voices, e) &&
                   ResolveParameter(L, 5, info.voices.front(), &info.param_id, e);
        },
        true, range);
}

// proxy_multi_modulator: a MultiModulatorInfo; proxy_mixed_modulator: a
// MixedModulatorList. Both read the same table of module infos.
int AttachModulatorTable(const CapabilityCall& c) {
    lua_State* L = c.L;
    SimpleSynth* synth = c.synth;
    const bool mixed = c.kind == ATTACH_MULTI_MIXED_MODULATOR;
    const char* what = mixed ? "proxy_mixed_modulator" : "proxy_multi_modulator";
    if (!lua_istable(L, 3)) return luaL_error(L, "%s wrong modules info table parameter.", what);
    const int count = static_cast<int>(lua_objlen(L, 3));
    if (count == 0) return luaL_error(L, "%s empty table.", what);
    lua_settop(L, 3);
    const auto each = [&](auto&& add, ErrorText& e) {
        for (int i = 1; i <= count; ++i) {
            lua_rawgeti(L, 3, i);
            std::vector<t_module*> voices;
            int32_t id = 0;
            float range = 0.0f;
            const bool ok = ReadModuleInfo(L, synth, what, mixed, voices, &id, &range, e);
            lua_pop(L, 1);
            if (!ok) return false;
            add(std::move(voices), id, range);
        }
        return true;
    };
    if (mixed) {
        return AttachRecord<MixedModulatorList>(
            L, c.module, c.kind,
            [&](MixedModulatorList& list, ErrorText& e) {
                return each(
                    [&](std::vector<t_module*>&& voices, int32_t id, float range) {
                        list.push_back(MixedModulatorInfo{std::move(voices), id, range});
                    },
                    e);
            },
            false, 0.0);
    }
    return AttachRecord<MultiModulatorInfo>(
        L, c.module, c.kind,
        [&](MultiModulatorInfo& info, ErrorText& e) {
            return each(
                [&](std::vector<t_module*>&& voices, int32_t id, float range) {
                    info.modules.push_back(voices.front());
                    info.param_ids.push_back(id);
                    info.ranges.push_back(range);
                },
                e);
        },
        false, 0.0);
}

// multi_pointer: a ModuleList of the named modules.
int AttachModuleList(const CapabilityCall& c) {
    lua_State* L = c.L;
    SimpleSynth* synth = c.synth;
    if (!lua_istable(L, 3)) return luaL_error(L, "multi_pointer first argument should be a table.");
    const int count = static_cast<int>(lua_objlen(L, 3));
    if (count == 0) return luaL_error(L, "multi_pointer empty table.");
    lua_settop(L, 3);
    return AttachRecord<ModuleList>(
        L, c.module, c.kind,
        [&](ModuleList& list, ErrorText& e) {
            for (int i = 1; i <= count; ++i) {
                lua_rawgeti(L, 3, i);
                const bool is_name = lua_type(L, -1) == LUA_TSTRING;
                t_module* m = is_name ? synth->FindModule(lua_tostring(L, -1)) : nullptr;
                if (!is_name) e.Set("Error module name should be string.");
                else if (!m) e.Set("Error module %sdoesn't exist.", lua_tostring(L, -1));
                lua_pop(L, 1);
                if (!m) return false;
                list.push_back(m);
            }
            return true;
        },
        false, 0.0);
}

// generic_data: a GenericPathData that lives through the attach call; its message goes
// back into the script's table.
int AttachPathData(const CapabilityCall& c) {
    lua_State* L = c.L;
    if (!lua_istable(L, 3)) return luaL_error(L, "generic_data no table.");
    lua_settop(L, 3);
    lua_getfield(L, 3, "type");
    lua_getfield(L, 3, "path");
    if (lua_type(L, 4) != LUA_TSTRING || std::strcmp(lua_tostring(L, 4), "path") != 0) {
        return luaL_error(L, "generic_data wrong type.");
    }
    if (lua_type(L, 5) != LUA_TSTRING) return luaL_error(L, "generic_data path must be a string.");
    int32_t accepted = 0;
    {
        size_t length = 0;
        const char* path = lua_tolstring(L, 5, &length);
        GenericPathData data{std::string(path, length)};
        accepted = Attach(c.module, c.kind, reinterpret_cast<intptr_t>(static_cast<GenericData*>(&data)));
        // The message goes into the script's table once the object is gone.
        lua_pushlstring(L, data.errorMessage.data(), data.errorMessage.size());
    }
    lua_setfield(L, 3, "errorMessage");
    lua_pushboolean(L, accepted != 0);
    return 1;
}

// The capabilities setCapability reads, by attach kind; the other names are
// refused as unknown.
using CapabilityReader = int (*)(const CapabilityCall& c);
struct CapabilityRow {
    int32_t kind;
    CapabilityReader read;
};
constexpr CapabilityRow kCapabilityReaders[] = {
    {ATTACH_MASTER_FILTER, AttachMasterFilter},
    {ATTACH_MODULE_PROXY_DECLARATION, AttachTargetParameter},
    {ATTACH_POINTER, AttachPointer},
    {ATTACH_MODULE_MODE, AttachModeText},
    {ATTACH_TEXT, AttachDataText},
    {ATTACH_SINGLE_MODULATOR, AttachTargetParameter},
    {ATTACH_POLY_MODULATOR, AttachPolyModulator},
    {ATTACH_MULTI_MODULATOR, AttachModulatorTable},
    {ATTACH_MULTI_MIXED_MODULATOR, AttachModulatorTable},
    {ATTACH_MULTI_POINTER, AttachModuleList},
    {ATTACH_PATH_DATA, AttachPathData},
};

}  // namespace

int SetCapability(lua_State* L) {
    Bound b = Bind(L);
    if (!b.synth) return 0;
    const char* name = luaL_checkstring(L, 1);
    t_module* module = b.synth->FindModule(name);
    if (!module) return luaL_error(L, "Module %s does not exist.", name);
    const int option = luaL_checkoption(L, 2, nullptr, kCapabilityNames);
    const char* capability = kCapabilityNames[option];
    const int32_t kind = capability_kind(capability);
    for (const CapabilityRow& row : kCapabilityReaders) {
        if (row.kind == kind) return row.read(CapabilityCall{L, b.synth, module, kind});
    }
    return luaL_error(L, "Unknown capability: %s", capability);
}

}  // namespace qvn::graph
