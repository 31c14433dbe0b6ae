// The `utf8` module: files, folders, processes, environment and shell
// functions for scripts that work in UTF-8 throughout. Registration also
// defines utf8.loadfile, utf8.sort and utf8.replaceBuiltIns in Lua; libqvn
// then puts these functions in place of the standard io/os ones.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "lua/boot.h"
#include "lua/libqvn.h"
#include "lua/lua_state.h"
#include "lua/process_launch.h"
#include "lua/text_codec.h"
#include "platform/os.h"

namespace {

// Results of a failed C library call, the io library's way: nil, "name: text", errno.
int PushFailure(lua_State* L, const char* name, int error) {
    lua_pushnil(L);
    lua_pushfstring(L, "%s: %s", name, strerror(error));
    lua_pushinteger(L, error);
    return 3;
}

// A new io-library file handle: the stream is filled in after the userdata
// exists, so a memory error cannot leak an open stream. Its environment (that
// of the calling function) holds the __close the io library calls.
FILE** NewFileHandle(lua_State* L) {
    FILE** handle = static_cast<FILE**>(lua_newuserdata(L, sizeof(FILE*)));
    *handle = nullptr;
    luaL_getmetatable(L, LUA_FILEHANDLE);
    lua_setmetatable(L, -2);
    return handle;
}

FILE** CheckFileHandle(lua_State* L) { return static_cast<FILE**>(luaL_checkudata(L, 1, LUA_FILEHANDLE)); }

int CloseFile(lua_State* L) {
    FILE** handle = CheckFileHandle(L);
    const bool ok = *handle && fclose(*handle) == 0;
    const int error = errno;
    *handle = nullptr;
    if (ok) {
        lua_pushboolean(L, 1);
        return 1;
    }
    lua_pushnil(L);
    lua_pushstring(L, strerror(error));
    lua_pushinteger(L, error);
    return 3;
}

int ClosePipe(lua_State* L) {
    FILE** handle = CheckFileHandle(L);
    const int status = *handle ? qvn::process::ClosePipe(*handle) : -1;
    const int error = errno;
    *handle = nullptr;
    if (status != -1) {  // the command's own exit status is not reported
        lua_pushboolean(L, 1);
        return 1;
    }
    lua_pushnil(L);
    lua_pushstring(L, strerror(error));
    lua_pushinteger(L, error);
    return 3;
}

int Open(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    const char* mode = luaL_optstring(L, 2, "r");
    FILE** handle = NewFileHandle(L);
    *handle = fopen(name, mode);
    return *handle ? 1 : PushFailure(L, name, errno);
}

int Popen(lua_State* L) {
    const char* command = luaL_checkstring(L, 1);
    const char* mode = luaL_optstring(L, 2, "r");
    FILE** handle = NewFileHandle(L);
    *handle = qvn::process::OpenPipe(command, mode);
    return *handle ? 1 : PushFailure(L, command, errno);
}

// ---- names ------------------------------------------------------------------------

locale_t FoldingLocale() {
    static locale_t locale = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    }();
    return locale;
}

bool IsDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

char32_t Fold(char32_t c) {
    const locale_t locale = FoldingLocale();
    if (!locale) return (c >= U'A' && c <= U'Z') ? c - U'A' + U'a' : c;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
}

// The file-name order people expect: runs of digits compare as numbers
// (file2 before file10), letters without regard to case.
int CompareNaturally(const std::u32string& a, const std::u32string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            size_t ie = i, je = j;
            while (ie < a.size() && IsDigit(a[ie])) ++ie;
            while (je < b.size() && IsDigit(b[je])) ++je;
            size_t is = i, js = j;  // skip leading zeros
            while (is + 1 < ie && a[is] == U'0') ++is;
            while (js + 1 < je && b[js] == U'0') ++js;
            if (ie - is != je - js) return ie - is < je - js ? -1 : 1;
            for (; is < ie; ++is, ++js)
                if (a[is] != b[js]) return a[is] < b[js] ? -1 : 1;
            i = ie, j = je;
            continue;
        }
        const char32_t ca = Fold(a[i]), cb = Fold(b[j]);
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i, ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

int Less(lua_State* L) {
    size_t la, lb;
    const char* a = luaL_checklstring(L, 1, &la);
    const char* b = luaL_checklstring(L, 2, &lb);
    const int order = CompareNaturally(qvn::text::DecodeUtf8({a, la}), qvn::text::DecodeUtf8({b, lb}));
    lua_pushboolean(L, order < 0);
    return 1;
}

