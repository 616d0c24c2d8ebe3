# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DCONSUMER_DIR=... -DWORK_DIR=... -DGENERATOR=...
#       -DCXX_COMPILER=... -DC_COMPILER=... -DAPACHE_THRIFT_HEADERS=... -DTEST_SERVER=...
#       -DRUN_USAGE=... -P install_test.cmake
# Installs a built tree into WORK_DIR/prefix beside a copy of Apache Thrift's C++ headers,
# builds the consumer project against it (which checks every installed header against
# its library, see consumer/headers.cmake), runs its programs, comparing what they print
# with consumer/expected_output.txt, and runs the usage example against the test server.
# Then configures the toolkit with tests and benchmarks off, without their tools.

# Runs a command; on failure prints its output and stops.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
set(consumer_build ${WORK_DIR}/consumer)
file(REMOVE_RECURSE ${WORK_DIR})

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
# Nothing of the tests or tools may come along.
file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
foreach(f ${installed})
  if(f MATCHES "(^|[/_])(tests?|testing|test_util|bench|fuzz|peers?|[a-z]*probe)([/_.]|$)")
    message(FATAL_ERROR "install: ${f} is test or tool code")
  endif()
  if(f MATCHES "^include/" AND NOT f MATCHES "^include/brenvoll/")
    message(FATAL_ERROR "install: ${f} is outside include/brenvoll/")
  endif()
endforeach()
file(COPY ${APACHE_THRIFT_HEADERS} DESTINATION ${prefix}/include)

cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
run("configure the consumer" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${consumer_build}
    -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_PREFIX_PATH=${prefix})
run("build the consumer" ${CMAKE_COMMAND} --build ${consumer_build} -j ${cores})

file(READ ${CONSUMER_DIR}/expected_output.txt want)
foreach(program consumer consumer_parts)
  file(MAKE_DIRECTORY ${WORK_DIR}/${program}_conf)
  execute_process(COMMAND ${consumer_build}/${program} ${WORK_DIR}/${program}_conf
                  RESULT_VARIABLE rc OUTPUT_VARIABLE got ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT got STREQUAL want)
    message(FATAL_ERROR "${program} (status ${rc}) printed\n${got}\nwanted\n${want}\n"
                        "standard error:\n${err}")
  endif()
endforeach()

execute_process(COMMAND ${RUN_USAGE} ${TEST_SERVER} ${consumer_build}/usage
                RESULT_VARIABLE rc OUTPUT_VARIABLE got ERROR_VARIABLE err)
set(want "info:name = Ada\n")
if(NOT rc EQUAL 0 OR NOT got STREQUAL want)
  file(READ ${consumer_build}/usage.err usage_err)
  message(FATAL_ERROR "usage (status ${rc}) printed\n${got}\nwanted\n${want}\n"
                      "standard error:\n${err}${usage_err}")
endif()

# The libraries alone: none of the test tools is looked for. A test tool that were
# needed after all would fail the configure (find_package) or show in the cache.
set(bare ${WORK_DIR}/no_tests)
run("configure without tests and benchmarks" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${bare}
    -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_C_COMPILER=${C_COMPILER}
    -DBRENVOLL_BUILD_TESTS=OFF -DBRENVOLL_BUILD_BENCH=OFF
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
    -DCMAKE_DISABLE_FIND_PACKAGE_spdlog=ON -DCMAKE_DISABLE_FIND_PACKAGE_yaml-cpp=ON)
file(STRINGS ${bare}/CMakeCache.txt looked_for
     REGEX "^(GTest|GTEST|benchmark|spdlog|yaml-cpp|THRIFT|LIBTHRIFT|__pkg_config_checked_LIBTHRIFT)")
if(looked_for)
  message(FATAL_ERROR "a configure without tests and benchmarks looked for test tools:\n"
                      "${looked_for}")
endif()
foreach(folder tests bench)
  if(EXISTS ${bare}/${folder})
    message(FATAL_ERROR "a configure without tests and benchmarks made ${bare}/${folder}")
  endif()
endforeach()
message(STATUS "installed ${prefix}: consumer built and ran; configured without tests")
