# The application's libraries linked once, as one shared library, for the
# test programs.
#
# The program and the backend link the static libraries of src/ as they
# always do. A test program linking those archives would copy into itself
# every object it reaches, with its debug information: two hundred tests
# each redid most of the program's link. Instead the archives are linked
# whole into libtacktrove-tests.so, once, and every target under tests/
# links that library in place of the archives (which it then never names,
# so no test holds two copies of a static object). The benchmarks, which
# share the tests' helpers, link it too. Tests keep their names, labels and
# executables; only what they link changes. The tools link the archives.
#
# A shared library can only be made of position-independent objects: Qt 6
# builds every target that uses it with -fPIC, so the archives' objects
# serve both links as they are, compiled once.

set(TT_SHARED_TEST_LIBRARY_NAME tacktrove-tests)

# tt_targets_under comes from cmake/TackTroveUnityBuild.cmake.

# `items` with every application library replaced by the shared library,
# named once.
function(tt_replace_application_libraries items libraries out)
  set(result)
  set(replaced FALSE)
  foreach(item ${items})
    set(name "${item}")
    if(name MATCHES "^\\$<LINK_ONLY:(.*)>$")
      set(name "${CMAKE_MATCH_1}")
    endif()
    if(name IN_LIST libraries)
      if(NOT replaced)
        list(APPEND result ${TT_SHARED_TEST_LIBRARY_NAME})
        set(replaced TRUE)
      endif()
    else()
      list(APPEND result "${item}")
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

function(tt_link_tests_against_shared_library)
  # The application's libraries: every static library src/ declares but
  # the backend's, which the program never links (the backend is a program
  # of its own) and which needs nothing of the others: it stays an archive
  # for its tests, so that its PostgreSQL client, which maps OpenSSL, is not
  # mapped into every test (tests check what the program maps).
  tt_targets_under(${PROJECT_SOURCE_DIR}/src src_targets)
  set(libraries)
  foreach(target ${src_targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY" AND NOT target STREQUAL "tt_backend")
      list(APPEND libraries ${target})
    endif()
  endforeach()
  if(NOT libraries)
    return()
  endif()

  # The archives whole; then the archives again as targets, which adds
  # nothing of theirs twice but brings what they need from outside (Qt,
  # the pkg-config libraries, compiled-in resources), each found where it
  # was declared.
  set(archives)
  foreach(library ${libraries})
    list(APPEND archives "$<TARGET_FILE:${library}>")
  endforeach()
  set(anchor ${CMAKE_BINARY_DIR}/tt_shared_test_library.cpp)
  file(CONFIGURE OUTPUT ${anchor} CONTENT "// The objects come from the application's archives.\n")
  add_library(${TT_SHARED_TEST_LIBRARY_NAME} SHARED ${anchor})
  set_target_properties(${TT_SHARED_TEST_LIBRARY_NAME} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/lib)
  target_link_libraries(${TT_SHARED_TEST_LIBRARY_NAME}
    PRIVATE -Wl,--whole-archive ${archives} -Wl,--no-whole-archive ${libraries})

  # Its users see what the archives' users saw: their include folders,
  # definitions and options, and the libraries the archives bring to a
  # link (a test may call Xlib or libsecret itself, as it could before).
  # A pkg-config target is known only in the folder that made it: its
  # library files, which pkg_check_modules keeps in the cache, stand in.
  foreach(property INCLUDE_DIRECTORIES SYSTEM_INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS)
    set(values)
    foreach(library ${libraries})
      list(APPEND values "$<TARGET_PROPERTY:${library},INTERFACE_${property}>")
    endforeach()
    set_property(TARGET ${TT_SHARED_TEST_LIBRARY_NAME} APPEND PROPERTY INTERFACE_${property} "${values}")
  endforeach()
  get_cmake_property(cache_entries CACHE_VARIABLES)
  set(passed_on)
  foreach(library ${libraries})
    get_target_property(interface ${library} INTERFACE_LINK_LIBRARIES)
    foreach(item ${interface})
      set(link_only FALSE)
      if(item MATCHES "^\\$<LINK_ONLY:(.*)>$")
        set(item "${CMAKE_MATCH_1}")
        set(link_only TRUE)
      endif()
      set(found)
      if(item IN_LIST libraries OR item MATCHES "^\\$<")
        continue()
      elseif(item MATCHES "^PkgConfig::(.+)$")
        set(prefix "${CMAKE_MATCH_1}")
        foreach(entry ${cache_entries})
          if(entry MATCHES "^pkgcfg_lib_${prefix}_" AND EXISTS "${${entry}}")
            list(APPEND found "${${entry}}")
          endif()
        endforeach()
      elseif(TARGET ${item})
        set(found ${item})
      endif()
      foreach(dependency ${found})
        if(link_only)
          list(APPEND passed_on "$<LINK_ONLY:${dependency}>")
        else()
          list(APPEND passed_on "${dependency}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES passed_on)
  set_property(TARGET ${TT_SHARED_TEST_LIBRARY_NAME} APPEND PROPERTY INTERFACE_LINK_LIBRARIES "${passed_on}")
  add_dependencies(${TT_SHARED_TEST_LIBRARY_NAME} ${libraries})
  # Whatever the archives' users were built after (the optional modules the
  # program loads, for one), the shared library's users are too.
  foreach(library ${libraries})
    get_target_property(after ${library} MANUALLY_ADDED_DEPENDENCIES)
    if(after)
      add_dependencies(${TT_SHARED_TEST_LIBRARY_NAME} ${after})
    endif()
  endforeach()

  # The tests, and the benchmarks, which share the tests' helpers.
  tt_targets_under(${PROJECT_SOURCE_DIR}/tests test_targets)
  if(NOT TT_SANITIZE)
    tt_targets_under(${PROJECT_SOURCE_DIR}/bench bench_targets)
    list(APPEND test_targets ${bench_targets})
  endif()
  # gold links these two to three times as fast as GNU ld; a sanitized build
  # keeps the default linker, as the program does.
  set(fast_linker)
  if(TT_LINKER_GOLD AND NOT TT_SANITIZE)
    set(fast_linker -fuse-ld=gold)
    target_link_options(${TT_SHARED_TEST_LIBRARY_NAME} PRIVATE ${fast_linker})
  endif()
  foreach(target ${test_targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(items ${target} ${property})
      if(items)
        tt_replace_application_libraries("${items}" "${libraries}" replaced)
        set_property(TARGET ${target} PROPERTY ${property} "${replaced}")
      endif()
    endforeach()
    # What an archive left out of the shared library (the backend's) links
    # of the ones inside it comes from the shared library too.
    set_property(TARGET ${target} PROPERTY TT_LINKS_SHARED_TEST_LIBRARY TRUE)
    if(type STREQUAL "EXECUTABLE" AND fast_linker)
      target_link_options(${target} PRIVATE ${fast_linker})
    endif()
  endforeach()

  # Now that every test sees the same definitions, they share one
  # precompiled header (cmake/TackTrovePrecompiledHeaders.cmake).
  tt_speed_up_test_compiles("${test_targets}")
endfunction()

cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL tt_link_tests_against_shared_library)
