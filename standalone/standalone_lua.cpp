/*
 * Gives Lua scripts access to the audio and MIDI settings by way of C functions gathered in one
 * global table. DeclareStandaloneInterface puts three borrowed pointers into a Binding userdata
 * and attaches it to the functions as their first upvalue, which is how a call finds its objects
 * without C++ globals. Getters turn results into Lua strings, booleans or arrays of strings, and
 * the rate, buffer size and channel setters parse text back into numbers. StandaloneUpdateCallback
 * runs the other way: a script registers a function through Set, the program invokes it through
 * Call, and Release must come while that Lua state is still open.
 */
#include "standalone/standalone_lua.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <locale>
#include <sstream>
#include <vector>

#include "juce_gui/lua_component.h"
#include "juce_gui/platform_gui.h"
#include "standalone/audio_midi_setup.h"
#include "standalone/notice_strip.h"

namespace qvn {

namespace {

// Holds plain pointers only, so Lua can free the userdata's memory without a __gc metamethod
// running a destructor.
struct Binding {
    AudioMidiSetup* setup;
    StandaloneUpdateCallback* callback;
    NoticeStrip* notices;
};

constexpr const char* kBindingKey = "StandaloneInterfaceBinding";

// Works only inside closures that carry the Binding as upvalue 1, as the registration loop in
// DeclareStandaloneInterface creates them.
AudioMidiSetup& Setup(lua_State* L) {
    return *static_cast<Binding*>(lua_touserdata(L, lua_upvalueindex(1)))->setup;
}

// Leaves one new table on the stack, so a caller can return 1 straight after it. An empty list
// gives an empty table, not nil.
void PushStrings(lua_State* L, const std::vector<std::string>& list) {
    lua_createtable(L, static_cast<int>(list.size()), 0);
    int i = 1;
    for (const std::string& s : list) {
        lua_pushlstring(L, s.data(), s.size());
        // Lua arrays count from 1. The string just pushed is on top, so the table is at -2;
        // lua_rawseti pops the string and the table is on top again.
        lua_rawseti(L, -2, i++);
    }
}

void PushString(lua_State* L, const std::string& s) { lua_pushlstring(L, s.data(), s.size()); }

// A rate as the scripts see it: truncated to an integer, in decimal.
std::string RateText(double rate) {
    // Converting a double outside the range of long long is undefined, so NaN, infinities and huge
    // values are turned away before the cast. The bound lies just under 2^63, about 9.22e18. A
    // rate of 22050.5 gives "22050".
    if (!std::isfinite(rate) || std::fabs(rate) > 9.0e18) return "0";
    return std::to_string(static_cast<long long>(rate));
}

// Channel 0 stands for all channels. SetCurrentMidiChannel accepts the same texts, so what a
// script reads here it can pass back.
std::string ChannelText(int32_t channel) { return channel == 0 ? "All" : std::to_string(channel); }

bool Blank(const std::string& text) { return text.find_first_not_of(" \t\n\v\f\r") == std::string::npos; }

// The result tells blank from non-blank text, not whether a number was found: "abc" answers true
// with value 0. An integer too large for T is stored as T's limit, so "3000000000" read into an
// int32_t gives 2147483647.
template <class T>
bool ReadLeading(const std::string& text, T& value) {
    if (Blank(text)) return false;
    std::istringstream in(text);
    // Keeps the point as decimal sign and leaves out digit grouping, whatever global locale the
    // program has set.
    in.imbue(std::locale::classic());
    in >> value;  // a text that is no number stores 0
    return true;
}

// ---- the functions (argument checks before any C++ object lives) ------------------------

int SetUpdateCallback(lua_State* L) {
    static_cast<Binding*>(lua_touserdata(L, lua_upvalueindex(1)))->callback->Set(L, 1);
    return 0;
}

int GetAudioDeviceTypeList(lua_State* L) {
    PushStrings(L, Setup(L).GetAudioDeviceTypeList());
    return 1;
}

int GetCurrentAudioDeviceType(lua_State* L) {
    PushString(L, Setup(L).GetCurrentAudioDeviceType());
    return 1;
}

int SetCurrentAudioDeviceType(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    Setup(L).SetCurrentAudioDeviceType(name);
    return 0;
}

int GetAudioDeviceOutputsList(lua_State* L) {
    PushStrings(L, Setup(L).GetAudioDeviceOutputsList());
    return 1;
}

int GetCurrentAudioDeviceOutputName(lua_State* L) {
    PushString(L, Setup(L).GetCurrentAudioDeviceOutputName());
    return 1;
}

int SetCurrentAudioDeviceOutputName(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    Setup(L).SetCurrentAudioDeviceOutputName(name);
    return 0;
}

int GetAudioOutputChannels(lua_State* L) {
    PushStrings(L, Setup(L).GetAudioOutputChannels());
    return 1;
}

int IsAudioOutputChannelEnabled(lua_State* L) {
    const lua_Integer pair = luaL_checkinteger(L, 1);
    lua_pushboolean(L, Setup(L).IsAudioOutputChannelEnabled(static_cast<int32_t>(pair)));
    return 1;
}

int SetOutputChannelEnabled(lua_State* L) {
    const lua_Integer pair = luaL_checkinteger(L, 1);
    // Lua truth applies: a missing argument, nil or false disables, and everything else enables,
    // even 0 or an empty string.
    const bool flag = lua_toboolean(L, 2) != 0;
    Setup(L).SetOutputChannelEnabled(static_cast<int32_t>(pair), flag);
    return 0;
}

int GetAudioDeviceSamplingRateList(lua_State* L) {
    std::vector<std::string> texts;
    for (double r : Setup(L).GetAudioDeviceSamplingRateList()) texts.push_back(RateText(r));
    PushStrings(L, texts);
    return 1;
}

int GetCurrentAudioDeviceSamplingRate(lua_State* L) {
    PushString(L, RateText(Setup(L).GetCurrentAudioDeviceSamplingRate()));
    return 1;
}

int SetCurrentAudioDeviceSamplingRate(lua_State* L) {
    // luaL_checkstring takes Lua numbers as well as strings, so a script may pass 48000 or
    // "48000".
    const char* text = luaL_checkstring(L, 1);
    // This value stays in force when the text is blank, because ReadLeadingNumber then leaves it
    // untouched. Text that is no number overwrites it with 0, which is passed on to the setup.
    double rate = 44100.0;
    ReadLeadingNumber(text, rate);
    Setup(L).SetCurrentAudioDeviceSamplingRate(rate);
    return 0;
}

int GetAudioDeviceBufferSizeList(lua_State* L) {
    std::vector<std::string> texts;
    for (int32_t s : Setup(L).GetAudioDeviceBufferSizeList()) texts.push_back(std::to_string(s));
    PushStrings(L, texts);
    return 1;
}

int GetCurrentAudioDeviceBufferSize(lua_State* L) {
    PushString(L, std::to_string(Setup(L).GetCurrentAudioDeviceBufferSize()));
    return 1;
}

int SetCurrentAudioDeviceBufferSize(lua_State* L) {
    const char* text = luaL_checkstring(L, 1);
    int32_t size = 0;
    // An empty field keeps the current size rather than asking the device
    // for some other one.
    if (!ReadLeadingNumber(text, size)) return 0;
    Setup(L).SetCurrentAudioDeviceBufferSize(size);
    return 0;
}

int GetMidiChannelList(lua_State* L) {
    std::vector<std::string> texts;
    for (int32_t c : Setup(L).GetMidiChannelList()) texts.push_back(ChannelText(c));
    PushStrings(L, texts);
    return 1;
}

int GetCurrentMidiChannel(lua_State* L) {
    PushString(L, ChannelText(Setup(L).GetMidiChannel()));
    return 1;
}

int SetCurrentMidiChannel(lua_State* L) {
    size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    const std::string s(text, length);
    int32_t channel = 0;
    // Only the exact spelling "All" skips parsing, but blank text and words that are no number
    // also end at 0, hence all channels. "10" selects channel 10.
    if (s != "All") ReadLeadingNumber(s, channel);
    Setup(L).SetMidiChannel(channel);
    return 0;
}

int GetMidiInputList(lua_State* L) {
    PushStrings(L, Setup(L).GetMidiInputList());
    return 1;
}

int IsMidiInputEnabled(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    lua_pushboolean(L, Setup(L).IsMidiInputEnabled(name));
    return 1;
}

int SetMidiInputEnabled(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    const bool flag = lua_toboolean(L, 2) != 0;
    Setup(L).SetMidiInputEnabled(name, flag);
    return 0;
}

// Longer texts are cut: a message is a sentence or two, not a file.
constexpr size_t kMaxMessageBytes = 2000;

int ShowMessage(lua_State* L) {
    size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    // Takes at most the first kMaxMessageBytes bytes, so a text of 2500 bytes keeps 2000.
    std::string message(text, std::min(length, kMaxMessageBytes));
    if (NoticeStrip* notices = static_cast<Binding*>(lua_touserdata(L, lua_upvalueindex(1)))->notices)
        notices->Post(std::move(message));
    else
        std::fprintf(stderr, "%s\n", message.c_str());
    return 0;
}

// The names here are the ones scripts call. No closing null entry is needed, since the table is
// walked with a range-based for.
const luaL_Reg kFunctions[] = {
    {"setUpdateCallback", ProtectedCFunction<SetUpdateCallback>},
    {"getAudioDeviceTypeList", ProtectedCFunction<GetAudioDeviceTypeList>},
    {"getCurrentAudioDeviceType", ProtectedCFunction<GetCurrentAudioDeviceType>},
    {"setCurrentAudioDeviceType", ProtectedCFunction<SetCurrentAudioDeviceType>},
    {"getAudioDeviceOutputsList", ProtectedCFunction<GetAudioDeviceOutputsList>},
    {"getCurrentAudioDeviceOutputName", ProtectedCFunction<GetCurrentAudioDeviceOutputName>},
    {"setCurrentAudioDeviceOutputName", ProtectedCFunction<SetCurrentAudioDeviceOutputName>},
    {"getAudioOutputChannels", ProtectedCFunction<GetAudioOutputChannels>},
    {"isAudioOutputChannelEnabled", ProtectedCFunction<IsAudioOutputChannelEnabled>},
    {"setOutputChannelEnabled", ProtectedCFunction<SetOutputChannelEnabled>},
    {"getAudioDeviceSamplingRateList", ProtectedCFunction<GetAudioDeviceSamplingRateList>},
    {"getCurrentAudioDeviceSamplingRate", ProtectedCFunction<GetCurrentAudioDeviceSamplingRate>},
    {"setCurrentAudioDeviceSamplingRate", ProtectedCFunction<SetCurrentAudioDeviceSamplingRate>},
    {"getAudioDeviceBufferSizeList", ProtectedCFunction<GetAudioDeviceBufferSizeList>},
    {"getCurrentAudioDeviceBufferSize", ProtectedCFunction<GetCurrentAudioDeviceBufferSize>},
    {"setCurrentAudioDeviceBufferSize", ProtectedCFunction<SetCurrentAudioDeviceBufferSize>},
    {"getMidiChannelList", ProtectedCFunction<GetMidiChannelList>},
    {"getCurrentMidiChannel", ProtectedCFunction<GetCurrentMidiChannel>},
    {"setCurrentMidiChannel", ProtectedCFunction<SetCurrentMidiChannel>},
    {"getMidiInputList", ProtectedCFunction<GetMidiInputList>},
    {"isMidiInputEnabled", ProtectedCFunction<IsMidiInputEnabled>},
    {"setMidiInputEnabled", ProtectedCFunction<SetMidiInputEnabled>},
    {"showMessage", ProtectedCFunction<ShowMessage>},
};

}  // namespace

bool ReadLeadingNumber(const std::string& text, double& value) { return ReadLeading(text, value); }
bool ReadLeadingNumber(const std::string& text, int32_t& value) { return ReadLeading(text, value); }

void StandaloneUpdateCallback::Set(lua_State* L, int index) {
    LuaComponent* component = getMainLuaComponent(L, true);
    lock_ = component->luaLock();
    // The old reference must be freed through the old state before L_ is overwritten: its number
    // means something only in that state's registry.
    if (L_ && ref_ != LUA_NOREF && ref_ != LUA_REFNIL) luaL_unref(L_, LUA_REGISTRYINDEX, ref_);
    L_ = L;
    lua_pushvalue(L, index);
    // luaL_ref pops the copy pushed above. For nil it returns LUA_REFNIL, which Call treats as
    // nothing set.
    ref_ = luaL_ref(L, LUA_REGISTRYINDEX);
}

bool StandaloneUpdateCallback::Call() {
    if (!L_ || ref_ == LUA_NOREF || ref_ == LUA_REFNIL) return true;
    ScopedMutexLock hold(lock_);
    lua_State* L = L_;
    // With top at 3, the traceback handler lands at 4 and the function at 5, so top + 1 names the
    // handler for lua_pcall.
    const int top = lua_gettop(L);
    lua_pushcfunction(L, LuaTracebackHandler);
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref_);
    const bool ok = lua_pcall(L, 0, 0, top + 1) == 0;
    if (!ok) {
        // lua_tostring gives null for an error value that is neither string nor number. The text
        // belongs to Lua, so it is printed before lua_settop removes it from the stack.
        const char* message = lua_tostring(L, -1);
        std::fprintf(stderr, "ERROR MainContentComponent::changeListenerCallback: the update callback failed: %s\n",
                     message ? message : "unknown error");
    }
    // Clears the handler, and the error value after a failure, so repeated calls do not grow the
    // stack.
    lua_settop(L, top);
    return ok;
}

