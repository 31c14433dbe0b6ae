/*
 * Runs Lua functions as the process, set and get callbacks of an audio module record.
 * CreateLuaModule builds the record without Lua; lua_module_bind later attaches a Lua state, the
 * buffer objects and the registry references, and until then the script callbacks return early.
 * Each processing call points the buffer objects at the current port buffers and passes the script
 * the frame count, the input array and the output array. A Lua error in a callback mutes the
 * module, which then outputs zeros and calls no script, and lua_module_report_errors prints the
 * stored message later. Values the setter accepted are kept for saving, and loading replays them
 * through the setter.
 */
#include "lua/lua_module.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <istream>
#include <new>
#include <ostream>
#include <string>

#include "modular/module.h"
#include "modular/param_message.h"
#include "modular/record_install.h"
#include "modular/state_text.h"
#include "modular/wires.h"
#include "platform/os.h"

namespace {

constexpr const char* kLuaModuleTypeKey = "lua_module";
// Includes the terminating zero, so at most 255 bytes of a message are kept.
constexpr size_t kErrorTextSize = 256;

// One parameter id with the last value the script's setter accepted for it.
struct LuaModuleValue {
    int32_t id;
    float value;
};

// L stays null until lua_module_bind has finished, so a non-null L tells the callbacks that the
// objects and references are in place.
struct LuaModuleState {
    lua_State* L;
    int32_t n_inputs;
    int32_t n_outputs;
    // Registry references of the module's own Lua side; LUA_NOREF when absent.
    int ref_inputs;
    int ref_outputs;
    int ref_process;
    int ref_set;
    int ref_get;
    int ref_objects;            // keeps every buffer object alive whatever the script does to its arrays
    LuaSynthBuffer** objects;   // inputs first, then outputs
    // Sorted by id; the values the module writes into its state text.
    LuaModuleValue values[kLuaModuleMaxValues];
    // Entries in use at the front of values; RecordValue keeps it from passing
    // kLuaModuleMaxValues.
    int32_t value_count;
    bool values_full_reported;
    // Set by Mute after a script error; no function here clears it, so the module stays muted for
    // the rest of its life.
    volatile uint8_t muted;
    uint8_t error_reported;
    char error_text[kErrorTextSize];
};

LuaModuleState* StateOf(t_module* m) { return module_state_as<LuaModuleState>(m); }
const LuaModuleState* StateOf(const t_module* m) {
    return module_state_as<LuaModuleState>(const_cast<t_module*>(m));
}

// ---- buffer objects ----------------------------------------------------------------

LuaSynthBuffer* CheckBuffer(lua_State* L, int index) {
    // A value of another type raises a Lua error here and never returns.
    auto* buffer = static_cast<LuaSynthBuffer*>(luaL_checkudata(L, index, kLuaSynthBufferType));
    // Objects made by lua_module_bind hold a null pointer until the first processing call, so a
    // script that uses them during its setup gets an error.
    if (!buffer->data) luaL_error(L, "Buffer is not bound to a port yet");
    return buffer;
}

// 1-based sample index of a key, refused outside the buffer.
int CheckSampleIndex(lua_State* L, int index) {
    const lua_Number n = lua_tonumber(L, index);
    // The range test is negated so that NaN, which fails both comparisons, is refused too; the
    // floor test refuses fractions such as 1.5.
    if (!(n >= 1 && n <= kLuaSynthBufferSize) || n != std::floor(n)) {
        luaL_error(L, "Buffer index %f is outside 1 to %d", static_cast<double>(n), kLuaSynthBufferSize);
    }
    // Lua counts from 1 and the C array from 0: key 1 gives 0, and key kLuaSynthBufferSize gives
    // the last sample.
    return static_cast<int>(n) - 1;
}

// Without an argument the buffer is cleared to 0. Like the other methods, it covers the full
// kLuaSynthBufferSize samples, whatever frame count the script was given.
int BufferInit(lua_State* L) {
    LuaSynthBuffer* self = CheckBuffer(L, 1);
    const float value = static_cast<float>(luaL_optnumber(L, 2, 0.0));
    for (int i = 0; i < kLuaSynthBufferSize; ++i) self->data[i] = value;
    return 0;
}

int BufferCopy(lua_State* L) {
    LuaSynthBuffer* self = CheckBuffer(L, 1);
    LuaSynthBuffer* source = CheckBuffer(L, 2);
    // memmove rather than memcpy, because both arguments may be the same buffer, as in b:Copy(b).
    std::memmove(self->data, source->data, sizeof(float) * kLuaSynthBufferSize);
    return 0;
}

// A number is added to each sample; a buffer is mixed in with an optional gain, 1 by default. For
// example, sample 0.5 plus source 0.25 at gain 2 gives 1.0. The test is on the exact Lua type, so
// a numeric string is not taken as a number and fails in CheckBuffer.
int BufferAdd(lua_State* L) {
    LuaSynthBuffer* self = CheckBuffer(L, 1);
    if (lua_type(L, 2) == LUA_TNUMBER) {
        const float x = static_cast<float>(lua_tonumber(L, 2));
        for (int i = 0; i < kLuaSynthBufferSize; ++i) self->data[i] += x;
        return 0;
    }
    LuaSynthBuffer* source = CheckBuffer(L, 2);
    const float gain = static_cast<float>(luaL_optnumber(L, 3, 1.0));
    for (int i = 0; i < kLuaSynthBufferSize; ++i) self->data[i] += source->data[i] * gain;
    return 0;
}

// A number scales each sample; a buffer multiplies sample by sample and, unlike in Add, takes no
// gain.
int BufferMultiply(lua_State* L) {
    LuaSynthBuffer* self = CheckBuffer(L, 1);
    if (lua_type(L, 2) == LUA_TNUMBER) {
        const float x = static_cast<float>(lua_tonumber(L, 2));
        for (int i = 0; i < kLuaSynthBufferSize; ++i) self->data[i] *= x;
        return 0;
    }
    LuaSynthBuffer* source = CheckBuffer(L, 2);
    for (int i = 0; i < kLuaSynthBufferSize; ++i) self->data[i] *= source->data[i];
    return 0;
}

// __index: upvalue 1 is the method table, so that a method lookup returns an
// existing function and allocates nothing on the audio thread.
int BufferIndex(lua_State* L) {
    // CheckBuffer is not used here, so that a method can be looked up on an object without data;
    // only reading a sample needs the pointer.
    LuaSynthBuffer* self = static_cast<LuaSynthBuffer*>(luaL_checkudata(L, 1, kLuaSynthBufferType));
    if (lua_type(L, 2) == LUA_TNUMBER) {
        const int i = CheckSampleIndex(L, 2);
        if (!self->data) return luaL_error(L, "Buffer is not bound to a port yet");
        lua_pushnumber(L, self->data[i]);
        return 1;
    }
    if (lua_type(L, 2) == LUA_TSTRING) {
        // lua_rawget replaces the key with the result, so a copy is used and the error message can
        // still show the original key.
        lua_pushvalue(L, 2);
        lua_rawget(L, lua_upvalueindex(1));
        if (lua_isfunction(L, -1)) return 1;
        return luaL_error(L, "Unknown buffer method: %s", lua_tostring(L, 2));
    }
    return luaL_error(L, "Unknown buffer method: %s", luaL_typename(L, 2));
}

// Accepts number keys only, so scripts cannot attach fields of their own to a buffer. Key, value
// and pointer are all checked before the write, so a refused assignment changes nothing.
int BufferNewIndex(lua_State* L) {
    LuaSynthBuffer* self = static_cast<LuaSynthBuffer*>(luaL_checkudata(L, 1, kLuaSynthBufferType));
    if (lua_type(L, 2) != LUA_TNUMBER) return luaL_error(L, "Buffer index must be a number");
    const int i = CheckSampleIndex(L, 2);
    const float value = static_cast<float>(luaL_checknumber(L, 3));
    if (!self->data) return luaL_error(L, "Buffer is not bound to a port yet");
    self->data[i] = value;
    return 0;
}

// ---- the module record ---------------------------------------------------------------

void Mute(LuaModuleState* s, lua_State* L) {
    // Only copies what Lua already made: no allocation, no output here.
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    if (!text) {
        text = "(error object is not a string)";
        length = std::strlen(text);
    }
    // A message of 300 bytes is cut to 255, which leaves the last byte for the terminating zero.
    if (length >= kErrorTextSize) length = kErrorTextSize - 1;
    std::memcpy(s->error_text, text, length);
    s->error_text[length] = 0;
    // Set after the text is complete, because lua_module_report_errors reads the text once it sees
    // this flag.
    s->muted = 1;
}

// Ports are numbered from 1 here, and a port without a buffer is skipped. The frame count must not
// be negative, since it is converted to size_t; LuaModuleProcess has already returned for such
// counts.
void SilenceOutputs(t_module* m, LuaModuleState* s, int32_t frames) {
    for (int32_t i = 1; i <= s->n_outputs; ++i) {
        if (float* out = module_output_buffer(m, i)) std::memset(out, 0, sizeof(float) * static_cast<size_t>(frames));
    }
}

// Points the buffer objects at this chunk's buffers and puts them back into
// the script-visible arrays (the script may have changed those).
bool RefreshArray(lua_State* L, int ref, int32_t first, int32_t count, int ref_objects) {
    // On success only the script's array is left on the stack, ready to be a call argument. On
    // failure extra values may remain, and the caller evens them out with lua_settop.
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    if (!lua_istable(L, -1)) return false;
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref_objects);
    if (!lua_istable(L, -1)) return false;
    for (int32_t i = 0; i < count; ++i) {
        // The objects table lists inputs before outputs and counts from 1: with two inputs, first
        // is 2 for the outputs, so output 1 is object 3.
        lua_rawgeti(L, -1, first + i + 1);
        lua_rawseti(L, -3, i + 1);
    }
    lua_pop(L, 1);
    return true;
}

