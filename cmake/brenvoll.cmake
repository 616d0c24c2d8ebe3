# Small helpers that keep every package's CMakeLists a few lines long.
find_package(Threads REQUIRED)
# The test tools are needed only when the tests are built.
if(BRENVOLL_BUILD_TESTS)
  include(GoogleTest)
  find_package(GTest REQUIRED)
endif()

add_compile_options(-Wall -Wextra -Wpedantic)
# Line tables in every build type: the logger's stack traces name file and line.
add_compile_options("$<$<CONFIG:Release,MinSizeRel>:-g1>")
# Sanitizer trees at -O1, which the sanitizers advise for a fair speed and which compiles
# much faster than -O2. (It comes after the build type's -O, and so wins.)
if(NOT BRENVOLL_SANITIZE STREQUAL "" AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  add_compile_options(-O1)
endif()
if(BRENVOLL_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(BRENVOLL_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT BRENVOLL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "BRENVOLL_SANITIZE must be empty, address or thread")
endif()

# A fuzzing tree (clang only, see scripts/fuzz): everything is instrumented for
# libFuzzer and ASan+UBSan; only the targets of brenvoll_fuzz are meant to be built.
option(BRENVOLL_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(BRENVOLL_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(brenvoll_fuzz_all)
endif()

# Where an installed tree keeps what: include/brenvoll/, lib/, lib/cmake/brenvoll/. The
# headers sit in a folder of the toolkit's own name, so that a prefix can hold other
# packages' thrift/ or log/ beside them; under it they keep their paths in this tree.
include(GNUInstallDirs)
set(BRENVOLL_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(BRENVOLL_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/brenvoll)

# brenvoll_library(NAME [OBJECT] [TESTONLY] SRCS a.cpp ... [HEADERS a.h ...]
#                  [GENERATED_HEADERS /build/dir/x.h ...] DEPS other_lib ...)
# Makes the static (or object) library brenvoll_NAME, also called brenvoll::NAME, with
# includes rooted at the repository (and the build tree, for generated code). HEADERS
# (paths from this folder) and GENERATED_HEADERS (made under the build tree) are its
# public headers: what its users include, and all that is installed with it. A static
# library that is not test code (TESTONLY, or defined under tests/ or bench/) is
# installed and exported as brenvoll::NAME.
function(brenvoll_library name)
  cmake_parse_arguments(ARG "OBJECT;TESTONLY" "" "SRCS;HEADERS;GENERATED_HEADERS;DEPS" ${ARGN})
  set(kind STATIC)
  if(ARG_OBJECT)
    set(kind OBJECT)
  endif()
  set(target brenvoll_${name})
  add_library(${target} ${kind} ${ARG_SRCS})
  add_library(brenvoll::${name} ALIAS ${target})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}>
    $<INSTALL_INTERFACE:${BRENVOLL_INSTALL_INCLUDEDIR}>)
  # Users of the headers need the same language level.
  target_compile_features(${target} PUBLIC cxx_std_23)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} Threads::Threads)
  # Two sets, since a set's files keep their paths below its base folder.
  set(header_sets "")
  if(ARG_HEADERS)
    target_sources(${target} PUBLIC FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR}
                   FILES ${ARG_HEADERS})
    list(APPEND header_sets FILE_SET HEADERS DESTINATION ${BRENVOLL_INSTALL_INCLUDEDIR})
  endif()
  if(ARG_GENERATED_HEADERS)
    target_sources(${target} PUBLIC FILE_SET generated TYPE HEADERS BASE_DIRS ${PROJECT_BINARY_DIR}
                   FILES ${ARG_GENERATED_HEADERS})
    list(APPEND header_sets FILE_SET generated DESTINATION ${BRENVOLL_INSTALL_INCLUDEDIR})
  endif()

  file(RELATIVE_PATH where ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARG_OBJECT OR ARG_TESTONLY OR where MATCHES "^(tests|bench)(/|$)")
    return()
  endif()
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
  install(TARGETS ${target} EXPORT brenvollTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          ${header_sets})
  set_property(GLOBAL APPEND PROPERTY BRENVOLL_EXPORTED_TARGETS ${target})
