/*
 * Fills a global Lua table named "synth" with functions that read and drive the controller owning
 * the Lua state. Apart from debugPrint, the bindings first look that controller up, then work on
 * its shared state: parameters, atomic slots, the injected MIDI ring and cached outputs.
 * Parameters with an index below backedCount_ are read from parameters_, the others from cache_,
 * whose changed_ flags mark writes made while the synth runs. Special requests pass through
 * RequestCode and Admit before DoSpecialRequest gets them, so a refused call has no effect beyond
 * a line on stderr.
 */
#include "product_common/synth_library.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

#include "lua/libqvn.h"
#include "lua/lua_state.h"
#include "lua/special_requests.h"
#include "product_common/midi_link_map.h"
#include "product_common/parameter_controller.h"
#include "product_common/synth_controller.h"

// Lua errors unwind with longjmp: every argument is checked before anything
// with a destructor (a held lock, an automation block, a string) is alive.
class SynthLibrary {
public:
    // luaL_error does not return, so the dereference is never reached with a null owner and
    // callers can use the reference untested. The error leaves by longjmp, which is why bindings
    // call this before they create a lock or an automation block.
    static QvnSynthController& Controller(lua_State* L) {
        auto* c = static_cast<QvnSynthController*>(GetLuaStateOwner(L));
        if (!c) luaL_error(L, "the synth library runs only in a synth controller's Lua state");
        return *c;
    }

    // 1-based script index to 0-based; 0 is taken as 1; negative stays out of
    // range (as -1: the smallest integer, which -inf and NaN convert to, has
    // no predecessor).
    static long long ZeroBased(lua_Integer n) { return n == 0 ? 0 : n < 0 ? -1 : static_cast<long long>(n) - 1; }

    // Copies values from the DSP back into the controller for a 1-based, inclusive range that
    // defaults to all parameters. refreshParameters(3, 5) visits indexes 2, 3 and 4.
    static int refreshParameters(lua_State* L) {
        QvnSynthController& c = Controller(L);
        const lua_Integer first = luaL_optinteger(L, 1, 1);
        const lua_Integer last = luaL_optinteger(L, 2, static_cast<lua_Integer>(c.parameterCount_));
        // Runs ahead of the reads, so the loop compares cache_ with what the DSP holds after the
        // sync. It also runs when there is no DSP to read from.
        c.SyncParametersToDSP();
        if (!c.dsp_) return 0;
        ScopedAutomationBlock quiet(c.parameters_);
        // A first below 1 starts at index 0, and a last beyond the parameter count is cut off by
        // the second condition. A last below first gives an empty loop.
        for (long long i = first < 1 ? 0 : first - 1; i <= last - 1 && i < static_cast<long long>(c.parameterCount_);
             ++i) {
            const float v = c.dsp_->GetParameter(static_cast<size_t>(i));
            // Only differing values are written, so an unchanged parameter causes no cache notice
            // and no call on parameters_. NaN compares unequal to itself and would be written on
            // every refresh.
            if (v != c.cache_[i]) {
                c.cache_[i] = v;
                c.CacheWritten();
                if (static_cast<size_t>(i) < c.backedCount_) c.parameters_->SetParameter(static_cast<size_t>(i), v);
                // The value has just come from the DSP, so a flag left by an earlier SetParameter
                // is dropped: nothing remains to be sent there for this index.
                c.changed_[i] = 0;
            }
        }
        return 0;
    }

    static int reset(lua_State* L) {
        QvnSynthController& c = Controller(L);
        // Stored before a safe context is asked for, so the section that answers the request
        // already finds the reset pending. Inside a safe context the flag alone is set.
        c.pendingReset_.store(true);
        // Outside a safe context a block may be rendering: ask for the synth and
        // let the next safe section carry the reset out.
        if (c.safeDepth_.load() <= 0) c.slots_.Set(DSPAtomicSlots::kSafeRequest, 1.0f);
        return 0;
    }

    static int timestamp(lua_State* L) {
        lua_pushnumber(L, Controller(L).Timestamp());
        return 1;
    }

    static int startupTimestamp(lua_State* L) {
        lua_pushnumber(L, Controller(L).startupTime_);
        return 1;
    }

    // Chooses the place that holds the current value. SetParameter writes a backed parameter to
    // parameters_ and does not touch cache_ itself, so reading cache_ for such an index could give
    // an older value.
    static float CurrentValue(QvnSynthController& c, size_t i) {
        return i < c.backedCount_ ? c.parameters_->GetParameter(i) : c.cache_[i];
    }

