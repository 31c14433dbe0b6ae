/*
 * Carries host parameter traffic into a graph through Lua converter functions, and gives
 * controller scripts a small library for loading, saving and resetting that graph. A set travels
 * from SetParameter through PushConverterFunction and CallConverter into the script, which calls
 * back the access functions; these turn it into special requests on the inner interface. Process
 * runs the other way, copying values the graph posted into the output list. Construction order
 * matters: key references first, then the graph, then the converter's setup, then the outputs.
 * Failed calls are only recorded; ReportConverterErrors prints them from the control-side methods.
 */
#include "product_common/old_school_synth_wrapper.h"

#include <cstdio>
#include <cstring>

#include "lua/lua_synth_module.h"
#include "lua/special_requests.h"
#include "modular/gui_queue.h"
#include "modular/param_message.h"
#include "product_common/parameter_controller.h"
#include "product_common/synth_controller.h"

namespace {

constexpr const char* kConverterTable = "multiParameterConverter";
// Indexed by the Function enum, both for the key references and for error texts, so the order here
// must stay that of the enum.
constexpr const char* kFunctionNames[] = {
    "initOldSchoolParametersForObject",   "getRequiredOldSchoolOutputFloatForObject",
    "getParameterCountForObject",         "getExportedParameterCountForObject",
    "getOldSchoolParameterForObject",     "setOldSchoolParameterForObject",
};

// ---- the converter's parameter-access table ---------------------------------------
// Each function carries the inner interface as its upvalue. They run on the
// audio thread too (inside setOldSchoolParameterForObject): numbers in,
// numbers out, nothing allocated.

QvnDSPInterface* Inner(lua_State* L) {
    return static_cast<QvnDSPInterface*>(lua_touserdata(L, lua_upvalueindex(1)));
}

// Sends a request that the graph answers in the same message. For PARAM_INTERNAL the float is
// taken whatever kind comes back; otherwise the kind left in the message picks the member to read,
// so an integer 3 becomes 3.0f and a kind that is neither int nor float gives 0.
float AskParameter(QvnDSPInterface* inner, lua_Integer module, lua_Integer param, int32_t kind) {
    param_message message{};
    message.kind = kind;
    message.module_id = static_cast<uint32_t>(module);
    message.param_id = static_cast<int32_t>(param);
    message.value.as_float = 0.0f;
    inner->SpecialRequest(kSpecialGetModuleParameter, &message, nullptr);
    if (kind == PARAM_INTERNAL) return message.value.as_float;
    if (message.kind == PARAM_OLD_SCHOOL_INT) return static_cast<float>(message.value.as_int);
    if (message.kind == PARAM_OLD_SCHOOL_FLOAT) return message.value.as_float;
    return 0.0f;
}

// The value goes out as a float for both kinds used here; unlike AskParameter, nothing is read
// back from the message.
void SendParameter(QvnDSPInterface* inner, lua_Integer module, lua_Integer param, float value, int32_t kind) {
    param_message message{};
    message.kind = kind;
    message.module_id = static_cast<uint32_t>(module);
    message.param_id = static_cast<int32_t>(param);
    message.value.as_float = value;
    inner->SpecialRequest(kSpecialSetModuleParameter, &message, nullptr);
}

int GetParameterFor(lua_State* L, int32_t kind) {
    QvnDSPInterface* inner = Inner(L);
    if (!inner) return 0;
    const lua_Integer module = luaL_checkinteger(L, 1);
    const lua_Integer param = luaL_checkinteger(L, 2);
    // Negative ids answer 0 without asking the graph: the module id is cast to unsigned, so -1
    // would otherwise arrive as 4294967295.
    lua_pushnumber(L, module < 0 || param < 0 ? 0.0f : AskParameter(inner, module, param, kind));
    return 1;
}

int SetParameterFor(lua_State* L, int32_t kind) {
    QvnDSPInterface* inner = Inner(L);
    if (!inner) return 0;
    const lua_Integer module = luaL_checkinteger(L, 1);
    const lua_Integer param = luaL_checkinteger(L, 2);
    const float value = static_cast<float>(luaL_checknumber(L, 3));
    // Negative ids are dropped silently, for the same reason as in GetParameterFor; the script
    // gets no error and no result.
    if (module >= 0 && param >= 0) SendParameter(inner, module, param, value, kind);
    return 0;
}

int AccessGetParameter(lua_State* L) { return GetParameterFor(L, PARAM_OLD_SCHOOL_FLOAT); }
int AccessSetParameter(lua_State* L) { return SetParameterFor(L, PARAM_OLD_SCHOOL_FLOAT); }
int AccessGetDirectParameter(lua_State* L) { return GetParameterFor(L, PARAM_INTERNAL); }
int AccessSetDirectParameter(lua_State* L) { return SetParameterFor(L, PARAM_INTERNAL); }

int AccessGetModuleIdFromName(lua_State* L) {
    QvnDSPInterface* inner = Inner(L);
    if (!inner) return 0;
    const char* name = luaL_checkstring(L, 1);
    const int id = inner->SpecialRequest(kSpecialFindModule, const_cast<char*>(name), nullptr);
    // Returning no result makes an unknown name read as nil in the script, which keeps it apart
    // from the valid id 0.
    if (id < 0) return 0;
    lua_pushinteger(L, id);
    return 1;
}

int AccessGetParameterIdFromName(lua_State* L) {
    QvnDSPInterface* inner = Inner(L);
    if (!inner) return 0;
    // The query only borrows the name's characters. They stay valid through the request because
    // the string is still an argument on the Lua stack.
    ParameterNameQuery query{static_cast<int32_t>(luaL_checkinteger(L, 1)), luaL_checkstring(L, 2)};
    const int id = inner->SpecialRequest(kSpecialFindParameter, &query, nullptr);
    if (id < 0) return 0;
    lua_pushinteger(L, id);
    return 1;
}

const luaL_Reg kAccessFunctions[] = {
    {"getParameter", AccessGetParameter},
    {"setParameter", AccessSetParameter},
    {"getDirectParameter", AccessGetDirectParameter},
    {"setDirectParameter", AccessSetDirectParameter},
    {"getModuleIdFromName", AccessGetModuleIdFromName},
    {"getParameterIdFromName", AccessGetParameterIdFromName},
    {nullptr, nullptr},
};

// ---- oldSchoolSynthController ----------------------------------------------------------
// The controller's scripts load, save and reset the graph through these, on
// the control side. A load or a reset asked for where a block may be
// rendering (the synth runs and no safe context is open: `idle`, the
// editor's scripts) is queued by the controller for its next safe section;
// a save asked for there answers the text read last where no block could be
// rendering, as the host's state save does.

QvnDSPInterface* RegisteredInner(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, OldSchoolSynthWrapper::kInstanceKey);
    // A state without a registration yields nil here, so the type test turns that into a null
    // wrapper and the callers return nothing.
    auto* wrapper = lua_islightuserdata(L, -1) ? static_cast<OldSchoolSynthWrapper*>(lua_touserdata(L, -1)) : nullptr;
    lua_pop(L, 1);
    return wrapper ? wrapper->GetWrappedInterface() : nullptr;
}

