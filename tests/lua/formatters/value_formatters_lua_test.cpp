/*
 * Runs small chunks against the Lua binding of the value formatters and compares what comes back
 * as text. The fixture gives each test its own Lua state, binds the formatters into it with
 * InitValueFormattersLua and closes it afterwards. Run turns a chunk's result or its error into
 * one string, so a plain comparison covers both outcomes. Scripts fetch an object from the global
 * qvnValueFormatters and call its methods with a colon. The entries behind those objects are added
 * from C++ through static Formatter calls that take no Lua state, so the tests that add some use
 * names of their own.
 */
#include <gtest/gtest.h>

#include <lua.hpp>

#include <cstring>
#include <stdexcept>
#include <string>

#include "lua/value_formatters_lua.h"
#include "parameters/formatter.h"

using qvn::Formatter;

namespace {

// A fresh state with the standard libraries and the formatters bound.
class ValueFormattersLua : public testing::Test {
protected:
    void SetUp() override {
        L = luaL_newstate();
        luaL_openlibs(L);
        qvn::InitValueFormattersLua(L);
    }
    void TearDown() override { lua_close(L); }

    // Runs a chunk that returns one value, as text; errors come back as "ERROR: <message>".
    std::string Run(const std::string& code) {
        // A syntax error and a runtime error both end here, with the message on top of the stack.
        // It is copied before the pop, because the pointer holds only while the value is on the
        // stack.
        if (luaL_dostring(L, code.c_str()) != 0) {
            std::string message = std::string("ERROR: ") + lua_tostring(L, -1);
            lua_pop(L, 1);
            return message;
        }
        // Booleans and nil are tested first because lua_tostring gives null for them. A number is
        // converted in place, so the length read afterwards is that of its text. A table matches
        // no branch and comes back as an empty string.
        std::string result;
        if (lua_isboolean(L, -1))
            result = lua_toboolean(L, -1) ? "true" : "false";
        else if (lua_isnil(L, -1))
            result = "nil";
        else if (const char* text = lua_tostring(L, -1))
            result.assign(text, lua_objlen(L, -1));
        // luaL_dostring keeps every value a chunk returns, so the whole stack is cleared and not
        // just the one value that was read.
        lua_settop(L, 0);
        return result;
    }

