# GoogleTest for targets that have no prebuilt copy (32-bit Linux, Windows): built
# here from the sources of Debian's googletest package, with the same target names
# as the packaged one (GTest::gtest, GTest::gtest_main, GTest::gmock,
# GTest::gmock_main), so that find_package(GTest) and the test files need not know
# where it came from.
set(ZQTX_GOOGLETEST_SOURCE_DIR /usr/src/googletest
    CACHE PATH "GoogleTest sources to build for cross targets")
if(NOT EXISTS ${ZQTX_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${ZQTX_GOOGLETEST_SOURCE_DIR}: "
                      "install Debian's googletest package (scripts/install-deps.sh)")
endif()

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${ZQTX_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

foreach(_zqtx_lib gtest gtest_main gmock gmock_main)
  # Its warnings are not the project's to make errors of.
  set_target_properties(${_zqtx_lib} PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
  if(NOT TARGET GTest::${_zqtx_lib})
    add_library(GTest::${_zqtx_lib} ALIAS ${_zqtx_lib})
  endif()
endforeach()
unset(_zqtx_lib)

get_directory_property(_zqtx_gtest_version DIRECTORY ${ZQTX_GOOGLETEST_SOURCE_DIR}
                       DEFINITION GOOGLETEST_VERSION)

# A package file that tells find_package(GTest) the targets exist already.
set(_zqtx_gtest_config ${CMAKE_BINARY_DIR}/googletest-config)
file(WRITE ${_zqtx_gtest_config}/GTestConfig.cmake
     "# Written by cmake/GoogleTestFromSource.cmake: the targets are built in this tree.\n"
     "set(GTest_FOUND TRUE)\n")
file(WRITE ${_zqtx_gtest_config}/GTestConfigVersion.cmake
     "set(PACKAGE_VERSION ${_zqtx_gtest_version})\n"
     "if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)\n"
     "  set(PACKAGE_VERSION_COMPATIBLE FALSE)\n"
     "else()\n"
     "  set(PACKAGE_VERSION_COMPATIBLE TRUE)\n"
     "endif()\n")
set(GTest_DIR ${_zqtx_gtest_config} CACHE PATH "GoogleTest package built in this tree" FORCE)
unset(_zqtx_gtest_config)
unset(_zqtx_gtest_version)