// True when the graph took the text; false when it refused it as damaged
// (the graph keeps its previous state then), or the controller refused it
// as no state at all. Nothing without a graph, nor for a load queued for
// the next safe section: the graph has not read the text yet.
int LoadInternalPreset(lua_State* L) {
    const char* text = luaL_checkstring(L, 1);
    QvnDSPInterface* inner = RegisteredInner(L);
    if (!inner) return 0;
    QvnSynthController* c = QvnSynthController::OfLuaState(L);
    const int answer = c ? c->ChangeGraph(inner, kSpecialLoadState, text)
                         : inner->SpecialRequest(kSpecialLoadState, const_cast<char*>(text), nullptr);
    if (c && answer == QvnSynthController::kGraphChangeDeferred) return 0;
    lua_pushboolean(L, answer == 0);
    return 1;
}

// A graph's text takes a few kilobytes: a small buffer first, larger ones (up
// to the largest text taken) only for a text that does not fit. `allocate`
// hands out a buffer of the size asked. The text, NUL-terminated inside the
// last buffer; null when the graph gave none.
template <class Allocate>
const char* ReadStateTextInto(QvnDSPInterface* graph, Allocate&& allocate) {
    // Tries 65536 bytes, then 131072, and so on up to 4194304, seven sizes at most. Any nonzero
    // answer counts as "did not fit", so a graph that refuses for another reason is asked at each
    // size before null is returned.
    for (size_t capacity = OldSchoolSynthWrapper::kFirstSaveBufferSize;; capacity *= 2) {
        // The clamp makes the last attempt land exactly on the limit, which the equality test that
        // ends the loop relies on if the first size is ever changed.
        if (capacity > OldSchoolSynthWrapper::kSaveBufferSize) capacity = OldSchoolSynthWrapper::kSaveBufferSize;
        char* buffer = allocate(capacity);
        // Zeroed on each attempt, so a text the graph wrote without its own terminator still ends
        // at the first untouched byte.
        std::memset(buffer, 0, capacity);
        uint64_t size = capacity;
        if (graph->SpecialRequest(kSpecialSaveState, buffer, &size) == 0) {
            // The last byte is forced to 0 so a misbehaving graph cannot make
            // us read past the buffer.
            buffer[capacity - 1] = '\0';
            return buffer;
        }
        if (capacity == OldSchoolSynthWrapper::kSaveBufferSize) return nullptr;
    }
}

