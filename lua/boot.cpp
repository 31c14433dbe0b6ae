#include "lua/boot.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "lua/libqvn.h"
#include "lua/value_formatters_lua.h"
#include "platform/os.h"

int StandaloneHostFlag = 0;

namespace {

// Runs one boot step in protected mode; a failure is reported and the stack
// put back, so the next step runs on a clean state. With nresults 1 the
// step's first result is left on the stack on success.
bool RunBootChunk(lua_State* L, const char* chunk, const char* name, int nargs, int nresults) {
    const int base = lua_gettop(L) - nargs;
    int status = luaL_loadbuffer(L, chunk, strlen(chunk), name);
    if (status == 0) {
        lua_insert(L, base + 1);
        status = lua_pcall(L, nargs, nresults, 0);
    }
    if (status != 0) {
        const char* message = lua_tostring(L, -1);
        fprintf(stderr, "BootLuaState: %s\n", message ? message : "(error object is not a string)");
        lua_settop(L, base);
        return false;
    }
    return true;
}

bool RunBootText(lua_State* L, const char* chunk, const char* name) { return RunBootChunk(L, chunk, name, 0, 0); }

// Serves a development tree laid out as products/<PRODUCT_DIRECTORY>/lua and
// src/...; called with the tree's root, answers whether it set the tree up.
constexpr const char* kDeveloperLoader = R"LUA(
local root = ...
if PRODUCT_DIRECTORY == nil then return false end
root = root:gsub('\\', '/')
if root == '' then return false end
local productRoot = root .. '/products/' .. PRODUCT_DIRECTORY
local infoScript = productRoot .. '/lua/shared/app_info.lua'
local platformScript = root .. '/src/lua_common/platform.lua'
local sources = LUA_SRC_SOURCE_PATHS
if sources == nil or sources == '' then
  sources = 'src/lua_common/?.lua;'
  io.stderr:write('Missing LUA_SRC_SOURCE_PATHS global variable. Using ' .. sources .. ' instead.')
end
-- root in front of every pattern (empty ones between semicolons stay empty)
sources = sources:gsub('[^;]+', function(p) return root .. '/' .. p end)
local productFolder = productRoot .. '/lua'
local patterns = productFolder .. '/?.lua;' .. productFolder .. '/gui/?.lua;' ..
                 productFolder .. '/synth/?.lua;' .. productFolder .. '/shared/?.lua;' .. sources
local f = io.open(infoScript, 'r')
if not f then return false end
f:close()
f = io.open(platformScript, 'r')
if not f then
  print('yoopsi')
  return false
end
f:close()
if patterns:sub(-1) ~= ';' then patterns = patterns .. ';' end
package.path = patterns .. package.path
DEV_ROOT = root
PRODUCT_ROOT = productRoot
return true
)LUA";

// Tries the OEM support files, then the installed ones. Called with the OEM
// path, the (expanded) installed path and the OEM resource folder; answers
// whether the OEM folder served. A file that opens is compiled and run with
// its own path as argument; its errors end the boot there.
constexpr const char* kStandardLoader = R"LUA(
local oemPath, path, oemResourceDir = ...
local function tryLoad(p)
  local f = io.open(p, 'rb')
  if not f then
    return false
  end
  local text = f:read('*a')
  f:close()
  if text == nil then
    return false
  end
  local loaded = assert(loadstring(text, '@' .. p))
  loaded(p)
  return true
end

local oemPathBin = oemPath:gsub('%.lua', '.lbin')
local pathBin = path:gsub('%.lua', '.lbin')

if tryLoad(oemPathBin) or tryLoad(oemPath) then
  -- Loaded from the OEM resource folder: scripts find their other resources
  -- through this global.
  rawset(_G, 'CUSTOM_RESOURCE_DIRECTORY', oemResourceDir)
  return true
elseif tryLoad(pathBin) or tryLoad(path) then
  -- Loaded from the installed product folder.
  return false
else
  error('Failed to load any of these:\n  ' .. oemPathBin .. '\n  ' .. oemPath .. '\n  ' .. pathBin .. '\n  ' .. path .. '\n')
end
)LUA";

// With XJ3_DEBUG set, where the scripts came from: once per folder and
// process, though every Lua state of every instance boots from it (the
// graph's and the controller's, an editor's, a nested synth's).
void AnnounceScriptFolder(const std::string& folder) {
    if (!qvn::os::DebugOutputWanted()) return;
    const std::string line = "Loading Lua code and assets from " + folder + ".\n";
    if (qvn::os::FirstTimeInProcess(line)) WriteDebugOutput(line.c_str());
}

std::string UpperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::pair<std::string, std::string> SplitPath(const std::string& path) {
    if (path.empty() || path == "/") return {"", ""};
    std::string p = path;
    if (p.back() == '/' || p.back() == '\\') p.pop_back();
    const size_t cut = p.find_last_of("/\\");
    if (cut == std::string::npos) return {"", p};
    if (cut == 0) return {"/", p.substr(1)};
    return {p.substr(0, cut), p.substr(cut + 1)};
}

ModuleInfo ModuleInfoForPath(const std::string& fullPath) {
    ModuleInfo info;
    if (fullPath.empty()) return info;
    info.fullPath = fullPath;
    auto [folder, name] = SplitPath(fullPath);
    info.folder = folder;
    info.fileName = name;
    const size_t dot = name.rfind('.');
    info.baseName = dot == std::string::npos ? name : name.substr(0, dot);
    return info;
}

ModuleInfo GetModuleInfo() {
    static const char anchor = 0;  // an address inside the engine's own code and data
    return ModuleInfoForPath(qvn::os::ModulePathOf(&anchor));
}

