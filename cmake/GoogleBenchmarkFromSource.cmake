# Google Benchmark for targets that have no packaged copy (the Windows builds of the
# benchmark): built here from the source of Debian's benchmark package at the
# release bench/pins.txt names, which scripts/bench.sh fetches and checks the way
# the plug-in's libraries are (scripts/fetch-sources.sh --pins bench/pins.txt). The
# target is the packaged one's, benchmark::benchmark, so bench/ need not know where
# it came from.
set(ZQTX_BENCHMARK_SOURCES_DIR "${PROJECT_SOURCE_DIR}/build/bench-sources"
    CACHE PATH "Where scripts/bench.sh fetched Google Benchmark's sources (--dest)")

# The fetched tree must be the pinned release: the same check as the plug-in's
# libraries, against the benchmark's own pins.
function(zqtx_check_benchmark_source)
  set(ZQTX_PINS_FILE "${PROJECT_SOURCE_DIR}/bench/pins.txt")
  set(ZQTX_THIRD_PARTY_DIR "${ZQTX_BENCHMARK_SOURCES_DIR}")
  set(ZQTX_PATCHES_DIR "${PROJECT_SOURCE_DIR}/bench/patches")
  set(zqtx_fetch_command "scripts/fetch-sources.sh --pins bench/pins.txt --dest \
${ZQTX_BENCHMARK_SOURCES_DIR} --patches bench/patches\n(scripts/bench.sh does it)")
  zqtx_check_source(benchmark)
  set(ZQTX_benchmark_UPSTREAM_VERSION "${ZQTX_benchmark_UPSTREAM_VERSION}" PARENT_SCOPE)
  set(ZQTX_BENCHMARK_DIR "${ZQTX_benchmark_DIR}" PARENT_SCOPE)
  set(ZQTX_BENCHMARK_DEBIAN_VERSION "${ZQTX_benchmark_DEBIAN_VERSION}" PARENT_SCOPE)
endfunction()
zqtx_check_benchmark_source()

# The library alone: no tests, no install rules, its own warnings not made errors.
set(BENCHMARK_ENABLE_TESTING OFF CACHE BOOL "" FORCE)
set(BENCHMARK_ENABLE_GTEST_TESTS OFF CACHE BOOL "" FORCE)
set(BENCHMARK_ENABLE_INSTALL OFF CACHE BOOL "" FORCE)
set(BENCHMARK_INSTALL_DOCS OFF CACHE BOOL "" FORCE)
set(BENCHMARK_ENABLE_WERROR OFF CACHE BOOL "" FORCE)
# Its feature checks run test programs, which a cross build cannot; mingw-w64's C++
# library has both of these.
set(HAVE_STD_REGEX ON CACHE BOOL "" FORCE)
set(HAVE_STEADY_CLOCK ON CACHE BOOL "" FORCE)
# Debian's patches take the version from the build rather than from git tags.
set(GIT_VERSION "${ZQTX_benchmark_UPSTREAM_VERSION}")
add_subdirectory(${ZQTX_BENCHMARK_DIR} ${CMAKE_BINARY_DIR}/benchmark EXCLUDE_FROM_ALL)
# Third-party code, though fetched into the build folder inside the tree: its
# warnings are not the project's (zqtx_check_warnings leaves it alone).
set_target_properties(benchmark benchmark_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF
                      ZQTX_THIRD_PARTY ON)
message(STATUS "Google Benchmark: built from Debian's ${ZQTX_BENCHMARK_DEBIAN_VERSION} source "
               "(${ZQTX_BENCHMARK_DIR})")
