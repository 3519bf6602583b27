# Fails unless the dynamic symbol table of PLUGIN defines REALPluginMain alone.
# Usage: cmake -DNM=<nm> -DPLUGIN=<library> -P exports_check.cmake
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
if(NOT names STREQUAL "REALPluginMain")
  message(FATAL_ERROR "expected REALPluginMain alone, found:\n${listing}")
endif()
message(STATUS "exports: ${names}")
