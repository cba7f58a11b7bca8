# Precompiled headers: the standard library, Qt, QCoro and GoogleTest
# headers that nearly every file includes, parsed once per library and once
# for all the tests together instead of once per file. Parsing them was
# about half of a typical file's compile time, and the tests are two
# hundred programs of one or two files each.
#
# Only outside headers go in: a change to one of the application's own
# headers then rebuilds what includes it, as without precompiled headers.
# Files still include what they use; -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON
# builds without, which shows a missing include.
#
# ccache caches compiles that use a precompiled header only when told that
# __DATE__/__TIME__ and the header's #defines may be ignored; the launcher
# set up in the top CMakeLists.txt says so.

set(TT_PCH_STANDARD
  <algorithm> <chrono> <exception> <functional> <map> <memory> <optional> <set>
  <string> <utility> <variant> <vector>)
set(TT_PCH_QT_CORE
  <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QJsonArray>
  <QJsonDocument> <QJsonObject> <QObject> <QPointer> <QSet> <QString>
  <QStringList> <QTimeZone> <QTimer> <QUrl> <QUuid>)
set(TT_PCH_QCORO <QCoro/QCoroTask>)
set(TT_PCH_QT_WIDGETS
  <QApplication> <QCheckBox> <QColor> <QComboBox> <QFrame> <QHBoxLayout>
  <QKeyEvent> <QLabel> <QLineEdit> <QPainter> <QPushButton> <QScrollArea>
  <QStyle> <QToolButton> <QVBoxLayout> <QWidget>)
# QTest stays out: its header tests QT_TESTCASE_BUILDDIR and
# QT_TESTCASE_SOURCEDIR, which Qt defines differently for every test target,
# so one header could not serve them all.
set(TT_PCH_TESTS
  <gtest/gtest.h> <QCoreApplication> <QElapsedTimer> <QProcess>
  <QRegularExpression> <QTemporaryDir> <QThread>)

# tt_precompile_headers(<target> [QCORO] [WIDGETS]): the standard and Qt Core
# headers, with QCoro's task and the common widgets where the target uses
# them.
function(tt_precompile_headers target)
  cmake_parse_arguments(PCH "QCORO;WIDGETS;TESTS" "" "" ${ARGN})
  set(headers ${TT_PCH_STANDARD} ${TT_PCH_QT_CORE})
  if(PCH_QCORO)
    list(APPEND headers ${TT_PCH_QCORO})
  endif()
  if(PCH_WIDGETS)
    list(APPEND headers ${TT_PCH_QT_WIDGETS})
  endif()
  if(PCH_TESTS)
    list(APPEND headers ${TT_PCH_TESTS})
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# The tests' own files (not the application's code they test) are built
# with -Og, and every target built on the tests' helpers reuses one
# precompiled header. Their compiles were three fifths of a build's CPU
# time: two hundred files of many test cases each, optimised with -O2 for
# nothing.
# The header is made by a target of its own that does not link Qt Test,
# whose definitions name each test's folder and so differ from test to
# test; the other definitions and options are the same for every test,
# since each links the shared library of the application's code and
# GoogleTest. The benchmarks keep -O2 and parse their headers themselves.
function(tt_speed_up_test_compiles targets)
  set(anchor ${CMAKE_BINARY_DIR}/tt_test_headers.cpp)
  file(CONFIGURE OUTPUT ${anchor} CONTENT "// Only the tests' precompiled header is made here.\n")
  add_library(tt_test_headers OBJECT ${anchor})
  target_link_libraries(tt_test_headers PRIVATE ${TT_SHARED_TEST_LIBRARY_NAME} GTest::gtest tt_warnings)
  set(test_options $<$<NOT:$<CONFIG:Debug>>:-Og>)
  # GLib's flags, which the tests' helpers take from libsecret, add -pthread
  # (and with it _REENTRANT) to every test.
  target_compile_options(tt_test_headers PRIVATE ${test_options} -pthread)
  tt_precompile_headers(tt_test_headers QCORO WIDGETS TESTS)
  foreach(target ${targets})
    get_target_property(folder ${target} SOURCE_DIR)
    if(NOT folder MATCHES "^${PROJECT_SOURCE_DIR}/tests(/|$)")
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    tt_links_to(${target} tt_test_support uses_helpers)
    if(uses_helpers OR target STREQUAL "tt_test_support")
      target_compile_options(${target} PRIVATE ${test_options})
      target_precompile_headers(${target} REUSE_FROM tt_test_headers)
    endif()
  endforeach()
endfunction()

# Whether `target` links `library`, directly or through the libraries it
# links.
function(tt_links_to target library out)
  set(${out} FALSE PARENT_SCOPE)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(properties INTERFACE_LINK_LIBRARIES)
  else()
    set(properties LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
  endif()
  foreach(property ${properties})
    get_target_property(items ${target} ${property})
    if(NOT items)
      continue()
    endif()
    foreach(item ${items})
      if(item MATCHES "^\\$<LINK_ONLY:(.*)>$")
        set(item "${CMAKE_MATCH_1}")
      endif()
      if(item STREQUAL library)
        set(${out} TRUE PARENT_SCOPE)
        return()
      endif()
      if(TARGET ${item} AND NOT item MATCHES "::")
        tt_links_to(${item} ${library} found)
        if(found)
          set(${out} TRUE PARENT_SCOPE)
          return()
        endif()
      endif()
    endforeach()
  endforeach()
endfunction()