int SaveInternalPreset(lua_State* L) {
    QvnDSPInterface* inner = RegisteredInner(L);
    if (!inner) return 0;
    // In a controller's state the save is taken as the host's is: never
    // beside a block. Nothing of C++ is left to unwind when Lua raises here.
    if (QvnSynthController* c = QvnSynthController::OfLuaState(L)) {
        const std::string* text = c->SaveGraphState(inner, &OldSchoolSynthWrapper::ReadStateText);
        if (!text) return 0;
        // Pushed by length, as the controller's string already knows its size; the pointer is
        // borrowed and Lua makes its own copy.
        lua_pushlstring(L, text->data(), text->size());
        return 1;
    }
    // Collectable blocks: no C++ buffer is left behind when Lua raises.
    const char* text = ReadStateTextInto(inner, [L](size_t capacity) {
        return static_cast<char*>(lua_newuserdata(L, capacity));
    });
    if (!text) return 0;
    // Copies the text while its userdata is still on the stack, which keeps the block from being
    // collected. At most seven blocks are pushed by then, within the 20 slots Lua grants a C
    // function.
    lua_pushstring(L, text);
    return 1;
}

// The graph's answer is not passed on: the script gets no result whether the reset ran, was queued
// or found no graph.
int SoftReset(lua_State* L) {
    QvnDSPInterface* inner = RegisteredInner(L);
    if (!inner) return 0;
    if (QvnSynthController* c = QvnSynthController::OfLuaState(L))
        c->ChangeGraph(inner, kSpecialReset, nullptr);
    else
        inner->SpecialRequest(kSpecialReset, nullptr, nullptr);
    return 0;
}

const luaL_Reg kControllerFunctions[] = {
    {"loadInternalPreset", LoadInternalPreset},
    {"saveInternalPreset", SaveInternalPreset},
    {"softReset", SoftReset},
    {nullptr, nullptr},
};