    // Reads the index from the last argument, so synth.getParameter(5) and synth:getParameter(5)
    // both reach index 4. With no argument, position 1 is checked and raises the usual Lua
    // argument error.
    static int getParameter(lua_State* L) {
        QvnSynthController& c = Controller(L);
        const int top = lua_gettop(L);
        const long long i = ZeroBased(luaL_checkinteger(L, top > 0 ? top : 1));
        // ZeroBased turns negative numbers into -1, so they end here along with indexes past the
        // end. The script gets nil, not an error. The sign is tested first because the cast would
        // make -1 a huge size_t.
        if (i < 0 || static_cast<size_t>(i) >= c.parameterCount_) {
            lua_pushnil(L);
            return 1;
        }
        lua_pushnumber(L, CurrentValue(c, static_cast<size_t>(i)));
        return 1;
    }

    // Builds a new table with keys 1 to parameterCount_, reading values through CurrentValue as
    // getParameter does, so the two agree on where a value lives.
    static int getAllParameters(lua_State* L) {
        QvnSynthController& c = Controller(L);
        lua_createtable(L, static_cast<int>(c.parameterCount_), 0);
        for (size_t i = 0; i < c.parameterCount_; ++i) {
            lua_pushnumber(L, CurrentValue(c, i));
            lua_rawseti(L, -2, static_cast<int>(i + 1));
        }
        return 1;
    }

    // Shared write path for both setters; an index out of range is dropped silently. While the
    // synth runs, an unbacked value is cached and flagged for later delivery. While it is stopped,
    // the value goes straight to the DSP. With force set and a safe context open, a running
    // synth's DSP gets the value at once as well.
    static void SetParameter(QvnSynthController& c, long long i, float value, bool force) {
        if (i < 0 || static_cast<size_t>(i) >= c.parameterCount_) return;
        const size_t index = static_cast<size_t>(i);
        // Loaded once so that both decisions below agree. With two loads, a synth starting in
        // between could leave an unbacked value neither flagged (seen as stopped) nor written to
        // the DSP (seen as running).
        const bool running = c.running_.load();
        if (index < c.backedCount_) {
            c.parameters_->SetParameter(index, value);
        } else {
            c.cache_[index] = value;
            if (running) {
                // The value is in cache_ before the flag goes up, and the per-parameter flag is up
                // before FlagChanged announces that there is something to pick up.
                c.changed_[index] = 1;
                c.FlagChanged();
            }
        }
        if (c.dsp_ && (!running || (force && c.safeDepth_.load() > 0))) c.dsp_->SetParameter(index, value);
    }

    // A script's number as stderr shows it (NaN without the sign a
    // platform's printf may give it).
    struct NumberText {
        explicit NumberText(lua_Number n) {
            if (std::isnan(n)) std::snprintf(text, sizeof text, "nan");
            else std::snprintf(text, sizeof text, "%.17g", static_cast<double>(n));
        }
        // The longest "%.17g" output of a double, such as -2.2250738585072014e-308, has 24
        // characters, so 32 bytes hold it with its terminator. Callers use the array from a
        // temporary, which lives until the end of the fprintf expression.
        char text[32];
    };

    // A value that is no finite float would reach the host, which reads the
    // parameter back: refused as the host's own setParameter refuses it.
    static bool FiniteValue(lua_State* L, const char* function, float& value) {
        // The test comes after narrowing to float: 1e39 is a finite double but becomes infinity as
        // an IEEE float and is refused. An argument that is not a number raises a Lua error
        // instead of returning false.
        const lua_Number given = luaL_checknumber(L, 2);
        value = static_cast<float>(given);
        if (std::isfinite(value)) return true;
        // Argument 1 is printed as the script gave it, before the shift to a zero-based index, so
        // the message matches the number in the script.
        std::fprintf(stderr, "ERROR SynthLibrary::%s: parameter %s's value %s is not a finite number; nothing done\n",
                     function, NumberText(lua_tonumber(L, 1)).text, NumberText(given).text);
        return false;
    }

    // The optional third argument is SetParameter's force. Both numbers are checked before
    // anything is written, so a bad value leaves the parameter as it was.
    static int setParameter(lua_State* L) {
        QvnSynthController& c = Controller(L);
        const long long i = ZeroBased(luaL_checkinteger(L, 1));
        float value = 0.0f;
        if (!FiniteValue(L, "setParameter", value)) return 0;
        SetParameter(c, i, value, lua_toboolean(L, 3) != 0);
        return 0;
    }

    // Takes the same path as setParameter, with an automation block on parameters_ held around the
    // write until the function returns.
    static int setParameterWithoutAutomation(lua_State* L) {
        QvnSynthController& c = Controller(L);
        const long long i = ZeroBased(luaL_checkinteger(L, 1));
        float value = 0.0f;
        if (!FiniteValue(L, "setParameterWithoutAutomation", value)) return 0;
        const bool force = lua_toboolean(L, 3) != 0;
        ScopedAutomationBlock quiet(c.parameters_);
        SetParameter(c, i, value, force);
        return 0;
    }