endfunction()

# brenvoll_thrift_gen(FILE OUT_DIR INCLUDE_PREFIX)
# Generates, at build time, the C++ of the interface file FILE (x.thrift) into OUT_DIR:
# x_types, x_service_types, x_record_list.h, x_service.h and the service's client and
# dispatch, including one another as INCLUDE_PREFIX/x_... The output is the generator's
# own layout, not reformatted, so that it is the same bytes on every machine. Code that
# compiles them lists the files it needs from OUT_DIR.
function(brenvoll_thrift_gen file out_dir include_prefix)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  # The toolkit's own generator, also when another project adds the toolkit and calls this.
  cmake_path(SET generator NORMALIZE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tools/thrift_gen.py)
  cmake_path(GET file STEM stem)
  set(outputs "")
  foreach(part types.h types.cpp service_types.h service_types.cpp record_list.h service.h
               service_client.cpp service_dispatch.cpp)
    list(APPEND outputs ${out_dir}/${stem}_${part})
  endforeach()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND Python3::Interpreter ${generator}
            --out ${out_dir} --include-prefix ${include_prefix} ${file}
    DEPENDS ${generator} ${file}
    COMMENT "Generating C++ from ${stem}.thrift")
endfunction()

# brenvoll_skip_subdirectory(DIR)
# Says that DIR, below the calling folder, has a CMakeLists.txt that is not added on
# purpose (a folder an option turns off, a project of its own), so that
# brenvoll_check_subdirectories lets it be.
function(brenvoll_skip_subdirectory dir)
  cmake_path(ABSOLUTE_PATH dir NORMALIZE)
  set_property(GLOBAL APPEND PROPERTY BRENVOLL_SKIPPED_DIRS ${dir})
endfunction()

