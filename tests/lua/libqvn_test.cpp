/*
 * Runs Lua snippets against live states to pin down what libqvn offers scripts. A test builds its
 * own State and passes chunks to RunLua or Eval; RunLua returns an empty string when the chunk
 * finishes, so a failed assert inside the Lua text shows up as the C++ failure message. Debug
 * output is read through DebugCapture or captured standard error.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <string>

#include "lua_test_support.h"

using luatest::DebugCapture;
using luatest::Eval;
using luatest::RunLua;
using luatest::State;

TEST(LibQvn, DebugPrintEndsEachValueWithATab) {
    State L;
    struct Case {
        const char* call;
        const char* text;
    } cases[] = {
        {"debugPrint(1, 'a')", "1\ta\t\n"},
        {"debugPrint()", "\n"},
        {"debugPrint(nil, true, 2.5)", "nil\ttrue\t2.5\t\n"},
        {"debugPrint(setmetatable({}, {__tostring = function() error('bad tostring') end}))", "bad tostring"},
    };
    for (const Case& c : cases) {
        // The constructor clears the text shared by all captures; without a new one per case, the
        // bare newline of the empty call would already be found in the first case's output.
        DebugCapture capture;
        ASSERT_EQ(RunLua(L, c.call), "");
        // A substring match lets the last case ignore what surrounds the message: an error in
        // __tostring must become output, not a failed call.
        EXPECT_NE(DebugCapture::Text().find(c.text), std::string::npos) << c.call << " -> " << DebugCapture::Text();
    }
    EXPECT_EQ(lua_gettop(L), 0);
}

// The scripts' print lines (print is debugPrint once booted) reach standard
// error only when XJ3_DEBUG asks for them: inside a host the plug-in is
// otherwise silent but for its errors.
TEST(LibQvn, DebugOutputReachesStandardErrorOnlyWithXj3Debug) {
    State L;
    const struct Case {
        const char* debug;  // null: unset
        const char* printed;
    } cases[] = {{nullptr, ""}, {"0", ""}, {"", ""}, {"1", "a line\t2\t\n"}};
    // The state exists before the variable is set and the printing case comes last, so a setting
    // remembered from creation or from the first print would fail here.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.debug ? c.debug : "unset");
        const luatest::ScopedEnv debug("XJ3_DEBUG", c.debug ? std::optional<std::string>(c.debug) : std::nullopt);
        testing::internal::CaptureStderr();
        const std::string error = RunLua(L, "debugPrint('a line', 2)");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed);
        EXPECT_EQ(error, "");
    }
}

TEST(LibQvn, PcallLockedCallsWithoutTouchingTheLock) {
    State L;
    // The lock is a pointer made from text, not a MutexCreate handle, so locking it could not
    // work. Errors in the function come back as false plus a message, but a nil lock or a
    // non-function raises, hence the outer pcall; called stays false because arguments are checked
    // first.
    const char* script = R"(
        local lock = stringToPtr('0x10')
        local ok, a, b = pcallLocked(lock, function(x, y) return x + y, 'r' end, 1, 2)
        assert(ok == true and a == 3 and b == 'r', 'results')
        local ok2, msg = pcallLocked(lock, function() error('inner failure') end)
        assert(ok2 == false and msg:find('inner failure'), 'error result')
        local called = false
        local ok3, argerr = pcall(pcallLocked, nil, function() called = true end)
        assert(not ok3 and argerr:find('bad argument #1') and not called, 'argument check: ' .. tostring(argerr))
        assert(not pcall(pcallLocked, lock, 5), 'function check')
        assert(select('#', pcallLocked(lock, function() end)) == 1, 'no results')
    )";
    EXPECT_EQ(RunLua(L, script), "");
}

TEST(LibQvn, PointerTextRoundTrip) {
    State L;
    // Unreadable text gives a userdata that still round-trips, while an argument of the wrong type
    // raises.
    const char* script = R"(
        assert(stringToPtr(ptrToString(luaStatePointer)) == luaStatePointer)
        local null = stringToPtr('not a pointer')
        assert(type(null) == 'userdata' and stringToPtr(ptrToString(null)) == null)
        assert(not pcall(ptrToString, 'text'))
        assert(not pcall(stringToPtr, {}))
    )";
    EXPECT_EQ(RunLua(L, script), "");
}

TEST(LibQvn, GlobalsAndModulesArePublished) {
    State L;
    // The == checks compare identity, so io.open must be the very function in utf8, not a
    // lookalike. The wait asks for 15 ms and accepts 14 ms to allow for clock rounding, and up to
    // 5 s for a busy machine.
    const char* script = R"(
        assert(io.open == utf8.open and io.popen == utf8.popen and os.getenv == utf8.getenv)
        assert(os.execute == utf8.execute and os.remove == utf8.remove and os.rename == utf8.rename)
        assert(loadfile == utf8.loadfile and string.upper == utf8.upper and string.lower == utf8.lower)
        assert(package.loaded.socket == nil and package.loaded.mime == nil)
        assert(package.loaded['libqvn.socket.core'] == socket and type(socket) == 'table')
        assert(package.loaded['libqvn.mime.core'] == mime and type(mime.b64) == 'function')
        assert(require('libqvn.socket.core') == socket)
        assert(mime.b64('hello') == 'aGVsbG8=')
        assert(type(socket.gettime()) == 'number')
        for _, name in ipairs({'utf8', 'crypto', 'zlib', 'uuid', 'socket', 'mime'}) do
          assert(libqvn[name] == _G[name] and _G[name] ~= nil, name)
        end
        for _, name in ipairs({'utf8', 'crypto', 'zlib', 'uuid'}) do
          assert(package.loaded['libqvn.' .. name] == _G[name], name)
        end
        assert(package.loaded.qvn == qvn and package.loaded.utf8 == utf8)
        assert(type(qvnValueFormatters) == 'table' and __qvn_value_formatters_initialized == true)
        local t = qvn.createTable()
        assert(type(t) == 'table' and next(t) == nil)
        assert(type(qvn.createTable(100, 10)) == 'table')
        assert(not pcall(qvn.createTable, -1))
        assert(isDebugBuild() == false and getBitness() == 64 and type(getProcessorFamily()) == 'string')
        assert(c_traceback() == 'traceback not supported on Windows')
        local t0 = timestamp(); msleep(15); local dt = timestamp() - t0
        assert(dt >= 0.014 and dt < 5, 'msleep/timestamp ' .. dt)
        assert(not pcall(msleep, 'x'))
    )";
    EXPECT_EQ(RunLua(L, script), "");
}

TEST(LibQvn, RegisteringAgainKeepsOneConsistentLibrary) {
    State L;
    ASSERT_EQ(RunLua(L, "first_utf8 = utf8"), "");
    RegisterLibQvn(L);
    EXPECT_EQ(RunLua(L, "assert(utf8 == first_utf8 and libqvn.utf8 == utf8 and io.open == utf8.open)"), "");
    // RunLua restores only the height it found, so anything RegisterLibQvn left on the stack would
    // still be counted here.
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST(LibQvn, NumbersUseADotAndScriptsCannotChangeTheLocale) {
    State L;
    // Copied into a string because later setlocale calls may overwrite the returned buffer.
    const std::string before = setlocale(LC_ALL, nullptr);
    EXPECT_EQ(Eval(L, "tostring(1.5) .. ' ' .. tonumber('2.25')"), "1.5 2.25");
    EXPECT_EQ(Eval(L, "os.setlocale(nil, 'numeric')"), "C");
    EXPECT_EQ(Eval(L, "os.setlocale('C', 'numeric')"), "C");
    // A refused locale yields nil, and so does the empty name, which in C would select the user's
    // environment.
    EXPECT_EQ(Eval(L, "os.setlocale('de_DE.UTF-8')"), "<nil>");
    EXPECT_EQ(Eval(L, "os.setlocale('', 'ctype')"), "<nil>");
    EXPECT_EQ(setlocale(LC_ALL, nullptr), before);
}