    // The index is used as given, counted from zero, while setParameter subtracts one: parameter 3
    // there is 2 here. Indexes at or above backedCount_ are ignored because parameters_ does not
    // hold them.
    static int beginParameterChange(lua_State* L) {
        QvnSynthController& c = Controller(L);
        const lua_Integer i = luaL_checkinteger(L, 1);
        if (i >= 0 && static_cast<size_t>(i) < c.backedCount_) c.parameters_->BeginParameterChange(static_cast<size_t>(i));
        return 0;
    }

    // Counts from zero like beginParameterChange, so a script passes the same number to both.
    static int endParameterChange(lua_State* L) {
        QvnSynthController& c = Controller(L);
        const lua_Integer i = lua_tointeger(L, 1);
        if (i >= 0 && static_cast<size_t>(i) < c.backedCount_) c.parameters_->EndParameterChange(static_cast<size_t>(i));
        return 0;
    }

    // Slot numbers count from zero. A slot out of range, or a call with more or fewer than one
    // argument, reads as 0.0 and raises no error.
    static int getDSPAtomicSlot(lua_State* L) {
        QvnSynthController& c = Controller(L);
        const bool one = lua_gettop(L) == 1;
        const lua_Integer i = one ? lua_tointeger(L, 1) : -1;
        // Clears the arguments, so the slot number has to be taken from the stack before this.
        lua_settop(L, 0);
        lua_pushnumber(L, one && DSPAtomicSlots::InRange(static_cast<long>(i)) ? c.slots_.Get(static_cast<int>(i)) : 0.0);
        return 1;
    }

    static int setDSPAtomicSlot(lua_State* L) {
        QvnSynthController& c = Controller(L);
        // A call without exactly two arguments does nothing, and so does a slot out of range;
        // neither raises an error.
        if (lua_gettop(L) != 2) return 0;
        const lua_Integer i = lua_tointeger(L, 1);
        if (DSPAtomicSlots::InRange(static_cast<long>(i)))
            c.slots_.Set(static_cast<int>(i), static_cast<float>(lua_tonumber(L, 2)));
        return 0;
    }

    // Checks every complete group of four first, then queues them together.
    static int Inject(lua_State* L, bool special) {
        QvnSynthController& c = Controller(L);
        // Integer division leaves out an incomplete last group: 9 arguments make 2 groups, at
        // stack positions 1 to 4 and 5 to 8, and the ninth is ignored.
        const int groups = lua_gettop(L) / 4;
        for (int g = 0; g < groups; ++g) {
            const int a = g * 4 + 1;
            // These checks need a loop of their own. A bad argument in the third group would
            // otherwise raise after two groups were queued, and the longjmp would skip the unlock.
            luaL_checkinteger(L, a);
            luaL_checkinteger(L, a + 1);
            if (special) luaL_checknumber(L, a + 2);
            else luaL_checkinteger(L, a + 2);
            luaL_checknumber(L, a + 3);
        }
        // Held across all groups, so another user of the same lock cannot place a message between
        // them. The arguments are known to be numbers by now, so the conversions below raise
        // nothing.
        qvn::ScopedCriticalSection ring(c.ring_.Lock());
        for (int g = 0; g < groups; ++g) {
            const int a = g * 4 + 1;
            uint32_t message;
            float value = 0.0f;
            if (special) {
                // A special message has 0xF0 in its first byte, so the script's first two numbers
                // take the remaining two bytes and its third travels beside them as a float. The
                // casts keep the low eight bits: 300 becomes 44.
                message = InjectedMidiRing::Pack(0xF0, static_cast<uint8_t>(lua_tointeger(L, a)),
                                                 static_cast<uint8_t>(lua_tointeger(L, a + 1)));
                value = static_cast<float>(lua_tonumber(L, a + 2));
            } else {
                // Here the script supplies all three bytes and value stays 0. injectMIDI(144, 60,
                // 100, 0) packs 144, 60 and 100 and hands 0 to Push as the second argument.
                message = InjectedMidiRing::Pack(static_cast<uint8_t>(lua_tointeger(L, a)),
                                                 static_cast<uint8_t>(lua_tointeger(L, a + 1)),
                                                 static_cast<uint8_t>(lua_tointeger(L, a + 2)));
            }
            c.ring_.Push(message, lua_tonumber(L, a + 3), value);
        }
        return 0;
    }
    static int injectMIDI(lua_State* L) { return Inject(L, false); }
    static int injectMIDISpecial(lua_State* L) { return Inject(L, true); }

