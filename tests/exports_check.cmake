# Fails unless PLUGIN exports REALPluginMain alone, under exactly that name.
#
#   cmake -DNM=<nm> -DPLUGIN=<library.so> -P exports_check.cmake
#   cmake -DOBJDUMP=<objdump> -DPLUGIN=<library.dll> -P exports_check.cmake
#
# With OBJDUMP (Windows DLLs) it reads the DLL's export table, where a stdcall or
# C++ name would show its decoration, and also fails when the DLL imports from any
# DLL but the system's own: zlib and the compiler's runtime must be inside it.
cmake_minimum_required(VERSION 3.25)

if(DEFINED OBJDUMP)
  execute_process(COMMAND ${OBJDUMP} -p ${PLUGIN}
    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${PLUGIN}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(names)
  set(imports)
  set(in_names FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
      set(in_names TRUE)
    elseif(in_names AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
      list(APPEND names "${CMAKE_MATCH_1}")
    elseif(in_names AND line MATCHES "^[ \t]*$")
      set(in_names FALSE)
    endif()
    if(line MATCHES "^[ \t]*DLL Name: (.+)$")
      string(TOLOWER "${CMAKE_MATCH_1}" dll)
      list(APPEND imports "${dll}")
    endif()
  endforeach()

  # What every Windows installation has; anything else would have to be shipped
  # beside the plug-in.
  set(system_dlls kernel32.dll msvcrt.dll ntdll.dll user32.dll advapi32.dll)
  set(foreign)
  foreach(dll IN LISTS imports)
    if(NOT dll IN_LIST system_dlls)
      list(APPEND foreign "${dll}")
    endif()
  endforeach()
  if(foreign)
    message(FATAL_ERROR "${PLUGIN} needs DLLs that are not the system's: ${foreign}")
  endif()
  message(STATUS "imports: ${imports}")
else()
  execute_process(COMMAND ${NM} -D --defined-only ${PLUGIN}
    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${PLUGIN}")
  endif()
  string(REGEX REPLACE "\n$" "" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(names)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^.* " "" name "${line}")
    list(APPEND names "${name}")
  endforeach()
endif()

if(NOT names STREQUAL "REALPluginMain")
  string(REPLACE ";" ", " found "${names}")
  message(FATAL_ERROR "${PLUGIN}: expected REALPluginMain alone, found: ${found}")
endif()
message(STATUS "exports: ${names}")
