# Compiles, for arm64 and without generating code, every source below
# SOURCE_ROOT that includes a processor's vector instructions (x86's
# *intrin.h, arm64's arm_neon.h), and every source that includes such a
# header of ours: code written for one processor alone then fails here,
# on an x86-64 machine, instead of on the first arm64 one to build it.
#
# Run as: cmake -DSOURCE_ROOT=<folder> -DCOMPILER=<clang++>
#         -DINCLUDES=<folders, separated by |> -P arm64_compile.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_ROOT OR NOT COMPILER)
  message(FATAL_ERROR "SOURCE_ROOT and COMPILER must be set")
endif()

set(intrinsics "#[ \t]*include[ \t]*<([a-z0-9_]*intrin\\.h|arm_neon\\.h|arm_sve\\.h)>")
file(GLOB_RECURSE sources RELATIVE ${SOURCE_ROOT} ${SOURCE_ROOT}/*.h ${SOURCE_ROOT}/*.cpp)
set(checked)
set(headers)
foreach(source ${sources})
  file(STRINGS ${SOURCE_ROOT}/${source} found REGEX "${intrinsics}")
  if(found)
    list(APPEND checked ${source})
    if(source MATCHES "\\.h$")
      list(APPEND headers ${source})
    endif()
  endif()
endforeach()
foreach(header ${headers})
  string(REPLACE "." "\\." quoted "${header}")
  foreach(source ${sources})
    file(STRINGS ${SOURCE_ROOT}/${source} found REGEX "#[ \t]*include[ \t]*\"${quoted}\"")
    if(found)
      list(APPEND checked ${source})
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES checked)
if(NOT checked)
  message(STATUS "No source uses vector instructions")
  return()
endif()

string(REPLACE "|" ";" include_folders "${INCLUDES}")
set(include_options -I${SOURCE_ROOT})
foreach(folder ${include_folders})
  list(APPEND include_options -I${folder})
endforeach()
set(failed)
foreach(source ${checked})
  execute_process(
    COMMAND ${COMPILER} --target=aarch64-linux-gnu -fsyntax-only -std=c++20 -fPIC -x c++
            ${include_options} ${SOURCE_ROOT}/${source}
    RESULT_VARIABLE result
    ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    string(REGEX MATCH "[^\n]*error:[^\n]*" first "${errors}")
    list(APPEND failed "${source}: ${first}")
  endif()
endforeach()
if(failed)
  list(JOIN failed "\n  " text)
  message(FATAL_ERROR "Does not compile for arm64:\n  ${text}")
endif()
list(LENGTH checked count)
message(STATUS "Compiled for arm64: ${count} files that use vector instructions")
