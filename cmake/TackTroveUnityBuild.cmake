# Unity builds of the application's libraries and of the tests' helpers:
# their files compiled a batch at a time, as one translation unit each.
#
# The precompiled header spares each file the parsing of the outside
# headers, but not the rest: our own headers, Qt's templates instantiated
# and every inline function a file uses optimised and emitted again in each
# file. The application is built three times in a CI run (plain, sanitized,
# fuzzing), and on a two-core machine those compiles were most of its time.
#
# A file that includes a C library's headers (Xlib, GLib, AT-SPI, libsecret,
# Wayland, libpq, libsodium) is compiled alone: those define macros and
# names (None, Bool, Status, signals, …) that would reach the files after it
# in a batch. The scan looks at the file and at the project headers it
# includes. A file with compile definitions of its own stays alone too
# (CMake leaves those out of batches by itself).
#
# -DTT_UNITY_BUILD=OFF builds file by file, which shows a file that only
# compiled thanks to what an earlier file of its batch included.

option(TT_UNITY_BUILD "Compile the application's libraries a batch of files at a time" ON)
set(TT_UNITY_BATCH_SIZE 12 CACHE STRING "Files compiled together in a unity build")

set(TT_UNITY_ALONE_INCLUDES
  "^[ \t]*#[ \t]*include[ \t]*[<\"](X11/|xcb/|glib|gio/|atspi|at-spi|libsecret|wayland-|libpq|postgresql/|openssl/|sodium)")

# Whether `file`, or a project header it includes, includes a C library's
# headers.
function(tt_includes_c_library file out)
  set(${out} FALSE PARENT_SCOPE)
  get_filename_component(folder ${file} DIRECTORY)
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${includes})
    if(line MATCHES "${TT_UNITY_ALONE_INCLUDES}")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    if(NOT line MATCHES "include[ \t]*\"([^\"]+)\"")
      continue()
    endif()
    set(name "${CMAKE_MATCH_1}")
    foreach(base ${folder} ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
      if(EXISTS ${base}/${name} AND NOT IS_DIRECTORY ${base}/${name})
        file(STRINGS ${base}/${name} header_includes REGEX "${TT_UNITY_ALONE_INCLUDES}")
        if(header_includes)
          set(${out} TRUE PARENT_SCOPE)
          return()
        endif()
        break()
      endif()
    endforeach()
  endforeach()
endfunction()

# Every target that `directory` and the folders below it declare.
function(tt_targets_under directory out)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory ${subdirectories})
    tt_targets_under(${subdirectory} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(tt_unity_build_libraries)
  if(NOT TT_UNITY_BUILD)
    return()
  endif()
  tt_targets_under(${PROJECT_SOURCE_DIR}/src targets)
  if(EXISTS ${PROJECT_SOURCE_DIR}/tests/support AND TARGET tt_test_support)
    list(APPEND targets tt_test_support)
  endif()
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "STATIC_LIBRARY")
      continue()
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TT_UNITY_BATCH_SIZE})
    # GCC takes every file of a batch but the first for a header, and a
    # coroutine's frame that holds a value of a type of the file's own
    # anonymous namespace for a type a header would give two definitions.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    get_target_property(folder ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    foreach(source ${sources})
      if(NOT source MATCHES "\\.cpp$")
        continue()
      endif()
      if(NOT IS_ABSOLUTE ${source})
        set(source ${folder}/${source})
      endif()
      if(NOT EXISTS ${source})
        continue()
      endif()
      tt_includes_c_library(${source} alone)
      if(alone)
        set_source_files_properties(${source} TARGET_DIRECTORY ${target}
          PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
endfunction()

cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL tt_unity_build_libraries)
