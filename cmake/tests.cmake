# Test layout: every directory below tests/ that holds *_test.cpp files
# becomes one GoogleTest executable (test_<dir>); files named
# *_concurrency_test.cpp go to a second executable (concurrency_<dir>)
# labelled "concurrency", which the thread-sanitizer run builds alone.
# A directory may add its own rules in a tests.cmake file of its own.
find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB TKL_TEST_SUPPORT CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/*.cpp)
# The virtual X server is a library of its own, which the benchmarks that
# draw link too.
include(cmake/xvfb.cmake)
list(REMOVE_ITEM TKL_TEST_SUPPORT ${PROJECT_SOURCE_DIR}/tests/support/Xvfb.cpp
                                   ${PROJECT_SOURCE_DIR}/tests/support/NoRealTime.cpp)
# Giving up real-time scheduling happens before main, in an object of its
# own that every test program links whole (a static library would leave it
# out, as nothing calls it).
add_library(tkl_norealtime OBJECT ${PROJECT_SOURCE_DIR}/tests/support/NoRealTime.cpp)
target_include_directories(tkl_norealtime PRIVATE ${PROJECT_SOURCE_DIR})
if(TKL_TEST_SUPPORT)
  add_library(tkl_testsupport STATIC ${TKL_TEST_SUPPORT})
else()
  add_library(tkl_testsupport INTERFACE)
endif()
if(TKL_TEST_SUPPORT)
  target_link_libraries(tkl_testsupport PUBLIC tkr_static tkl_xvfb GTest::gtest)
  target_include_directories(tkl_testsupport PUBLIC ${PROJECT_SOURCE_DIR}/tests)
else()
  target_link_libraries(tkl_testsupport INTERFACE tkr_static tkl_xvfb GTest::gtest)
  target_include_directories(tkl_testsupport INTERFACE ${PROJECT_SOURCE_DIR}/tests)
endif()

add_custom_target(concurrency_tests)

# Test code is compiled without optimisation (the library keeps the build
# type's flags) and, in sanitizer builds, with line tables only: most of the
# suite's build time is GoogleTest's macros, not the code under test.
function(tkl_test_compile_options target)
  target_compile_options(${target} PRIVATE -O0)
  if(TKL_SANITIZE)
    target_compile_options(${target} PRIVATE -g1)
  endif()
endfunction()
if(TKL_TEST_SUPPORT)
  tkl_test_compile_options(tkl_testsupport)
  # The loopback device server answers the network benchmark's every cycle:
  # built without optimisation it would time itself, not the transport.
  set_source_files_properties(${PROJECT_SOURCE_DIR}/tests/support/DevServer.cpp
                              TARGET_DIRECTORY tkl_testsupport PROPERTIES COMPILE_OPTIONS -O2)
endif()

# One precompiled GoogleTest header shared by every test executable.
tkl_write_if_changed(${PROJECT_BINARY_DIR}/tkl_test_pch.cpp "// precompiled test headers\n")
add_library(tkl_test_pch OBJECT ${PROJECT_BINARY_DIR}/tkl_test_pch.cpp)
target_link_libraries(tkl_test_pch PRIVATE GTest::gmock GTest::gtest)
target_precompile_headers(tkl_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
tkl_test_compile_options(tkl_test_pch)

function(tkl_test_executable name label)
  add_executable(${name} ${ARGN} ${TKL_DIR_TEST_SOURCES})
  target_link_libraries(${name} PRIVATE tkl_testsupport GTest::gmock GTest::gtest_main)
  # Every test program runs without real-time scheduling, but those of a
  # directory that checks what a granted priority does and starts no thread
  # that never sleeps (TKL_DIR_KEEPS_REALTIME).
  if(NOT TKL_DIR_KEEPS_REALTIME)
    target_link_libraries(${name} PRIVATE tkl_norealtime)
  endif()
  target_precompile_headers(${name} REUSE_FROM tkl_test_pch)
  tkl_test_compile_options(${name})
  # A directory's properties.cmake may add test properties of its own
  # (TKL_DIR_TEST_PROPERTIES), e.g. a resource lock.
  set(props LABELS "${label}" TIMEOUT 300 ${TKL_DIR_TEST_PROPERTIES})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

file(GLOB_RECURSE TKL_ALL_TESTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/*_test.cpp)
set(TKL_TEST_DIRS "")
foreach(f ${TKL_ALL_TESTS})
  get_filename_component(d ${f} DIRECTORY)
  list(APPEND TKL_TEST_DIRS ${d})
endforeach()
list(REMOVE_DUPLICATES TKL_TEST_DIRS)

# The libraries' and the kit's test directories; every other directory
# tests a program and is built only with the programs.
set(TKL_LIBRARY_TEST_DIRS foundation haptic robotic kit)

foreach(d ${TKL_TEST_DIRS})
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${d})
  # The kit's tests need the kit.
  if(NOT TKL_BUILD_KIT AND rel MATCHES "^kit(/|$)")
    continue()
  endif()
  string(REGEX REPLACE "/.*" "" top ${rel})
  if(NOT TKL_BUILD_PROGRAMS AND NOT top IN_LIST TKL_LIBRARY_TEST_DIRS)
    continue()
  endif()
  string(REPLACE "/" "_" tag ${rel})
  file(GLOB unit CONFIGURE_DEPENDS ${d}/*_test.cpp)
  file(GLOB conc CONFIGURE_DEPENDS ${d}/*_concurrency_test.cpp)
  set(TKL_DIR_TEST_PROPERTIES "")
  # It may also add sources to its test programs (TKL_DIR_TEST_SOURCES),
  # e.g. a test environment they share.
  set(TKL_DIR_TEST_SOURCES "")
  # It may keep real-time scheduling for its test programs
  # (TKL_DIR_KEEPS_REALTIME), e.g. where they check what a granted priority
  # does.
  set(TKL_DIR_KEEPS_REALTIME OFF)
  # A directory's properties.cmake may also leave its tests out of this
  # build (TKL_DIR_SKIP), e.g. window tests where the Qt programs are off.
  set(TKL_DIR_SKIP OFF)
  if(EXISTS ${d}/properties.cmake)
    include(${d}/properties.cmake)
  endif()
  if(TKL_DIR_SKIP)
    continue()
  endif()
  if(conc)
    list(REMOVE_ITEM unit ${conc})
    tkl_test_executable(concurrency_${tag} concurrency ${conc})
    add_dependencies(concurrency_tests concurrency_${tag})
  endif()
  if(unit)
    tkl_test_executable(test_${tag} unit ${unit})
  endif()
  if(EXISTS ${d}/tests.cmake)
    include(${d}/tests.cmake)
  endif()
endforeach()

# The C header must stay plain C: compile C programs against it and link
# them with the shared library (whose path each gets as its argument).
file(GLOB TKL_C_TESTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/c/*.c)
foreach(f ${TKL_C_TESTS})
  get_filename_component(n ${f} NAME_WE)
  add_executable(c_${n} ${f})
  if(TKL_SANITIZE)
    # The sanitizers' C++ runtime parts (used by the library) come with the
    # C++ driver.
    set_target_properties(c_${n} PROPERTIES LINKER_LANGUAGE CXX)
  else()
    set_target_properties(c_${n} PROPERTIES LINKER_LANGUAGE C)
  endif()
  target_compile_options(c_${n} PRIVATE -std=c99 -pedantic -Werror)
  # Programs named tkr* check the robotic library, the others the haptic one.
  if(n MATCHES "^tkr")
    set(lib tkr)
  else()
    set(lib tkl)
  endif()
  target_link_libraries(c_${n} PRIVATE ${lib} ${CMAKE_DL_LIBS})
  add_test(NAME c_${n} COMMAND c_${n} $<TARGET_FILE:${lib}>)
  set_tests_properties(c_${n} PROPERTIES LABELS unit)
endforeach()

# What cmake --install delivers is usable by a program outside the tree.
# Sanitized builds are left out: their library needs the sanitizer runtime.
# The console programs built here must be installed too (passed with
# commas: a list would split the argument).
if(NOT TKL_SANITIZE)
  get_property(programs GLOBAL PROPERTY TKL_CONSOLE_PROGRAMS)
  string(REPLACE ";" "," programs "${programs}")
  add_test(NAME install_package COMMAND ${CMAKE_COMMAND}
    -DBUILD=${PROJECT_BINARY_DIR} -DSOURCE=${PROJECT_SOURCE_DIR}
    -DWORK=${PROJECT_BINARY_DIR}/install-check -DGENERATOR=${CMAKE_GENERATOR}
    -DPROGRAMS=${programs} -DC_COMPILER=${CMAKE_C_COMPILER}
    "-DDEVSERVER=$<$<TARGET_EXISTS:tkl-devserver>:$<TARGET_FILE:tkl-devserver>>"
    -P ${PROJECT_SOURCE_DIR}/cmake/install_check.cmake)
  # Its programs run against a device server on the fixed ports.
  set_tests_properties(install_package PROPERTIES LABELS unit TIMEOUT 300 RESOURCE_LOCK devserver_ports)
endif()
