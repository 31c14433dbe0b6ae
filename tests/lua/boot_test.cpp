/*
 * Checks how a Lua state is booted: which support script is chosen, what remains in the state when
 * that script is missing or broken, and where modules are searched afterwards. Most tests build a
 * temporary folder layout, put small scripts into it, boot a state with BootLuaStateAt and read
 * its globals back through Eval. The scripts leave marks in globals, so a result shows which file
 * ran. The boot also depends on environment variables, so these are set before it is called. The
 * path helpers are tested without a state.
 */
#include <gtest/gtest.h>

#include "lua_test_support.h"

using luatest::DebugCapture;
using luatest::Eval;
using luatest::ScopedEnv;
using luatest::TempFolder;

namespace {

// Lua source, run as a chunk that sets globals. The source paths matter only to the developer
// tree.
constexpr const char* kProductDefinitions =
    "PRODUCT_DIRECTORY=[[velmora_xj3]] STANDARD_VERSION=true  PLUG_IN_TOPOLOGY=[[synth]] "
    "PLUG_IN_TOPOLOGY_NAME=[[Synth]]  LUA_SRC_SOURCE_PATHS='src/lua_common/?.lua;src/lua_1/synth/?.lua;"
    "src/lua_1/shared/?.lua;src/lua_1/gui/?.lua;src/lua_1/?.lua;'; ";

// A script that records which candidate ran, and with which argument.
std::string Marker(const std::string& tag) {
    // The tag is appended rather than assigned, so two scripts run by mistake would show as
    // "oem.lua;inst.lua;". `...` is the chunk's argument.
    return "LOADED = (LOADED or '') .. '" + tag + ";'\nLOADED_WITH = ...\n";
}

// The same script precompiled, as a .lbin file holds it.
std::string Precompiled(const std::string& source) {
    // A state of its own does the compiling, so the state under test isn't touched. The source
    // goes in as a global and needs no quoting.
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_pushstring(L, source.c_str());
    lua_setglobal(L, "src");
    luaL_dostring(L, "return string.dump(assert(loadstring(src)))");
    size_t n = 0;
    const char* bytes = lua_tolstring(L, -1, &n);
    // Copied before the state closes, since the bytes belong to it, and with their length, since
    // bytecode contains zero bytes.
    std::string out(bytes ? bytes : "", n);
    lua_close(L);
    return out;
}

// An engine file at <tmp>/bin/engine.so and an install prefix at <tmp>/prefix.
struct Layout {
    // Declared first because the members below are built from it in this order.
    TempFolder tmp;
    // No engine file is written: the boot is handed the path and derives its folders from that.
    ModuleInfo module = ModuleInfoForPath(tmp / "bin/engine.so");
    // The folder beside the engine, named after the file without its extension: engine.so gives
    // "engine Data".
    std::string oem = tmp / "bin/engine Data";
    std::string installed = tmp / "prefix/Quorvane/Velmora XJ-3";
    ScopedEnv prefix{"XJ3_INSTALL_PREFIX", tmp / "prefix"};
    // Keeps a developer tree named in the surrounding environment from taking over the boot.
    ScopedEnv no_dev{"QVN_LOAD_FROM_BUILD_DIRECTORY", std::nullopt};

    void Put(const std::string& folder, const std::string& name, const std::string& content) const {
        // An output stream doesn't create folders, and binary mode keeps precompiled scripts
        // unchanged.
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/" + name, std::ios::binary) << content;
    }
};

}  // namespace

