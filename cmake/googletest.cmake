# Provides GTest::gtest and GTest::gtest_main (and GTest::gmock, GTest::gmock_main).
#
# Natively GoogleTest is Debian's libgtest-dev. When cross-building there is no GoogleTest for the
# target, so it is built here from Debian's googletest sources, with the same compiler and flags
# as everything else except our warning options: those are for korvel's code and the tests, and
# GoogleTest's own sources are not written to pass them.
if(NOT CMAKE_CROSSCOMPILING)
    find_package(GTest REQUIRED)
    return()
endif()

set(KORVEL_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest sources to build for the cross build (Debian's googletest package)")
if(NOT EXISTS ${KORVEL_GOOGLETEST_SOURCE_DIR}/googletest/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${KORVEL_GOOGLETEST_SOURCE_DIR}: "
        "install Debian's googletest package, or set KORVEL_GOOGLETEST_SOURCE_DIR")
endif()

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)

get_property(korvel_saved_compile_options DIRECTORY PROPERTY COMPILE_OPTIONS)
set(korvel_googletest_compile_options ${korvel_saved_compile_options})
list(FILTER korvel_googletest_compile_options EXCLUDE REGEX "^-W")
set_property(DIRECTORY PROPERTY COMPILE_OPTIONS ${korvel_googletest_compile_options})

# EXCLUDE_FROM_ALL: only what a test links is built. SYSTEM: GoogleTest's headers are system
# headers to our targets, so our warnings do not fire inside its macros' definitions.
add_subdirectory(${KORVEL_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

set_property(DIRECTORY PROPERTY COMPILE_OPTIONS ${korvel_saved_compile_options})
unset(korvel_saved_compile_options)
unset(korvel_googletest_compile_options)

foreach(korvel_gtest_target gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${korvel_gtest_target})
        add_library(GTest::${korvel_gtest_target} ALIAS ${korvel_gtest_target})
    endif()
endforeach()
unset(korvel_gtest_target)