// Runs protected (lua_cpcall) with the wrapper as its argument.
int InstallControllerLibrary(lua_State* L) {
    // Both the registry key and the global table are overwritten, so when several wrappers
    // register in one state, the last one is the one the scripts reach.
    void* wrapper = lua_touserdata(L, 1);
    lua_pushlightuserdata(L, wrapper);
    lua_setfield(L, LUA_REGISTRYINDEX, OldSchoolSynthWrapper::kInstanceKey);
    lua_newtable(L);
    for (const luaL_Reg* r = kControllerFunctions; r->name; ++r) {
        lua_pushcfunction(L, r->func);
        lua_setfield(L, -2, r->name);
    }
    lua_setfield(L, LUA_GLOBALSINDEX, "oldSchoolSynthController");
    return 0;
}

// Runs protected: makes the registry references of the key strings.
struct KeyRefs {
    int table;
    int functions[6];
};

// Writes into the caller's struct as it goes, so after a memory error some references may be set
// and others not; the constructor copies them only when the whole run succeeded. luaL_ref pops
// each string and keeps it alive in the registry.
int MakeKeyRefs(lua_State* L) {
    auto* refs = static_cast<KeyRefs*>(lua_touserdata(L, 1));
    lua_pushstring(L, kConverterTable);
    refs->table = luaL_ref(L, LUA_REGISTRYINDEX);
    // The count 6 is also the size of KeyRefs::functions and equals kFunctionCount; a new
    // converter function means changing all of them together.
    for (int i = 0; i < 6; ++i) {
        lua_pushstring(L, kFunctionNames[i]);
        refs->functions[i] = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    return 0;
}

}  // namespace

// ---- OldSchoolSynthWrapper ---------------------------------------------------------------

OldSchoolSynthWrapper::OldSchoolSynthWrapper(QvnDSPInterface* inner, lua_State* L)
    : inner_(inner), innerControl_(dynamic_cast<GraphControlExtension*>(inner)), L_(L) {
    // The member starts as zeros, and 0 is not the value Lua uses for "no reference", so the keys
    // are set to LUA_NOREF before anything can fail.
    for (int& key : functionKeys_) key = LUA_NOREF;
    if (L_) {
        KeyRefs refs{LUA_NOREF, {LUA_NOREF, LUA_NOREF, LUA_NOREF, LUA_NOREF, LUA_NOREF, LUA_NOREF}};
        if (lua_cpcall(L_, MakeKeyRefs, &refs) == 0) {
            tableKey_ = refs.table;
            for (int i = 0; i < kFunctionCount; ++i) functionKeys_[i] = refs.functions[i];
        } else {
            std::fprintf(stderr, "ERROR OldSchoolSynthWrapper: the converter's Lua state is out of memory\n");
            lua_pop(L_, 1);
            // With the state dropped, PushConverterFunction returns false from here on: counts and
            // parameters read as 0 and sets do nothing, while audio still goes through the inner
            // interface.
            L_ = nullptr;
        }
    }
    // Comes before InitParameters and InitOutputFloats because both let names be looked up in the
    // graph, which has to be built first. A later Initialize at the default 44100 Hz finds the
    // rate unchanged and does not build again.
    if (inner_ && !inner_->Initialize(samplingRate_))
        std::fprintf(stderr, "ERROR OldSchoolSynthWrapper: the wrapped synth could not be initialised\n");
    InitParameters();
    InitOutputFloats();
    ReportConverterErrors();
}

// Terminate prints what was recorded so far before it shuts the graph down; the second report
// covers errors met during that shutdown.
OldSchoolSynthWrapper::~OldSchoolSynthWrapper() {
    Terminate();
    ReportConverterErrors();
}

// Leaves exactly the function on the stack: the table is pushed, the function is read from it, and
// the table is removed from underneath. Raw lookups run no metamethods, so a script cannot raise
// an error here, outside a protected call. The eight slots also cover what the callers push
// afterwards, at most six in InitOutputFloats.
bool OldSchoolSynthWrapper::PushConverterFunction(Function fn) {
    if (!L_ || tableKey_ == LUA_NOREF || !lua_checkstack(L_, 8)) return false;
    lua_rawgeti(L_, LUA_REGISTRYINDEX, tableKey_);
    lua_rawget(L_, LUA_GLOBALSINDEX);
    if (!lua_istable(L_, -1)) {
        lua_pop(L_, 1);
        return false;
    }
    lua_rawgeti(L_, LUA_REGISTRYINDEX, functionKeys_[fn]);
    lua_rawget(L_, -2);
    lua_remove(L_, -2);
    if (!lua_isfunction(L_, -1)) {
        lua_pop(L_, 1);
        return false;
    }
    return true;
}

