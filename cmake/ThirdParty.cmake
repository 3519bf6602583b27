# The two libraries compiled into the plug-in, from the sources that
# scripts/fetch-sources.sh puts into third_party/ at the releases pinned in
# cmake/pinned-sources.txt (third_party/sources.json says which Debian revisions and
# files). Configuring stops when a tree is missing or is not the pinned one, and
# names the command that fetches it.
#
#   ZQTX_WITH_LIBDEFLATE=OFF  a build on zlib alone: the same results, slower
#                             checksums and one-shot decompression
#
# Sets ZQTX_HAVE_LIBDEFLATE and ZQTX_LIBRARIES (which libraries do which work, for
# `zlibqtx info`), and defines the targets of cmake/Libdeflate.cmake and
# cmake/Zlib.cmake.

option(ZQTX_WITH_LIBDEFLATE "Checksums and one-shot decompression on libdeflate" ON)

set(zqtx_fetch_command "scripts/fetch-sources.sh")

# Another set of pins, trees and patches, for a build from other sources than the
# shipped ones (the benchmark's baseline); the fetch takes the same three paths.
set(ZQTX_PINS_FILE "${PROJECT_SOURCE_DIR}/cmake/pinned-sources.txt" CACHE FILEPATH
    "The pinned sources (scripts/fetch-sources.sh --pins)")
set(ZQTX_THIRD_PARTY_DIR "${PROJECT_SOURCE_DIR}/third_party" CACHE PATH
    "Where the fetched sources are (scripts/fetch-sources.sh --dest)")
set(ZQTX_PATCHES_DIR "${PROJECT_SOURCE_DIR}/patches" CACHE PATH
    "The patches the fetched trees carry (scripts/fetch-sources.sh --patches)")

# zqtx_pin(PACKAGE KEY OUT): one value of cmake/pinned-sources.txt.
function(zqtx_pin package key out)
  file(STRINGS "${ZQTX_PINS_FILE}" lines
       REGEX "^${package}\\.${key} *=")
  if(NOT lines)
    message(FATAL_ERROR "${ZQTX_PINS_FILE} has no ${package}.${key}")
  endif()
  list(GET lines 0 line)
  string(REGEX REPLACE "^[^=]*= *(.*[^ ]) *$" "\\1" value "${line}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# zqtx_check_source(PACKAGE): fails unless third_party/ holds the pinned upstream
# release of PACKAGE (its tarball's SHA-256), with Debian's patches where the pin
# requires them and exactly the current project patches: the stamp the fetch
# leaves. The Debian revision may be newer than the tested one.
function(zqtx_check_source package)
  foreach(key version orig-sha256 debian-patches folder)
    zqtx_pin(${package} ${key} pin_${key})
  endforeach()
  set(marker "${ZQTX_THIRD_PARTY_DIR}/${pin_folder}/.zqtx-source")
  set(state "missing")
  if(EXISTS "${marker}")
    file(STRINGS "${marker}" stamp)
    set(state "not ${package} ${pin_version} with the current patches")
    set(found_patches "")
    set(has_debian OFF)
    set(debian_version "")
    foreach(line IN LISTS stamp)
      if(line MATCHES "^patch ([0-9a-f]+) (.+)$")
        list(APPEND found_patches "${CMAKE_MATCH_1}  ${CMAKE_MATCH_2}")
      elseif(line MATCHES "^file [0-9a-f]+ [0-9]+ debian ")
        set(has_debian ON)
      elseif(line MATCHES "^debian-version (.+)$")
        set(debian_version "${CMAKE_MATCH_1}")
      endif()
    endforeach()
    file(GLOB patches "${ZQTX_PATCHES_DIR}/${package}/*.patch")
    list(SORT patches)
    set(wanted_patches "")
    foreach(patch IN LISTS patches)
      file(SHA256 "${patch}" sum)
      get_filename_component(patch_name "${patch}" NAME)
      list(APPEND wanted_patches "${sum}  ${patch_name}")
    endforeach()
    if("package ${package}" IN_LIST stamp
       AND "version ${pin_version}" IN_LIST stamp
       AND "orig-sha256 ${pin_orig-sha256}" IN_LIST stamp
       AND found_patches STREQUAL wanted_patches
       AND (has_debian OR NOT pin_debian-patches STREQUAL "required"))
      set(state "")
    endif()
  endif()
  if(NOT state STREQUAL "")
    set(text "${ZQTX_THIRD_PARTY_DIR}/${pin_folder}: the ${package} sources are ${state}. "
             "Fetch them with\n"
             "  ${zqtx_fetch_command}\nand configure again.")
    if(package STREQUAL "libdeflate")
      list(APPEND text "\nOr build on zlib alone (slower checksums and one-shot "
                       "decompression): -DZQTX_WITH_LIBDEFLATE=OFF")
    endif()
    string(CONCAT text ${text})
    message(FATAL_ERROR "${text}")
  endif()
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               "${marker}" "${ZQTX_PINS_FILE}" ${patches})
  set(ZQTX_${package}_UPSTREAM_VERSION "${pin_version}" PARENT_SCOPE)
  set(ZQTX_${package}_DIR "${ZQTX_THIRD_PARTY_DIR}/${pin_folder}" PARENT_SCOPE)
  set(ZQTX_${package}_DEBIAN_VERSION "${debian_version}" PARENT_SCOPE)
endfunction()

set(ZQTX_HAVE_LIBDEFLATE OFF)
if(ZQTX_WITH_LIBDEFLATE)
  zqtx_check_source(libdeflate)
  set(ZQTX_HAVE_LIBDEFLATE ON)
endif()
zqtx_check_source(zlib)
if(NOT ZQTX_HAVE_LIBDEFLATE)
  message(WARNING "ZQTX_WITH_LIBDEFLATE is OFF: this is a build on zlib alone. Checksums "
                  "and DecompressZLibQTX run on zlib, with the same results and slower.")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/Libdeflate.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Zlib.cmake)

if(ZQTX_HAVE_LIBDEFLATE)
  set(ZQTX_LIBRARIES "zlib ${ZQTX_ZLIB_VERSION} (compression, streams, gzip files) and \
libdeflate ${ZQTX_libdeflate_UPSTREAM_VERSION}, patched (checksums, DecompressZLibQTX, zlib's own \
Adler-32 and CRC-32)")
else()
  set(ZQTX_LIBRARIES "zlib ${ZQTX_ZLIB_VERSION} alone (a build without libdeflate)")
endif()
message(STATUS "Libraries: ${ZQTX_LIBRARIES}")
