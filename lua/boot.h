#pragma once
// Boot loader: turns a fresh Lua state into one that runs the installed
// scripts. Opens the standard libraries and libqvn, points `print` at the
// debug output, runs the caller's definitions, sets QVN_IS_STANDALONE and
// loads support.lua (or its precompiled twin support.lbin) from, in order:
//   1. the developer tree, when QVN_LOAD_FROM_BUILD_DIRECTORY is set;
//   2. the OEM data folder beside the engine's file: <folder>/<base name> Data;
//   3. the installed product folder under the install prefix.
// Only those folders are searched: package.path starts empty (the support
// script or the developer loader names the script folders) and package.cpath
// stays empty, so no script and no native module is ever looked for in the
// working directory, LUA_PATH / LUA_CPATH or the system's Lua folders.
// Failures never stop the caller: each failed step is reported on standard
// error and booting goes on.
#include <lua.hpp>

#include <optional>
#include <string>
#include <utility>

// The support path every caller passes. Only the engine's own folder names
// are expanded in it (see EngineFolderVariable), never the environment.
inline constexpr const char* kSupportPath = "$(PROGRAMFILES)/Quorvane/Velmora XJ-3/support.lua";

// Set to 1 by the plug-in runtime when the host is the standalone program.
extern int StandaloneHostFlag;

// Where the engine's code lies: the plug-in library or the program.
struct ModuleInfo {
    std::string fullPath;
    std::string folder;
    std::string fileName;
    std::string baseName;  // fileName up to its last dot
};
ModuleInfo GetModuleInfo();
// A ModuleInfo for a given full path (folder, name and base name split off).
ModuleInfo ModuleInfoForPath(const std::string& fullPath);

// Splits off the last path component; one trailing separator is dropped
// first. Returns {folder, name}; "/" is the folder of "/x".
std::pair<std::string, std::string> SplitPath(const std::string& path);

// The values the engine answers itself for these names (case-insensitive):
// MODULEPATH, MODULENAME, MODULEBASENAME, APPDATA, PROGRAMFILES,
// PROGRAMFILES(X86), COMMONPROGRAMFILES, COMMONPROGRAMFILES(X86).
// nullopt for any other name.
std::optional<std::string> EngineFolderVariable(const std::string& name);
// Replaces each $(NAME) whose NAME EngineFolderVariable answers; any other
// $(...) stays as written.
std::string ExpandSupportPath(const std::string& path);

// The engine's luaL_openlibs: base, package, table, io, os, string, math,
// debug, then libqvn, each opener called through Lua with its name; then the
// value-formatter binding (qvnValueFormatters, QvnValueFormatter).
void OpenLuaLibraries(lua_State* L);

// supportPath and definitions may be null (nothing loaded / nothing run).
void BootLuaState(lua_State* L, const char* supportPath, const char* definitions);
// The same with the engine's location given instead of looked up: for hosts
// that load the engine in an unusual way, and for tests.
void BootLuaStateAt(lua_State* L, const char* supportPath, const char* definitions, const ModuleInfo& module);
// Whether the boot of L loaded the support script (or set up the developer
// tree): a caller that must tell the user why nothing works has the first
// cause.
bool BootLoadedSupport(lua_State* L);

// The developer tree tried when QVN_LOAD_FROM_BUILD_DIRECTORY is non-empty:
// the folder the variable names when it is one, else the tree the build was
// configured with (XJ3_DEV_ROOT), else none (empty).
std::string DeveloperRoot();