// A module that is not bound, or has no process function, returns without touching its outputs;
// only a muted one clears them.
void LuaModuleProcess(t_module* m, int32_t frames) {
    LuaModuleState* s = StateOf(m);
    if (frames <= 0) return;
    if (s->muted) {
        SilenceOutputs(m, s, frames);
        return;
    }
    lua_State* L = s->L;
    if (!L || s->ref_process == LUA_NOREF) return;
    // The port buffers are asked for again on each call, so the objects never rely on the pointers
    // of an earlier chunk.
    for (int32_t i = 0; i < s->n_inputs; ++i) s->objects[i]->data = module_input_buffer(m, i + 1);
    for (int32_t i = 0; i < s->n_outputs; ++i) s->objects[s->n_inputs + i]->data = module_output_buffer(m, i + 1);
    const int top = lua_gettop(L);
    if (!lua_checkstack(L, 8)) return;
    lua_rawgeti(L, LUA_REGISTRYINDEX, s->ref_process);
    if (lua_isfunction(L, -1)) {
        lua_pushinteger(L, frames);
        const bool arrays = RefreshArray(L, s->ref_inputs, 0, s->n_inputs, s->ref_objects);
        // Brings the stack to exactly function, frame count and inputs, whatever RefreshArray
        // left, so that the outputs land in the fourth slot.
        lua_settop(L, top + 3);
        const bool outputs =
            RefreshArray(L, s->ref_outputs, s->n_inputs, s->n_outputs, s->ref_objects);
        lua_settop(L, top + 4);
        // The script is skipped when either array is missing. One result is requested, and the
        // lua_settop at the end discards it.
        if (arrays && outputs && lua_pcall(L, 3, 1, 0) != 0) {
            Mute(s, L);
            // The script may have written part of the outputs before it failed, so the whole chunk
            // is cleared.
            SilenceOutputs(m, s, frames);
        }
    }
    lua_settop(L, top);
}

