# Reproducible builds: one commit builds to the same bytes in any folder, at any
# time, on any machine with the same Debian packages (docs/targets.md). Every
# target of the project gets these settings, third-party code included; a date or
# a path that reaches a binary fails tests/reproducible_check.cmake.

# SOURCE_DATE_EPOCH, the one date a build may record: the environment's when it has
# one (a packager's), else the commit's time, else a fixed date for a tree that is
# not a git checkout (an unpacked source archive).
set(ZQTX_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
set(zqtx_epoch_from "the environment")
if(ZQTX_SOURCE_DATE_EPOCH STREQUAL "" AND EXISTS "${PROJECT_SOURCE_DIR}/.git")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
      OUTPUT_VARIABLE ZQTX_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    set(zqtx_epoch_from "the commit")
    # A new commit or a checkout moves HEAD and appends to its log: configure
    # again then, so that the DLLs' date follows the commit.
    if(WIN32)
      execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --git-path logs/HEAD
        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
        OUTPUT_VARIABLE zqtx_head_log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(zqtx_head_log)
        get_filename_component(zqtx_head_log "${zqtx_head_log}" ABSOLUTE
                               BASE_DIR "${PROJECT_SOURCE_DIR}")
        if(EXISTS "${zqtx_head_log}")
          set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                       "${zqtx_head_log}")
        endif()
      endif()
    endif()
  endif()
endif()
if(NOT ZQTX_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  set(ZQTX_SOURCE_DATE_EPOCH 1767225600)  # 2026-01-01 00:00:00 UTC
  set(zqtx_epoch_from "a fixed date: no commit to take it from")
endif()
message(STATUS "SOURCE_DATE_EPOCH: ${ZQTX_SOURCE_DATE_EPOCH} (${zqtx_epoch_from})")

# Paths: the compilers write the source and build folders' paths into debug
# information and __FILE__. Both become ".", so a binary says nothing of where it
# was built and gdb run from the top of the source tree finds the files. GCC takes
# the last matching map first: the build folder's, which may lie inside the
# source folder, comes second.
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=.>"
  # The clock: __DATE__, __TIME__ and __TIMESTAMP__ are refused in the project's
  # own code (third-party code is compiled with -w, and uses none).
  "$<$<COMPILE_LANGUAGE:C,CXX>:-Werror=date-time>")

# Static libraries: ar's D mode writes zero for every member's date, owner and
# mode, whatever the binutils default.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_FINISH "<CMAKE_RANLIB> -D <TARGET>")
endforeach()

# Windows: the PE header and the export directory carry a link date. ld writes
# SOURCE_DATE_EPOCH there when its environment has it, the clock's time
# otherwise: every link gets the commit's date. (ELF has no such field; a Linux
# library's build ID is a hash of its contents.)
if(WIN32)
  foreach(lang C CXX)
    set(CMAKE_${lang}_LINKER_LAUNCHER
        "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${ZQTX_SOURCE_DATE_EPOCH}")
  endforeach()
endif()
