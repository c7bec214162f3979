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

# dbshift_pg_cluster(FIXTURE)
# A throwaway PostgreSQL cluster in build/pg/FIXTURE, started and stopped as
# the CTest fixture FIXTURE. Tests that need it add
#   PROPERTIES FIXTURES_REQUIRED FIXTURE ENVIRONMENT DBSHIFT_PG_ENV=<dir>/env
# (dbshift_pg_cluster_env gives that list).
function(dbshift_pg_cluster fixture)
  if(NOT DBSHIFT_BUILD_TESTS)
    return()
  endif()
  set(dir ${CMAKE_BINARY_DIR}/pg/${fixture})
  add_test(NAME ${fixture}_start COMMAND ${CMAKE_SOURCE_DIR}/scripts/pg-cluster.sh start ${dir})
  add_test(NAME ${fixture}_stop COMMAND ${CMAKE_SOURCE_DIR}/scripts/pg-cluster.sh stop ${dir})
  set_tests_properties(${fixture}_start PROPERTIES FIXTURES_SETUP ${fixture} TIMEOUT 120)
  set_tests_properties(${fixture}_stop PROPERTIES FIXTURES_CLEANUP ${fixture} TIMEOUT 120)
endfunction()

# The PROPERTIES of a test that uses the cluster of dbshift_pg_cluster.
function(dbshift_pg_cluster_env fixture out)
  set(${out} FIXTURES_REQUIRED ${fixture} ENVIRONMENT DBSHIFT_PG_ENV=${CMAKE_BINARY_DIR}/pg/${fixture}/env
      PARENT_SCOPE)
endfunction()
