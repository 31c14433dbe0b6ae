# Build helpers: layers are globbed so that a new source file joins its layer
# without editing CMake; tests and benchmarks are one executable per folder.

set(XJ3_EMPTY_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/xj3_empty.cpp)
# Written only when its text changes: a file rewritten at every configure
# would make everything built from it (the plug-in library) link again.
file(CONFIGURE OUTPUT ${XJ3_EMPTY_SOURCE} CONTENT "// placeholder translation unit for a layer without sources yet\n")

# xj3_add_layer(<target> DIRS <dir>... LINKS <lib>...)
function(xj3_add_layer target)
  cmake_parse_arguments(L "" "" "DIRS;LINKS" ${ARGN})
  set(sources "")
  foreach(d ${L_DIRS})
    file(GLOB_RECURSE s CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${d}/*.cpp ${CMAKE_SOURCE_DIR}/${d}/*.c)
    list(APPEND sources ${s})
  endforeach()
  if(NOT sources)
    set(sources ${XJ3_EMPTY_SOURCE})
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${L_LINKS})
endfunction()

# Which libraries the tests of a folder link: by the folder's first component.
function(xj3_test_links folder out)
  string(REGEX REPLACE "/.*" "" top ${folder})
  if(top STREQUAL "platform")
    set(libs xj3_platform)
  elseif(top STREQUAL "parameters")
    set(libs xj3_parameters)
  elseif(top STREQUAL "modular")
    set(libs xj3_modular)
  elseif(top STREQUAL "modules")
    string(REGEX REPLACE "^modules/([^/]+).*" "\\1" family ${folder})
    if(TARGET xj3_mod_${family})
      set(libs xj3_mod_${family} xj3_modular)
    else()
      set(libs xj3_engine)
    endif()
  elseif(top STREQUAL "lua")
    set(libs xj3_lua)
  elseif(top STREQUAL "product_common" OR top STREQUAL "product_custom")
    set(libs xj3_runtime)
  elseif(top STREQUAL "juce_gui")
    set(libs xj3_gui xj3_runtime xj3_plugin_host X11::X11 X11::Xtst)
  else()
    set(libs xj3_runtime xj3_lua xj3_engine)
  endif()
  set(${out} ${libs} PARENT_SCOPE)
endfunction()

# A module family's tests (tests/modules/<family>/) also link the other
# families whose headers they include, and the list of all families
# (xj3_module_families) when they include modules/module_families.h.
function(xj3_family_test_links sources libs_var)
  set(libs ${${libs_var}})
  foreach(src ${sources})
    file(STRINGS ${src} includes REGEX "^#include \"modules/[a-z0-9_]+")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"modules/([a-z0-9_]+).*" "\\1" other "${line}")
      if(other STREQUAL "module_families")
        list(APPEND libs xj3_module_families)
      elseif(TARGET xj3_mod_${other})
        list(APPEND libs xj3_mod_${other})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES libs)
  set(${libs_var} ${libs} PARENT_SCOPE)
endfunction()

# Every folder below tests/ holding .cpp files becomes test_<folder>; tests/integration,
# tests/fuzz, tests/wrappers and tests/standalone bring their own CMakeLists.txt.
function(xj3_add_test_folders)
  file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/*.cpp)
  set(folders "")
  foreach(f ${test_sources})
    get_filename_component(dir ${f} DIRECTORY)
    if(dir MATCHES "^(integration|fuzz|wrappers|standalone)")
      continue()
    endif()
    if(dir MATCHES "^juce_gui" AND NOT TARGET xj3_gui)
      continue()
    endif()
    list(APPEND folders ${dir})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  foreach(dir ${folders})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${dir}/*.cpp)
    string(REPLACE "/" "_" name ${dir})
    add_executable(test_${name} ${sources})
    xj3_test_links(${dir} libs)
    if(dir MATCHES "^modules/")
      xj3_family_test_links("${sources}" libs)
    endif()
    target_link_libraries(test_${name} PRIVATE ${libs} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(test_${name} PRIVATE XJ3_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    if(dir MATCHES "^juce_gui")
      # Editor tests open real windows (each on a display of its own, from
      # tests/support/xvfb.h) and drive the built plug-in library.
      add_dependencies(test_${name} velmora_xj3_vst)
      target_compile_definitions(test_${name} PRIVATE XJ3_VST="$<TARGET_FILE:velmora_xj3_vst>"
                                 XJ3_TEST_OUTPUT_DIR="${CMAKE_BINARY_DIR}/screenshots")
      # The render host reads typed values as the editor does: the tests compare the two.
      if(TARGET xj3-render)
        add_dependencies(test_${name} xj3-render)
        target_compile_definitions(test_${name} PRIVATE XJ3_RENDER="$<TARGET_FILE:xj3-render>")
      else()
        target_compile_definitions(test_${name} PRIVATE XJ3_RENDER="")
      endif()
    endif()
    gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS unit)
  endforeach()
  foreach(sub integration fuzz wrappers standalone)
    if(EXISTS ${CMAKE_SOURCE_DIR}/tests/${sub}/CMakeLists.txt)
      add_subdirectory(${CMAKE_SOURCE_DIR}/tests/${sub} ${CMAKE_BINARY_DIR}/tests/${sub})
    endif()
  endforeach()
endfunction()

# Every .cpp in bench/ is one benchmark program linking the whole engine.
function(xj3_add_benchmarks)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
  foreach(src ${sources})
    get_filename_component(name ${src} NAME_WE)
    # Benchmarks of the editor need the editor layer (built with JUCE only).
    file(READ ${src} text)
    if(text MATCHES "#include \"juce_gui/" AND NOT TARGET xj3_gui)
      continue()
    endif()
    # Benchmarks of the plug-in as a host drives it load the built library
    # and open its editor in an X window (so need JUCE too).
    if(text MATCHES "XJ3_VST" AND NOT TARGET velmora_xj3_vst)
      continue()
    endif()
    add_executable(bench_${name} ${src})
    target_link_libraries(bench_${name} PRIVATE xj3_runtime xj3_lua xj3_engine xj3_plugin_host benchmark::benchmark benchmark::benchmark_main)
    # Benchmarks of the scripts read them from the source tree.
    target_compile_definitions(bench_${name} PRIVATE XJ3_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    if(text MATCHES "XJ3_VST")
      add_dependencies(bench_${name} velmora_xj3_vst)
      target_compile_definitions(bench_${name} PRIVATE XJ3_VST="$<TARGET_FILE:velmora_xj3_vst>")
      target_link_libraries(bench_${name} PRIVATE X11::X11)
    endif()
  endforeach()
endfunction()

# xj3_copy_scripts(<target> <folder> [STAMP_VAR <var>]): the scripts copied
# into <folder> (a program's or library's " Data" folder, where the boot looks
# first) before <target> is built, again after every edit of a script. The
# stamp file that marks a finished copy goes into <var>.
function(xj3_copy_scripts target folder)
  cmake_parse_arguments(C "" "STAMP_VAR" "" ${ARGN})
  file(GLOB_RECURSE scripts CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/scripts/*)
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}_data.stamp")
  get_filename_component(name "${folder}" NAME)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf "${folder}"
    COMMAND ${CMAKE_COMMAND} -E copy_directory "${CMAKE_SOURCE_DIR}/scripts" "${folder}"
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${scripts}
    COMMENT "Copying the scripts to ${name}"
    VERBATIM)
  add_custom_target(${target}_data ALL DEPENDS ${stamp})
  add_dependencies(${target} ${target}_data)
  if(C_STAMP_VAR)
    set(${C_STAMP_VAR} ${stamp} PARENT_SCOPE)
  endif()
endfunction()