bool OldSchoolSynthWrapper::CallConverter(Function fn, int nargs, int nresults) {
    // Stack: function, arguments; the interface goes in front of the arguments.
    lua_pushlightuserdata(L_, inner_);
    // For a set the stack goes from function, 3, 0.5, interface to function, interface, 3, 0.5:
    // with nargs 2 the interface moves to position -3.
    lua_insert(L_, -(nargs + 1));
    if (lua_pcall(L_, nargs + 1, nresults, 0) == 0) return true;
    // Only the first failure since the last report fills the buffer; later ones just raise the
    // count, so a script failing on every block costs no more formatting.
    if (errorCount_.fetch_add(1) == 0) {
        firstErrorFunction_ = kFunctionNames[fn];
        // Only a string is copied: converting another error value would
        // make a Lua string.
        const char* text = lua_type(L_, -1) == LUA_TSTRING ? lua_tostring(L_, -1) : "(error object is not a string)";
        std::snprintf(firstError_, sizeof(firstError_), "%s", text);
    }
    lua_pop(L_, 1);
    return false;
}

void OldSchoolSynthWrapper::ReportConverterErrors() {
    // Taking the count also resets it, so the next failure is again recorded as a first one. Three
    // failures print the first message and "and 2 more errors".
    const uint32_t count = errorCount_.exchange(0);
    if (count == 0) return;
    std::fprintf(stderr, "ERROR OldSchoolSynthWrapper: multi_parameter_converter.%s failed: %s", firstErrorFunction_,
                 firstError_);
    if (count > 1) std::fprintf(stderr, " (and %u more errors)", count - 1);
    std::fprintf(stderr, "\n");
}

lua_Integer OldSchoolSynthWrapper::CountFrom(Function fn) {
    if (!PushConverterFunction(fn)) return 0;
    if (!CallConverter(fn, 0, 1)) return 0;
    // lua_isnumber also accepts numeric text, so a converter returning "12" counts as 12; nil or a
    // table counts as 0.
    const lua_Integer n = lua_isnumber(L_, -1) ? lua_tointeger(L_, -1) : 0;
    lua_pop(L_, 1);
    return n > 0 ? n : 0;  // a negative count is no parameter at all
}

// Builds a new access table on each call, with the interface as the upvalue that Inner reads. This
// creates a table and closures, so unlike the get and set paths it must stay off the audio thread.
void OldSchoolSynthWrapper::InitParameters() {
    if (!PushConverterFunction(kInitParameters)) return;
    lua_newtable(L_);
    for (const luaL_Reg* r = kAccessFunctions; r->name; ++r) {
        lua_pushlightuserdata(L_, inner_);
        lua_pushcclosure(L_, r->func, 1);
        lua_setfield(L_, -2, r->name);
    }
    // A graph whose script failed lacks modules for that reason alone; the
    // converter then keeps quiet about them, so the script's error stands alone.
    lua_pushboolean(L_, !BuildProblem().empty());
    lua_setfield(L_, -2, "graphFailed");
    CallConverter(kInitParameters, 1, 0);
}

