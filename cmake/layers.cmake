# One static library per source folder, each linking only the layers below it. A folder may
# include headers of its own layer and of every layer it uses (directly or through another);
# check-layers.cmake refuses anything else, at every build and as a test.
#
#   vexmora_layer(<folder> [USES <folder>...] [JUCE <module>...])
#
# JUCE names the JUCE modules the folder's files may include themselves (pluginterfaces is the
# VST3 SDK inside juce_audio_processors); a module is not passed on to the layers above. Only
# platform/ may include the operating system's headers.
#
# The target is vexmora_<folder> with "/" as "_" (ui/models -> vexmora_ui_models). A folder
# with no sources yet is an interface target, so the layers above can already name it.

set_property(GLOBAL PROPERTY VEXMORA_LAYER_RULES "")
set_property(GLOBAL PROPERTY VEXMORA_LAYER_FOLDERS "")

function(vexmora_layer_target folder out)
  string(REPLACE "/" "_" name "${folder}")
  set(${out} vexmora_${name} PARENT_SCOPE)
endfunction()

function(vexmora_layer folder)
  cmake_parse_arguments(LAYER "" "" "USES;JUCE" ${ARGN})
  vexmora_layer_target(${folder} target)

  # What the folder may include: itself and everything its layers may include.
  set(allowed ${folder})
  foreach(used IN LISTS LAYER_USES)
    get_property(declared GLOBAL PROPERTY VEXMORA_LAYER_ALLOWED_${used} SET)
    if(NOT declared)
      message(FATAL_ERROR "Layer ${folder} uses ${used}, which is not declared below it")
    endif()
    get_property(below GLOBAL PROPERTY VEXMORA_LAYER_ALLOWED_${used})
    list(APPEND allowed ${used} ${below})
  endforeach()
  list(REMOVE_DUPLICATES allowed)
  set_property(GLOBAL PROPERTY VEXMORA_LAYER_ALLOWED_${folder} "${allowed}")
  get_property(folders GLOBAL PROPERTY VEXMORA_LAYER_FOLDERS)
  set_property(GLOBAL APPEND PROPERTY VEXMORA_LAYER_FOLDERS ${folder})
  string(REPLACE ";" "," allowed_text "${allowed}")
  string(REPLACE ";" "," modules_text "${LAYER_JUCE}")
  set_property(GLOBAL APPEND PROPERTY VEXMORA_LAYER_RULES "${folder}=${allowed_text}|${modules_text}")

  # Sources of this folder, not of a nested folder that is a layer of its own.
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
  foreach(other IN LISTS folders)
    if(NOT other STREQUAL folder)
      string(FIND "${other}" "${folder}/" nested)
      if(nested EQUAL 0)
        list(FILTER sources EXCLUDE REGEX "^${PROJECT_SOURCE_DIR}/${other}/")
      endif()
    endif()
  endforeach()
  list(FILTER sources EXCLUDE REGEX "-main\\.cpp$")
  # One implementation per operating system: win32-*.cpp on Windows, linux-*.cpp elsewhere.
  if(WIN32)
    set(own_system win32)
    set(other_system linux)
  else()
    set(own_system linux)
    set(other_system win32)
  endif()
  list(FILTER sources EXCLUDE REGEX "/${other_system}-[^/]*\\.cpp$")
  # The system headers leave macros behind (<windows.h>'s near and ERROR, Xlib's None and Bool):
  # the system's files go last, so that a batch of a unity build holds them after the portable
  # files, never before.
  set(system_sources ${sources})
  list(FILTER system_sources INCLUDE REGEX "/${own_system}-[^/]*\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "/${own_system}-[^/]*\\.cpp$")
  list(APPEND sources ${system_sources})

  set(deps)
  foreach(used IN LISTS LAYER_USES)
    vexmora_layer_target(${used} dep)
    list(APPEND deps ${dep})
  endforeach()

  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${deps} vexmora_juce Threads::Threads)
    vexmora_project_flags(${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${deps} vexmora_juce Threads::Threads)
  endif()
endfunction()

# Run after every vexmora_layer call: writes the rules and adds the check to the build.
function(vexmora_layer_check_setup)
  set(rules_file ${CMAKE_BINARY_DIR}/layer-rules.txt)
  get_property(rules GLOBAL PROPERTY VEXMORA_LAYER_RULES)
  get_property(folders GLOBAL PROPERTY VEXMORA_LAYER_FOLDERS)
  string(REPLACE ";" "\n" text "${rules}")
  file(WRITE ${rules_file} "${text}\n")
  set(check_command ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DRULES=${rules_file}
      -P ${PROJECT_SOURCE_DIR}/cmake/check-layers.cmake)
  set(VEXMORA_LAYER_CHECK_COMMAND "${check_command}" CACHE INTERNAL "")
  add_custom_target(vexmora_layer_check ALL COMMAND ${check_command}
    COMMENT "Checking that every folder includes only the layers it may use" VERBATIM)
  foreach(folder IN LISTS folders)
    vexmora_layer_target(${folder} target)
    get_target_property(kind ${target} TYPE)
    if(NOT kind STREQUAL "INTERFACE_LIBRARY")
      add_dependencies(${target} vexmora_layer_check)
    endif()
  endforeach()
endfunction()
