# Checks every installed header against the library that installs it, generically:
#  - it is the header of exactly one library, and every file installed under the
#    include folder is one;
#  - its quoted includes are headers of its own library or of one that library links;
#  - it compiles alone with only its library's target (its inline functions kept, so
#    that an inline body that calls another library shows at link time);
#  - a program made of those files, one a header, and one that takes the address of
#    every function and variable the library's headers declare out of line
#    (header_uses.py), links against the library's target only.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# clang 14 cannot parse libstdc++ 12's <expected>.
find_program(BRENVOLL_CLANGXX NAMES clang++-19 REQUIRED)

get_target_property(libraries brenvoll::brenvoll INTERFACE_LINK_LIBRARIES)

# The brenvoll libraries `library` links, itself included.
function(brenvoll_closure library out)
  set(seen "")
  set(pending ${library})
  while(pending)
    list(POP_FRONT pending lib)
    if(lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    get_target_property(deps ${lib} INTERFACE_LINK_LIBRARIES)
    foreach(dep ${deps})
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" dep "${dep}")
      if(dep MATCHES "^brenvoll::")
        list(APPEND pending ${dep})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Each library's headers, as include paths.
set(include_root "")
set(all_headers "")
foreach(library ${libraries})
  set(headers_${library} "")
  get_target_property(sets ${library} INTERFACE_HEADER_SETS)
  if(NOT sets)
    message(FATAL_ERROR "${library} installs no header")
  endif()
  foreach(set ${sets})
    get_target_property(base ${library} HEADER_DIRS_${set})
    if(include_root STREQUAL "")
      set(include_root ${base})
    elseif(NOT base STREQUAL include_root)
      message(FATAL_ERROR "${library}: headers under ${base}, not ${include_root}")
    endif()
    get_target_property(files ${library} HEADER_SET_${set})
    foreach(file ${files})
      file(RELATIVE_PATH header ${include_root} ${file})
      if(header IN_LIST all_headers)
        message(FATAL_ERROR "${header} is installed by two libraries")
      endif()
      list(APPEND all_headers ${header})
      list(APPEND headers_${library} ${header})
      set(owner_${header} ${library})
    endforeach()
  endforeach()
endforeach()

file(GLOB_RECURSE installed RELATIVE ${include_root} ${include_root}/*)
foreach(file ${installed})
  if(NOT file IN_LIST all_headers)
    message(FATAL_ERROR "${include_root}/${file} is installed but no library's header")
  endif()
endforeach()

set(include_line "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
set(dir ${CMAKE_CURRENT_BINARY_DIR}/headers)
foreach(library ${libraries})
  brenvoll_closure(${library} reach)
  set(allowed "")
  foreach(lib ${reach})
    list(APPEND allowed ${headers_${lib}})
  endforeach()

  string(REPLACE "brenvoll::" "headers_" target ${library})
  set(use ${dir}/${target}_use.cpp)
  set(sources "")
  set(paths "")
  foreach(header ${headers_${library}})
    file(STRINGS ${include_root}/${header} lines REGEX "${include_line}")
    foreach(line ${lines})
      string(REGEX REPLACE "${include_line}.*" "\\1" included "${line}")
      if(NOT included IN_LIST allowed)
        message(FATAL_ERROR "${header} (${library}) includes \"${included}\", which is no "
                            "header of ${library} or of a library it links (${reach})")
      endif()
    endforeach()
    string(MAKE_C_IDENTIFIER ${header} stem)
    file(CONFIGURE OUTPUT ${dir}/${stem}.cpp CONTENT "#include \"${header}\"\n")
    list(APPEND sources ${dir}/${stem}.cpp)
    list(APPEND paths ${include_root}/${header})
  endforeach()

  add_executable(${target} ${sources} ${use})
  set_source_files_properties(${sources} PROPERTIES COMPILE_OPTIONS -fkeep-inline-functions)
  target_link_libraries(${target} PRIVATE ${library})
  add_custom_command(OUTPUT ${use}
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/header_uses.py
            --clang ${BRENVOLL_CLANGXX} --out ${use} ${paths} --
            -x c++ -std=c++23 "-I$<JOIN:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,;-I>"
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/header_uses.py ${paths}
    COMMENT "What the headers of ${library} declare" COMMAND_EXPAND_LISTS VERBATIM)
endforeach()