// The three vectors are parallel: index i in each belongs to output i. They are cleared first, so
// a missing or failing converter function leaves no outputs. For the list {{"Osc", "Level", 0.25},
// {7, 2}}, output 0 gets the two looked-up ids and 0.25, output 1 gets module 7, parameter 2 and
// 0.
void OldSchoolSynthWrapper::InitOutputFloats() {
    outputValues_.clear();
    outputModules_.clear();
    outputParams_.clear();
    if (!PushConverterFunction(kRequiredOutputs)) return;
    if (!CallConverter(kRequiredOutputs, 0, 1)) return;
    const int list = lua_gettop(L_);
    if (!lua_istable(L_, list)) {
        lua_pop(L_, 1);
        return;
    }
    const size_t n = lua_objlen(L_, list);
    // Sized up front with zeros, so an entry that cannot be resolved still keeps its place and
    // later outputs keep the index the script gave them.
    outputValues_.assign(n, 0.0f);
    outputModules_.assign(n, 0);
    outputParams_.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        lua_rawgeti(L_, list, static_cast<int>(i + 1));
        const int entry = lua_gettop(L_);
        if (lua_istable(L_, entry)) {
            lua_rawgeti(L_, entry, 1);
            lua_rawgeti(L_, entry, 2);
            lua_rawgeti(L_, entry, 3);
            const int module = entry + 1, param = entry + 2, value = entry + 3;
            bool skip = false;
            lua_Number moduleId = 0;
            if (lua_type(L_, module) == LUA_TSTRING) {
                const int id = inner_ ? inner_->SpecialRequest(kSpecialFindModule,
                                                               const_cast<char*>(lua_tostring(L_, module)), nullptr)
                                      : -1;
                if (id < 0) skip = true;
                lua_pushinteger(L_, id);
                // The id replaces the name in its stack slot, so the number test further down
                // serves entries given by name and by id alike.
                lua_replace(L_, module);
            }
            if (!skip && lua_type(L_, module) == LUA_TNUMBER) moduleId = lua_tonumber(L_, module);
            if (!skip && lua_type(L_, param) == LUA_TSTRING) {
                // A parameter name is searched within its module, which is why the module has to
                // be resolved first.
                ParameterNameQuery query{static_cast<int32_t>(moduleId), lua_tostring(L_, param)};
                const int id = inner_ ? inner_->SpecialRequest(kSpecialFindParameter, &query, nullptr) : -1;
                if (id < 0) skip = true;
                lua_pushinteger(L_, id);
                lua_replace(L_, param);
            }
            if (!skip && lua_type(L_, module) == LUA_TNUMBER && lua_type(L_, param) == LUA_TNUMBER) {
                outputModules_[i] = static_cast<int32_t>(lua_tointeger(L_, module));
                outputParams_[i] = static_cast<int32_t>(lua_tointeger(L_, param));
                if (lua_type(L_, value) == LUA_TNUMBER) outputValues_[i] = static_cast<float>(lua_tonumber(L_, value));
            }
        }
        // Drops the entry and everything pushed for it, whichever branches ran, so the stack does
        // not grow with the length of the list.
        lua_settop(L_, list);
    }
    lua_settop(L_, list - 1);
}

bool OldSchoolSynthWrapper::Initialize(float samplingRate) {
    bool ok = true;
    if (inner_ && samplingRate != samplingRate_) {
        ok = inner_->Initialize(samplingRate);
        // The converter resolves its ids in this call, so it is repeated after the graph was
        // initialised again. The output list is not read again and keeps the ids found at
        // construction.
        InitParameters();
        samplingRate_ = samplingRate;
    }
    ReportConverterErrors();
    return ok;
}

void OldSchoolSynthWrapper::Terminate() {
    ReportConverterErrors();
    if (inner_ && samplingRate_ != 0.0f) {
        inner_->Terminate();
        // Zero marks the interface as terminated: a second Terminate, such as the destructor's,
        // skips the inner one, and a later Initialize at a real rate differs from it and so starts
        // the graph again.
        samplingRate_ = 0.0f;
    }
}

// Asks the script on each call instead of keeping the number, so the answer follows the
// converter's current state.
size_t OldSchoolSynthWrapper::GetParameterCount() { return static_cast<size_t>(CountFrom(kParameterCount)); }

size_t OldSchoolSynthWrapper::GetExportedParameterCount() {
    return static_cast<size_t>(CountFrom(kExportedParameterCount));
}