    static int skipInjectedMIDI(lua_State* L) {
        Controller(L).ring_.PushSkip();
        return 0;
    }

    static int getSamplingRate(lua_State* L) {
        lua_pushnumber(L, Controller(L).SamplingRate());
        return 1;
    }

    static int isInSafeContext(lua_State* L) {
        lua_pushboolean(L, Controller(L).safeDepth_.load() > 0);
        return 1;
    }

    // Creates the link map on the first call and reuses it on later ones, so links already in it
    // survive a repeated call.
    static int enableMIDILinks(lua_State* L) {
        QvnSynthController& c = Controller(L);
        MidiLinkMap* map = c.linkMap_.load();
        if (!map) {
            // The nothrow form turns a failed allocation into a null that can be reported as a Lua
            // error; a C++ exception should not travel through Lua's C frames.
            map = new (std::nothrow) MidiLinkMap;
            if (!map) return luaL_error(L, "Internal error while creating the MIDI link map");
            c.linkMap_.store(map, std::memory_order_release);  // published empty and enabled
        }
        // The map is stored by now, so it stays in place even when a script has replaced the
        // global "synth" with something other than a table. In that case just the script's handle
        // to it is not set.
        lua_getglobal(L, "synth");
        if (!lua_istable(L, -1)) return 0;
        PushMidiLinkMap(L, map);
        lua_setfield(L, -2, "midiMapController");
        return 0;
    }

    // Counts from 1 and raises an error for a bad index, where getParameter returns nil. Reading
    // an output also clears its changed flag, so outputFloatsChanged no longer reports it until it
    // is flagged again.
    static int getSynthOutputFloat(lua_State* L) {
        QvnSynthController& c = Controller(L);
        const lua_Integer i = luaL_checkinteger(L, 1);
        if (i < 1 || static_cast<size_t>(i) > c.outputCount_)
            return luaL_error(L, "Bad synth state index: %d, should be between 1 and %d", static_cast<int>(i),
                              static_cast<int>(c.outputCount_));
        c.outputChanged_[i - 1] = 0;
        lua_pushnumber(L, c.outputCache_[i - 1]);
        return 1;
    }

    // Stops at the first raised flag and clears none, so it keeps answering true until the flagged
    // outputs are read through one of the two getters.
    static int outputFloatsChanged(lua_State* L) {
        QvnSynthController& c = Controller(L);
        bool any = false;
        for (size_t i = 0; i < c.outputCount_ && !any; ++i) any = c.outputChanged_[i] != 0;
        lua_pushboolean(L, any);
        return 1;
    }

    static int getAllOutputFloats(lua_State* L) {
        QvnSynthController& c = Controller(L);
        const int top = lua_gettop(L);
        // A table given as the last argument is filled in place and returned, which spares a
        // script that polls from making a new table each time. Keys beyond outputCount_ keep their
        // old contents.
        if (top > 0 && lua_istable(L, top)) lua_pushvalue(L, top);
        else lua_createtable(L, static_cast<int>(c.outputCount_), 0);
        for (size_t i = 0; i < c.outputCount_; ++i) {
            lua_pushnumber(L, c.outputCache_[i]);
            lua_rawseti(L, -2, static_cast<int>(i + 1));
            // Fetching the whole set counts as reading every output, so all flags are down
            // afterwards.
            c.outputChanged_[i] = 0;
        }
        return 1;
    }

    // Joins its arguments without a separator and ends with a newline: debugPrint("a", 1) writes
    // "a1". Text comes from the global tostring, so a __tostring metamethod or a script's
    // replacement takes effect.
    static int debugPrint(lua_State* L) {
        const int n = lua_gettop(L);
        luaL_Buffer b;
        luaL_buffinit(L, &b);
        for (int i = 1; i <= n; ++i) {
            // Fetched again for each argument because luaL_Buffer may keep pieces on the stack,
            // which moves the top. The arguments keep their absolute positions 1 to n, and
            // luaL_addvalue removes the one value that each round leaves.
            lua_getglobal(L, "tostring");
            lua_pushvalue(L, i);
            lua_call(L, 1, 1);
            if (!lua_isstring(L, -1)) return luaL_error(L, "'tostring' must return a string to 'debugPrint'");
            luaL_addvalue(&b);
        }
        luaL_addchar(&b, '\n');
        luaL_pushresult(&b);
        WriteDebugOutput(lua_tostring(L, -1));
        return 0;
    }

    static int setSoftClipping(lua_State* L) {
        // Lua's own truth rule applies: 0 switches it on, while nil, false or a missing argument
        // switches it off.
        Controller(L).softClipping_.store(lua_toboolean(L, 1) != 0);
        return 0;
    }

