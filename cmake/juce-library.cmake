# JUCE is compiled once into one static library that everything links.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
if(NOT WIN32)
  pkg_check_modules(VEXMORA_GTK IMPORTED_TARGET gtk+-3.0)
endif()

# Debian's JUCE takes these codecs from the system. For Windows they are static libraries of
# our own build (cmake/build-mingw-libraries.sh), so the order matters: users before used.
set(VEXMORA_WINDOWS_CODEC_LIBRARIES png jpeg FLAC vorbisenc vorbisfile vorbis ogg z)
if(WIN32)
  set(VEXMORA_CODEC_LIBRARIES ${VEXMORA_WINDOWS_CODEC_LIBRARIES})
else()
  set(VEXMORA_CODEC_LIBRARIES png jpeg FLAC vorbis vorbisenc vorbisfile ogg z)
endif()

add_library(vexmora_juce STATIC)
target_link_libraries(vexmora_juce
  PRIVATE juce::juce_core juce::juce_events juce::juce_data_structures juce::juce_graphics
          juce::juce_audio_basics juce::juce_audio_formats juce::juce_audio_processors
          juce::juce_gui_basics juce::juce_gui_extra
  PUBLIC  juce::juce_recommended_config_flags ${VEXMORA_CODEC_LIBRARIES})
target_compile_definitions(vexmora_juce
  PUBLIC JUCE_WEB_BROWSER=0 JUCE_USE_CURL=1 JUCE_PLUGINHOST_VST3=1 JUCE_PLUGINHOST_LADSPA=0
         JUCE_STANDALONE_APPLICATION=1 JUCE_DISPLAY_SPLASH_SCREEN=0 JUCE_USE_DARK_SPLASH_SCREEN=1
         JUCE_REPORT_APP_USAGE=0 JUCE_MODAL_LOOPS_PERMITTED=1 JUCE_STRICT_REFCOUNTEDPOINTER=1
         JUCE_SILENCE_XCODE_15_LINKER_WARNING=1 JUCE_USE_XRANDR=1 JUCE_USE_XINERAMA=1
  INTERFACE $<TARGET_PROPERTY:vexmora_juce,COMPILE_DEFINITIONS>)
# On Linux https goes through libcurl (JUCE_USE_CURL); JUCE's handles come from
# juce-curl-trust.c, which lets a CA file named the curl tool's way stand in for the system's
# trust store. The renaming is an option, not a definition: the definitions above are passed on
# to every target.
if(NOT WIN32)
  find_package(CURL REQUIRED)
  target_sources(vexmora_juce PRIVATE ${CMAKE_CURRENT_LIST_DIR}/juce-curl-trust.c)
  target_link_libraries(vexmora_juce PUBLIC CURL::libcurl)
  target_compile_options(vexmora_juce PRIVATE -Dcurl_easy_init=vexmora_curl_easy_init)
endif()
# As system folders: the warnings of JUCE's headers are JUCE's, not ours.
target_include_directories(vexmora_juce SYSTEM INTERFACE $<TARGET_PROPERTY:vexmora_juce,INCLUDE_DIRECTORIES>)
set_target_properties(vexmora_juce PROPERTIES POSITION_INDEPENDENT_CODE ON)
if(WIN32)
  # FLAC's headers declare DLL imports unless told the library is static.
  target_compile_definitions(vexmora_juce PUBLIC FLAC__NO_DLL)
endif()

# ThreadSanitizer only understands JUCE's own locks and lazy statics when JUCE is built with it.
if(VEXMORA_TSAN)
  target_compile_options(vexmora_juce PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(vexmora_juce INTERFACE -fsanitize=thread)
endif()

# The fuzz build instruments the JUCE modules the readers run through (strings and streams,
# audio buffers, the audio readers), so that the fuzzer sees their coverage and AddressSanitizer
# their reads. The window and plug-in modules, which no fuzz input reaches, stay as they are:
# instrumented, they alone took most of a cold fuzz build.
if(VEXMORA_FUZZ)
  foreach(module juce_core juce_audio_basics juce_audio_formats)
    set_source_files_properties(${JUCE_MODULES_DIR}/${module}/${module}.cpp PROPERTIES
      COMPILE_OPTIONS "-fsanitize=fuzzer-no-link,address;-fno-omit-frame-pointer")
  endforeach()
  target_link_options(vexmora_juce INTERFACE -fsanitize=address)
endif()