float OldSchoolSynthWrapper::GetParameter(size_t index) {
    if (!PushConverterFunction(kGetParameter)) return 0.0f;
    lua_pushinteger(L_, static_cast<lua_Integer>(index + 1));
    if (!CallConverter(kGetParameter, 1, 1)) return 0.0f;
    // The strict type test refuses numeric text, which CountFrom accepts; here such a value reads
    // as 0.
    const float value = lua_type(L_, -1) == LUA_TNUMBER ? static_cast<float>(lua_tonumber(L_, -1)) : 0.0f;
    lua_pop(L_, 1);
    return value;
}

void OldSchoolSynthWrapper::SetParameter(size_t index, float value) {
    if (!PushConverterFunction(kSetParameter)) return;
    lua_pushinteger(L_, static_cast<lua_Integer>(index + 1));
    lua_pushnumber(L_, value);
    CallConverter(kSetParameter, 2, 0);
}

float OldSchoolSynthWrapper::GetOutputFloat(size_t index) {
    return index < outputValues_.size() ? outputValues_[index] : 0.0f;
}

void OldSchoolSynthWrapper::SetSamplingRate(float samplingRate) {
    if (!inner_) return;
    if (samplingRate != samplingRate_) {
        // Only the inner interface hears of the rate; the converter's init function is not run
        // again, unlike in Initialize.
        inner_->SetSamplingRate(samplingRate);
        samplingRate_ = samplingRate;
    } else {
        inner_->SpecialRequest(kSpecialReset, nullptr, nullptr);
    }
    ReportConverterErrors();
}

bool OldSchoolSynthWrapper::Process(MidiEventList& midiIn, MidiEventList* midiOut, float** inputs, float** outputs,
                                    size_t frames, size_t inputCount, size_t outputCount,
                                    const TransportInfo& transport) {
    if (!inner_) return false;
    const bool rendered =
        inner_->Process(midiIn, midiOut, inputs, outputs, frames, inputCount, outputCount, transport);
    // Without output floats (most graphs) the posted values are not asked for.
    if (outputValues_.empty()) return rendered;
    const t_gui_queue_entry* posted = nullptr;
    // The graph hands back a pointer to its own entries and their number; they are read at once
    // and not kept past this call.
    const int count = inner_->SpecialRequest(kSpecialPostedValues, &posted, nullptr);
    if (count > 0 && posted) {
        const size_t n = outputValues_.size();
        // Entries are applied in order, so the last one posted for a parameter in this block wins.
        // With outputs (3, 1) and (5, 0), a posted 0.8 for module 5, parameter 0 lands in output
        // 1.
        for (int k = 0; k < count; ++k) {
            const t_gui_queue_entry& p = posted[k];
            for (size_t i = 0; i < n; ++i) {
                if (outputModules_[i] == p.module_id && outputParams_[i] == p.param_id) {
                    outputValues_[i] = p.value;
                    // Stops at the first match: if the script lists the same pair twice, only the
                    // earlier output follows the graph.
                    break;
                }
            }
        }
    }
    return rendered;
}

int OldSchoolSynthWrapper::SpecialRequest(int code, void* data, void* extra) {
    // A registration request without a state is not handled here and goes on to the inner
    // interface like other codes.
    if (code == kSpecialRegisterLua && data) {
        RegisterControllerLibrary(static_cast<lua_State*>(data));
        return 0;
    }
    return inner_ ? inner_->SpecialRequest(code, data, extra) : 0;
}

std::string OldSchoolSynthWrapper::BuildProblem() const {
    // The cast gives null both for a missing inner interface and for one without reports, so one
    // test covers the two cases.
    const auto* reports = dynamic_cast<const GraphReportsExtension*>(inner_);
    return reports ? reports->BuildProblem() : std::string();
}

std::string OldSchoolSynthWrapper::LoadNotes() const {
    const auto* reports = dynamic_cast<const GraphReportsExtension*>(inner_);
    return reports ? reports->LoadNotes() : std::string();
}

