# JUCE's CMake modules are interface targets that compile their sources into every
# consumer. Compile them once into static libraries and hand consumers headers:
#   xj3_juce        the modules the plug-in's editor and the render host use
#                   (GUI, graphics, audio files and what they build on);
#   xj3_juce_audio  the audio devices, plug-in hosting and utility modules on
#                   top, for the standalone program and the tests.
# A build of the plug-in alone never compiles the second, which holds the
# largest of JUCE's compile units.
find_package(JUCE CONFIG REQUIRED)
# Debian's JUCE is the GPL v3 edition, whose terms let a build leave out the
# toolkit's "Made with JUCE" splash (section A of juce_JUCESplashScreen.cpp):
# it would cover the corner of every new window (the dialogs, the standalone
# program's) for its first seconds. JUCE 7 takes the switch alone: no
# licence-mode definition goes with it, and it sends no usage report.
add_library(xj3_juce STATIC)
target_link_libraries(xj3_juce PRIVATE juce::juce_gui_basics juce::juce_audio_formats juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
target_compile_definitions(xj3_juce PUBLIC JUCE_WEB_BROWSER=0 JUCE_USE_CURL=0 JUCE_USE_OGGVORBIS=0
  JUCE_USE_FLAC=0 JUCE_USE_MP3AUDIOFORMAT=0 JUCE_MODAL_LOOPS_PERMITTED=1 JUCE_STANDALONE_APPLICATION=0
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1 JUCE_DISPLAY_SPLASH_SCREEN=0)
target_compile_options(xj3_juce PRIVATE -w)
# Under UBSan, not the bounds check: JUCE's GIF decoder indexes two bytes
# before its buffer, inside its own object, as it decodes the first block
# (JUCE's dragging-hand cursor is such an image: every drag of a file out of
# the editor makes it), and the check would end the process. AddressSanitizer
# still guards these modules' memory.
if(XJ3_SANITIZE)
  target_compile_options(xj3_juce PRIVATE -fno-sanitize=bounds)
endif()
target_include_directories(xj3_juce INTERFACE $<TARGET_PROPERTY:juce::juce_core,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(xj3_juce INTERFACE juce::pkgconfig_JUCE_IMG_LINUX_DEPS juce::pkgconfig_juce_graphics_LINUX_DEPS
                      z rt dl pthread)

# The second library compiles only its own modules' sources, with the
# definitions and headers every module would give it (the first library's
# modules included), so both see JUCE alike.
set(xj3_juce_base_modules juce_core juce_events juce_data_structures juce_graphics juce_gui_basics
    juce_audio_basics juce_audio_formats)
set(xj3_juce_audio_modules juce_audio_devices juce_audio_processors juce_audio_utils juce_gui_extra)
add_library(xj3_juce_audio STATIC)
foreach(module ${xj3_juce_base_modules} ${xj3_juce_audio_modules})
  target_compile_definitions(xj3_juce_audio PRIVATE $<TARGET_PROPERTY:juce::${module},INTERFACE_COMPILE_DEFINITIONS>)
endforeach()
foreach(module ${xj3_juce_audio_modules})
  get_target_property(xj3_juce_module_sources juce::${module} INTERFACE_SOURCES)
  target_sources(xj3_juce_audio PRIVATE ${xj3_juce_module_sources})
endforeach()
target_link_libraries(xj3_juce_audio PRIVATE juce_vst3_headers juce_lilv_headers juce_ara_headers
                      juce::pkgconfig_juce_audio_devices_LINUX_DEPS)
target_compile_options(xj3_juce_audio PRIVATE -w)
# The VST 3 hosting lets the tests load the VST 3 wrapper as hosts do.
target_compile_definitions(xj3_juce_audio PUBLIC JUCE_PLUGINHOST_VST3=1)
target_link_libraries(xj3_juce_audio PUBLIC xj3_juce INTERFACE juce::pkgconfig_juce_audio_devices_LINUX_DEPS)
# JACK for the standalone program's audio devices, where its headers are
# installed (libjack-jackd2-dev); JUCE loads libjack itself at run time, so a
# machine without JACK still runs the program on ALSA. Only the device
# module's one source needs the setting.
include(CheckIncludeFileCXX)
check_include_file_cxx(jack/jack.h XJ3_HAVE_JACK)
if(XJ3_HAVE_JACK)
  get_target_property(xj3_juce_device_sources juce::juce_audio_devices INTERFACE_SOURCES)
  foreach(src ${xj3_juce_device_sources})
    if(src MATCHES "juce_audio_devices\\.cpp$")
      set_source_files_properties(${src} TARGET_DIRECTORY xj3_juce_audio PROPERTIES
        COMPILE_DEFINITIONS "JUCE_JACK=1;JUCE_JACK_CLIENT_NAME=\"Velmora XJ-3\"")
    endif()
  endforeach()
endif()