// Each case takes away the winner of the case before, so the next candidate in the order has to
// show itself.
TEST(BootLuaState, TriesOemThenInstalledBinaryBeforeSource) {
    struct Case {
        bool oem_bin, oem_lua, inst_bin, inst_lua;
        const char* loaded;
        bool from_oem;
    } cases[] = {
        {true, true, true, true, "oem.lbin;", true},
        {false, true, true, true, "oem.lua;", true},
        {false, false, true, true, "inst.lbin;", false},
        {false, false, false, true, "inst.lua;", false},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so no script of an earlier case is left to be found.
        Layout fs;
        if (c.oem_bin) fs.Put(fs.oem, "support.lbin", Precompiled(Marker("oem.lbin")));
        if (c.oem_lua) fs.Put(fs.oem, "support.lua", Marker("oem.lua"));
        if (c.inst_bin) fs.Put(fs.installed, "support.lbin", Precompiled(Marker("inst.lbin")));
        if (c.inst_lua) fs.Put(fs.installed, "support.lua", Marker("inst.lua"));
        luatest::State L(false);
        DebugCapture debug;
        testing::internal::CaptureStderr();
        BootLuaStateAt(L, kSupportPath, nullptr, fs.module);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // One tag alone also shows that no second candidate ran after the first.
        EXPECT_EQ(Eval(L, "LOADED"), c.loaded);
        if (c.from_oem) {
            EXPECT_EQ(Eval(L, "CUSTOM_RESOURCE_DIRECTORY"), fs.oem);
            EXPECT_EQ(DebugCapture::Text(), "");  // silent unless XJ3_DEBUG asks
        } else {
            EXPECT_EQ(Eval(L, "CUSTOM_RESOURCE_DIRECTORY"), "<nil>");
            // The installed script gets its own full path as argument, and the resource folder
            // stays unset.
            EXPECT_EQ(Eval(L, "LOADED_WITH"), fs.installed + (c.inst_bin ? "/support.lbin" : "/support.lua"));
        }
        // The boot must leave the Lua stack as it found it, here empty.
        EXPECT_EQ(lua_gettop(L), 0);
    }
}

// Inside a host the boot says nothing; a developer sets XJ3_DEBUG to see
// where the scripts came from: one line, said once however many states (the
// graph's, the controller's, an editor's) boot from that folder.
TEST(BootLuaState, SaysWhereItLoadedFromOnceOnlyWhenDebugOutputIsWanted) {
    for (const char* value : {"", "0", "1"}) {
        SCOPED_TRACE(std::string("XJ3_DEBUG=") + value);
        // A new folder for each value, so a line already said for one folder can't hide what the
        // next value does.
        Layout fs;
        fs.Put(fs.oem, "support.lua", Marker("oem.lua"));
        luatest::State L(false), second(false);
        DebugCapture debug;
        setenv("XJ3_DEBUG", value, 1);
        testing::internal::CaptureStdout();
        BootLuaStateAt(L, kSupportPath, nullptr, fs.module);
        BootLuaStateAt(second, kSupportPath, nullptr, fs.module);
        const std::string out = testing::internal::GetCapturedStdout();
        unsetenv("XJ3_DEBUG");
        // Even when wanted, the line goes to the debug output and not to the program's standard
        // output.
        EXPECT_EQ(out, "");
        EXPECT_EQ(DebugCapture::Text(),
                  std::string(value) == "1" ? "Loading Lua code and assets from " + fs.oem + ".\n" : "");
        // The second state says nothing but is set up like the first.
        EXPECT_EQ(Eval(second, "CUSTOM_RESOURCE_DIRECTORY"), fs.oem);
    }
}

TEST(BootLuaState, BrokenScriptStopsTheBootWithAMessage) {
    // Three ways to break: a bytecode signature followed by rubbish, a .lbin holding plain text,
    // and a source script that raises an error while running.
    struct Case {
        const char* folder_kind;
        const char* name;
        std::string content;
        const char* expected;
    } cases[] = {
        {"oem", "support.lbin", std::string("\x1bLua\x51garbage", 12), "support.lbin"},
        {"installed", "support.lbin", "this is not lua", "support.lbin"},
        {"oem", "support.lua", "error('support failed here')", "support failed here"},
    };
    for (const Case& c : cases) {
        Layout fs;
        const std::string folder = std::string(c.folder_kind) == "oem" ? fs.oem : fs.installed;
        fs.Put(folder, c.name, c.content);
        // A sound script that would come next in the search. A candidate that exists but fails
        // ends the boot instead of handing over to it.
        fs.Put(fs.installed, "support.lua", Marker("inst.lua"));  // never reached
        luatest::State L(false);
        testing::internal::CaptureStderr();
        BootLuaStateAt(L, kSupportPath, nullptr, fs.module);
        const std::string err = testing::internal::GetCapturedStderr();
        // Finding the prefix at position 0 means the message starts with it.
        EXPECT_EQ(err.rfind("BootLuaState: ", 0), 0u) << err;
        EXPECT_NE(err.find(c.expected), std::string::npos) << err;
        EXPECT_EQ(Eval(L, "LOADED"), "<nil>") << c.name;
        EXPECT_EQ(Eval(L, "CUSTOM_RESOURCE_DIRECTORY"), "<nil>");
    }
}