    // What a script hands a special request, as the request receives it.
    enum class Given { kNull, kText, kNumber, kTable, kPointer, kObject, kStringObject };

    // The two overloads fill the two halves of Admit's message: this one names what the script
    // gave, the other what the request reads, as in "reads a text, not a table".
    static const char* Describe(Given given) {
        switch (given) {
            case Given::kNull: return "nothing";
            case Given::kText: return "a text";
            case Given::kNumber: return "a number";
            case Given::kTable: return "a table";
            case Given::kPointer: return "a pointer";
            case Given::kObject: return "a userdata";
            case Given::kStringObject: return "a string object";
        }
        return "a value";
    }

    static const char* Describe(SpecialRequestData reads) {
        switch (reads) {
            case SpecialRequestData::kNothing: return "nothing";
            case SpecialRequestData::kText: return "a text";
            case SpecialRequestData::kTextOfLength: return "a text and its length";
            case SpecialRequestData::kTableReference: return "a table";
            case SpecialRequestData::kRecord: return "a record, a buffer or a pointer";
        }
        return "data";
    }

    static bool Fits(SpecialRequestData reads, Given given) {
        // Passing nothing is accepted for every kind of request, so DoSpecialRequest can get null
        // data even for a code that reads a text or a record.
        if (given == Given::kNull) return true;
        switch (reads) {
            // Data that the code does not read cannot be misread, so its kind does not matter.
            case SpecialRequestData::kNothing: return true;
            case SpecialRequestData::kText:
            // A number fits because Lua converts it to text before it is handed on. A string
            // object does not: it is a std::string, not a pointer to characters.
            case SpecialRequestData::kTextOfLength: return given == Given::kText || given == Given::kNumber;
            case SpecialRequestData::kTableReference: return given == Given::kTable;
            // A script has no value whose layout can be checked against a record, so anything but
            // null is refused.
            case SpecialRequestData::kRecord: return false;
        }
        return false;
    }

    // A script's call that a code would misread (a text taken for a record,
    // a size that runs past the text, an address) is refused: the answer is
    // 0, nothing is done, and stderr says why. Returns true when the call may
    // go on. pointer: the light userdata the function hands on as data (null
    // when it hands on none); textLength and size are read only when data is
    // a text and extra a number.
    //
    // A script can make a light userdata of any text that reads as an address
    // (stringToPtr), and getLuaState hands out two for scripts' own use. No
    // code takes one from a script but request 10, and that only the
    // controller's own state, however the script came by it (getLuaState,
    // luaStatePointer, a round trip through a text); not a coroutine's. A
    // script's request 10 with anything else is refused too: without a state
    // the graph would forget its own and build no graph at the next rate
    // change.
    static bool Admit(lua_State* L, const char* function, int code, Given data, Given extra,
                      const void* pointer = nullptr, size_t textLength = 0, int64_t size = 0) {
        // Comes first so that it covers every code, including the one for registering a Lua state,
        // which returns before the later tests.
        if (extra == Given::kPointer) {
            std::fprintf(stderr, "ERROR SynthLibrary::%s: request %d takes no pointer as its extra argument; nothing "
                         "done\n", function, code);
            return false;
        }
        if (code == kSpecialRegisterLua) {
            // Compared with the controller's L_, not with L, which differs inside a coroutine. The
            // pointer must also be non-null, so a missing one cannot match a null L_.
            if (data == Given::kPointer && pointer && pointer == Controller(L).L_) return true;
            std::fprintf(stderr, "ERROR SynthLibrary::%s: request %d takes the controller's own Lua state, which this "
                         "call does not hand on; nothing done\n", function, code);
            return false;
        }
        if (data == Given::kPointer) {
            std::fprintf(stderr, "ERROR SynthLibrary::%s: request %d takes no pointer from a script; nothing done\n",
                         function, code);
            return false;
        }
        const SpecialRequestData reads = SpecialRequestDataOf(code);
        if (!Fits(reads, data)) {
            std::fprintf(stderr, "ERROR SynthLibrary::%s: request %d reads %s, not %s; nothing done\n", function,
                         code, Describe(reads), Describe(data));
            return false;
        }
        // Such a code reads an integer through the extra pointer, so a text or string object there
        // would have its bytes taken for a size. A missing extra passes and arrives as null.
        if (SpecialRequestReadsExtraSize(code) && extra != Given::kNull && extra != Given::kNumber) {
            std::fprintf(stderr, "ERROR SynthLibrary::%s: request %d reads a size as its extra argument, not %s; "
                         "nothing done\n", function, code, Describe(extra));
            return false;
        }
        // For "hello", with 5 bytes, a size of 5 passes while 6 and -1 are refused. The sign is
        // tested before the cast to unsigned. Without a number as extra there is no length to
        // compare.
        if (reads == SpecialRequestData::kTextOfLength && (data == Given::kText || data == Given::kNumber) &&
            extra == Given::kNumber && (size < 0 || static_cast<uint64_t>(size) > textLength)) {
            std::fprintf(stderr, "ERROR SynthLibrary::%s: request %d's length %lld runs past its text of %zu bytes; "
                         "nothing done\n", function, code, static_cast<long long>(size), textLength);
            return false;
        }
        return true;
    }

