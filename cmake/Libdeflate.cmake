# libdeflate for the checksums and the one-shot decompressor.
#
# Built from the patched Debian sources that scripts/fetch-libdeflate.sh puts into
# third_party/libdeflate, with this build's own compiler and flags, so every
# target (32- and 64-bit Linux, both Windows DLLs, the sanitizer build) gets the
# same code, linked statically and hidden inside the plug-in. Only the parts the
# plug-in calls are compiled: checksums and zlib-format decompression.
#
# Defines ZQTX_HAVE_LIBDEFLATE and, when it is ON, the target zqtx::libdeflate.
# Without the sources the plug-in is built on zlib alone (same results, slower):
# run scripts/fetch-libdeflate.sh and configure again.

set(ZQTX_LIBDEFLATE_DIR "${PROJECT_SOURCE_DIR}/third_party/libdeflate"
    CACHE PATH "Patched libdeflate sources (from scripts/fetch-libdeflate.sh)")
option(ZQTX_REQUIRE_LIBDEFLATE "Fail to configure when the libdeflate sources are missing" OFF)

set(ZQTX_HAVE_LIBDEFLATE OFF)
if(EXISTS "${ZQTX_LIBDEFLATE_DIR}/.zqtx-patch"
   AND EXISTS "${ZQTX_LIBDEFLATE_DIR}/lib/deflate_decompress.c")
  file(SHA256 "${PROJECT_SOURCE_DIR}/scripts/libdeflate.patch" zqtx_patch_sum)
  file(STRINGS "${ZQTX_LIBDEFLATE_DIR}/.zqtx-patch" zqtx_applied_sum LIMIT_COUNT 1)
  if(zqtx_applied_sum STREQUAL zqtx_patch_sum)
    set(ZQTX_HAVE_LIBDEFLATE ON)
  else()
    set(zqtx_libdeflate_problem "carry an older patch")
  endif()
else()
  set(zqtx_libdeflate_problem "are missing")
endif()

if(NOT ZQTX_HAVE_LIBDEFLATE)
  set(zqtx_text "libdeflate sources in ${ZQTX_LIBDEFLATE_DIR} ${zqtx_libdeflate_problem}: \
checksums and DecompressZLibQTX use zlib. Run scripts/fetch-libdeflate.sh and configure again.")
  if(ZQTX_REQUIRE_LIBDEFLATE)
    message(FATAL_ERROR "${zqtx_text}")
  endif()
  message(WARNING "${zqtx_text}")
  return()
endif()

set(zqtx_ld "${ZQTX_LIBDEFLATE_DIR}")
add_library(zqtx_libdeflate STATIC
  ${zqtx_ld}/lib/utils.c
  ${zqtx_ld}/lib/adler32.c
  ${zqtx_ld}/lib/crc32.c
  ${zqtx_ld}/lib/deflate_decompress.c
  ${zqtx_ld}/lib/zlib_decompress.c
  ${zqtx_ld}/lib/x86/cpu_features.c
  ${zqtx_ld}/lib/arm/cpu_features.c)
add_library(zqtx::libdeflate ALIAS zqtx_libdeflate)
target_include_directories(zqtx_libdeflate PUBLIC ${zqtx_ld})
set_target_properties(zqtx_libdeflate PROPERTIES
  C_STANDARD 99
  C_EXTENSIONS ON
  C_VISIBILITY_PRESET hidden
  POSITION_INDEPENDENT_CODE ON)
# Third-party code: its own warnings are not ours to fix. Its speed matters even
# in Debug builds, whose tests run large inputs through it.
target_compile_options(zqtx_libdeflate PRIVATE -w -O2)
target_compile_definitions(zqtx_libdeflate PRIVATE _ANSI_SOURCE)
