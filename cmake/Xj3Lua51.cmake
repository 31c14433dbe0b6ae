# The project's private Lua 5.1: Debian's own lua5.1 source package, compiled
# here position-independent with hidden symbols into a static library.
#
# Why not the system's liblua5.1.so: a plug-in importing lua_* by name from a
# shared library gets whatever a host's process defines first under those
# names (a DAW exporting Lua 5.3 captures them and the plug-in crashes). Linked
# in statically and hidden, the plug-in's Lua calls stay inside the plug-in.
# Everything that runs the engine (the plug-in, the tests, the benchmarks,
# later wrappers) links xj3::lua51, so all of them run the same Lua.
#
# tools/install-deps.sh fetches the source (apt's source download) into
# /usr/local/src/velmora-xj3/lua5.1, or into $XJ3_DEPS_DIR/lua5.1.
if(DEFINED ENV{XJ3_DEPS_DIR})
  set(xj3_lua51_default_source "$ENV{XJ3_DEPS_DIR}/lua5.1")
else()
  set(xj3_lua51_default_source "/usr/local/src/velmora-xj3/lua5.1")
endif()
set(XJ3_LUA51_SOURCE_DIR "${xj3_lua51_default_source}" CACHE PATH
    "Unpacked Debian lua5.1 source package (tools/install-deps.sh fetches it)")

set(xj3_lua51_src "${XJ3_LUA51_SOURCE_DIR}/src")
# The library's objects as Debian's own build lists them: the core and the
# standard libraries, without the interpreter (lua.c) and compiler (luac.c, print.c).
set(xj3_lua51_names
  lapi lcode ldebug ldo ldump lfunc lgc llex lmem lobject lopcodes lparser lstate lstring ltable ltm
  lundump lvm lzio
  lauxlib lbaselib ldblib liolib lmathlib loslib ltablib lstrlib loadlib linit)
set(xj3_lua51_sources "")
set(xj3_lua51_missing "")
foreach(name ${xj3_lua51_names})
  if(NOT EXISTS "${xj3_lua51_src}/${name}.c")
    list(APPEND xj3_lua51_missing "${name}.c")
  endif()
  list(APPEND xj3_lua51_sources "${xj3_lua51_src}/${name}.c")
endforeach()
foreach(header lua.h luaconf.h lualib.h lauxlib.h)
  if(NOT EXISTS "${xj3_lua51_src}/${header}")
    list(APPEND xj3_lua51_missing "${header}")
  endif()
endforeach()
if(NOT EXISTS "${XJ3_LUA51_SOURCE_DIR}/etc/lua.hpp")
  list(APPEND xj3_lua51_missing "etc/lua.hpp")
endif()
if(xj3_lua51_missing)
  if(NOT IS_DIRECTORY "${XJ3_LUA51_SOURCE_DIR}")
    set(xj3_lua51_problem "${XJ3_LUA51_SOURCE_DIR} does not exist")
  else()
    list(JOIN xj3_lua51_missing ", " xj3_lua51_missing_text)
    set(xj3_lua51_problem "${XJ3_LUA51_SOURCE_DIR} does not hold ${xj3_lua51_missing_text}")
  endif()
  message(FATAL_ERROR
    "The Lua 5.1 source is missing: ${xj3_lua51_problem}.\n"
    "The build compiles Lua from Debian's lua5.1 source package. Fetch it with\n"
    "    bash tools/install-deps.sh\n"
    "(it adds a source entry to apt and runs apt-get source lua5.1), or point\n"
    "-DXJ3_LUA51_SOURCE_DIR=<folder> at an unpacked lua5.1 source package.")
endif()

# Debian's luaconf.h names the multiarch library folder (for package.cpath)
# through a header its build writes; write the same one.
set(xj3_lua51_generated "${CMAKE_BINARY_DIR}/lua51")
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(xj3_lua51_multiarch "${CMAKE_LIBRARY_ARCHITECTURE}")
else()
  set(xj3_lua51_multiarch "${CMAKE_SYSTEM_PROCESSOR}-linux-gnu")
endif()
file(CONFIGURE OUTPUT "${xj3_lua51_generated}/lua5.1-deb-multiarch.h" CONTENT
  "#ifndef _LUA_DEB_MULTIARCH_\n#define _LUA_DEB_MULTIARCH_\n#define DEB_HOST_MULTIARCH \"${xj3_lua51_multiarch}\"\n#endif\n")

add_library(xj3_lua51 STATIC ${xj3_lua51_sources})
add_library(xj3::lua51 ALIAS xj3_lua51)
set_target_properties(xj3_lua51 PROPERTIES
  LINKER_LANGUAGE C
  POSITION_INDEPENDENT_CODE ON
  C_VISIBILITY_PRESET hidden)
# Debian's build flags for Linux (dlopen, POSIX popen and tmpfiles).
target_compile_definitions(xj3_lua51 PRIVATE LUA_USE_LINUX)
# Those make Lua raise its errors with _setjmp and _longjmp. ThreadSanitizer
# follows _setjmp but not _longjmp, so each Lua error leaves the frames it
# jumped over on the sanitizer's own stack of the thread; a few thousand
# errors overflow it and the process crashes, or hangs in the crash report.
# In glibc _longjmp and longjmp are one function, which the sanitizer follows.
if(XJ3_TSAN)
  target_compile_definitions(xj3_lua51 PRIVATE _longjmp=longjmp)
endif()
target_compile_options(xj3_lua51 PRIVATE -w)
# SYSTEM: the headers are not ours to warn about. These come before any
# /usr/include/lua5.1 another package's flags may add. luaconf.h includes the
# multiarch header, so every user of lua.h needs the generated folder too.
target_include_directories(xj3_lua51 SYSTEM BEFORE PUBLIC
  "${xj3_lua51_src}" "${XJ3_LUA51_SOURCE_DIR}/etc" "${xj3_lua51_generated}")
target_link_libraries(xj3_lua51 PUBLIC m ${CMAKE_DL_LIBS})
