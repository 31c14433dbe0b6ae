# JUCE's CMake modules are interface targets that compile their sources into every
# consumer. Compile them once into one static library and hand consumers headers.
find_package(JUCE CONFIG REQUIRED)
add_library(xj3_juce STATIC)
target_link_libraries(xj3_juce PRIVATE juce::juce_gui_basics juce::juce_audio_devices
                      juce::juce_audio_formats juce::juce_audio_utils juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
target_compile_definitions(xj3_juce PUBLIC JUCE_WEB_BROWSER=0 JUCE_USE_CURL=0 JUCE_USE_OGGVORBIS=0
  JUCE_USE_FLAC=0 JUCE_USE_MP3AUDIOFORMAT=0 JUCE_MODAL_LOOPS_PERMITTED=1 JUCE_STANDALONE_APPLICATION=0
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  # The VST 3 hosting lets the tests load the VST 3 wrapper as hosts do.
  JUCE_PLUGINHOST_VST3=1)
target_compile_options(xj3_juce PRIVATE -w)
target_include_directories(xj3_juce INTERFACE $<TARGET_PROPERTY:juce::juce_core,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(xj3_juce INTERFACE juce::pkgconfig_JUCE_IMG_LINUX_DEPS juce::pkgconfig_juce_graphics_LINUX_DEPS
                      juce::pkgconfig_juce_audio_devices_LINUX_DEPS z rt dl pthread)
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
      set_source_files_properties(${src} TARGET_DIRECTORY xj3_juce PROPERTIES
        COMPILE_DEFINITIONS "JUCE_JACK=1;JUCE_JACK_CLIENT_NAME=\"Velmora XJ-3\"")
    endif()
  endforeach()
endif()
