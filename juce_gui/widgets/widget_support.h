#pragma once
// Small helpers the script widgets share: option-table readers with the
// library's messages (thrown as std::runtime_error, so that C++ values of
// the caller unwind before ProtectedCFunction raises them in Lua), and protected calls whose errors carry a traceback.
#include <lua.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <optional>

namespace qvn::ui {

// options[key] at table index t: nil keeps the default, a number (or a
// numeric string) is read red first, anything else raises "number expected".
juce::Colour OptionColour(lua_State* L, int t, const char* key, juce::Colour fallback);
// options[key] as a number; nil keeps the default, a non-number raises.
double OptionNumber(lua_State* L, int t, const char* key, double fallback);
// options[key] by Lua truth; nil keeps the default.
bool OptionBool(lua_State* L, int t, const char* key, bool fallback);
// options[key] as a font object with a font; raises the library's messages.
juce::Font OptionFont(lua_State* L, int t, const char* key);

// The message-manager lock for a script call, which holds the state's Lua
// lock: off the message thread the Lua lock is given up while the message
// thread is awaited and taken back once the message-manager lock is held.
// Both locks are so always taken in one order (message manager first, as on
// the message thread, whose events take the Lua lock), and a script thread
// never waits for the message thread while that thread waits for the Lua lock.
class ScriptMessageLock {
public:
    explicit ScriptMessageLock(lua_State* L);
    ScriptMessageLock(const ScriptMessageLock&) = delete;
    ScriptMessageLock& operator=(const ScriptMessageLock&) = delete;

private:
    std::optional<juce::MessageManagerLock> lock_;
};

// lua_pcall with a handler that turns a string error into its traceback.
// Leaves the error message on the stack on failure, like lua_pcall.
int CallWithTraceback(lua_State* L, int nargs, int nresults);

}  // namespace qvn::ui
