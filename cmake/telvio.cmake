# Small helpers shared by every directory of the tree.

# Warnings for our own code; errors with TELVIO_WERROR.
function(telvio_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${TELVIO_WERROR}>:-Werror>)
endfunction()

# GoogleTest: the system's on a native build, built from Debian's source tree for the cross build.
macro(telvio_find_gtest)
  if(CMAKE_CROSSCOMPILING)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    # Its own CMake project provides the GTest:: targets.
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  else()
    find_package(GTest REQUIRED)
  endif()
endmacro()

# The same sources give the same programs wherever they are built: no folder of the build in them
# (file names in debugging information and in assertions are relative to the tree), no link time in
# a Windows image. Where the tree and the build lie is all that differs between two builds of one
# commit; the packages take their times from SOURCE_DATE_EPOCH.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/= -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp)
endif()

# Where the tests that start programs leave what they saw, as those programs name it.
set(telvio_audit_folder ${CMAKE_BINARY_DIR}/audit)
if(WIN32)
  set(telvio_audit_folder "Z:${telvio_audit_folder}")
endif()

# The lock that test runs on one machine take turns on while a test holds every port of the
# launcher's range (tests/integration/harness.h).
set(telvio_port_range_lock /tmp/telvio-port-range.lock)
if(WIN32)
  set(telvio_port_range_lock "Z:${telvio_port_range_lock}")
endif()

# The tests each of which must leave test-results/<name>.xml when it runs: a program that ends
# before its framework writes that file has not run all its tests, whatever its exit code, and the
# test command counts it as failed.
set(telvio_expected_results ${CMAKE_BINARY_DIR}/expected-results)
file(WRITE ${telvio_expected_results} "")
function(telvio_expect_result name)
  file(APPEND ${telvio_expected_results} "${name}\n")
endfunction()

# Registers a GoogleTest program with CTest as one test, run as COMMAND when given (else the
# program of that name). Each run leaves its results in test-results/<name>.xml, which the test
# command counts. Tests that change the product's keys of the registry take the lock "registry": on
# Windows they all share the Wine prefix's one registry.
function(telvio_add_gtest name)
  cmake_parse_arguments(ARG "USES_REGISTRY" "LABEL;TIMEOUT" "COMMAND" ${ARGN})
  if(NOT TELVIO_RUN_TESTS)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  if(NOT ARG_COMMAND)
    set(ARG_COMMAND ${name})
  endif()
  set(results ${CMAKE_BINARY_DIR}/test-results)
  file(MAKE_DIRECTORY ${results})
  if(WIN32)
    set(results "Z:${results}")  # the same folder, as Wine's programs name it
  endif()
  add_test(NAME ${name} COMMAND ${ARG_COMMAND})
  telvio_expect_result(${name})
  set_tests_properties(${name} PROPERTIES
    LABELS "${ARG_LABEL}"
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "GTEST_OUTPUT=xml:${results}/${name}.xml")
  if(ARG_USES_REGISTRY)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK registry)
  endif()
  # Tests that start programs record what they saw for the secrets audit, which runs after them.
  if(ARG_LABEL STREQUAL "integration" OR ARG_LABEL STREQUAL "browser")
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "TELVIO_AUDIT_DIR=${telvio_audit_folder}"
                                                          "TELVIO_PORT_RANGE_LOCK=${telvio_port_range_lock}")
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED telvio_audit)
  endif()
endfunction()

# A unit-test program: its sources and the libraries it needs.
function(telvio_unit_test name)
  cmake_parse_arguments(ARG "USES_REGISTRY" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  telvio_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest_main GTest::gmock)
  set(registry)
  if(ARG_USES_REGISTRY)
    set(registry USES_REGISTRY)
  endif()
  telvio_add_gtest(${name} LABEL unit ${registry})
endfunction()

# The programs and the libraries they load start faster and smaller with the C++ run-time linked in:
# loading and relocating the shared one costs more than the launcher's whole own work. (Windows
# builds link everything statically already; sanitizer builds keep the shared run-time they need.)
# Every function sits in a section of its own (telvio_fast_start_sections), so the link also drops
# what nothing calls.
function(telvio_static_runtime target)
  if(NOT WIN32 AND NOT TELVIO_SANITIZE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--gc-sections)
  endif()
endfunction()

# Compile options that let the link above drop single functions.
macro(telvio_fast_start_sections)
  if(NOT WIN32 AND NOT TELVIO_SANITIZE)
    add_compile_options(-ffunction-sections -fdata-sections)
  endif()
endmacro()

# Runs `program` once more for each code page a user's Windows may have, or in the C locale on
# Linux, with only the tests `filter` names: the text they carry must not depend on it. Wine takes
# the ANSI code page from the locale's name alone (ru_RU: 1251, ja_JP: 932; the default run has
# 1252), so C.UTF-8's data under those names will do.
function(telvio_add_code_page_runs program filter)
  if(NOT TELVIO_RUN_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "USES_REGISTRY" "LABEL" "" ${ARGN})
  set(registry)
  if(ARG_USES_REGISTRY)
    set(registry USES_REGISTRY)
  endif()
  if(WIN32)
    set(locales ${CMAKE_BINARY_DIR}/locales)
    file(MAKE_DIRECTORY ${locales})
    foreach(run "cp1251;ru_RU.UTF-8" "cp932;ja_JP.UTF-8")
      list(GET run 0 suffix)
      list(GET run 1 locale)
      if(NOT EXISTS ${locales}/${locale})
        file(CREATE_LINK /usr/lib/locale/C.utf8 ${locales}/${locale} SYMBOLIC)
      endif()
      telvio_add_gtest(${program}_${suffix} LABEL ${ARG_LABEL} ${registry} COMMAND ${program} --gtest_filter=${filter})
      set_property(TEST ${program}_${suffix} APPEND PROPERTY ENVIRONMENT "LOCPATH=${locales}" "LC_ALL=${locale}")
    endforeach()
  else()
    telvio_add_gtest(${program}_c_locale LABEL ${ARG_LABEL} ${registry} COMMAND ${program} --gtest_filter=${filter})
    set_property(TEST ${program}_c_locale APPEND PROPERTY ENVIRONMENT "LC_ALL=C")
  endif()
endfunction()
