# The two libraries compiled into the plug-in, from the sources that
# scripts/fetch-sources.sh puts into third_party/ at the versions pinned in
# cmake/pinned-sources.txt. Configuring stops when a tree is missing or is not the
# pinned one, and names the command that fetches it.
#
#   ZQTX_WITH_LIBDEFLATE=OFF  a build on zlib alone: the same results, slower
#                             checksums and one-shot decompression
#
# Sets ZQTX_HAVE_LIBDEFLATE and ZQTX_LIBRARIES (which libraries do which work, for
# `zlibqtx info`), and defines the targets of cmake/Libdeflate.cmake and
# cmake/Zlib.cmake.

option(ZQTX_WITH_LIBDEFLATE "Checksums and one-shot decompression on libdeflate" ON)

set(zqtx_fetch_command "scripts/fetch-sources.sh")

# zqtx_check_source(PACKAGE): fails unless third_party/ holds PACKAGE at its pinned
# version with the current patches (the stamp the fetch script leaves).
function(zqtx_check_source package)
  file(STRINGS "${PROJECT_SOURCE_DIR}/cmake/pinned-sources.txt" pins REGEX "^${package} ")
  list(GET pins 0 pin)
  string(REPLACE " " ";" pin "${pin}")
  list(GET pin 1 version)
  list(GET pin 3 folder)
  set(stamp "${package} ${version}\n")
  file(GLOB patches "${PROJECT_SOURCE_DIR}/patches/${package}/*.patch")
  list(SORT patches)
  foreach(patch IN LISTS patches)
    file(SHA256 "${patch}" sum)
    get_filename_component(patch_name "${patch}" NAME)
    string(APPEND stamp "${sum}  ${patch_name}\n")
  endforeach()
  set(marker "${PROJECT_SOURCE_DIR}/third_party/${folder}/.zqtx-source")
  set(found "")
  if(EXISTS "${marker}")
    file(READ "${marker}" found)
  endif()
  if(NOT found STREQUAL stamp)
    if(found STREQUAL "")
      set(state "missing")
    else()
      set(state "not ${package} ${version} with the current patches")
    endif()
    set(text "third_party/${folder}: the ${package} sources are ${state}. Fetch them with\n"
             "  ${zqtx_fetch_command}\nand configure again.")
    if(package STREQUAL "libdeflate")
      list(APPEND text "\nOr build on zlib alone (slower checksums and one-shot "
                       "decompression): -DZQTX_WITH_LIBDEFLATE=OFF")
    endif()
    string(CONCAT text ${text})
    message(FATAL_ERROR "${text}")
  endif()
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               "${marker}" ${patches})
  # The upstream version: Debian's without its epoch and revision.
  string(REGEX REPLACE "^([0-9]+:)?(.*)-[^-]+$" "\\2" upstream "${version}")
  set(ZQTX_${package}_UPSTREAM_VERSION "${upstream}" PARENT_SCOPE)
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
