// The `zlib` module (compression of Lua strings, zlib or gzip format) and the
// `uuid` module (random identifiers) of libqvn.
#include <uuid/uuid.h>
#include <zlib.h>

#include <climits>
#include <cstdlib>

#include "lua/libqvn.h"

namespace {

constexpr size_t kInflatePass = 65536;
// Pieces pushed by inflate are joined whenever the stack holds this many
// values: the room Lua guarantees to a native function.
constexpr int kMaxPieces = 20;

int Compress(lua_State* L) {
    size_t length;
    const char* data = luaL_checklstring(L, 1, &length);
    const bool gzip = lua_toboolean(L, 2) != 0;
    if (length == 0) {
        lua_pushliteral(L, "");
        return 1;
    }
    luaL_argcheck(L, length <= UINT_MAX, 1, "data too large");
    z_stream stream{};
    int result = deflateInit2(&stream, 9, Z_DEFLATED, gzip ? 31 : 15, 8, Z_DEFAULT_STRATEGY);
    if (result != Z_OK) return luaL_error(L, "zlib initialization error %d", result);
    const uLong bound = deflateBound(&stream, static_cast<uLong>(length));
    auto* out = static_cast<Bytef*>(malloc(bound));
    if (!out) {
        deflateEnd(&stream);
        return luaL_error(L, "zlib deflate error %d", Z_MEM_ERROR);
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream.avail_in = static_cast<uInt>(length);
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(bound);
    result = deflate(&stream, Z_FINISH);
    const size_t produced = stream.total_out;
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        free(out);
        return luaL_error(L, "zlib deflate error %d", result);
    }
    // Copy, then free, before anything else can raise an error.
    lua_pushlstring(L, reinterpret_cast<const char*>(out), produced);
    free(out);
    return 1;
}

int Decompress(lua_State* L) {
    size_t length;
    const char* data = luaL_checklstring(L, 1, &length);
    if (length == 0) {
        lua_pushliteral(L, "");
        return 1;
    }
    luaL_argcheck(L, length <= UINT_MAX, 1, "data too large");
    lua_settop(L, 1);
    // The pass buffer is a Lua userdata, so a memory error raised by Lua
    // while pushing pieces cannot leak it.
    auto* buffer = static_cast<Bytef*>(lua_newuserdata(L, kInflatePass));
    const int first_piece = lua_gettop(L) + 1;
    z_stream stream{};
    int result = inflateInit2(&stream, 47);
    if (result != Z_OK) return luaL_error(L, "zlib initialization error %d", result);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream.avail_in = static_cast<uInt>(length);
    do {
        stream.next_out = buffer;
        stream.avail_out = kInflatePass;
        result = inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END) {
            inflateEnd(&stream);
            return luaL_error(L, "zlib inflate error %d", result);
        }
        lua_pushlstring(L, reinterpret_cast<const char*>(buffer), kInflatePass - stream.avail_out);
        if (lua_gettop(L) >= kMaxPieces) lua_concat(L, lua_gettop(L) - first_piece + 1);
    } while (result != Z_STREAM_END);
    inflateEnd(&stream);
    lua_concat(L, lua_gettop(L) - first_piece + 1);
    return 1;
}

int Generate(lua_State* L) {
    uuid_t id;
    uuid_generate(id);
    char text[37];
    uuid_unparse_lower(id, text);
    lua_pushstring(L, text);
    return 1;
}

}  // namespace

void RegisterZlibLibrary(lua_State* L) {
    static const luaL_Reg functions[] = {{"compress", Compress}, {"decompress", Decompress}, {nullptr, nullptr}};
    luaL_register(L, "zlib", functions);
    lua_pop(L, 1);
}

void RegisterUuidLibrary(lua_State* L) {
    static const luaL_Reg functions[] = {{"generate", Generate}, {nullptr, nullptr}};
    luaL_register(L, "uuid", functions);
    lua_pop(L, 1);
}
