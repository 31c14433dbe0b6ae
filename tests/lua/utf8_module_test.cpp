/*
 * Checks the Lua `utf8` table, the io, os and string functions that behave alike, and the
 * splitting of command lines into words. Most tests run a Lua script full of asserts; a failed one
 * comes back from RunLua as text, which fails the C++ expectation and shows the message. Where
 * files matter, the C++ side prepares them in a temporary folder, the script finds them through
 * TMP, and C++ may look at the disk again afterwards. Tests that start programs first make that
 * folder the current one, so that relative names land in it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "lua/process_launch.h"
#include "lua_test_support.h"

using luatest::Eval;
using luatest::RunLua;
using luatest::ScopedEnv;
using luatest::State;
using luatest::TempFolder;

namespace {

// A state whose global TMP names the temporary folder (with a trailing slash).
struct Fixture {
    // Declared before the state: members are destroyed in reverse order, so the Lua state goes
    // before the folder its scripts worked in.
    TempFolder tmp;
    State L;
    Fixture() {
        // Lua copies the string, so the temporary may go at the end of the line.
        lua_pushstring(L, (tmp.path() + "/").c_str());
        lua_setglobal(L, "TMP");
    }
};

}  // namespace

TEST(Utf8Module, FilesOpenReadWriteAndReportErrorsLikeTheIoLibrary) {
    Fixture f;
    // The string is raw, so Lua reads the escapes: \195\169 is é in UTF-8 and \226\153\170 is a
    // note sign. The file is written through utf8.open and read through io.open, so both must
    // reach the same name. Code 2 is ENOENT. The gsub puts a % before punctuation so that the path
    // matches literally.
    const char* script = R"(
        local name = TMP .. 'caf\195\169 \226\153\170.txt'
        local w = assert(utf8.open(name, 'wb'))
        assert(io.type(w) == 'file')
        w:write('line one\nline two\n')
        assert(w:close() == true)
        assert(io.type(w) == 'closed file')
        local lines = {}
        for l in utf8.open(name):lines() do lines[#lines + 1] = l end
        assert(#lines == 2 and lines[2] == 'line two')
        local r = io.open(name, 'r'); assert(r:read('*l') == 'line one'); io.close(r)

        local f, msg, code = utf8.open(TMP .. 'missing.txt')
        assert(f == nil and msg == TMP .. 'missing.txt: No such file or directory' and code == 2, msg)

        assert(utf8.rename(name, TMP .. 'b.txt') == true)
        local ok, m2, c2 = utf8.rename(name, TMP .. 'c.txt')
        assert(ok == nil and m2:find('^' .. name:gsub('%p', '%%%0')) and c2 == 2)
        assert(utf8.remove(TMP .. 'b.txt') == true)
        assert(utf8.mkdir(TMP .. 'sub') == true and utf8.mkdir(TMP .. 'sub') == false)
        local ok3, m3 = utf8.remove(TMP .. 'sub')   -- files only
        assert(ok3 == nil and m3, 'remove of a folder must fail')

        local chunk = assert(utf8.open(TMP .. 'chunk.lua', 'w')); chunk:write('return 6 * 7'); chunk:close()
        assert(utf8.loadfile(TMP .. 'chunk.lua')() == 42)
        local nf, nmsg = loadfile(TMP .. 'none.lua')
        assert(nf == nil and nmsg:find('No such file'))
        assert(not pcall(utf8.open))
    )";
    EXPECT_EQ(RunLua(f.L, script), "");
}

TEST(Utf8Module, DirListsFilesAndFoldersWithRoot) {
    Fixture f;
    f.tmp.Write("a.txt", "x");
    // Only the folder `sub` may show up in the listing, not the file in it: dir does not descend.
    // The dot file below does count.
    f.tmp.Write("sub/inner.txt", "y");
    f.tmp.Write(".hidden", "z");
    // The script sorts before it compares, so no order is expected of dir itself. A missing folder
    // gives two empty tables and the error code as a third result; a listing that works gives just
    // two results.
    const char* script = R"(
        local files, dirs = utf8.dir(TMP:sub(1, -2))   -- without the trailing slash
        assert(files.root == TMP and dirs.root == TMP, files.root)
        utf8.sort(files)
        assert(#files == 2 and files[1] == '.hidden' and files[2] == 'a.txt', table.concat(files, ','))
        assert(#dirs == 1 and dirs[1] == 'sub')
        local f2, d2, err = utf8.dir(TMP .. 'nope')
        assert(#f2 == 0 and #d2 == 0 and f2.root == TMP .. 'nope/' and err == 2)
        local cf, cd = utf8.dir()
        assert(cf.root == './' and select('#', utf8.dir()) == 2)
    )";
    EXPECT_EQ(RunLua(f.L, script), "");
}

TEST(Utf8Module, NaturalOrderAndCase) {
    State L;
    // Digit runs compare as numbers, so file2 comes before file10 (2 < 10), and x007 is not less
    // than x7. Case is ignored: "a" is not less than "A". The last row needs this beyond ASCII
    // too, since by bytes é (C3 A9) would come after É (C3 89).
    struct Case {
        const char* a;
        const char* b;
        bool less;
    } cases[] = {
        {"file2", "file10", true},  {"file10", "file2", false}, {"File2", "file10", true},
        {"abc", "ABD", true},       {"a", "A", false},          {"x007", "x7", false},
        {"x9y", "x10a", true},      {"", "a", true},            {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89Z", true},
    };
    for (const Case& c : cases) {
        lua_getglobal(L, "utf8");
        lua_getfield(L, -1, "less");
        lua_pushstring(L, c.a);
        lua_pushstring(L, c.b);
        // This call is unprotected: a Lua error in it would end the process instead of failing the
        // one case.
        lua_call(L, 2, 1);
        EXPECT_EQ(lua_toboolean(L, -1) != 0, c.less) << c.a << " < " << c.b;
        // Drops the table and the result, so the stack does not grow from case to case.
        lua_settop(L, 0);
    }
    // The sort goes by 1, 2, 3, 10 whatever the case or leading zeros. Unlike `less`, upper leaves
    // é as it is. \239\191\189 is U+FFFD, the replacement character.
    EXPECT_EQ(RunLua(L, R"(
        local t = {'file10', 'file1', 'File2', 'file03'}
        utf8.sort(t)
        assert(table.concat(t, ' ') == 'file1 File2 file03 file10', table.concat(t, ' '))
        assert(utf8.upper('ab\0cd') == 'AB', 'embedded zero ends the text')
        assert(string.upper('abc') == 'ABC' and ('XyZ'):lower() == 'xyz')
        assert(utf8.upper('\195\169a') == '\195\169A', 'classic locale maps ASCII only')
        assert(utf8.lower('\255A') == '\239\191\189a', 'malformed bytes are replaced')
    )"),
              "");
}

TEST(Utf8Module, GetenvAnswersEngineFoldersAndTheEnvironment) {
    State L;
    ScopedEnv prefix("XJ3_INSTALL_PREFIX", "/opt/prefix");
    // Set to something else on purpose: the install prefix must win over the environment. The
    // lookups below also show that the case of the name does not matter.
    ScopedEnv programfiles("PROGRAMFILES", "/from/environment");
    ScopedEnv set("XJ3_TEST_VARIABLE", "value");
    // Removes the variable, so a value in the caller's environment cannot disturb the test.
    ScopedEnv unset("XJ3_TEST_UNSET", std::nullopt);
    EXPECT_EQ(Eval(L, "utf8.getenv('programfiles')"), "/opt/prefix");
    EXPECT_EQ(Eval(L, "os.getenv('PROGRAMFILES(X86)')"), "/opt/prefix");
    // The name of the running test program; renaming that program means changing this and the next
    // line.
    EXPECT_EQ(Eval(L, "os.getenv('modulebasename')"), "test_lua");
    EXPECT_EQ(Eval(L, "os.getenv('MODULENAME')"), "test_lua");
    EXPECT_EQ(Eval(L, "os.getenv('MODULEPATH')"), GetModuleInfo().folder);
    EXPECT_EQ(Eval(L, "os.getenv('XJ3_TEST_VARIABLE')"), "value");
    // An unset variable gives no result at all; a nil would count as 1 here.
    EXPECT_EQ(Eval(L, "select('#', os.getenv('XJ3_TEST_UNSET'))"), "0");
    EXPECT_EQ(Eval(L, "utf8.getuserdatapath() == os.getenv('APPDATA')"), "true");
}

TEST(Utf8Module, StatChdirPwd) {
    Fixture f;
    f.tmp.Write("five.bin", "12345");
    // Looks like a change to the same folder, but its use is at the end: it goes back after the
    // script's chdir. As it is declared after the fixture, it does so before the temporary folder
    // goes.
    luatest::ScopedCwd cwd(std::filesystem::current_path().string());
    // A missing path is treated in two ways: stat returns nothing, chdir raises an error. After
    // the chdir, the relative name five.bin shows that the folder really changed.
    const char* script = R"(
        local s = assert(utf8.stat(TMP .. 'five.bin'))
        assert(s.type == 'regular' and s.size == 5, s.type)
        assert(s.modificationTime > 1e9 and s.accesTime > 1e9 and s.creationTime > 1e9)
        assert(utf8.stat(TMP).type == 'directory')
        assert(utf8.stat('/dev/null').type == 'character special')
        assert(select('#', utf8.stat(TMP .. 'missing')) == 0)
        local ok, err = pcall(utf8.chdir, TMP .. 'missing')
        assert(not ok and err:find("Can't change directory to " .. TMP .. 'missing.', 1, true), err)
        utf8.chdir(TMP)
        assert(utf8.stat('five.bin').size == 5)
        assert(utf8.pwd() .. '/' == TMP, utf8.pwd())
    )";
    EXPECT_EQ(RunLua(f.L, script), "");
}

TEST(Utf8Module, ExecuteRunsAProgramWithoutAShell) {
    Fixture f;
    luatest::ScopedCwd cwd(f.tmp.path());
    // Error 2 is ENOENT, for a program that does not exist; 22 is EINVAL, for a quote that is not
    // closed. Both come after a nil, whereas a program that ran gives its exit status.
    const char* script = R"(
        assert(select('#', utf8.execute()) == 0)
        assert(os.execute('sh -c "exit 3"') == 3)
        assert(os.execute('true') == 0)
        -- Shell syntax is plain text here: one file with that exact name.
        assert(os.execute('touch "x; touch injected" $(touch also_injected) `touch q`') == 0)
        local code, err = os.execute('no-such-program-xj3 arg')
        assert(code == nil and err == 2, tostring(err))
        local code2, err2 = os.execute('echo "unterminated')
        assert(code2 == nil and err2 == 22)
    )";
    // A start that fails is also said on the debug output.
    luatest::DebugCapture debug;
    EXPECT_EQ(RunLua(f.L, script), "");
    const std::string err = luatest::DebugCapture::Text();
    EXPECT_NE(err.find("utf8.execute: cannot start 'no-such-program-xj3 arg'"), std::string::npos) << err;
    EXPECT_TRUE(std::filesystem::exists(f.tmp / "x; touch injected"));
    // Blanks outside quotes still split, so touch gets "$(touch" and "also_injected)" as two
    // names. The file with the closing bracket is expected, the one without it would mean that a
    // shell ran.
    EXPECT_TRUE(std::filesystem::exists(f.tmp / "$(touch"));
    EXPECT_FALSE(std::filesystem::exists(f.tmp / "injected"));
    EXPECT_FALSE(std::filesystem::exists(f.tmp / "also_injected"));
    EXPECT_FALSE(std::filesystem::exists(f.tmp / "q"));
}

TEST(Utf8Module, PopenReadsAndWritesThroughPipes) {
    Fixture f;
    // $HOME must arrive unexpanded. Closing the write pipe has to wait for dd to finish, because
    // the script reads piped.txt right after it.
    const char* script = R"(
        local p = assert(io.popen('printf "%s|%s" "a b" $HOME'))
        assert(p:read('*a') == 'a b|$HOME')
        assert(p:close() == true)
        local q = assert(utf8.popen('sh -c "exit 3"'))
        assert(q:read('*a') == '' and q:close() == true)   -- the exit status is not reported
        local w = assert(utf8.popen("dd status=none of='" .. TMP .. "piped.txt'", 'w'))
        w:write('through the pipe')
        assert(w:close() == true)
        assert(utf8.open(TMP .. 'piped.txt'):read('*a') == 'through the pipe')
        local n, msg, code = utf8.popen('no-such-program-xj3')
        assert(n == nil and msg == 'no-such-program-xj3: No such file or directory' and code == 2, msg)
        assert(utf8.popen('true', 'x') == nil)
        -- A pipe left open is closed (and its child reaped) by the collector.
        utf8.popen('true'); collectgarbage(); collectgarbage()
    )";
    EXPECT_EQ(RunLua(f.L, script), "");
}

TEST(Utf8Module, LaunchAndRevealStartNoShell) {
    Fixture f;
    luatest::ScopedCwd cwd(f.tmp.path());
    // The name holds a blank and a semicolon: run through a shell without quotes, it would make
    // "launched" and "injected" instead of this one file.
    const std::string marker = f.tmp / "launched; touch injected";
    lua_pushstring(f.L, marker.c_str());
    lua_setglobal(f.L, "MARKER");
    // launch is expected to return false even though the program starts, so only the file on disk
    // shows that it ran.
    EXPECT_EQ(RunLua(f.L, R"(
        assert(utf8.launch('touch', "'" .. MARKER .. "'") == false)
        assert(utf8.reveal(TMP .. 'missing-folder') == false)
    )"),
              "");
    // The started program runs on its own, so the test polls for its file: up to 200 waits of 10
    // ms, about 2 seconds.
    for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i) usleep(10000);
    EXPECT_TRUE(std::filesystem::exists(marker));
    EXPECT_FALSE(std::filesystem::exists(f.tmp / "injected"));
}

TEST(ProcessLaunch, SplitsCommandLinesWithoutExpansion) {
    // Inside double quotes a backslash escapes a quote or another backslash but stays before n.
    // Quoted parts that touch join into one word, so 'it''s' gives its, and "" gives an empty
    // word. A line with no word or with an open quote is refused.
    struct Case {
        const char* line;
        std::vector<std::string> words;
        bool ok;
    } cases[] = {
        {"ls -l  /tmp", {"ls", "-l", "/tmp"}, true},
        {R"(echo "a b" 'c d' e\ f)", {"echo", "a b", "c d", "e f"}, true},
        {R"(x "say \"hi\" \\ \n" 'it''s')", {"x", R"(say "hi" \ \n)", "its"}, true},
        {"a;b|c $(d) `e` *", {"a;b|c", "$(d)", "`e`", "*"}, true},
        {R"(x "")", {"x", ""}, true},
        {"  ", {}, false},
        {"echo 'open", {}, false},
        {"echo \"open", {}, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words;
        EXPECT_EQ(qvn::process::SplitCommandLine(c.line, words), c.ok) << c.line;
        // After a refusal the words are not compared, so no test fixes what the vector then holds.
        if (c.ok) {
            EXPECT_EQ(words, c.words) << c.line;
        }
    }
}
