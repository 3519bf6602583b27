# The differential target: DecompressZLibQTX on libdeflate against zlib's
# uncompress. Included from fuzz/CMakeLists.txt after the other targets, whose
# instrumented plug-in (zlibqtx_fuzz), host and support it uses.
#
#   build/fuzz/fuzz/differential_zlib fuzz/corpus/differential_zlib -max_total_time=600
if(NOT TARGET zqtx_libdeflate)
  message(STATUS "differential_zlib: no libdeflate in this build (run scripts/fetch-libdeflate.sh)")
  return()
endif()

# libdeflate again, with coverage and the sanitizers, from the same patched sources.
get_target_property(zqtx_ld_sources zqtx_libdeflate SOURCES)
get_target_property(zqtx_ld_includes zqtx_libdeflate INCLUDE_DIRECTORIES)
add_library(zqtx_libdeflate_fuzz STATIC ${zqtx_ld_sources})
target_include_directories(zqtx_libdeflate_fuzz PUBLIC ${zqtx_ld_includes})
target_compile_options(zqtx_libdeflate_fuzz PRIVATE -w -O2 ${ZQTX_SANITIZE} -fsanitize=fuzzer-no-link)
target_compile_definitions(zqtx_libdeflate_fuzz PRIVATE _ANSI_SOURCE)
set_target_properties(zqtx_libdeflate_fuzz PROPERTIES
  C_STANDARD 99
  C_EXTENSIONS ON
  C_VISIBILITY_PRESET hidden
  POSITION_INDEPENDENT_CODE ON)

# The instrumented plug-in decompresses with it, in place of the plain copy it
# may have taken over from the real plug-in's link libraries.
get_target_property(zqtx_fuzz_libs zlibqtx_fuzz LINK_LIBRARIES)
if(NOT zqtx_fuzz_libs)
  set(zqtx_fuzz_libs)
endif()
list(REMOVE_ITEM zqtx_fuzz_libs zqtx::libdeflate zqtx_libdeflate)
list(APPEND zqtx_fuzz_libs zqtx_libdeflate_fuzz)
set_property(TARGET zlibqtx_fuzz PROPERTY LINK_LIBRARIES "${zqtx_fuzz_libs}")
target_compile_definitions(zlibqtx_fuzz PRIVATE ZQTX_HAVE_LIBDEFLATE=1)

add_executable(differential_zlib ${CMAKE_CURRENT_LIST_DIR}/differential_zlib.cpp)
target_compile_options(differential_zlib PRIVATE ${ZQTX_SANITIZE} -fsanitize=fuzzer)
target_link_options(differential_zlib PRIVATE ${ZQTX_SANITIZE} -fsanitize=fuzzer)
target_link_libraries(differential_zlib PRIVATE zqtxfuzzsupport zqtx_libdeflate_fuzz)
add_dependencies(differential_zlib zlibqtx_fuzz)
add_dependencies(fuzz_targets differential_zlib)