// Case mapping in the classic locale, which is what scripts always ran under:
// ASCII letters only. The text ends at an embedded zero byte.
int MapCase(lua_State* L, bool upper) {
    size_t length;
    const char* s = luaL_checklstring(L, 1, &length);
    std::u32string text = qvn::text::DecodeUtf8({s, length});
    text.resize(std::char_traits<char32_t>::length(text.c_str()));
    for (char32_t& c : text) {
        if (upper && c >= U'a' && c <= U'z') c = c - U'a' + U'A';
        if (!upper && c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
    }
    const std::string out = qvn::text::EncodeUtf8(text);
    lua_pushlstring(L, out.data(), out.size());
    return 1;
}

int Upper(lua_State* L) { return MapCase(L, true); }
int Lower(lua_State* L) { return MapCase(L, false); }

// ---- folders and files ------------------------------------------------------------

bool IsDirectoryEntry(const std::string& root, const dirent* entry) {
    if (entry->d_type == DT_DIR) return true;
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return false;
    struct stat st {};
    return ::stat((root + entry->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int Dir(lua_State* L) {
    std::string root = luaL_optstring(L, 1, "./");
    if (root.empty()) root = "./";
    if (root.back() != '/') root.push_back('/');
    lua_newtable(L);  // files
    lua_newtable(L);  // directories
    lua_pushlstring(L, root.data(), root.size());
    lua_setfield(L, -3, "root");
    lua_pushlstring(L, root.data(), root.size());
    lua_setfield(L, -2, "root");
    DIR* folder = opendir(root.c_str());
    if (!folder) {
        lua_pushinteger(L, errno);
        return 3;
    }
    int files = 0, directories = 0;
    while (const dirent* entry = readdir(folder)) {
        const bool is_directory = IsDirectoryEntry(root, entry);
        if (is_directory && (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)) continue;
        lua_pushstring(L, entry->d_name);
        if (is_directory)
            lua_rawseti(L, -2, ++directories);
        else
            lua_rawseti(L, -3, ++files);
    }
    closedir(folder);
    return 2;
}

int Getenv(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    if (auto value = EngineFolderVariable(name)) {
        lua_pushlstring(L, value->data(), value->size());
        return 1;
    }
    const char* value = getenv(name);
    if (!value) return 0;
    lua_pushstring(L, value);
    return 1;
}

int Remove(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    if (unlink(name) != 0) return PushFailure(L, name, errno);  // files only
    lua_pushboolean(L, 1);
    return 1;
}

int Rename(lua_State* L) {
    const char* from = luaL_checkstring(L, 1);
    const char* to = luaL_checkstring(L, 2);
    if (rename(from, to) != 0) return PushFailure(L, from, errno);
    lua_pushboolean(L, 1);
    return 1;
}

int Stat(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    struct statx st {};
    if (statx(AT_FDCWD, path, 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) return 0;
    const char* type = S_ISDIR(st.stx_mode)   ? "directory"
                       : S_ISREG(st.stx_mode) ? "regular"
                       : S_ISCHR(st.stx_mode) ? "character special"
                                              : "unknown";
    lua_createtable(L, 0, 5);
    lua_pushstring(L, type);
    lua_setfield(L, -2, "type");
    lua_pushnumber(L, static_cast<lua_Number>(st.stx_size));
    lua_setfield(L, -2, "size");
    lua_pushnumber(L, static_cast<lua_Number>(st.stx_atime.tv_sec));
    lua_setfield(L, -2, "accesTime");
    lua_pushnumber(L, static_cast<lua_Number>(st.stx_mtime.tv_sec));
    lua_setfield(L, -2, "modificationTime");
    // Birth time where the file system records it, else the status-change time.
    const auto created = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : st.stx_ctime.tv_sec;
    lua_pushnumber(L, static_cast<lua_Number>(created));
    lua_setfield(L, -2, "creationTime");
    return 1;
}

int Chdir(lua_State* L) {
    const char* folder = luaL_checkstring(L, 1);
    if (chdir(folder) != 0) return luaL_error(L, "Can't change directory to %s.", folder);
    return 0;
}

int Pwd(lua_State* L) {
    char* folder = getcwd(nullptr, 0);
    if (!folder) return 0;
    lua_pushstring(L, folder);
    free(folder);
    return 1;
}

int Mkdir(lua_State* L) {
    const char* folder = luaL_checkstring(L, 1);
    lua_pushboolean(L, mkdir(folder, 0777) == 0);
    return 1;
}

int GetUserDataPath(lua_State* L) {
    const std::string folder = qvn::os::AppDataFolder();
    lua_pushlstring(L, folder.data(), folder.size());
    return 1;
}

// ---- processes --------------------------------------------------------------------
// Each starts a program from an argument vector, never through a shell.

int Execute(lua_State* L) {
    if (lua_isnoneornil(L, 1)) return 0;
    const char* command = luaL_checkstring(L, 1);
    // (The second argument asks for a hidden window; there is none to hide here.)
    std::vector<std::string> argv;
    pid_t pid = 0;
    const int error = qvn::process::SplitCommandLine(command, argv) ? qvn::process::Spawn(argv, &pid) : EINVAL;
    if (error != 0) {
        const std::string report = std::string("utf8.execute: cannot start '") + command + "': " + strerror(error) + "\n";
        WriteDebugOutput(report.c_str());
        lua_pushnil(L);
        lua_pushinteger(L, error);
        return 2;
    }
    int code = 0;
    if (qvn::process::WaitForExit(pid, &code))
        lua_pushinteger(L, code);
    else
        lua_pushnil(L);
    return 1;
}

// Opens a document with the desktop's handler; with parameters, file is a
// program started with them (running it is this function's job). The outcome
// is not examined.
int Launch(lua_State* L) {
    const char* file = luaL_checkstring(L, 1);
    const char* parameters = luaL_optstring(L, 2, nullptr);
    std::vector<std::string> argv;
    if (parameters) {
        qvn::process::SplitCommandLine(parameters, argv);
        argv.insert(argv.begin(), file);
    } else {
        argv = {"xdg-open", file};
    }
    pid_t pid = 0;
    if (qvn::process::Spawn(argv, &pid) == 0) qvn::process::ReapLater(pid);
    lua_pushboolean(L, 0);
    return 1;
}

// Shows a file's folder (or the folder itself) in the desktop's file manager.
int Reveal(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    struct stat st {};
    if (::stat(path, &st) != 0) {
        lua_pushboolean(L, 0);
        return 1;
    }
    const std::string folder = S_ISDIR(st.st_mode) ? std::string(path) : SplitPath(path).first;
    pid_t pid = 0;
    const bool started = !folder.empty() && qvn::process::Spawn({"xdg-open", folder}, &pid) == 0;
    if (started) qvn::process::ReapLater(pid);
    lua_pushboolean(L, started);
    return 1;
}

constexpr const char* kLuaAdditions[] = {
    // The file is closed once read (scripts load many files; handles are few).
    "utf8.loadfile = function(fn)\n"
    "  local f, e = utf8.open(fn, 'r')\n"
    "  if not f then return f, e end\n"
    "  local text = f:read('*a')\n"
    "  f:close()\n"
    "  return loadstring(text)\n"
    "end\n",
    "utf8.sort = function(t) return table.sort(t, utf8.less) end",
    "utf8.replaceBuiltIns = function() io.open = utf8.open;io.popen = utf8.popen;os.getenv = utf8.getenv;"
    "os.execute = utf8.execute;os.remove = utf8.remove;os.rename = utf8.rename;loadfile = utf8.loadfile;"
    "string.upper = utf8.upper;string.lower = utf8.lower;end",
};

// Gives the function at utf8[name] an environment whose __close is closer.
void SetCloser(lua_State* L, const char* name, lua_CFunction closer) {
    lua_getfield(L, -1, name);
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, closer);
    lua_setfield(L, -2, "__close");
    lua_setfenv(L, -2);
    lua_pop(L, 1);
}

}  // namespace

void RegisterUtf8Library(lua_State* L) {
    static const luaL_Reg functions[] = {
        {"open", Open},       {"less", Less},       {"upper", Upper},   {"lower", Lower},
        {"dir", Dir},         {"getenv", Getenv},   {"popen", Popen},   {"execute", Execute},
        {"remove", Remove},   {"rename", Rename},   {"stat", Stat},     {"chdir", Chdir},
        {"pwd", Pwd},         {"launch", Launch},   {"reveal", Reveal}, {"mkdir", Mkdir},
        {"getuserdatapath", GetUserDataPath},       {nullptr, nullptr},
    };
    const int top = lua_gettop(L);
    luaL_register(L, "utf8", functions);
    SetCloser(L, "popen", ClosePipe);
    SetCloser(L, "open", CloseFile);
    lua_settop(L, top);
    for (const char* chunk : kLuaAdditions) RunLuaString(L, chunk, 0);
}
