# 64-bit Windows DLL and programs with mingw-w64 (g++-mingw-w64-x86-64).
set(ZQTX_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
