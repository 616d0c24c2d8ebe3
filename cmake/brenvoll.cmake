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

# Where an installed tree keeps what: include/, lib/, lib/cmake/brenvoll/.
include(GNUInstallDirs)
set(BRENVOLL_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# brenvoll_library(NAME [OBJECT] [TESTONLY] SRCS a.cpp b.cpp DEPS other_lib ...)
# Makes the static (or object) library brenvoll_NAME, also called brenvoll::NAME, with
# includes rooted at the repository. A static library that is not test code (TESTONLY, or
# defined under tests/ or bench/) is installed and exported as brenvoll::NAME, and the
# headers of its folder are installed with it (see brenvoll_install_package).
function(brenvoll_library name)
  cmake_parse_arguments(ARG "OBJECT;TESTONLY" "" "SRCS;DEPS" ${ARGN})
  set(kind STATIC)
  if(ARG_OBJECT)
    set(kind OBJECT)
  endif()
  set(target brenvoll_${name})
  add_library(${target} ${kind} ${ARG_SRCS})
  add_library(brenvoll::${name} ALIAS ${target})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  # Users of the headers need the same language level.
  target_compile_features(${target} PUBLIC cxx_std_23)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} Threads::Threads)

  file(RELATIVE_PATH where ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARG_OBJECT OR ARG_TESTONLY OR where MATCHES "^(tests|bench)(/|$)")
    return()
  endif()
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
  install(TARGETS ${target} EXPORT brenvollTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  set_property(GLOBAL APPEND PROPERTY BRENVOLL_EXPORTED_TARGETS ${target})
  set_property(GLOBAL APPEND PROPERTY BRENVOLL_PUBLIC_HEADER_DIRS ${where})
endfunction()

# brenvoll_public_headers(FILE ...)
# Headers made at build time (absolute paths under the build tree) that are public as
# well, next to the ones in the library folders.
function(brenvoll_public_headers)
  foreach(file ${ARGN})
    file(RELATIVE_PATH rel ${PROJECT_BINARY_DIR} ${file})
    set_property(GLOBAL APPEND PROPERTY BRENVOLL_GENERATED_PUBLIC_HEADERS ${rel})
  endforeach()
endfunction()

# brenvoll_check_subdirectories()
# Call after the add_subdirectory lines: fails when a folder here has a CMakeLists.txt
# but was not added, so a new or renamed folder cannot drop out of the build unseen.
# (A listed folder that is missing already fails in add_subdirectory.)
function(brenvoll_check_subdirectories)
  get_property(added DIRECTORY PROPERTY SUBDIRECTORIES)
  file(GLOB lists ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(file ${lists})
    cmake_path(GET file PARENT_PATH dir)
    if(NOT dir IN_LIST added)
      message(FATAL_ERROR "${dir} has a CMakeLists.txt but is not added in "
                          "${CMAKE_CURRENT_LIST_FILE}")
    endif()
  endforeach()
endfunction()

# brenvoll_install_package()
# Call once at the end of the top-level CMakeLists. Installs what find_package(brenvoll)
# needs: the exported libraries, the umbrella target brenvoll::brenvoll that links them
# all, brenvollConfig.cmake with its version file, and the public headers with every
# header they include (detail/ ones too, and the generated ones from the build tree).
function(brenvoll_install_package)
  include(CMakePackageConfigHelpers)
  get_property(targets GLOBAL PROPERTY BRENVOLL_EXPORTED_TARGETS)
  get_property(dirs GLOBAL PROPERTY BRENVOLL_PUBLIC_HEADER_DIRS)
  get_property(generated GLOBAL PROPERTY BRENVOLL_GENERATED_PUBLIC_HEADERS)
  list(REMOVE_DUPLICATES dirs)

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

  # The header set is worked out when installing, so it follows the headers as they are.
  install(CODE "
    set(BRENVOLL_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
    set(BRENVOLL_BINARY_DIR \"${PROJECT_BINARY_DIR}\")
    set(BRENVOLL_HEADER_DIRS \"${dirs}\")
    set(BRENVOLL_GENERATED_HEADERS \"${generated}\")
    set(BRENVOLL_INCLUDE_DESTINATION \"${CMAKE_INSTALL_INCLUDEDIR}\")
    include(\"${BRENVOLL_CMAKE_DIR}/install_headers.cmake\")")
endfunction()

# brenvoll_test(NAME SRCS a_test.cpp DEPS lib ... [LABELS l ...] [RESOURCE_LOCK name])
# A GoogleTest program registered with CTest; every test runs from the build tree.
# Tests that hold the same RESOURCE_LOCK (say, a fixed port) never run at once.
function(brenvoll_test name)
  cmake_parse_arguments(ARG "" "RESOURCE_LOCK" "SRCS;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SRCS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main
                        Threads::Threads)
  set(props "")
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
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
# A Google Benchmark program (bench/ only, made when BRENVOLL_BENCH is on).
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