    lua_State* L = nullptr;
};

TEST_F(ValueFormattersLua, FormatsAndReadsThroughRegistryEntries) {
    EXPECT_EQ(Run("return qvnValueFormatters.get('hertz'):ValueToString(440, 20, 20000, 632)"), "440Hz");
    // The value arrives as a string and is still taken as a number, as Lua does itself: 20 *
    // log10(0.5) is -6.02, shown as -6.0dB.
    EXPECT_EQ(Run("return qvnValueFormatters.get('gain in decibels'):ValueToString('0.5', 0, 2, 1)"), "-6.0dB");
    EXPECT_EQ(Run("return qvnValueFormatters.exists('hertz')"), "true");
    EXPECT_EQ(Run("return qvnValueFormatters.exists('never registered')"), "false");
    // The number 12 passes as the name '12', which nobody registered, so the answer is false and
    // not an argument error.
    EXPECT_EQ(Run("return qvnValueFormatters.exists(12)"), "false");

    EXPECT_EQ(Run("return qvnValueFormatters.get('generic linear'):SupportsStringToValue()"), "true");
    // A decimal comma is read like a point.
    EXPECT_EQ(Run("return qvnValueFormatters.get('generic linear'):StringToValue('2,5', 0, 0, 10, 5)"), "2.5");
    EXPECT_EQ(Run("return qvnValueFormatters.get('VoltFormatter::bpm'):SupportsStringToValue()"), "false");
    // An entry that cannot read text hands back its second argument: 0.25 returns unchanged and
    // '120' is ignored.
    EXPECT_EQ(Run("return qvnValueFormatters.get('VoltFormatter::bpm'):StringToValue('120', 0.25, 0, 1, 0.5)"),
              "0.25");
    EXPECT_EQ(Run("return qvnValueFormatters.get('transpose'):GetMaxCharWidthHint()"), "7");
    EXPECT_EQ(Run("return qvnValueFormatters.get('hertz'):GetMaxCharWidthHint()"), "0");
}

TEST_F(ValueFormattersLua, UnknownNameGivesTheDefaultFormatter) {
    // The lookup reports the unknown name on stderr, so the capture has to start before the chunk
    // runs.
    testing::internal::CaptureStderr();
    const std::string text = Run("return qvnValueFormatters.get('no such thing'):ValueToString(3.14159, 0, 1, 0.5)");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No formatter named 'no such thing' was defined.\n");
    EXPECT_EQ(text, "3.14");
    // This lookup reports again; the capture only keeps that text out of the test log.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run("return qvnValueFormatters.get('no such thing'):SupportsStringToValue()"), "false");
    testing::internal::GetCapturedStderr();
}

TEST_F(ValueFormattersLua, BadArgumentsRaiseLuaErrors) {
    struct Case {
        const char* code;
        const char* message;
    };
    // Argument numbers leave out the object before the colon: three numbers after it make the
    // fourth the missing one. The last three rows call with a dot to pass a wrong object.
    // io.stdout is the telling one, a full userdata of another type, which a check for "userdata"
    // alone would let through.
    const Case cases[] = {
        {"return qvnValueFormatters.get('hertz'):ValueToString(440, 20, 20000)",
         "bad argument #4 to 'ValueToString' (number expected, got no value)"},
        {"return qvnValueFormatters.get('hertz'):ValueToString('x', 20, 20000, 632)",
         "bad argument #1 to 'ValueToString' (number expected, got string)"},
        {"return qvnValueFormatters.get('hertz'):StringToValue({}, 1, 2, 3, 4)",
         "bad argument #1 to 'StringToValue' (string expected, got table)"},
        {"return qvnValueFormatters.get('hertz'):StringToValue('1', 1, 2, 3)",
         "bad argument #5 to 'StringToValue' (number expected, got no value)"},
        {"return qvnValueFormatters.get()", "bad argument #1 to 'get' (string expected, got no value)"},
        {"return qvnValueFormatters.exists({})", "bad argument #1 to 'exists' (string expected, got table)"},
        {"return QvnValueFormatter.ValueToString({}, 1, 2, 3, 4)", "QvnValueFormatter expected, got table"},
        {"local f = qvnValueFormatters.get('hertz'); return f.GetMaxCharWidthHint(5)",
         "QvnValueFormatter expected, got number"},
        {"return QvnValueFormatter.SupportsStringToValue(io.stdout)", "QvnValueFormatter expected, got userdata"},
    };
    for (const Case& c : cases) {
        const std::string result = Run(c.code);
        EXPECT_EQ(result.rfind("ERROR: ", 0), 0u) << c.code;
        // Searched for anywhere in the result, since Lua may put the chunk's position in front of
        // the message.
        EXPECT_NE(result.find(c.message), std::string::npos) << c.code << "\n  gave: " << result;
    }
    // After all those errors the same state must still format normally.
    EXPECT_EQ(Run("return qvnValueFormatters.get('hertz'):ValueToString(440, 20, 20000, 632)"), "440Hz");
}

TEST_F(ValueFormattersLua, BindsOncePerStateUntilTheGuardIsCleared) {
    EXPECT_EQ(Run("return __qvn_value_formatters_initialized"), "true");
    // The second Init must leave this string alone, which shows that the guard stops the binding
    // from being written again.
    Run("qvnValueFormatters = 'replaced by the script'");
    qvn::InitValueFormattersLua(L);
    EXPECT_EQ(Run("return qvnValueFormatters"), "replaced by the script");

    // The guard is an ordinary Lua global; once it is false, the next Init binds again and
    // overwrites the string.
    Run("__qvn_value_formatters_initialized = false");
    qvn::InitValueFormattersLua(L);
    EXPECT_EQ(Run("return qvnValueFormatters.get('hertz'):ValueToString(440, 20, 20000, 632)"), "440Hz");
    EXPECT_EQ(Run("return type(QvnValueFormatter.ValueToString)"), "function");
}

TEST_F(ValueFormattersLua, GuardIsReadRaw) {
    // A metatable on the globals must not make an unbound state look bound.
    lua_State* fresh = luaL_newstate();
    luaL_openlibs(fresh);
    // With this metatable an ordinary read of any missing global gives true, the guard included.
    luaL_dostring(fresh, "setmetatable(_G, {__index = function() return true end})");
    qvn::InitValueFormattersLua(fresh);
    // rawget is needed here too, or the metatable would answer for a table that was never bound.
    luaL_dostring(fresh, "return rawget(_G, 'qvnValueFormatters') ~= nil");
    EXPECT_TRUE(lua_toboolean(fresh, -1));
    lua_close(fresh);
}

TEST_F(ValueFormattersLua, ObjectsForOneNameShareTheEntry) {
    Formatter::AddBasicLinear("test lua shared", "a", 1);
    // Both objects are kept as globals so that the later chunks can reach them.
    Run("first = qvnValueFormatters.get('test lua shared'); second = qvnValueFormatters.get('test lua shared')");
    EXPECT_EQ(Run("return first == second"), "true");
    EXPECT_EQ(Run("return first == qvnValueFormatters.get('hertz')"), "false");
    // Adding the name again changes what both objects show, though they were fetched earlier. With
    // no decimals 2.5 becomes "3b", so the tie is rounded up, where printf would normally round it
    // to the even 2.
    Formatter::AddBasicLinear("test lua shared", "b", 0);
    EXPECT_EQ(Run("return first:ValueToString(2.5, 0, 10, 5) .. '|' .. second:ValueToString(2.5, 0, 10, 5)"),
              "3b|3b");
}

TEST_F(ValueFormattersLua, LongTextsAreCutTo1023Bytes) {
    // snprintf stores at most size - 1 characters and a closing zero, so 1023 of the 5000 fit a
    // size of 1024.
    Formatter::AddFormatOnly("test lua long", [](double, double, double, double, char* buffer, uint64_t size) {
        std::string text(5000, 'a');
        snprintf(buffer, size, "%s", text.c_str());
    });
    EXPECT_EQ(Run("return #qvnValueFormatters.get('test lua long'):ValueToString(0, 0, 1, 0.5)"), "1023");
}

TEST_F(ValueFormattersLua, ExceptionsBecomeLuaErrors) {
    Formatter::Add(
        "test lua throwing",
        [](double, double, double, double, char*, uint64_t) { throw std::runtime_error("cannot show this"); },
        [](const char*, uint64_t, double, double, double, double) -> double {
            throw std::runtime_error("cannot read this");
        });
    Formatter::Add("test lua empty", nullptr, nullptr);
    // The exception has to be turned into a Lua error before it reaches Lua's own frames; its text
    // must survive in the message.
    EXPECT_NE(Run("return qvnValueFormatters.get('test lua throwing'):ValueToString(1, 0, 1, 0.5)")
                  .find("cannot show this"),
              std::string::npos);
    EXPECT_NE(Run("return qvnValueFormatters.get('test lua throwing'):StringToValue('1', 1, 0, 1, 0.5)")
                  .find("cannot read this"),
              std::string::npos);
    // With null callbacks only the "ERROR: " prefix is checked, so the wording stays free.
    EXPECT_EQ(Run("return qvnValueFormatters.get('test lua empty'):ValueToString(1, 0, 1, 0.5)").rfind("ERROR: ", 0),
              0u);
    EXPECT_EQ(Run("return qvnValueFormatters.get('hertz'):ValueToString(440, 20, 20000, 632)"), "440Hz");
}

}  // namespace