    // The request code a script gave; false (stderr says why) when no int
    // holds it, which the cast would wrap to another code.
    static bool RequestCode(lua_State* L, const char* function, int& code) {
        const lua_Number given = luaL_checknumber(L, 1);
        // The bounds are exclusive and one step outside int, and a double holds both exactly:
        // 2147483647 passes, 2147483648 does not. NaN fails the comparisons and is refused too.
        if (given > static_cast<lua_Number>(INT_MIN) - 1.0 && given < static_cast<lua_Number>(INT_MAX) + 1.0) {
            code = static_cast<int>(luaL_checkinteger(L, 1));
            return true;
        }
        std::fprintf(stderr, "ERROR SynthLibrary::%s: request code %s is outside the range of int; nothing done\n",
                     function, NumberText(given).text);
        return false;
    }

    // Sorts the data and extra arguments into kinds, lets Admit judge them, and only then builds
    // the pointers to hand on. A refusal returns 0. A code that is not a number, or data such as a
    // boolean or function, raises a Lua error instead.
    static int specialRequest(lua_State* L) {
        QvnSynthController& c = Controller(L);
        int code = 0;
        if (!RequestCode(L, "specialRequest", code)) {
            lua_pushinteger(L, 0);
            return 1;
        }
        void* data = nullptr;
        Given given = Given::kNull;
        size_t textLength = 0;
        switch (lua_type(L, 2)) {
            case LUA_TNONE:
            case LUA_TNIL: break;
            case LUA_TLIGHTUSERDATA: given = Given::kPointer; break;
            case LUA_TUSERDATA: given = Given::kObject; break;
            case LUA_TTABLE: given = Given::kTable; break;
            case LUA_TSTRING: given = Given::kText; break;
            case LUA_TNUMBER: given = Given::kNumber; break;
            default: return luaL_typerror(L, 2, "userdata, table, string or nil");
        }
        int64_t extraValue = 0;
        void* extra = nullptr;
        // Tests the actual type, so the string "12" does not count as a size; it is treated as no
        // extra argument.
        const bool sized = lua_type(L, 3) == LUA_TNUMBER;
        if (sized) {
            // A number no int64 holds (NaN, 2^63 and beyond) has no defined conversion.
            const lua_Number given = lua_tonumber(L, 3);
            // -2^63 is itself an int64 while 2^63 is one past the largest, hence >= on one side
            // and < on the other.
            if (!(given >= -0x1p63 && given < 0x1p63)) {
                std::fprintf(stderr, "ERROR SynthLibrary::specialRequest: request %d's extra argument %s is "
                             "outside the range of int64; nothing done\n", code, NumberText(given).text);
                lua_pushinteger(L, 0);
                return 1;
            }
            extraValue = static_cast<int64_t>(given);
            extra = &extraValue;
        }
        // Converts a number in its stack slot to a string, so 12.5 becomes "12.5" with length 4.
        // The kind was recorded beforehand, since lua_type would now report a string.
        if (given == Given::kText || given == Given::kNumber) lua_tolstring(L, 2, &textLength);
        const Given extraGiven = sized ? Given::kNumber : lua_islightuserdata(L, 3) ? Given::kPointer : Given::kNull;
        const void* pointer = given == Given::kPointer ? lua_touserdata(L, 2) : nullptr;
        if (!Admit(L, "specialRequest", code, given, extraGiven, pointer, textLength, extraValue)) {
            lua_pushinteger(L, 0);
            return 1;
        }
        // Filled in after Admit, so a refused call leaves no entry in the registry.
        LuaRef ref{L, LUA_NOREF};
        switch (given) {
            case Given::kPointer:
            case Given::kObject: data = lua_touserdata(L, 2); break;
            case Given::kTable:
                lua_pushvalue(L, 2);
                // Takes the copy off the stack and keeps the table reachable under a registry key.
                // The request receives the address of the local LuaRef, which is valid just for
                // the duration of the call.
                ref.ref = luaL_ref(L, LUA_REGISTRYINDEX);
                data = &ref;
                break;
            case Given::kText:
            // The characters belong to the Lua string in slot 2, which stays on the stack during
            // the request and so is not collected.
            case Given::kNumber: data = const_cast<char*>(lua_tostring(L, 2)); break;
            default: break;
        }
        const int result = c.DoSpecialRequest(code, data, extra);
        // Gives the registry key back once the request is done. Code that needs the table for
        // longer has to take a reference of its own.
        if (ref.ref != LUA_NOREF) luaL_unref(L, LUA_REGISTRYINDEX, ref.ref);
        lua_pushinteger(L, result);
        return 1;
    }

