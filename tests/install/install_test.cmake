# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DREADME=... -DCONSUMER_DIR=... -DWORK_DIR=...
#       -DGENERATOR=... -DCXX_COMPILER=... -DC_COMPILER=... -DAPACHE_THRIFT_HEADERS=...
#       -DTEST_SERVER=... -DRUN_USAGE=... -DREUSE_OBJECT=... -P install_test.cmake
# Runs the README's lines that build and install the libraries alone (copying, under
# Ninja, the objects that the built tree made by the same commands), into
# WORK_DIR/prefix beside a copy of Apache Thrift's C++ headers; checks that they install
# what the built tree installs and nothing of the tests; builds the consumer project
# against that prefix (which checks every installed header against its library, see
# consumer/headers.cmake), runs its programs, comparing what they print with
# consumer/expected_output.txt, and runs the usage example against the test server.
# Then configures the toolkit with tests and benchmarks off, without their tools, and
# as part of another project, where it makes neither tests nor examples and
# brenvoll_thrift_gen turns that project's own interface file into code.

# Runs a command; on failure prints its output and stops.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
endfunction()

if(NOT APACHE_THRIFT_HEADERS OR NOT IS_DIRECTORY ${APACHE_THRIFT_HEADERS})
  message(FATAL_ERROR "Apache Thrift's C++ headers (libthrift-dev) were not found when the "
                      "tree was configured")
endif()

set(prefix ${WORK_DIR}/prefix)
set(consumer_build ${WORK_DIR}/consumer)
file(REMOVE_RECURSE ${WORK_DIR})

# The ```sh block of the README that holds its install line, run from the top of the
# tree as it stands but for its build folder and prefix.
file(READ ${README} readme)
string(FIND "${readme}" "\ncmake --install build-install --prefix /opt/brenvoll\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${README} has no line \"cmake --install build-install --prefix "
                      "/opt/brenvoll\"")
endif()
math(EXPR at "${at} + 1")
string(SUBSTRING "${readme}" 0 ${at} before)
string(FIND "${before}" "```sh\n" start REVERSE)
string(FIND "${before}" "```" fence REVERSE)
if(start EQUAL -1 OR NOT fence EQUAL start)
  message(FATAL_ERROR "${README}: the install line is not in a ```sh block")
endif()
math(EXPR start "${start} + 6")
string(SUBSTRING "${readme}" ${start} -1 block)
string(FIND "${block}" "```" end)
string(SUBSTRING "${block}" 0 ${end} lines)
string(REPLACE "build-install" "${WORK_DIR}/libraries" lines "${lines}")
string(REPLACE "/opt/brenvoll" "${prefix}" lines "${lines}")
# What the built tree has compiled with the same command the lines' tree copies instead
# of compiling it once more (see reuse_object.py): the objects are the same.
set(reuse "")
set(reuse_log ${WORK_DIR}/reuse.log)
if(GENERATOR STREQUAL "Ninja")
  set(reuse CMAKE_CXX_COMPILER_LAUNCHER=${REUSE_OBJECT} BRENVOLL_REUSE_FROM=${BUILD_DIR}
            BRENVOLL_REUSE_LOG=${reuse_log})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env CXX=${CXX_COMPILER} CC=${C_COMPILER} ${reuse}
                        bash -euo pipefail -c "${lines}"
                WORKING_DIRECTORY ${SOURCE_DIR}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the README's install lines failed (${rc}):\n${lines}\n${out}")
endif()
if(EXISTS ${reuse_log})
  file(STRINGS ${reuse_log} reused REGEX "^reused ")
  file(STRINGS ${reuse_log} compiled REGEX "^compiled ")
  list(LENGTH reused reused)
  list(LENGTH compiled compiled)
  message(STATUS "the README's lines copied ${reused} objects from the built tree and "
                 "compiled ${compiled}")
endif()

# They install what the built tree installs, and that holds nothing of the tests or
# tools.
set(tree_prefix ${WORK_DIR}/tree_prefix)
run("install the built tree" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${tree_prefix})
file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
file(GLOB_RECURSE tree_installed RELATIVE ${tree_prefix} ${tree_prefix}/*)
if(NOT installed STREQUAL tree_installed)
  message(FATAL_ERROR "the README's lines installed\n${installed}\nthe built tree "
                      "installs\n${tree_installed}")
endif()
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
# needed after all would fail the configure (find_package) or show in the cache. The
# tests off turn the benchmarks off too.
set(bare ${WORK_DIR}/no_tests)
run("configure without tests (and so without benchmarks)" ${CMAKE_COMMAND} -S ${SOURCE_DIR}
    -B ${bare} -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DBRENVOLL_BUILD_TESTS=OFF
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

# Added by another project with add_subdirectory and no options set: the libraries
# alone, without the example programs, tests and benchmarks or their tools. The project
# generates code from an interface file of its own with brenvoll_thrift_gen; only that
# is built.
set(parent ${WORK_DIR}/parent)
file(WRITE ${parent}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)\n"
     "project(parent LANGUAGES C CXX)\n" "add_subdirectory(${SOURCE_DIR} brenvoll)\n"
     "brenvoll_thrift_gen(\${CMAKE_CURRENT_SOURCE_DIR}/notes.thrift "
     "\${CMAKE_CURRENT_BINARY_DIR}/gen/notes notes)\n"
     "add_custom_target(notes_code DEPENDS \${CMAKE_CURRENT_BINARY_DIR}/gen/notes/notes_types.h)\n")
file(WRITE ${parent}/notes.thrift "namespace cpp parent\nstruct Note {\n  1: required binary text\n}\n")
run("configure a project that adds the toolkit" ${CMAKE_COMMAND} -S ${parent}
    -B ${parent}/build -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_C_COMPILER=${C_COMPILER})
run("generate code in a project that adds the toolkit" ${CMAKE_COMMAND} --build ${parent}/build
    --target notes_code)
file(READ ${parent}/build/gen/notes/notes_types.h notes)
if(NOT notes MATCHES "\nstruct Note {\n")
  message(FATAL_ERROR "the generated notes_types.h holds no struct Note:\n${notes}")
endif()
file(STRINGS ${parent}/build/CMakeCache.txt looked_for
     REGEX "^(GTest|GTEST|benchmark|spdlog|yaml-cpp|THRIFT|LIBTHRIFT|__pkg_config_checked_LIBTHRIFT)")
if(looked_for)
  message(FATAL_ERROR "a project that adds the toolkit looked for test tools:\n${looked_for}")
endif()
foreach(folder example tests bench)
  if(EXISTS ${parent}/build/brenvoll/${folder})
    message(FATAL_ERROR "a project that adds the toolkit made ${parent}/build/brenvoll/${folder}")
  endif()
endforeach()
message(STATUS "installed ${prefix} by the README's lines: consumer built and ran; configured "
               "without tests, and as part of another project, which generated code")
