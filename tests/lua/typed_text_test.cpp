// A value typed into the editor's value field or given to the render host's
// --param is read by the parameter list (velmora_xj3_params.lua): however
// many blanks a text holds, at its ends or between a number and its unit,
// it is read as the same text without them, and one that names no value is
// refused with the reason. (What a long text costs: bench/typed_text.cpp.)
#include <gtest/gtest.h>

#include <string>

#include "lua/value_formatters_lua.h"
#include "tests/lua/lua_test_support.h"

TEST(TypedText, BlanksOfAnyLengthAreReadAsOneAndTrimmed) {
    luatest::State L;
    qvn::InitValueFormattersLua(L);
    ASSERT_EQ(luatest::RunLua(L, luatest::UseShippedScripts() + " params = require 'velmora_xj3_params' "
                                 "function read(name, text) "
                                 "  for i, p in ipairs(params.list) do "
                                 "    if p.name == name then "
                                 "      local v, why = params.positionOfTyped(i, text) "
                                 "      return v and string.format('%.17g', v) or why "
                                 "    end "
                                 "  end "
                                 "end "
                                 "blanks = string.rep(' ', 100000)"),
              "");
    const struct Case {
        const char* name;
        const char* typed;    // a Lua expression
        const char* same;     // a text it reads as (Lua), or nullptr
        const char* refusal;  // else the beginning of its refusal
    } cases[] = {
        {"Volume", "'-6' .. blanks .. 'dB'", "'-6dB'", nullptr},
        {"Volume", "blanks .. '\\t-6 dB\\r\\n' .. blanks", "'-6dB'", nullptr},
        {"Release", "'\\v\\f 75' .. blanks .. 'ms' .. blanks", "'75ms'", nullptr},
        {"Effect", "blanks .. 'Tape' .. blanks", "'Tape'", nullptr},
        {"Effect", "'tape' .. blanks .. 'delay'", "'Tape Delay'", nullptr},
        {"Tremolo Sync", "'1/4' .. blanks .. 'T'", "'1/4 T'", nullptr},
        {"Effect", "'Tape' .. blanks .. 'x'", nullptr, "shows no value 'Tape   "},
        {"Effect", "blanks", nullptr, "shows no value '   "},
        {"Volume", "'-1' .. blanks .. '2dB'", nullptr, "shows no value '-1   "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.typed);
        const std::string got = luatest::Eval(L, "read('" + std::string(c.name) + "', " + c.typed + ")");
        if (c.same) {
            const std::string expected = luatest::Eval(L, "read('" + std::string(c.name) + "', " + c.same + ")");
            EXPECT_EQ(expected.find("show"), std::string::npos) << expected;
            EXPECT_EQ(got, expected);
        } else {
            EXPECT_EQ(got.rfind(c.refusal, 0), 0u) << got.substr(0, 80);
        }
    }
}