// Binary search for the first entry whose id is not below the wanted one, which is also where a
// new id belongs. With ids 2, 5 and 9, id 5 gives 1, id 6 gives 2 and id 10 gives 3, which equals
// value_count; callers must check that before reading the entry.
int32_t FindValue(const LuaModuleState* s, int32_t id) {
    int32_t lo = 0, hi = s->value_count;
    while (lo < hi) {
        const int32_t mid = (lo + hi) / 2;
        if (s->values[mid].id < id) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

void RecordValue(LuaModuleState* s, int32_t id, float value) {
    const int32_t at = FindValue(s, id);
    if (at < s->value_count && s->values[at].id == id) {
        s->values[at].value = value;
        return;
    }
    // Fixed room: the audio thread never allocates for a new id.
    if (s->value_count >= kLuaModuleMaxValues) return;
    // Moves the tail up one place to keep the order FindValue depends on. Inserting id 6 among 2,
    // 5 and 9 gives position 2, so one entry moves, and 9 ends up at index 3.
    std::memmove(&s->values[at + 1], &s->values[at], sizeof(LuaModuleValue) * static_cast<size_t>(s->value_count - at));
    s->values[at] = {id, value};
    ++s->value_count;
}

// Returns 1 when the setter was called, even if it raised an error, and 0 when the message never
// reached a script function.
int32_t LuaModuleSetParameter(t_module* m, param_message* msg) {
    LuaModuleState* s = StateOf(m);
    if (!msg) return 0;
    const bool number_kind =
        msg->kind == PARAM_OLD_SCHOOL_INT || msg->kind == PARAM_OLD_SCHOOL_FLOAT || msg->kind == PARAM_INTERNAL;
    if (!number_kind) {
        // Text values have no meaning here; what the message owns is released.
        param_message_release(msg);
        return 0;
    }
    lua_State* L = s->L;
    if (!L || s->muted || s->ref_set == LUA_NOREF) return 0;
    const int top = lua_gettop(L);
    if (!lua_checkstack(L, 4)) return 0;
    lua_rawgeti(L, LUA_REGISTRYINDEX, s->ref_set);
    if (!lua_isfunction(L, -1)) {
        lua_settop(L, top);
        return 0;
    }
    lua_pushinteger(L, msg->param_id);
    float value;
    if (msg->kind == PARAM_OLD_SCHOOL_INT) {
        lua_pushinteger(L, msg->value.as_int);
        value = static_cast<float>(msg->value.as_int);
    } else {
        // Internal values reach the setter as numbers, as old-school floats do.
        lua_pushnumber(L, msg->value.as_float);
        value = msg->value.as_float;
    }
    if (lua_pcall(L, 2, 0, 0) != 0) {
        Mute(s, L);
    } else {
        // Recorded only after the setter succeeded, so a value that raised an error does not enter
        // the saved state.
        RecordValue(s, msg->param_id, value);
    }
    lua_settop(L, top);
    return 1;
}

// Returns 0 when out was filled and 1 otherwise, the reverse of LuaModuleSetParameter. Without a
// number from the script, out is left untouched.
int32_t LuaModuleGetParameter(t_module* m, int32_t id, param_message* out) {
    LuaModuleState* s = StateOf(m);
    lua_State* L = s->L;
    if (!L || !out || s->muted || s->ref_get == LUA_NOREF) return 1;
    const int top = lua_gettop(L);
    if (!lua_checkstack(L, 4)) return 1;
    int32_t result = 1;
    lua_rawgeti(L, LUA_REGISTRYINDEX, s->ref_get);
    if (lua_isfunction(L, -1)) {
        lua_pushinteger(L, id);
        if (lua_pcall(L, 1, 1, 0) != 0) {
            // A failing getter mutes the whole module, its processing included.
            Mute(s, L);
        } else if (lua_type(L, -1) == LUA_TNUMBER) {
            out->kind = PARAM_OLD_SCHOOL_FLOAT;
            out->value.as_float = static_cast<float>(lua_tonumber(L, -1));
            result = 0;
        }
    }
    lua_settop(L, top);
    return result;
}

// Writes one line per recorded value in ascending id order: id 3 with value 0.5 and no indent
// becomes " 3 0.5".
int32_t LuaModuleSaveState(t_module* m, std::ostream& out, const char* indent) {
    LuaModuleState* s = StateOf(m);
    ClassicLocaleScope classic(out);
    for (int32_t i = 0; i < s->value_count; ++i) {
        out << (indent ? indent : "") << ' ' << s->values[i].id << ' ' << s->values[i].value << '\n';
    }
    return 0;
}

// Each pair goes through LuaModuleSetParameter, so the script sees it and the record is rebuilt.
// That function drops values while no Lua state is attached, so lua_module_bind has to come before
// loading.
int32_t LuaModuleLoadState(t_module* m, std::istream& in) {
    ClassicLocaleScope classic(in);
    while (!state_block_end(in)) {
        int32_t id = 0;
        float value = 0.0f;
        if (!state_read_int(in, id) || !(in >> value)) {
            std::fprintf(stderr, "ERROR lua_module::LoadState: malformed value line in '%s'\n",
                         m->instance_name ? m->instance_name : "");
            // Skip the rest of the block so the enclosing reader stays in step.
            in.clear();
            std::string word;
            // Consumes the closing brace as well, and also ends when no further word can be read.
            while (state_read_word(in, word)) {
                if (word == "}") break;
            }
            // Values from the lines before the malformed one stay applied, and the function still
            // returns 0.
            break;
        }
        param_message msg{};
        msg.kind = PARAM_OLD_SCHOOL_FLOAT;
        msg.param_id = id;
        msg.module_id = m->module_id;
        msg.value.as_float = value;
        LuaModuleSetParameter(m, &msg);
    }
    return 0;
}

// Resets the reference as well, so a second call does nothing; luaL_unref must not see the same
// reference twice, as Lua may have handed it out again.
void Unref(lua_State* L, int& ref) {
    if (L && ref != LUA_NOREF && ref != LUA_REFNIL) luaL_unref(L, LUA_REGISTRYINDEX, ref);
    ref = LUA_NOREF;
}

void LuaModuleDestroy(t_module* m) {
    LuaModuleState* s = StateOf(m);
    // The graph's state outlives its graph: its owner releases the graph first.
    Unref(s->L, s->ref_inputs);
    Unref(s->L, s->ref_outputs);
    Unref(s->L, s->ref_process);
    Unref(s->L, s->ref_set);
    Unref(s->L, s->ref_get);
    Unref(s->L, s->ref_objects);
    // Frees only the array of pointers; the buffer objects are Lua userdata and belong to the
    // garbage collector.
    delete[] s->objects;
    s->objects = nullptr;
    s->L = nullptr;
}

// Stores the value on the top of the stack in registry table `table` under
// `name` and pops it; creates the table when a build has not.
void StoreInRegistryTable(lua_State* L, const char* table, const char* name) {
    lua_getfield(L, LUA_REGISTRYINDEX, table);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        // lua_setfield pops the table, so a second copy is kept for the store below.
        lua_pushvalue(L, -1);
        lua_setfield(L, LUA_REGISTRYINDEX, table);
    }
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, name);
    // Drops the table and the original value, of which a copy has been stored.
    lua_pop(L, 2);
}