TEST(BootLuaState, MissingSupportNamesEveryCandidateAndLeavesAWorkingState) {
    Layout fs;
    luatest::State L(false);
    testing::internal::CaptureStderr();
    BootLuaStateAt(L, kSupportPath, kProductDefinitions, fs.module);
    const std::string err = testing::internal::GetCapturedStderr();
    // The message lists the paths in the order in which they are tried.
    EXPECT_NE(err.find("Failed to load any of these:\n  " + fs.oem + "/support.lbin\n  " + fs.oem +
                       "/support.lua\n  " + fs.installed + "/support.lbin\n  " + fs.installed + "/support.lua\n"),
              std::string::npos)
        << err;
    EXPECT_FALSE(BootLoadedSupport(L));
    // Everything before the scripts is in place.
    EXPECT_EQ(Eval(L, "PRODUCT_DIRECTORY .. PLUG_IN_TOPOLOGY"), "velmora_xj3synth");
    EXPECT_EQ(Eval(L, "QVN_IS_STANDALONE"), "false");
    // Compares the functions themselves: the boot has replaced print and io.open by its own
    // versions.
    EXPECT_EQ(Eval(L, "print == debugPrint and io.open == utf8.open"), "true");
}

TEST(BootLuaState, NullSupportPathLoadsNothingAndBadDefinitionsAreSkipped) {
    Layout fs;
    fs.Put(fs.installed, "support.lua", Marker("inst.lua"));
    // A global of the program, read by the boot. It is set back right after, so later tests see 0
    // again.
    StandaloneHostFlag = 1;
    luatest::State L(false);
    testing::internal::CaptureStderr();
    // The second assignment is a syntax error, so the whole chunk fails to compile and not even A
    // = 1 is run. The null path means the installed script isn't looked for, though it exists.
    BootLuaStateAt(L, nullptr, "A = 1 B = = 2", fs.module);
    const std::string err = testing::internal::GetCapturedStderr();
    StandaloneHostFlag = 0;
    EXPECT_NE(err.find("BootLuaState: "), std::string::npos);
    EXPECT_EQ(Eval(L, "A"), "<nil>");
    EXPECT_EQ(Eval(L, "QVN_IS_STANDALONE"), "true");
    EXPECT_EQ(Eval(L, "LOADED"), "<nil>");
}

TEST(BootLuaState, DeveloperTreeWhenTheVariableNamesIt) {
    Layout fs;
    fs.Put(fs.installed, "support.lua", Marker("inst.lua"));
    const std::string dev = fs.tmp / "dev";
    fs.tmp.Write("dev/products/velmora_xj3/lua/shared/app_info.lua", "return { defaultViewWidth = 640 }");
    fs.tmp.Write("dev/src/lua_common/platform.lua", "return {}");
    fs.tmp.Write("dev/src/lua_common/dev_helper.lua", "return 'helper'");

    // Unset, empty and naming a folder that doesn't exist all lead to the installed script; only
    // an existing tree is taken.
    struct Case {
        std::optional<std::string> variable;
        bool developer;
    } cases[] = {{std::nullopt, false}, {"", false}, {dev, true}, {fs.tmp / "no-such-tree", false}};
    for (const Case& c : cases) {
        // Replaces the setting made by the layout for this one case.
        ScopedEnv env("QVN_LOAD_FROM_BUILD_DIRECTORY", c.variable);
        luatest::State L(false);
        testing::internal::CaptureStderr();
        BootLuaStateAt(L, kSupportPath, kProductDefinitions, fs.module);
        testing::internal::GetCapturedStderr();
        if (c.developer) {
            EXPECT_EQ(Eval(L, "LOADED"), "<nil>");  // booting ends with the developer tree
            EXPECT_EQ(Eval(L, "DEV_ROOT"), dev);
            EXPECT_EQ(Eval(L, "PRODUCT_ROOT"), dev + "/products/velmora_xj3");
            EXPECT_EQ(Eval(L, "require('app_info').defaultViewWidth"), "640");
            EXPECT_EQ(Eval(L, "require('dev_helper')"), "helper");
            // Compares the start of the path only. The product's entry after the tree's name is 32
            // characters long, so 40 reach 8 characters into the next entry and show that it
            // begins in the same tree.
            EXPECT_EQ(Eval(L, "package.path:sub(1, " + std::to_string(dev.size() + 40) + ")"),
                      (dev + "/products/velmora_xj3/lua/?.lua;" + dev).substr(0, dev.size() + 40));
        } else {
            EXPECT_EQ(Eval(L, "LOADED"), "inst.lua;");
            EXPECT_EQ(Eval(L, "DEV_ROOT"), "<nil>");
        }
    }
}

