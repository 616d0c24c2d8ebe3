# cmake -DBUILD_DIR=... -DCONSUMER_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCXX_COMPILER=...
#       -P install_test.cmake
# Installs a built tree into WORK_DIR/prefix and builds and runs the consumer project
# against it, comparing what each program prints with consumer/expected_output.txt.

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
endforeach()

run("configure the consumer" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${consumer_build}
    -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_PREFIX_PATH=${prefix})
run("build the consumer" ${CMAKE_COMMAND} --build ${consumer_build} -j 2)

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
message(STATUS "installed ${prefix}: consumer built and ran")
