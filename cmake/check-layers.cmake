# cmake -DROOT=<source folder> -DRULES=<layer-rules.txt> -P check-layers.cmake
#
# Fails when a file of a layer folder includes
# - a header of a folder that the layer may not use (a back edge, or a sideways one), or anything
#   under standins/, tests/, bench/ or fuzz/;
# - a JUCE module (or the VST3 SDK's pluginterfaces) that its layer does not name;
# - an operating system header, outside platform/.
# RULES has one line per layer: <folder>=<allowed folder>,...|<JUCE module>,...

cmake_minimum_required(VERSION 3.22)

# The operating system's headers: whole folders, and single headers (compared in lower case, as
# Windows' are spelled either way). The C++ library's own headers (<cstdlib>, <ctime>...) are not
# here: what they offer is the same on every system.
set(os_header_folders sys arpa net netinet linux x11 gtk glib)
set(os_headers unistd.h fcntl.h signal.h pthread.h dlfcn.h poll.h termios.h pwd.h grp.h spawn.h
    sched.h syslog.h dirent.h locale.h stdlib.h errno.h semaphore.h netdb.h ifaddrs.h langinfo.h
    windows.h winsock2.h ws2tcpip.h winreg.h winuser.h winbase.h shlobj.h shellapi.h shlwapi.h
    objbase.h combaseapi.h tlhelp32.h psapi.h avrt.h mmsystem.h io.h process.h direct.h
    uiautomation.h versionhelpers.h knownfolders.h)

file(STRINGS "${RULES}" lines)
set(folders)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^=]+)=([^|]*)\\|(.*)$")
    set(folder "${CMAKE_MATCH_1}")
    string(REPLACE "," ";" allowed "${CMAKE_MATCH_2}")
    string(REPLACE "," ";" modules "${CMAKE_MATCH_3}")
    set(allowed_${folder} "${allowed}")
    set(modules_${folder} "${modules}")
    list(APPEND folders ${folder})
  endif()
endforeach()
set(known ${folders} standins tests bench fuzz)

set(include_pattern "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">]")
set(violations "")
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE files RELATIVE "${ROOT}" "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp")
  string(REGEX MATCH "^platform(/|$)" in_platform "${folder}")
  foreach(file IN LISTS files)
    # A nested folder that is a layer of its own is checked under its own rule.
    set(owner "")
    foreach(candidate IN LISTS folders)
      string(FIND "${file}" "${candidate}/" at)
      string(LENGTH "${candidate}" length)
      string(LENGTH "${owner}" owner_length)
      if(at EQUAL 0 AND length GREATER owner_length)
        set(owner "${candidate}")
      endif()
    endforeach()
    if(NOT owner STREQUAL folder)
      continue()
    endif()

    file(STRINGS "${ROOT}/${file}" includes REGEX "${include_pattern}")
    foreach(line IN LISTS includes)
      string(REGEX MATCH "${include_pattern}" matched "${line}")
      set(quote "${CMAKE_MATCH_1}")
      set(header "${CMAKE_MATCH_2}")

      string(TOLOWER "${header}" lower)
      string(REGEX REPLACE "/.*$" "" top "${lower}")
      if(NOT in_platform AND (lower IN_LIST os_headers OR (NOT top STREQUAL lower AND top IN_LIST os_header_folders)))
        string(APPEND violations "  ${file} includes <${header}>: only platform/ may include the operating system's headers\n")
        continue()
      endif()

      if(quote STREQUAL "<")
        if(header MATCHES "^(juce_[a-z_]+|pluginterfaces)/" AND NOT CMAKE_MATCH_1 IN_LIST modules_${folder})
          string(APPEND violations "  ${file} includes <${header}>: ${folder} may not include ${CMAKE_MATCH_1}\n")
        endif()
        continue()
      endif()

      set(target "")
      foreach(candidate IN LISTS known)
        string(FIND "${header}" "${candidate}/" at)
        string(LENGTH "${candidate}" length)
        string(LENGTH "${target}" target_length)
        if(at EQUAL 0 AND length GREATER target_length)
          set(target "${candidate}")
        endif()
      endforeach()
      if(target AND NOT target IN_LIST allowed_${folder})
        string(APPEND violations "  ${file} includes \"${header}\": ${folder} may not use ${target}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "Layer check failed:\n${violations}")
endif()