TEST(BootLuaState, DeveloperTreeWithoutPlatformScriptFallsBack) {
    Layout fs;
    fs.Put(fs.installed, "support.lua", Marker("inst.lua"));
    // The tree has the product's app_info but no platform.lua, and that is enough for it to be
    // passed over.
    fs.tmp.Write("dev/products/velmora_xj3/lua/shared/app_info.lua", "return {}");
    ScopedEnv env("QVN_LOAD_FROM_BUILD_DIRECTORY", fs.tmp / "dev");
    luatest::State L(false);
    DebugCapture debug;
    testing::internal::CaptureStderr();
    // The definitions leave out the source paths, so the boot reports that and uses its default.
    BootLuaStateAt(L, kSupportPath, "PRODUCT_DIRECTORY=[[velmora_xj3]]", fs.module);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Missing LUA_SRC_SOURCE_PATHS global variable. Using src/lua_common/?.lua; instead."),
              std::string::npos);
    EXPECT_EQ(DebugCapture::Text(), "yoopsi\t\n");
    EXPECT_EQ(Eval(L, "LOADED"), "inst.lua;");
}

TEST(BootLuaState, SupportPathExpandsOnlyEngineFolderNames) {
    // The prefix ends in a slash and the rest begins with one; the expected paths have a single
    // slash there.
    ScopedEnv prefix("XJ3_INSTALL_PREFIX", "/opt/xj3/");
    // Set so that a lookup in the environment would show in the result.
    ScopedEnv home("HOME", "/home/someone");
    // The names match in any case and with the (x86) ending. An unknown name or an unclosed
    // bracket leaves the text as it was.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"$(PROGRAMFILES)/Quorvane/support.lua", "/opt/xj3/Quorvane/support.lua"},
        {"$(programfiles(x86))/a", "/opt/xj3/a"},
        {"$(HOME)/support.lua", "$(HOME)/support.lua"},  // the environment is never consulted
        {"/a/$(PROGRAMFILES", "/a/$(PROGRAMFILES"},
        {"/plain/path.lua", "/plain/path.lua"},
    };
    for (const Case& c : cases) EXPECT_EQ(ExpandSupportPath(c.in), c.out) << c.in;
}

TEST(BootSupport, SplitPathAndModuleInfo) {
    // Both kinds of slash separate, and one at the end is dropped first: "C:\a\b\" splits like
    // "C:\a\b". A file directly under the root keeps "/" as its folder, while "/" alone gives two
    // empty parts.
    struct Split {
        const char* path;
        const char* folder;
        const char* name;
    } splits[] = {
        {"C:\\a\\b\\", "C:\\a", "b"}, {"/x", "/", "x"},       {"file.lua", "", "file.lua"},
        {"", "", ""},                 {"/", "", ""},          {"/usr/lib/x.so", "/usr/lib", "x.so"},
    };
    for (const Split& s : splits) {
        auto [folder, name] = SplitPath(s.path);
        EXPECT_EQ(folder, s.folder) << s.path;
        EXPECT_EQ(name, s.name) << s.path;
    }
    // Only the last extension is cut off, so "velmora.xj3.so" keeps its inner dot and ".hidden"
    // has nothing left.
    struct Base {
        const char* path;
        const char* base;
    } bases[] = {{"/p/velmora.xj3.so", "velmora.xj3"}, {"/p/engine", "engine"}, {"/p/.hidden", ""}};
    for (const Base& b : bases) EXPECT_EQ(ModuleInfoForPath(b.path).baseName, b.base) << b.path;

    const ModuleInfo self = GetModuleInfo();
    // Ties the test to the program's file name: renaming the test program means changing these
    // lines.
    EXPECT_EQ(self.fileName, "test_lua");
    EXPECT_EQ(self.baseName, "test_lua");
    EXPECT_EQ(self.folder + "/test_lua", self.fullPath);
    EXPECT_TRUE(std::filesystem::exists(self.fullPath));
}