# Checks the folders below `dir`, which is `parent` (a folder the build adds, whose
# SUBDIRECTORIES are `parent_added`) or a folder below it without a CMakeLists.txt: a
# folder with a CMakeLists.txt must be added by `parent` (then its own folders are
# checked against it) or skipped on purpose; folders without one are looked through.
# Build trees and hidden folders are passed over.
function(brenvoll_check_folders_below dir parent parent_added)
  get_property(skipped GLOBAL PROPERTY BRENVOLL_SKIPPED_DIRS)
  file(GLOB children LIST_DIRECTORIES true ${dir}/*)
  foreach(child ${children})
    cmake_path(GET child FILENAME name)
    if(NOT IS_DIRECTORY ${child} OR name MATCHES "^\\." OR child IN_LIST skipped
       OR child STREQUAL PROJECT_BINARY_DIR OR EXISTS ${child}/CMakeCache.txt)
      continue()
    endif()
    if(NOT EXISTS ${child}/CMakeLists.txt)
      brenvoll_check_folders_below(${child} ${parent} "${parent_added}")
    elseif(child IN_LIST parent_added)
      get_property(added DIRECTORY ${child} PROPERTY SUBDIRECTORIES)
      brenvoll_check_folders_below(${child} ${child} "${added}")
    else()
      message(FATAL_ERROR "${child} has a CMakeLists.txt but ${parent}/CMakeLists.txt "
                          "does not add it")
    endif()
  endforeach()
endfunction()

# brenvoll_check_subdirectories()
# Call once, after the add_subdirectory lines of the top-level CMakeLists: fails when a
# folder anywhere in the tree has a CMakeLists.txt that the CMakeLists.txt above it does
# not add, so a new or renamed folder cannot drop out of the build unseen. (A listed
# folder that is missing already fails in add_subdirectory.)
function(brenvoll_check_subdirectories)
  get_property(added DIRECTORY PROPERTY SUBDIRECTORIES)
  brenvoll_check_folders_below(${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR} "${added}")
endfunction()

# brenvoll_install_package()
# Call once at the end of the top-level CMakeLists. Installs what find_package(brenvoll)
# needs: the exported libraries with their headers, the umbrella target
# brenvoll::brenvoll that links them all, and brenvollConfig.cmake with its version file.
function(brenvoll_install_package)
  include(CMakePackageConfigHelpers)
  get_property(targets GLOBAL PROPERTY BRENVOLL_EXPORTED_TARGETS)

  # Every installed header belongs to one library.
  set(owners "")
  foreach(target ${targets})
    get_target_property(sets ${target} HEADER_SETS)
    foreach(set ${sets})
      get_target_property(files ${target} HEADER_SET_${set})
      foreach(file ${files})
        if(file IN_LIST owners)
          message(FATAL_ERROR "${file} is a public header of two libraries")
        endif()
        list(APPEND owners ${file})
      endforeach()
    endforeach()
  endforeach()

  add_library(brenvoll INTERFACE)
  add_library(brenvoll::brenvoll ALIAS brenvoll)
  target_link_libraries(brenvoll INTERFACE ${targets})
  install(TARGETS brenvoll EXPORT brenvollTargets)

  set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/brenvoll)
  install(EXPORT brenvollTargets NAMESPACE brenvoll:: DESTINATION ${cmake_dir})
  configure_package_config_file(${BRENVOLL_CMAKE_DIR}/brenvollConfig.cmake.in
    ${PROJECT_BINARY_DIR}/brenvollConfig.cmake INSTALL_DESTINATION ${cmake_dir})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/brenvollConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/brenvollConfig.cmake
                ${PROJECT_BINARY_DIR}/brenvollConfigVersion.cmake DESTINATION ${cmake_dir})
endfunction()

# brenvoll_test(NAME SRCS a_test.cpp DEPS lib ... [LABELS l ...] [RESOURCE_LOCK name])
# A GoogleTest program registered with CTest; every test runs from the build tree.
# Tests that hold the same RESOURCE_LOCK (say, a fixed port) never run at once.
# The target brenvoll_tests_LABEL builds every program of a label and what they need
# (the programs and peers they start are their add_dependencies), so that a tree that
# runs only `ctest -L LABEL` need not build the rest. Nothing is made when
# BRENVOLL_BUILD_TESTS is off.
function(brenvoll_test name)
  if(NOT BRENVOLL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "RESOURCE_LOCK" "SRCS;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SRCS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main
                        Threads::Threads)
  set(props "")
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  foreach(label ${ARG_LABELS})
    if(NOT TARGET brenvoll_tests_${label})
      add_custom_target(brenvoll_tests_${label})
    endif()
    add_dependencies(brenvoll_tests_${label} ${name})
  endforeach()
  if(ARG_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ${props}
    DISCOVERY_TIMEOUT 60)
endfunction()

# brenvoll_program(NAME SRCS main.cpp DEPS lib ...)
function(brenvoll_program name)
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SRCS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} Threads::Threads)
endfunction()

# brenvoll_bench(NAME SRCS a_bench.cpp DEPS lib ...)
# A Google Benchmark program (bench/ only, made when BRENVOLL_BUILD_BENCH is on).
function(brenvoll_bench name)
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS" ${ARGN})
  brenvoll_program(${name} SRCS ${ARG_SRCS} DEPS ${ARG_DEPS} benchmark::benchmark)
endfunction()

# brenvoll_fuzz(NAME SRCS a_fuzz.cpp DEPS lib ... [SEEDS dir])
# A libFuzzer program fuzz_NAME in <build>/fuzz/, made only in a fuzzing tree;
# scripts/fuzz builds and runs every one of them. SEEDS names a checked-in folder of
# inputs to start from; its path is written to <build>/fuzz/fuzz_NAME.seeds.
function(brenvoll_fuzz name)
  if(NOT BRENVOLL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SEEDS" "SRCS;DEPS" ${ARGN})
  if(ARG_SEEDS)
    file(WRITE ${PROJECT_BINARY_DIR}/fuzz/fuzz_${name}.seeds
         "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SEEDS}\n")
  endif()
  add_executable(fuzz_${name} EXCLUDE_FROM_ALL ${ARG_SRCS})
  target_include_directories(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS} Threads::Threads)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  add_dependencies(brenvoll_fuzz_all fuzz_${name})
endfunction()
