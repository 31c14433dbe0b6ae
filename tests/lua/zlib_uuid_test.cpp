/*
 * Runs Lua scripts against the zlib and uuid modules, with a fresh State for each test. RunLua
 * hands back the error text, so an empty string means that the asserts in the script held, and a
 * failing one shows its message in the test output. The tests of bad input search that text for
 * the expected error instead.
 */
#include <gtest/gtest.h>

#include "lua_test_support.h"

using luatest::RunLua;
using luatest::State;

TEST(ZlibModule, RoundTripsInBothWrappers) {
    State L;
    // In the raw string the escapes reach Lua undecoded, and Lua turns them into the bytes 0, 1, 2
    // and 255. The embedded zero would expose code that measures the data with strlen.
    const char* script = R"(
        local data = string.rep('velmora ', 1000) .. '\0\1\2\255'
        local z = zlib.compress(data)
        local g = zlib.compress(data, true)
        assert(z:byte(1) == 0x78, 'zlib header')
        assert(g:byte(1) == 0x1f and g:byte(2) == 0x8b, 'gzip magic')
        assert(#z < #data / 10)
        assert(zlib.decompress(z) == data and zlib.decompress(g) == data)
        assert(zlib.decompress(z .. 'trailing junk') == data, 'input after the stream is ignored')
        assert(zlib.compress('') == '' and zlib.decompress('') == '')
        assert(zlib.decompress(zlib.compress('x')) == 'x')
    )";
    EXPECT_EQ(RunLua(L, script), "");
}

TEST(ZlibModule, DamagedInputRaisesZlibErrors) {
    State L;
    // Each input is Lua source, pasted as the argument of decompress. zlib's -5 means that the
    // stream ends too early, -3 that its data is invalid. sub(1, -3) drops the last two bytes, so
    // only the gzip trailer is incomplete.
    struct Case {
        const char* input;
        const char* message;
    } cases[] = {
        {"zlib.compress(string.rep('abc', 500)):sub(1, 20)", "zlib inflate error -5"},
        {"zlib.compress(string.rep('abc', 500), true):sub(1, -3)", "zlib inflate error -5"},
        {"'this is not compressed data'", "zlib inflate error -3"},
    };
    for (const Case& c : cases) {
        const std::string err = RunLua(L, std::string("zlib.decompress(") + c.input + ")");
        EXPECT_NE(err.find(c.message), std::string::npos) << c.input << ": " << err;
    }
    EXPECT_NE(RunLua(L, "zlib.compress()").find("bad argument #1"), std::string::npos);
    EXPECT_NE(RunLua(L, "zlib.decompress({})").find("bad argument #1"), std::string::npos);
    // The five failing calls must leave nothing on the Lua stack.
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST(ZlibModule, LargeOutputIsJoinedIntoOneString) {
    State L;
    // About 3 MB of output: far more than 20 passes of 64 kB.
    const char* script = R"(
        local parts = {}
        for i = 1, 90000 do parts[i] = string.format('%08d-block-%d\n', i * 7919 % 100003, i) end
        local data = table.concat(parts)
        assert(#data > 21 * 65536)
        local back = zlib.decompress(zlib.compress(data, true))
        assert(#back == #data and back == data)
    )";
    EXPECT_EQ(RunLua(L, script), "");
}

TEST(UuidModule, GeneratesDistinctIdentifiers) {
    State L;
    // generate gives 8-4-4-4-12 lower-case hex digits with dashes, generateHex 32 digits without.
    // The select call checks that exactly one value is returned.
    const char* script = R"(
        local a, b = uuid.generate(), uuid.generate()
        assert(#a == 36 and a ~= b)
        assert(a:match('^%x%x%x%x%x%x%x%x%-%x%x%x%x%-%x%x%x%x%-%x%x%x%x%-%x%x%x%x%x%x%x%x%x%x%x%x$'), a)
        assert(a == a:lower())
        local h1, h2 = uuid.generateHex(), uuid.generateHex()
        assert(#h1 == 32 and h1:match('^%x+$') and h1 ~= h2)
        assert(select('#', uuid.generateHex()) == 1)
    )";
    EXPECT_EQ(RunLua(L, script), "");
}
