# libdeflate for the checksums and the one-shot decompressor, built from the patched
# Debian source in third_party/libdeflate (scripts/fetch-sources.sh;
# patches/README.md says what the patches change) with this build's compiler and
# flags, so every target gets the same code, linked statically and hidden inside the
# plug-in. Only the parts the plug-in calls are compiled: checksums and zlib-format
# decompression.
#
#   zqtx::libdeflate   when ZQTX_HAVE_LIBDEFLATE is ON

set(ZQTX_LIBDEFLATE_DIR "${ZQTX_libdeflate_DIR}")
set(zqtx_libdeflate_sources utils.c adler32.c crc32.c deflate_decompress.c
                            zlib_decompress.c x86/cpu_features.c arm/cpu_features.c)
list(TRANSFORM zqtx_libdeflate_sources PREPEND "${ZQTX_LIBDEFLATE_DIR}/lib/")

# zqtx_libdeflate_library(NAME [OPTIONS ...]): one static libdeflate; the fuzz build
# makes an instrumented one with OPTIONS.
function(zqtx_libdeflate_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "OPTIONS")
  add_library(${name} STATIC ${zqtx_libdeflate_sources})
  target_include_directories(${name} SYSTEM PUBLIC "${ZQTX_LIBDEFLATE_DIR}")
  set_target_properties(${name} PROPERTIES
    ZQTX_THIRD_PARTY ON
    C_STANDARD 99
    C_EXTENSIONS ON
    C_VISIBILITY_PRESET hidden
    POSITION_INDEPENDENT_CODE ON)
  # Third-party code: its own warnings are not ours to fix. Its speed matters even
  # in Debug builds, whose tests run large inputs through it.
  target_compile_options(${name} PRIVATE -w -O2 ${arg_OPTIONS})
  target_compile_definitions(${name} PRIVATE _ANSI_SOURCE)
endfunction()

if(ZQTX_HAVE_LIBDEFLATE)
  zqtx_libdeflate_library(zqtx_libdeflate)
  add_library(zqtx::libdeflate ALIAS zqtx_libdeflate)
endif()
