#pragma once
// The scripts' `standaloneInterface` module: Lua functions over
// qvn::AudioMidiSetup that show and change the device settings from the
// editor, and the one update callback the standalone calls after every
// device change.
#include <lua.hpp>

#include <string>

#include "lua/lua_state.h"

namespace qvn {

class AudioMidiSetup;
class NoticeStrip;

// The script function called after every device change. One per program: a
// later registration, from any Lua state, replaces the earlier one.
class StandaloneUpdateCallback {
public:
    StandaloneUpdateCallback() = default;
    StandaloneUpdateCallback(const StandaloneUpdateCallback&) = delete;
    StandaloneUpdateCallback& operator=(const StandaloneUpdateCallback&) = delete;

    // Stores the value at index of L (nil: no callback) with the lock of
    // L's main scripted component. Called from Lua under that lock; raises
    // "No main component is associated to this Lua state." without one.
    void Set(lua_State* L, int index);
    // Calls the function under its lock. A script error is reported on
    // standard error with its traceback and the program carries on; answers
    // false then. Nothing set: true, and nothing happens.
    bool Call();
    // Drops the reference under the lock and marks it invalid (-1).
    void Release();
    int Reference() const { return ref_; }

private:
    MutexHandle lock_ = nullptr;
    lua_State* L_ = nullptr;
    int ref_ = LUA_NOREF;
};

// Creates or reuses the global table `standaloneInterface` in L and
// registers its functions, bound to setup, callback and notices (none
// owned; all outlive the state's use of them). Beside the device functions
// the module has `showMessage(text)`: the text is shown in the window's
// notices (from any thread; without notices it goes to standard error).
void DeclareStandaloneInterface(lua_State* L, AudioMidiSetup* setup, StandaloneUpdateCallback* callback,
                                NoticeStrip* notices = nullptr);

// Number texts of the setters: read as a standard text stream reads a
// number from the text's start ("48000 Hz" gives 48000, "512.5" as an
// integer 512, text that does not begin with a number 0). False, with the
// value untouched, for an empty or blank text.
bool ReadLeadingNumber(const std::string& text, double& value);
bool ReadLeadingNumber(const std::string& text, int32_t& value);

}  // namespace qvn