// Index 0 means that no such function was given. The function is copied first because luaL_ref
// pops what it stores, and the caller's stack slot must survive.
int RefIfFunction(lua_State* L, int index) {
    if (index == 0 || !lua_isfunction(L, index)) return LUA_NOREF;
    lua_pushvalue(L, index);
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

}  // namespace

// May run again on the same state: the metatable is reused and its fields are set anew, so
// existing buffer objects keep working.
void EnsureLuaSynthBufferMetatable(lua_State* L) {
    luaL_newmetatable(L, kLuaSynthBufferType);  // takes the existing one when present
    lua_newtable(L);
    static const luaL_Reg methods[] = {
        {"Init", BufferInit}, {"Copy", BufferCopy}, {"Add", BufferAdd}, {"Multiply", BufferMultiply}, {nullptr, nullptr}};
    for (const luaL_Reg* f = methods; f->name; ++f) {
        lua_pushcfunction(L, f->func);
        lua_setfield(L, -2, f->name);
    }
    // The closure takes the method table off the stack as its upvalue, which puts the metatable
    // back at index -2 for the next line.
    lua_pushcclosure(L, BufferIndex, 1);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, BufferNewIndex);
    lua_setfield(L, -2, "__newindex");
    // Scripts cannot reach or replace the metatable through getmetatable.
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    lua_pop(L, 1);
}

