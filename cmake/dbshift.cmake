# Where the real Access files live; tests skip when the folder is absent.
set(DBSHIFT_FIXTURES_DIR "${CMAKE_SOURCE_DIR}/../shared/fixtures/access"
    CACHE PATH "Folder of real Access files used by the tests")

# dbshift_add_test(NAME SOURCES src... LIBS lib... [PROPERTIES prop value...])
# One GoogleTest executable, registered with CTest test by test; PROPERTIES
# are added to every test of it (a fixture it requires, for instance).
function(dbshift_add_test name)
  if(NOT DBSHIFT_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    DBSHIFT_FIXTURES_DIR="${DBSHIFT_FIXTURES_DIR}"
    DBSHIFT_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    DBSHIFT_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600 ${T_PROPERTIES})
endfunction()

# dbshift_add_benchmark(NAME SOURCES src... LIBS lib...)
function(dbshift_add_benchmark name)
  if(NOT DBSHIFT_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  target_compile_definitions(${name} PRIVATE
    DBSHIFT_FIXTURES_DIR="${DBSHIFT_FIXTURES_DIR}"
    DBSHIFT_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
endfunction()