void OldSchoolSynthWrapper::SettleParameters() noexcept {
    // The cast was made once in the constructor; null means that the inner interface is absent or
    // has no such extension.
    if (innerControl_) innerControl_->SettleParameters();
}

void OldSchoolSynthWrapper::ControlTick() noexcept {
    if (innerControl_) innerControl_->ControlTick();
}

// The string itself is the buffer: each larger attempt reassigns it, and the pointer returned
// points into it. It is then cut to the text's length, or emptied when the graph gave none.
bool OldSchoolSynthWrapper::ReadStateText(QvnDSPInterface* graph, std::string& text) {
    const char* read = ReadStateTextInto(graph, [&text](size_t capacity) {
        text.assign(capacity, '\0');
        return text.data();
    });
    text.resize(read ? std::strlen(read) : 0);
    return read != nullptr;
}

void OldSchoolSynthWrapper::RegisterControllerLibrary(lua_State* L) {
    if (!L) return;
    // Run through lua_cpcall so that a memory error while building the table comes back as a
    // status; the error message it leaves is popped below.
    if (lua_cpcall(L, InstallControllerLibrary, this) != 0) {
        std::fprintf(stderr, "ERROR OldSchoolSynthWrapper::SpecialRequest: oldSchoolSynthController could not be "
                     "registered\n");
        lua_pop(L, 1);
    }
}

// Sends the parameters whose value differs from the cache. Indices are absolute for the controller
// and the cache alike: first 8 and count 4 cover 8 to 11, which the script sees as 9 to 12, so the
// cache must reach at least first + count entries.
void OldSchoolSynthWrapper::PushParameters(size_t first, size_t count, QvnParameterControllerInterface* controller,
                                           float* cache) {
    if (!controller || !cache || !PushConverterFunction(kSetParameter)) return;
    const int function = lua_gettop(L_);
    for (size_t i = first; i < first + count; ++i) {
        const float value = controller->GetParameter(i);
        if (value == cache[i]) continue;
        // Stored before the call, so a set that fails in the script is not repeated until the
        // controller's value changes again.
        cache[i] = value;
        // The call consumes its function, so a copy is pushed each time and the one looked up
        // before the loop serves the whole range.
        lua_pushvalue(L_, function);
        lua_pushinteger(L_, static_cast<lua_Integer>(i + 1));
        lua_pushnumber(L_, value);
        CallConverter(kSetParameter, 2, 0);
    }
    lua_settop(L_, function - 1);
}

// Works from flags instead of comparing: the caller puts the value in the cache and marks it, and
// this sends marked entries even when the value is the same as before.
void OldSchoolSynthWrapper::PushChangedParameters(size_t first, size_t count, float* cache, uint8_t* changed) {
    if (!cache || !changed || !PushConverterFunction(kSetParameter)) return;
    const int function = lua_gettop(L_);
    for (size_t i = first; i < first + count; ++i) {
        if (!changed[i]) continue;
        // Cleared whether or not the call succeeds, so a failing converter function is not called
        // again for the same change.
        changed[i] = 0;
        lua_pushvalue(L_, function);
        lua_pushinteger(L_, static_cast<lua_Integer>(i + 1));
        lua_pushnumber(L_, cache[i]);
        CallConverter(kSetParameter, 2, 0);
    }
    lua_settop(L_, function - 1);
}

// ---- nested graphs ----------------------------------------------------------------------------

void RegisterOldSchoolSynthWrapperForSubSynths() {
    // The factory turns an exception from construction, such as a failed allocation, into null, so
    // none reaches the code that builds the nested graph.
    SetLuaSynthModuleWrapperFactory([](QvnDSPInterface* graph, lua_State* L) -> QvnDSPInterface* {
        try {
            return new OldSchoolSynthWrapper(graph, L);
        } catch (...) {
            return nullptr;
        }
    });
}