// Leaves the new object on the stack. The returned pointer is valid only while Lua can still reach
// the object, which is why a bound module holds ref_objects.
LuaSynthBuffer* PushLuaSynthBuffer(lua_State* L, float* data) {
    auto* buffer = static_cast<LuaSynthBuffer*>(lua_newuserdata(L, sizeof(LuaSynthBuffer)));
    buffer->data = data;
    luaL_getmetatable(L, kLuaSynthBufferType);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        EnsureLuaSynthBufferMetatable(L);
        luaL_getmetatable(L, kLuaSynthBufferType);
    }
    lua_setmetatable(L, -2);
    return buffer;
}

// The text holds rate, block size, input count, output count and name: "44100 64 2 1 osc" makes a
// module named osc with two inputs and one output. Malformed text is reported and gives null.
t_module* CreateLuaModule(const char* construction) noexcept {
    if (!construction) return nullptr;
    float rate = 44100.0f;
    int block = 0, n = 0, m = 0;
    char name[64] = {0};
    // %63s leaves room in name for the terminating zero; a longer name is cut, and a name ends at
    // the first white space.
    if (std::sscanf(construction, "%f %d %d %d %63s", &rate, &block, &n, &m, name) != 5 || n < 0 || m < 0) {
        qvn::os::SayProblem("ERROR CreateLuaModule: malformed construction text '%s'\n", construction);
        return nullptr;
    }
    // The rate and the block size are words of the text; the module keeps neither.
    return qvn::NewRecord<LuaModuleState>(
        {.factory = "CreateLuaModule",
         .type_key = kLuaModuleTypeKey,
         .inputs = n,
         .outputs = m,
         .name = name,
         .callbacks = {.process = LuaModuleProcess,
                       .set_parameter = LuaModuleSetParameter,
                       .destroy = LuaModuleDestroy,
                       .save_state = LuaModuleSaveState,
                       .load_state = LuaModuleLoadState,
                       .get_parameter = LuaModuleGetParameter}},
        qvn::SetUp{[&](LuaModuleState& s) noexcept {
            s.n_inputs = n;
            s.n_outputs = m;
            // The callbacks compare against LUA_NOREF to see whether a function exists, so the
            // references need this value before any callback runs.
            s.ref_inputs = s.ref_outputs = s.ref_process = s.ref_set = s.ref_get = s.ref_objects = LUA_NOREF;
        }});
}

