# Shared part of the two mingw-w64 toolchains; the including file sets
# ZQTX_MINGW_TRIPLE and CMAKE_SYSTEM_PROCESSOR first.
set(CMAKE_SYSTEM_NAME Windows)

# The posix thread model, whose C++ library has std::mutex (GoogleTest needs it);
# its threads library is linked statically like the rest of the runtime, so every
# binary still needs only the system's own DLLs (the exports test checks the DLL's
# imports).
set(CMAKE_C_COMPILER ${ZQTX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZQTX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZQTX_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZQTX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs (tests, stand-in host, tool) carry their C/C++ runtime too, so they
# run under Wine without the compiler's runtime DLLs on the path.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests run under Wine, through a script that keeps Wine's prefix inside the
# build tree. Tests are listed when CTest runs, not at build time, so building
# needs no Wine.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../wine-run.sh ${CMAKE_BINARY_DIR}/wine)
endif()
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