std::optional<std::string> EngineFolderVariable(const std::string& name) {
    const std::string upper = UpperAscii(name);
    if (upper == "MODULEPATH") return GetModuleInfo().folder;
    if (upper == "MODULENAME") return GetModuleInfo().fileName;
    if (upper == "MODULEBASENAME") return GetModuleInfo().baseName;
    if (upper == "APPDATA") return qvn::os::AppDataFolder();
    if (upper == "PROGRAMFILES" || upper == "PROGRAMFILES(X86)") return qvn::os::ProgramFilesFolder();
    if (upper == "COMMONPROGRAMFILES" || upper == "COMMONPROGRAMFILES(X86)")
        return qvn::os::ProgramFilesFolder() + "/Common Files";
    return std::nullopt;
}

std::string ExpandSupportPath(const std::string& path) {
    std::string out;
    size_t i = 0;
    while (i < path.size()) {
        if (path.compare(i, 2, "$(") == 0) {
            // Balanced parentheses, so $(PROGRAMFILES(X86)) is one name.
            size_t j = i + 1, depth = 0;
            for (; j < path.size(); ++j) {
                if (path[j] == '(') ++depth;
                else if (path[j] == ')' && --depth == 0) break;
            }
            if (j < path.size()) {
                const std::string name = path.substr(i + 2, j - i - 2);
                if (auto value = EngineFolderVariable(name)) out += *value;
                else out.append(path, i, j - i + 1);
                i = j + 1;
                continue;
            }
        }
        out.push_back(path[i++]);
    }
    return out;
}

std::string DeveloperRoot() {
    if (auto named = qvn::os::GetEnv("QVN_LOAD_FROM_BUILD_DIRECTORY"); named && IsFolder(*named)) return *named;
#ifdef XJ3_DEV_ROOT
    return XJ3_DEV_ROOT;
#else
    return {};
#endif
}

namespace {
int OpenValueFormatters(lua_State* L) {
    qvn::InitValueFormattersLua(L);
    return 0;
}
}  // namespace

void OpenLuaLibraries(lua_State* L) {
    static const luaL_Reg libraries[] = {
        {"", luaopen_base},        {LUA_LOADLIBNAME, luaopen_package}, {LUA_TABLIBNAME, luaopen_table},
        {LUA_IOLIBNAME, luaopen_io}, {LUA_OSLIBNAME, luaopen_os},      {LUA_STRLIBNAME, luaopen_string},
        {LUA_MATHLIBNAME, luaopen_math}, {LUA_DBLIBNAME, luaopen_debug}, {"libqvn", luaopen_libqvn},
        // Every state can format parameter values; the binding guards itself
        // against a second run.
        {"qvnValueFormatters", OpenValueFormatters},
    };
    for (const luaL_Reg& library : libraries) {
        lua_pushcfunction(L, library.func);
        lua_pushstring(L, library.name);
        if (lua_pcall(L, 1, 0, 0) != 0) {
            const char* message = lua_tostring(L, -1);
            fprintf(stderr, "OpenLuaLibraries: opening '%s' failed: %s\n", library.name,
                    message ? message : "(error object is not a string)");
            lua_pop(L, 1);
        }
    }
}

void BootLuaState(lua_State* L, const char* supportPath, const char* definitions) {
    BootLuaStateAt(L, supportPath, definitions, GetModuleInfo());
}

namespace {
constexpr const char* kSupportLoadedKey = "QvnBootLoadedSupport";

void MarkSupportLoaded(lua_State* L, bool loaded) {
    lua_pushboolean(L, loaded ? 1 : 0);
    lua_setfield(L, LUA_REGISTRYINDEX, kSupportLoadedKey);
}
}  // namespace

bool BootLoadedSupport(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, kSupportLoadedKey);
    const bool loaded = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return loaded;
}

void BootLuaStateAt(lua_State* L, const char* supportPath, const char* definitions, const ModuleInfo& module) {
    const int top = lua_gettop(L);
    OpenLuaLibraries(L);
    // Scripts come from the installation alone: no default folders, none the
    // working directory or LUA_PATH / LUA_CPATH name, and no native modules.
    // The support script (or the developer loader) names the script folders.
    RunBootText(L, "package.path = '' package.cpath = ''", "=boot");
    RunBootText(L, "print = debugPrint or print", "=boot");
    if (definitions) RunBootText(L, definitions, "=definitions");
    RunBootText(L, StandaloneHostFlag ? "QVN_IS_STANDALONE=true" : "QVN_IS_STANDALONE=false", "=boot");

    if (auto flag = qvn::os::GetEnv("QVN_LOAD_FROM_BUILD_DIRECTORY"); flag && !flag->empty()) {
        const std::string root = DeveloperRoot();
        lua_pushlstring(L, root.data(), root.size());
        if (RunBootChunk(L, kDeveloperLoader, "=developer loader", 1, 1)) {
            const bool loaded = lua_toboolean(L, -1) != 0;
            lua_settop(L, top);
            if (loaded) {
                MarkSupportLoaded(L, true);
                return;
            }
        }
    }

    if (supportPath) {
        const std::string path = ExpandSupportPath(supportPath);
        const std::string name = SplitPath(path).second;
        const std::string oemFolder = module.folder + "/" + module.baseName + " Data";
        const std::string oemPath = oemFolder + "/" + name;
        lua_pushlstring(L, oemPath.data(), oemPath.size());
        lua_pushlstring(L, path.data(), path.size());
        lua_pushlstring(L, oemFolder.data(), oemFolder.size());
        const bool loaded = RunBootChunk(L, kStandardLoader, "=support loader", 3, 1);
        MarkSupportLoaded(L, loaded);
        if (loaded && lua_toboolean(L, -1)) AnnounceScriptFolder(oemFolder);
    }
    lua_settop(L, top);
}