// The process callback identifies the type, so this test must come before StateOf is used on a
// module of unknown kind.
bool is_lua_module(const t_module* module) noexcept {
    return module && module->process == LuaModuleProcess;
}

// Binds a module once; later calls return without effect. An index of 0 stands for an absent
// function. Failures are raised as Lua errors, so the caller should be running in protected mode.
void lua_module_bind(t_module* module, lua_State* L, int process_index, int set_index, int get_index) {
    if (!is_lua_module(module) || !L) return;
    LuaModuleState* s = StateOf(module);
    if (s->L) return;
    // Relative indices would shift with each push below, so they are made absolute first: with
    // five values on the stack, -1 becomes 5 and -3 becomes 3. Pseudo-indices and 0 stay as they
    // are.
    const auto absolute = [L](int index) {
        return index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(L) + index + 1 : index;
    };
    process_index = absolute(process_index);
    set_index = absolute(set_index);
    get_index = absolute(get_index);
    const char* name = module->instance_name ? module->instance_name : "";
    const int32_t total = s->n_inputs + s->n_outputs;
    luaL_checkstack(L, 8, "lua_module_bind");
    if (total > 0) {
        // The nothrow form turns a failed allocation into a Lua error instead of a C++ exception
        // passing through Lua.
        s->objects = new (std::nothrow) LuaSynthBuffer*[static_cast<size_t>(total)]();
        if (!s->objects) luaL_error(L, "Out of memory for the ports of module %s", name);
    }
    lua_createtable(L, total, 0);
    for (int32_t k = 0; k < total; ++k) {
        s->objects[k] = PushLuaSynthBuffer(L, nullptr);
        lua_rawseti(L, -2, k + 1);
    }
    // Kept as an absolute index because the loop pushes more values above the table.
    const int objects = lua_gettop(L);
    for (int direction = 0; direction < 2; ++direction) {
        const int32_t first = direction == 0 ? 0 : s->n_inputs;
        const int32_t count = direction == 0 ? s->n_inputs : s->n_outputs;
        lua_createtable(L, count, 0);
        for (int32_t i = 0; i < count; ++i) {
            lua_rawgeti(L, objects, first + i + 1);
            lua_rawseti(L, -2, i + 1);
        }
        // One copy goes into the table kept by module name; the other is consumed by luaL_ref for
        // the module's own use.
        lua_pushvalue(L, -1);
        StoreInRegistryTable(L, direction == 0 ? kLuaModuleInputsTable : kLuaModuleOutputsTable, name);
        (direction == 0 ? s->ref_inputs : s->ref_outputs) = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    // The loop left the stack balanced, so the objects table is on top again and luaL_ref takes
    // it.
    s->ref_objects = luaL_ref(L, LUA_REGISTRYINDEX);
    const struct {
        int index;
        const char* table;
        int* ref;
    } functions[] = {{process_index, kLuaModuleProcessTable, &s->ref_process},
                     {set_index, kLuaModuleSetTable, &s->ref_set},
                     {get_index, kLuaModuleGetTable, &s->ref_get}};
    for (const auto& f : functions) {
        // A skipped function keeps LUA_NOREF, and the matching callback then returns early.
        if (f.index == 0 || !lua_isfunction(L, f.index)) continue;
        lua_pushvalue(L, f.index);
        StoreInRegistryTable(L, f.table, name);
        *f.ref = RefIfFunction(L, f.index);
    }
    // Set last: if a Lua error is raised above, L stays null and the callbacks go on treating the
    // module as unbound.
    s->L = L;
}

bool lua_module_muted(const t_module* module) noexcept { return is_lua_module(module) && StateOf(module)->muted; }

// The pointer leads into the module's own state, so it must not be used after the module is
// destroyed.
const char* lua_module_error(const t_module* module) noexcept {
    return is_lua_module(module) ? StateOf(module)->error_text : "";
}

// Walks siblings in a loop and children by recursion, so the call depth follows the nesting of the
// modules. A null first is an empty list.
void lua_module_report_errors(t_module* first) noexcept {
    for (t_module* m = first; m; m = m->next_sibling) {
        if (is_lua_module(m)) {
            LuaModuleState* s = StateOf(m);
            if (s->muted && !s->error_reported) {
                // Limits the output to one report per module, however often the tree is walked.
                s->error_reported = 1;
                qvn::os::SayProblem("ERROR lua_module '%s': muted after a script error: %s\n",
                                    m->instance_name ? m->instance_name : "", s->error_text);
            }
        }
        if (m->first_child) lua_module_report_errors(m->first_child);
    }
}