void StandaloneUpdateCallback::Release() {
    ScopedMutexLock hold(lock_);
    if (L_ && ref_ != LUA_NOREF && ref_ != LUA_REFNIL) luaL_unref(L_, LUA_REGISTRYINDEX, ref_);
    // Makes a later Call do nothing and keeps a second Release or a later Set from freeing the
    // same reference twice.
    ref_ = LUA_REFNIL;
}

void DeclareStandaloneInterface(lua_State* L, AudioMidiSetup* setup, StandaloneUpdateCallback* callback,
                                NoticeStrip* notices) {
    // The binding lives in the state's registry as a full userdata, so the
    // functions' upvalue stays valid as long as the state.
    auto* binding = static_cast<Binding*>(lua_newuserdata(L, sizeof(Binding)));
    *binding = Binding{setup, callback, notices};
    // lua_setfield pops the value it stores, so a copy goes to the registry and the original stays
    // for the closures below.
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, kBindingKey);

    lua_getglobal(L, "standaloneInterface");
    // An existing table is kept with its other fields, and functions of the same name are
    // replaced. A global of another type is overwritten by a new table.
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setglobal(L, "standaloneInterface");
    }
    for (const luaL_Reg& f : kFunctions) {
        // The binding lies at -2 under the table. lua_pushcclosure consumes this copy as the
        // upvalue, so all the functions share one Binding.
        lua_pushvalue(L, -2);
        lua_pushcclosure(L, f.func, 1);
        lua_setfield(L, -2, f.name);
    }
    // Removes the table and the binding, leaving the caller's stack as it was.
    lua_pop(L, 2);
}

}  // namespace qvn
