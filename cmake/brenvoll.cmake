# Small helpers that keep every package's CMakeLists a few lines long.
include(GoogleTest)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

add_compile_options(-Wall -Wextra -Wpedantic)
# Line tables in every build type: the logger's stack traces name file and line.
add_compile_options("$<$<CONFIG:Release,MinSizeRel>:-g1>")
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

# brenvoll_library(NAME SRCS a.cpp b.cpp DEPS other_lib ...)
# Makes the static library brenvoll_NAME with includes rooted at the repository.
function(brenvoll_library name)
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS" ${ARGN})
  add_library(brenvoll_${name} STATIC ${ARG_SRCS})
  target_include_directories(brenvoll_${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(brenvoll_${name} PUBLIC ${ARG_DEPS} Threads::Threads)
endfunction()

# brenvoll_test(NAME SRCS a_test.cpp DEPS lib ... [LABELS l ...])
# A GoogleTest program registered with CTest; every test runs from the build tree.
function(brenvoll_test name)
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SRCS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main
                        Threads::Threads)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS "${ARG_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# brenvoll_program(NAME SRCS main.cpp DEPS lib ...)
function(brenvoll_program name)
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SRCS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} Threads::Threads)
endfunction()

# brenvoll_fuzz(NAME SRCS a_fuzz.cpp DEPS lib ...)
# A libFuzzer program fuzz_NAME in <build>/fuzz/, made only in a fuzzing tree;
# scripts/fuzz builds and runs every one of them.
function(brenvoll_fuzz name)
  if(NOT BRENVOLL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS" ${ARGN})
  add_executable(fuzz_${name} EXCLUDE_FROM_ALL ${ARG_SRCS})
  target_include_directories(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS} Threads::Threads)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  add_dependencies(brenvoll_fuzz_all fuzz_${name})
endfunction()
