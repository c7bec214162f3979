# Where the real Access files live; tests skip when the folder is absent.
set(DBSHIFT_FIXTURES_DIR "${CMAKE_SOURCE_DIR}/../shared/fixtures/access"
    CACHE PATH "Folder of real Access files used by the tests")

# dbshift_add_test(NAME SOURCES src... LIBS lib... [PROPERTIES prop value...])
# One GoogleTest executable, registered with CTest test by test; PROPERTIES
# are added to every test (FIXTURES_REQUIRED, ENVIRONMENT, ...).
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

# The throwaway PostgreSQL cluster of the tests (scripts/pg-cluster.sh), in
# build/pg-cluster, started and stopped as the CTest fixture pg_cluster.
set(DBSHIFT_PG_DIR ${CMAKE_BINARY_DIR}/pg-cluster)
function(dbshift_pg_cluster)
  if(NOT DBSHIFT_BUILD_TESTS)
    return()
  endif()
  add_test(NAME pg_cluster_start COMMAND ${CMAKE_SOURCE_DIR}/scripts/pg-cluster.sh start ${DBSHIFT_PG_DIR})
  add_test(NAME pg_cluster_stop COMMAND ${CMAKE_SOURCE_DIR}/scripts/pg-cluster.sh stop ${DBSHIFT_PG_DIR})
  set_tests_properties(pg_cluster_start PROPERTIES FIXTURES_SETUP pg_cluster TIMEOUT 120)
  set_tests_properties(pg_cluster_stop PROPERTIES FIXTURES_CLEANUP pg_cluster TIMEOUT 120)
endfunction()

# The PROPERTIES of a test that uses the cluster: the fixture, and
# DBSHIFT_PG_DIR in its environment to find it by.
set(DBSHIFT_PG_PROPERTIES FIXTURES_REQUIRED pg_cluster ENVIRONMENT DBSHIFT_PG_DIR=${DBSHIFT_PG_DIR})
