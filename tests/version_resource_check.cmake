# Fails unless the DLL's version resource, read back out of the linked DLL, carries
# the project's version and the plug-in's names.
#
#   cmake -DWINDRES=<windres> -DPLUGIN=<zlibqtx.dll> -DVERSION=<x.y.z>
#         [-DOBJDUMP=<objdump>] -P version_resource_check.cmake
#
# windres decompiles the DLL's .rsrc section to resource-script text. With OBJDUMP
# the PE header's image version is checked too.
cmake_minimum_required(VERSION 3.25)

set(problems)
macro(expect what found wanted)
  if(NOT "${found}" STREQUAL "${wanted}")
    list(APPEND problems "${what} is '${found}', expected '${wanted}'")
  endif()
endmacro()

string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$" matched "${VERSION}")
if(NOT matched)
  message(FATAL_ERROR "VERSION '${VERSION}' is not major.minor.patch")
endif()
set(major ${CMAKE_MATCH_1})
set(minor ${CMAKE_MATCH_2})
set(patch ${CMAKE_MATCH_3})

execute_process(COMMAND ${WINDRES} -J coff -O rc -i ${PLUGIN}
  OUTPUT_VARIABLE rc ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${WINDRES} could not read the resources of ${PLUGIN}: ${errors}")
endif()

string(REGEX MATCHALL "[^\n]*VERSIONINFO" infos "${rc}")
list(LENGTH infos count)
expect("the number of VERSIONINFO resources" "${count}" 1)

# The fixed part, which Windows compares numerically (installers, side-by-side
# loading).
foreach(field FILEVERSION PRODUCTVERSION)
  string(REGEX MATCH "\n[ \t]*${field} ([^\n]*)" line "${rc}")
  expect("${field}" "${CMAKE_MATCH_1}" "${major}, ${minor}, ${patch}, 0")
endforeach()
string(REGEX MATCH "\n[ \t]*FILETYPE ([^\n]*)" line "${rc}")
expect("FILETYPE" "${CMAKE_MATCH_1}" "0x2")  # VFT_DLL

# The strings, which the file's Properties show. A ';' in one would split CMake's
# list of lines: it is carried as a placeholder until the line is taken apart.
string(REPLACE ";" "<semicolon>" escaped "${rc}")
string(REGEX MATCHALL "\n[ \t]*VALUE \"[A-Za-z]+\", [^\n]*" values "${escaped}")
set(names)
foreach(value IN LISTS values)
  if(value MATCHES "VALUE \"([A-Za-z]+)\", \"([^\"]*)\"$")
    string(REPLACE "<semicolon>" ";" text "${CMAKE_MATCH_2}")
    set(string_${CMAKE_MATCH_1} "${text}")
    list(APPEND names ${CMAKE_MATCH_1})
  elseif(value MATCHES "VALUE \"Translation\", 0x([0-9a-fA-F]+), ([0-9]+)$")
    set(translation_language ${CMAKE_MATCH_1})
    set(translation_codepage ${CMAKE_MATCH_2})
  endif()
endforeach()
expect("FileVersion" "${string_FileVersion}" "${VERSION}")
expect("ProductVersion" "${string_ProductVersion}" "${VERSION}")
expect("OriginalFilename" "${string_OriginalFilename}" "zlibqtx.dll")
expect("InternalName" "${string_InternalName}" "zlibqtx")
expect("ProductName" "${string_ProductName}" "zlibqtx")
expect("CompanyName" "${string_CompanyName}" "zlibqtx")
foreach(name FileDescription LegalCopyright)
  if(NOT name IN_LIST names OR string_${name} STREQUAL "")
    list(APPEND problems "${name} is missing or empty")
  endif()
endforeach()

# A reader finds the strings through the translation it names: a block under any
# other language or code page is never shown.
string(REGEX MATCH "BLOCK \"StringFileInfo\"[ \t\n]*BEGIN[ \t\n]*BLOCK \"([0-9A-Fa-f]+)\"" block "${rc}")
set(block_name "${CMAKE_MATCH_1}")
if(DEFINED translation_language)
  math(EXPR wanted "(0x${translation_language} << 16) | ${translation_codepage}"
       OUTPUT_FORMAT HEXADECIMAL)
  string(REGEX REPLACE "^0x" "" wanted "${wanted}")
  string(LENGTH "${wanted}" length)
  while(length LESS 8)
    string(PREPEND wanted "0")
    math(EXPR length "${length} + 1")
  endwhile()
  string(TOUPPER "${wanted}" wanted)
  string(TOUPPER "${block_name}" block_name)
  expect("the string block's language and code page" "${block_name}" "${wanted}")
else()
  list(APPEND problems "no VarFileInfo Translation")
endif()

if(DEFINED OBJDUMP)
  execute_process(COMMAND ${OBJDUMP} -p ${PLUGIN} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${PLUGIN}")
  endif()
  string(REGEX MATCH "\nMajorImageVersion[ \t]+([0-9]+)" line "${listing}")
  expect("MajorImageVersion" "${CMAKE_MATCH_1}" "${major}")
  string(REGEX MATCH "\nMinorImageVersion[ \t]+([0-9]+)" line "${listing}")
  expect("MinorImageVersion" "${CMAKE_MATCH_1}" "${minor}")
endif()

if(problems)
  list(JOIN problems "\n  " text)
  string(REPLACE "\n" "\n    " listing "${rc}")
  message(FATAL_ERROR "${PLUGIN}: its version resource is not the project's:\n  ${text}\n"
                      "What windres reads from it:${listing}")
endif()
message(STATUS "${PLUGIN}: version ${VERSION}, ${string_OriginalFilename}")
