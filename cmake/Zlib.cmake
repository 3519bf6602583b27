# zlib, compiled from the pinned Debian source in third_party/zlib (fetched by
# scripts/fetch-sources.sh) with this build's compiler, into every target's
# plug-in: static, position-independent, its symbols hidden inside the plug-in.
#
#   zqtx::zlib            the plug-in's zlib: adler32 and crc32 answered by
#                         libdeflate's code (plugin/zlibchecksums/checksum_routes.c)
#                         when the build has libdeflate
#   zqtx::zlib_reference  plain zlib from the same source and flags, for the tests,
#                         benchmarks and fuzz targets to compare with, and for the
#                         tool's own calls (also as ZLIB::ZLIB); with zlib's own
#                         inflate_fast, not the wider one of patches/zlib/
#   zqtx::zlib_checksum_routes  the routed checksums alone under zlib's Z_PREFIX
#                         names (z_adler32, z_crc32, ...), for the tests to call
#                         beside the reference
#
# ZQTX_ZLIB_FLAGS: zlib's optimisation. Measured under Wine against Debian's
# packaged mingw libz.a, same bytes out: -O2 -DUNALIGNED_OK is the faster choice
# for the 32-bit targets and -O3 -DUNALIGNED_OK for the 64-bit ones.

set(ZQTX_ZLIB_DIR "${ZQTX_zlib_DIR}")
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(zqtx_zlib_default_flags -O2 -DUNALIGNED_OK)
else()
  set(zqtx_zlib_default_flags -O3 -DUNALIGNED_OK)
endif()
set(ZQTX_ZLIB_FLAGS "${zqtx_zlib_default_flags}" CACHE STRING "Compiler options for zlib's sources")

file(STRINGS "${ZQTX_ZLIB_DIR}/zlib.h" zqtx_zlib_version_line REGEX "^#define ZLIB_VERSION \"")
string(REGEX REPLACE "^#define ZLIB_VERSION \"([^\"]+)\".*" "\\1" ZQTX_ZLIB_VERSION
                     "${zqtx_zlib_version_line}")

set(zqtx_zlib_sources
  compress.c deflate.c gzclose.c gzlib.c gzread.c gzwrite.c infback.c inffast.c
  inflate.c inftrees.c trees.c uncompr.c zutil.c)
list(TRANSFORM zqtx_zlib_sources PREPEND "${ZQTX_ZLIB_DIR}/")

# The project's own C files around zlib's checksums: built with the project's
# warnings, like the rest of its code. Two of them include zlib's adler32.c or
# crc32.c, found in zlib's folder, a system include folder: a warning in zlib's own
# code there would not be the project's to fix (none shows today).
set(zqtx_zlib_routed_checksums
  "${PROJECT_SOURCE_DIR}/plugin/zlibchecksums/checksum_routes.c"
  "${PROJECT_SOURCE_DIR}/plugin/zlibchecksums/original_adler32.c"
  "${PROJECT_SOURCE_DIR}/plugin/zlibchecksums/original_crc32.c")

# zqtx_zlib_library(NAME SOURCES ... [LIBDEFLATE target] [DEFINITIONS ...] [OPTIONS ...]):
# one static zlib; the fuzz build makes instrumented ones with OPTIONS. The project's
# files among SOURCES are compiled apart, with its warnings.
function(zqtx_zlib_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LIBDEFLATE" "OPTIONS;SOURCES;DEFINITIONS")
  set(zlib_files "")
  set(own_files "")
  foreach(file IN LISTS arg_SOURCES)
    if(file IN_LIST zqtx_zlib_routed_checksums)
      list(APPEND own_files "${file}")
    else()
      list(APPEND zlib_files "${file}")
    endif()
  endforeach()
  add_library(${name} STATIC ${zlib_files})
  set(targets ${name})
  if(own_files)
    add_library(${name}_own OBJECT ${own_files})
    target_link_libraries(${name}_own PRIVATE zqtx::warnings)
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:${name}_own>)
    list(APPEND targets ${name}_own)
  endif()
  foreach(target IN LISTS targets)
    target_include_directories(${target} SYSTEM PUBLIC "${ZQTX_ZLIB_DIR}")
    target_compile_definitions(${target} PRIVATE HAVE_UNISTD_H HAVE_STDARG_H ${arg_DEFINITIONS})
    # Public: gzFile's exposed fields (which the gzgetc macro moves) hold a z_off64_t,
    # whose width this decides; a user must see the one zlib was built with.
    target_compile_definitions(${target} PUBLIC _LARGEFILE64_SOURCE=1)
    # Its speed matters even in Debug builds, whose tests run large inputs through it.
    target_compile_options(${target} PRIVATE ${ZQTX_ZLIB_FLAGS} ${arg_OPTIONS})
    set_target_properties(${target} PROPERTIES
      C_VISIBILITY_PRESET hidden
      POSITION_INDEPENDENT_CODE ON)
    if(arg_LIBDEFLATE)
      target_link_libraries(${target} PRIVATE ${arg_LIBDEFLATE})
    endif()
  endforeach()
  # Third-party code: its own warnings are not ours to fix.
  target_compile_options(${name} PRIVATE -w)
  set_target_properties(${name} PROPERTIES ZQTX_THIRD_PARTY ON)
endfunction()

set(zqtx_zlib_plain_checksums "${ZQTX_ZLIB_DIR}/adler32.c" "${ZQTX_ZLIB_DIR}/crc32.c")

zqtx_zlib_library(zqtx_zlib_reference DEFINITIONS ZQTX_UPSTREAM_INFLATE_FAST
  SOURCES ${zqtx_zlib_sources} ${zqtx_zlib_plain_checksums})
add_library(zqtx::zlib_reference ALIAS zqtx_zlib_reference)
# Under the name find_package(ZLIB) gives, for code that calls zlib itself (the tool).
add_library(ZLIB::ZLIB ALIAS zqtx_zlib_reference)

if(ZQTX_HAVE_LIBDEFLATE)
  zqtx_zlib_library(zqtx_zlib LIBDEFLATE zqtx::libdeflate
    SOURCES ${zqtx_zlib_sources} ${zqtx_zlib_routed_checksums})
  zqtx_zlib_library(zqtx_zlib_checksum_routes LIBDEFLATE zqtx::libdeflate DEFINITIONS Z_PREFIX
    SOURCES ${zqtx_zlib_routed_checksums})
  add_library(zqtx::zlib_checksum_routes ALIAS zqtx_zlib_checksum_routes)
else()
  zqtx_zlib_library(zqtx_zlib SOURCES ${zqtx_zlib_sources} ${zqtx_zlib_plain_checksums})
endif()
add_library(zqtx::zlib ALIAS zqtx_zlib)
