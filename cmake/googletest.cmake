# GoogleTest for the unit tests: the installed package where there is one,
# else built here from the distribution's sources (Debian's `googletest`
# package puts them in /usr/src/googletest). Included before the project's
# own warning flags, so that those flags judge only the project's code.
#
# Sets VOLDEX_HAVE_GTEST, and VOLDEX_NO_GTEST_WHY when it is OFF.

set(VOLDEX_GTEST_SOURCE /usr/src/googletest CACHE PATH
    "GoogleTest's sources, built when no installed GoogleTest fits this build")

# An installed GoogleTest is built for this machine; a cross build (the
# Windows one) always builds its own from the sources.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest QUIET)
endif()

if(GTest_FOUND)
  set(VOLDEX_HAVE_GTEST ON)
elseif(EXISTS ${VOLDEX_GTEST_SOURCE}/CMakeLists.txt)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${VOLDEX_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # The tests are position-independent executables (see hardening.cmake).
  set_target_properties(gtest gtest_main PROPERTIES POSITION_INDEPENDENT_CODE ON)
  set(VOLDEX_HAVE_GTEST ON)
  message(STATUS "GoogleTest: built from ${VOLDEX_GTEST_SOURCE}")
else()
  set(VOLDEX_HAVE_GTEST OFF)
  set(VOLDEX_NO_GTEST_WHY "no installed GoogleTest (Debian package libgtest-dev) and no sources in \
${VOLDEX_GTEST_SOURCE} (Debian package googletest)")
endif()