TEST(InstalledScripts, SupportMakesNeighbouringModulesReachable) {
    Layout fs;
    // The real script of the source tree, not a marker, so its own setting of the search path is
    // what is tested.
    fs.Put(fs.oem, "support.lua", luatest::ReadFile(std::string(XJ3_SOURCE_DIR) + "/scripts/support.lua"));
    // Lies in a subfolder, so require finds it only if the support script has added that folder.
    fs.Put(fs.oem + "/shared", "app_info.lua", "return { defaultViewWidth = 800, defaultViewHeight = 600 }");
    luatest::State L(false);
    DebugCapture debug;
    testing::internal::CaptureStderr();
    BootLuaStateAt(L, kSupportPath, kProductDefinitions, fs.module);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(Eval(L, "SCRIPT_DIRECTORY"), fs.oem);
    EXPECT_EQ(Eval(L, "require('app_info').defaultViewHeight"), "600");
}

// Every state the engine boots (the graph's, the controller's the editor
// shares, a nested synth's, an editor component's own) looks for scripts in
// the installation's folders alone: a script missing there is not taken from
// the working directory, LUA_PATH / LUA_CPATH or the system's Lua folders,
// and no native module is looked for at all.
TEST(InstalledScripts, OnlyTheInstallationsFoldersAreSearched) {
    Layout fs;
    fs.Put(fs.oem, "support.lua", luatest::ReadFile(std::string(XJ3_SOURCE_DIR) + "/scripts/support.lua"));
    TempFolder work;
    work.Write("stray.lua", "STRAY = 'ran'");
    work.Write("stray.so", "not a library");
    luatest::ScopedCwd cwd(work.path());
    // Lua reads ";;" as its default path, so obeying the variable would bring in the system's
    // folders as well as this one.
    ScopedEnv path("LUA_PATH", work / "?.lua;;");
    ScopedEnv cpath("LUA_CPATH", work / "?.so;;");
    luatest::State L(false);
    BootLuaStateAt(L, kSupportPath, kProductDefinitions, fs.module);
    EXPECT_TRUE(BootLoadedSupport(L));
    // Compared as a whole, so one extra folder is enough to fail.
    EXPECT_EQ(Eval(L, "package.path"), fs.oem + "/?.lua;" + fs.oem + "/synth/?.lua;" + fs.oem + "/gui/?.lua;" +
                                           fs.oem + "/shared/?.lua");
    EXPECT_EQ(Eval(L, "package.cpath"), "");
    const std::string error = luatest::RunLua(L, "require 'stray'");
    EXPECT_NE(error.find("module 'stray' not found"), std::string::npos) << error;
    // The error of require lists the places it tried; neither the working folder nor a relative
    // path may be among them.
    EXPECT_EQ(error.find(work.path()), std::string::npos) << error;
    EXPECT_EQ(error.find("./"), std::string::npos) << error;
    EXPECT_EQ(Eval(L, "STRAY"), "<nil>");

    // Without a support script no folder is searched.
    luatest::State bare(false);
    testing::internal::CaptureStderr();
    BootLuaStateAt(bare, nullptr, kProductDefinitions, fs.module);
    testing::internal::GetCapturedStderr();
    // Joined, the two are empty only if each of them is.
    EXPECT_EQ(Eval(bare, "package.path .. package.cpath"), "");
}