    // Returns two values, the text the request wrote and its result; a refusal gives an empty text
    // and 0.
    static int specialRequestReturningString(lua_State* L) {
        QvnSynthController& c = Controller(L);
        int code = 0;
        if (!RequestCode(L, "specialRequestReturningString", code)) {
            lua_pushliteral(L, "");
            lua_pushinteger(L, 0);
            return 2;
        }
        size_t length = 0;
        // Only a real string counts as input; a number is treated as no data. The length is kept
        // so that zero bytes inside the string survive the copy.
        const char* text = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &length) : nullptr;
        // It hands on string objects only: a pointer given to it reaches no code.
        const Given data = text ? Given::kStringObject : lua_islightuserdata(L, 2) ? Given::kPointer : Given::kNull;
        // The extra argument handed on is the output string, so it is declared as a string object
        // and Admit refuses codes that read a size there. A pointer as the script's third argument
        // is refused although it would not be passed on.
        if (!Admit(L, "specialRequestReturningString", code, data,
                   lua_islightuserdata(L, 3) ? Given::kPointer : Given::kStringObject)) {
            lua_pushliteral(L, "");
            lua_pushinteger(L, 0);
            return 2;
        }
        int result;
        {
            std::string in = text ? std::string(text, length) : std::string();
            std::string out;
            // Null input tells the request that no string was given, which differs from a given
            // string that is empty.
            result = c.DoSpecialRequest(code, text ? &in : nullptr, &out);
            // Copies the bytes into Lua while out is still alive; both strings are destroyed at
            // the end of this block.
            lua_pushlstring(L, out.data(), out.size());
        }
        lua_pushinteger(L, result);
        return 2;
    }

    // Must test the same types in the same order as PointerOrText, because Admit judges the kind
    // found here and DoSpecialRequest gets the pointer found there. Numbers and tables count as
    // nothing in both.
    static Given PointerOrTextKind(lua_State* L, int index) {
        if (lua_type(L, index) == LUA_TSTRING) return Given::kText;
        if (lua_islightuserdata(L, index)) return Given::kPointer;
        return Given::kNull;
    }

    static void* PointerOrText(lua_State* L, int index) {
        if (lua_type(L, index) == LUA_TSTRING) return const_cast<char*>(lua_tostring(L, index));
        if (lua_islightuserdata(L, index)) return lua_touserdata(L, index);
        return nullptr;
    }

    static int specialRequestWithPtrAndString(lua_State* L) {
        QvnSynthController& c = Controller(L);
        int code = 0;
        if (!RequestCode(L, "specialRequestWithPtrAndString", code)) {
            lua_pushinteger(L, 0);
            return 1;
        }
        // No text length is passed: the extra argument is a text, a pointer or nothing here, never
        // a number, so Admit's length test does not apply.
        if (!Admit(L, "specialRequestWithPtrAndString", code, PointerOrTextKind(L, 2), PointerOrTextKind(L, 3),
                   lua_islightuserdata(L, 2) ? lua_touserdata(L, 2) : nullptr)) {
            lua_pushinteger(L, 0);
            return 1;
        }
        lua_pushinteger(L, c.DoSpecialRequest(code, PointerOrText(L, 2), PointerOrText(L, 3)));
        return 1;
    }

    static int getLuaState(lua_State* L) {
        QvnSynthController& c = Controller(L);
        // Hands out L_, not L, so a script inside a coroutine still gets the state that Admit
        // accepts for request kSpecialRegisterLua.
        lua_pushlightuserdata(L, c.L_);
        lua_pushlightuserdata(L, c.controllerMutex_);
        return 2;
    }

    static int doSynthMonitor(lua_State* L) {
        Controller(L).Idle();
        return 0;
    }

    static int enableAutomaticSynthMonitor(lua_State* L) {
        Controller(L).automaticMonitoring_.store(true);
        return 0;
    }

    static int disableAutomaticSynthMonitor(lua_State* L) {
        Controller(L).automaticMonitoring_.store(false);
        return 0;
    }

    static int setUseLegacyMeter(lua_State* L) {
        QvnSynthController& c = Controller(L);
        c.legacyMeter_.store(true);
        // Until a block meters, the slots read as the legacy meter's silence.
        if (!c.running_.load()) c.slots_.SilenceLevels(true);
        return 0;
    }

    static int timeElapsedSinceLastProcess(lua_State* L) {
        QvnSynthController& c = Controller(L);
        lua_pushnumber(L, c.Timestamp() - c.lastBlockTime_.load());
        return 1;
    }

    static int wasLastProcessRealtime(lua_State* L) {
        lua_pushboolean(L, Controller(L).lastBlockRealtime_.load());
        return 1;
    }

    static int isSynthRunning(lua_State* L) {
        lua_pushboolean(L, Controller(L).running_.load());
        return 1;
    }

    static int enableInputVolumeHandling(lua_State* L) {
        QvnSynthController& c = Controller(L);
        const lua_Integer index = luaL_checkinteger(L, 1);
        const float unity = static_cast<float>(luaL_optnumber(L, 2, 1.0));
        const lua_Integer channels = luaL_optinteger(L, 3, 2);
        // Turns the 1-based index into a zero-based one, so 3 becomes 2. Anything below 1 becomes
        // SIZE_MAX, larger than any real index, and a negative channel count becomes 0 instead of
        // wrapping to a huge size.
        c.EnableInputVolumeHandling(index >= 1 ? static_cast<size_t>(index - 1) : SIZE_MAX, unity,
                                    channels > 0 ? static_cast<size_t>(channels) : 0);
        return 0;
    }
};

