# The 32-bit x86 Linux target with clang in place of gcc (the 32-bit fuzz build).
include(${CMAKE_CURRENT_LIST_DIR}/linux-x86.cmake)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
