# Run by `cmake --install`: installs the public headers and everything they include.
#
# Public are the headers directly in the folder of an installed library, except test
# helpers, plus the generated ones named by brenvoll_public_headers. Each quoted include
# is followed through the source tree, then the build tree, so a detail/ header goes in
# exactly when a public header needs it. Paths keep their place under the include root,
# so `#include "config/settings.h"` reads the same in the tree and installed.
#
# Set by the caller: BRENVOLL_SOURCE_DIR, BRENVOLL_BINARY_DIR, BRENVOLL_HEADER_DIRS (folders
# relative to the source root), BRENVOLL_GENERATED_HEADERS (paths relative to the build
# root), BRENVOLL_INCLUDE_DESTINATION.

cmake_policy(VERSION 3.25)

# Names of test helper headers that sit beside the code they help to test.
set(test_helper_name "(^|_)test(s|ing)?[_.]")
set(include_line "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")

# Finds a quoted include under the source root, then the build root.
function(brenvoll_locate_header rel out)
  foreach(root ${BRENVOLL_SOURCE_DIR} ${BRENVOLL_BINARY_DIR})
    if(EXISTS ${root}/${rel})
      set(${out} ${root}/${rel} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

set(pending "")
foreach(dir ${BRENVOLL_HEADER_DIRS})
  file(GLOB headers RELATIVE ${BRENVOLL_SOURCE_DIR} ${BRENVOLL_SOURCE_DIR}/${dir}/*.h)
  foreach(rel ${headers})
    cmake_path(GET rel FILENAME name)
    if(NOT name MATCHES "${test_helper_name}")
      list(APPEND pending ${rel})
    endif()
  endforeach()
endforeach()
foreach(rel ${BRENVOLL_GENERATED_HEADERS})
  if(NOT EXISTS ${BRENVOLL_BINARY_DIR}/${rel})
    message(FATAL_ERROR "install: ${BRENVOLL_BINARY_DIR}/${rel} is not built yet")
  endif()
  list(APPEND pending ${rel})
endforeach()

set(done "")
while(pending)
  list(POP_FRONT pending rel)
  if(rel IN_LIST done)
    continue()
  endif()
  list(APPEND done ${rel})
  brenvoll_locate_header(${rel} path)
  if(NOT path)
    message(FATAL_ERROR "install: no header ${rel} in the source or build tree")
  endif()
  file(STRINGS ${path} lines REGEX "${include_line}")
  foreach(line ${lines})
    string(REGEX REPLACE "${include_line}.*" "\\1" inc "${line}")
    if(inc MATCHES "^tests/")
      message(FATAL_ERROR "install: the public header ${rel} includes the test header ${inc}")
    endif()
    list(APPEND pending ${inc})
  endforeach()
  cmake_path(GET rel PARENT_PATH sub)
  file(INSTALL ${path} DESTINATION ${CMAKE_INSTALL_PREFIX}/${BRENVOLL_INCLUDE_DESTINATION}/${sub})
endwhile()
