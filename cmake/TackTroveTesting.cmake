# tt_add_test(NAME <name> LABELS <label>... SOURCES <file>... [LIBS <target>...] [GUI] [ENV <VAR=value>...])
#
# One test executable per class or feature, registered as one ctest test that
# carries the given labels. GUI tests get a QApplication on the offscreen
# platform; the others a QCoreApplication. Tests that need an X server or a
# D-Bus session find DISPLAY / DBUS_SESSION_BUS_ADDRESS set by scripts/test.sh.
function(tt_add_test)
  cmake_parse_arguments(T "GUI" "NAME;TIMEOUT" "LABELS;SOURCES;LIBS;ENV" ${ARGN})
  if(NOT T_NAME OR NOT T_SOURCES OR NOT T_LABELS)
    message(FATAL_ERROR "tt_add_test needs NAME, LABELS and SOURCES")
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  if(T_GUI)
    target_link_libraries(${T_NAME} PRIVATE tt_test_main_gui)
    list(APPEND T_ENV "QT_QPA_PLATFORM=offscreen")
  else()
    target_link_libraries(${T_NAME} PRIVATE tt_test_main)
  endif()
  target_link_libraries(${T_NAME} PRIVATE tt_test_support tt_warnings ${T_LIBS})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  if(TT_SANITIZE)
    # Leaks are reported for the code's own objects; what the libraries
    # below keep for the life of the process is listed in lsan.supp.
    list(APPEND T_ENV
      "ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0:check_initialization_order=1:strict_string_checks=1"
      "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizers/lsan.supp:print_suppressions=0"
      "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
  if(T_ENV)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
endfunction()

# Qt's meta-object compiler only for the test programs that declare a class
# it reads. The tests' shared helpers hold the fakes that do; with moc on
# for every program, each test cost a scan of its files and the compile of
# an empty file against the tests' precompiled header: two hundred steps of
# a build for nothing.
set(TT_MOC_MACROS "Q_OBJECT|Q_GADGET|Q_NAMESPACE|Q_ENUM_NS")

function(tt_moc_only_where_needed)
  tt_targets_under(${PROJECT_SOURCE_DIR}/tests targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(automoc ${target} AUTOMOC)
    if(NOT type STREQUAL "EXECUTABLE" OR NOT automoc)
      continue()
    endif()
    get_target_property(folder ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    set(needed FALSE)
    foreach(source ${sources})
      if(NOT IS_ABSOLUTE ${source})
        set(source ${folder}/${source})
      endif()
      # moc also reads the header of a file's own name beside it.
      get_filename_component(stem ${source} NAME_WE)
      get_filename_component(source_folder ${source} DIRECTORY)
      foreach(file ${source} ${source_folder}/${stem}.h ${source_folder}/${stem}.hpp)
        if(EXISTS ${file} AND NOT IS_DIRECTORY ${file})
          file(STRINGS ${file} declarations REGEX "${TT_MOC_MACROS}")
          if(declarations)
            set(needed TRUE)
            break()
          endif()
        endif()
      endforeach()
      if(needed)
        break()
      endif()
    endforeach()
    if(NOT needed)
      set_target_properties(${target} PROPERTIES AUTOMOC OFF)
    endif()
  endforeach()
endfunction()

cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL tt_moc_only_where_needed)