// Registers the bindings under "synth", adding them to that table if it already exists. The
// controller is looked up when a function is called, not here, so the state's owner must be set by
// the first such call.
void RegisterSynthLibrary(lua_State* L) {
    // A new binding needs an entry above the null pair, which is how luaL_register finds the end
    // of the list.
    static const luaL_Reg kFunctions[] = {
        {"refreshParameters", SynthLibrary::refreshParameters},
        {"reset", SynthLibrary::reset},
        {"timestamp", SynthLibrary::timestamp},
        {"startupTimestamp", SynthLibrary::startupTimestamp},
        {"getParameter", SynthLibrary::getParameter},
        {"getAllParameters", SynthLibrary::getAllParameters},
        {"setParameter", SynthLibrary::setParameter},
        {"setParameterWithoutAutomation", SynthLibrary::setParameterWithoutAutomation},
        {"beginParameterChange", SynthLibrary::beginParameterChange},
        {"endParameterChange", SynthLibrary::endParameterChange},
        {"getDSPAtomicSlot", SynthLibrary::getDSPAtomicSlot},
        {"setDSPAtomicSlot", SynthLibrary::setDSPAtomicSlot},
        {"injectMIDI", SynthLibrary::injectMIDI},
        {"injectMIDISpecial", SynthLibrary::injectMIDISpecial},
        {"skipInjectedMIDI", SynthLibrary::skipInjectedMIDI},
        {"getSamplingRate", SynthLibrary::getSamplingRate},
        {"isInSafeContext", SynthLibrary::isInSafeContext},
        {"enableMIDILinks", SynthLibrary::enableMIDILinks},
        {"getSynthOutputFloat", SynthLibrary::getSynthOutputFloat},
        {"outputFloatsChanged", SynthLibrary::outputFloatsChanged},
        {"getAllOutputFloats", SynthLibrary::getAllOutputFloats},
        {"debugPrint", SynthLibrary::debugPrint},
        {"setSoftClipping", SynthLibrary::setSoftClipping},
        {"specialRequest", SynthLibrary::specialRequest},
        {"specialRequestReturningString", SynthLibrary::specialRequestReturningString},
        {"specialRequestWithPtrAndString", SynthLibrary::specialRequestWithPtrAndString},
        {"getLuaState", SynthLibrary::getLuaState},
        {"doSynthMonitor", SynthLibrary::doSynthMonitor},
        {"enableAutomaticSynthMonitor", SynthLibrary::enableAutomaticSynthMonitor},
        {"disableAutomaticSynthMonitor", SynthLibrary::disableAutomaticSynthMonitor},
        {"setUseLegacyMeter", SynthLibrary::setUseLegacyMeter},
        {"timeElapsedSinceLastProcess", SynthLibrary::timeElapsedSinceLastProcess},
        {"wasLastProcessRealtime", SynthLibrary::wasLastProcessRealtime},
        {"isSynthRunning", SynthLibrary::isSynthRunning},
        {"enableInputVolumeHandling", SynthLibrary::enableInputVolumeHandling},
        {nullptr, nullptr},
    };
    luaL_register(L, "synth", kFunctions);
    // luaL_register leaves the library table on the stack; removing it gives the caller its stack
    // back unchanged.
    lua_pop(L, 1);
}
