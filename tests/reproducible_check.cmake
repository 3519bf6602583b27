# Fails unless two release builds of the plug-in from the same sources, made one
# after the other from copies of the tree at two different paths, give the same
# bytes, stripped and unstripped.
#
#   cmake -DSOURCE_DIR=<tree> -DWORK_DIR=<scratch folder> -DPRESET=dist-<target>
#         -DPLUGIN_NAME=<zlibqtx.dll|libzlibqtx.so> -DSTRIP=<strip>
#         [-DSOURCE_DATE_EPOCH=<seconds>] -P reproducible_check.cmake
#
# Each copy is configured with PRESET and builds the plug-in alone, as
# scripts/dist.sh does; the strip is dist.sh's too (-p keeps the PE header's link
# date, which strip would otherwise set from the clock). The copies carry no git
# folder, so both builds take their date from SOURCE_DATE_EPOCH (the commit's,
# passed in) or from the fixed fallback.
cmake_minimum_required(VERSION 3.25)

foreach(var SOURCE_DIR WORK_DIR PRESET PLUGIN_NAME STRIP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "reproducible_check.cmake needs -D${var}=...")
  endif()
endforeach()

# The tree as a fresh checkout has it: without build folders, release output or
# git's own folder. The scratch folder may lie inside the tree: its top folder is
# left out too.
file(RELATIVE_PATH inside "${SOURCE_DIR}" "${WORK_DIR}")
string(REGEX REPLACE "/.*" "" work_top "${inside}")
file(GLOB entries LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
list(REMOVE_ITEM entries build dist .git "${work_top}")

file(REMOVE_RECURSE "${WORK_DIR}")
set(copies "${WORK_DIR}/a/zlibqtx" "${WORK_DIR}/bb/x/zlibqtx")
# The date reaches configure alone: the build must carry it from there, whatever
# the environment of the build step.
set(configure_env --unset=SOURCE_DATE_EPOCH)
if(DEFINED SOURCE_DATE_EPOCH)
  set(configure_env "SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH}")
endif()

set(index 0)
foreach(copy IN LISTS copies)
  math(EXPR index "${index} + 1")
  if(index GREATER 1)
    # A later second on the clock than the first build's link.
    execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1)
  endif()
  file(MAKE_DIRECTORY "${copy}")
  foreach(entry IN LISTS entries)
    file(COPY "${SOURCE_DIR}/${entry}" DESTINATION "${copy}")
  endforeach()
  set(build "${copy}/build/${PRESET}")
  foreach(step "${configure_env};${CMAKE_COMMAND};--preset;${PRESET};-B;${build}"
               "--unset=SOURCE_DATE_EPOCH;${CMAKE_COMMAND};--build;${build};--target;zlibqtx;-j;4")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${step}
      WORKING_DIRECTORY "${copy}" OUTPUT_VARIABLE output ERROR_VARIABLE output
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      list(JOIN step " " command)
      message(FATAL_ERROR "${command} in ${copy} failed:\n${output}")
    endif()
  endforeach()
  set(built "${build}/plugin/${PLUGIN_NAME}")
  execute_process(COMMAND ${STRIP} --strip-unneeded -p -o "${WORK_DIR}/stripped-${index}" "${built}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${STRIP} failed on ${built}")
  endif()
  file(SHA256 "${built}" unstripped_${index})
  file(SHA256 "${WORK_DIR}/stripped-${index}" stripped_${index})
  set(built_${index} "${built}")
endforeach()

set(problems)
if(NOT unstripped_1 STREQUAL unstripped_2)
  list(APPEND problems "unstripped:\n  ${unstripped_1}  ${built_1}\n  ${unstripped_2}  ${built_2}")
endif()
if(NOT stripped_1 STREQUAL stripped_2)
  list(APPEND problems "stripped:\n  ${stripped_1}  ${WORK_DIR}/stripped-1\n  ${stripped_2}  ${WORK_DIR}/stripped-2")
endif()
if(problems)
  # Where they differ, for whoever looks into it: byte offsets (from 1) and the two
  # octal values.
  execute_process(COMMAND cmp -l "${built_1}" "${built_2}" OUTPUT_VARIABLE differences)
  string(REPLACE "\n" ";" differences "${differences}")
  list(SUBLIST differences 0 20 differences)
  list(JOIN differences "\n" differences)
  list(JOIN problems "\n" text)
  message(FATAL_ERROR "${PRESET}: the two builds differ\n${text}\n"
                      "First differing bytes, unstripped:\n${differences}")
endif()
message(STATUS "${PRESET}: the same bytes from ${WORK_DIR}/a and ${WORK_DIR}/bb/x: "
               "${stripped_1} stripped, ${unstripped_1} unstripped")
# Passed: the copies and their builds are only in the way now.
file(REMOVE_RECURSE "${WORK_DIR}")
