# 32-bit x86 Linux with the host's gcc in -m32 mode (gcc-multilib, g++-multilib),
# finding any library in the i386 folders of Debian's multiarch layout.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)

# The plug-in's own code realigns the stack on entry (plugin/CMakeLists.txt gives it
# ZQTX_STACK_REALIGN). The 32-bit x86 conventions promise a callee 4-byte stack
# alignment, and a host, or code from another compiler, may call the plug-in so; gcc
# and clang here assume 16 and keep SSE values in aligned stack slots, so libdeflate's
# SIMD checksums, which zlib's checksums and gzip files run on, crashed on such a
# stack. With -mincoming-stack-boundary=2 each of the plug-in's functions that calls
# out or needs 16 bytes realigns on entry, and the host calls nothing else, so zlib
# and libdeflate, whatever their version, are only entered on the 16-byte-aligned
# stack they were compiled for, and keep their code as it is. gcc's -mstackrealign is
# not enough: it leaves out functions whose SSE comes from a target attribute, as
# libdeflate's does. clang has only -mstackrealign, which realigns every function
# with a frame. The 32-bit Windows build needs nothing: mingw's gcc already assumes 4
# bytes on entry. Cost, side by side with the same build without it: 1 to 6 ns more
# per call of a checksum member on a few bytes called directly, nothing measurable
# on 64 KiB and more, under 1 % on gzip files.
set(ZQTX_STACK_REALIGN
    "$<IF:$<CXX_COMPILER_ID:Clang>,-mstackrealign,-mincoming-stack-boundary=2>")

# Look up libraries in the i386 multiarch folders only, so the 64-bit ones in
# /usr/lib/x86_64-linux-gnu are never picked up by mistake.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_SYSTEM_LIBRARY_PATH /usr/lib/i386-linux-gnu /lib/i386-linux-gnu /usr/lib32)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu /usr/lib64 /lib64)
set(FIND_LIBRARY_USE_LIB64_PATHS OFF)

# The 32-bit programs run natively on an x86-64 machine: no emulator needed.
