# The real program on a Wayland desktop of its own (a headless sway with
# XWayland), driven from outside as a user of such a desktop would. Its
# screenshots are kept in test-output/wayland. Nothing is shared with other
# tests: sway, its XWayland display and the session bus are the test's own.
add_executable(wayland_sway_capture_test sway_capture_test.cpp)
target_link_libraries(wayland_sway_capture_test PRIVATE tt_program_harness tt_warnings)
target_compile_definitions(wayland_sway_capture_test PRIVATE
  TT_GTK_SELECTION_WINDOW="${CMAKE_CURRENT_SOURCE_DIR}/gtk_selection_window.py"
  TT_WAYLAND_SCREENSHOT_FOLDER="${CMAKE_BINARY_DIR}/test-output/wayland")
add_test(NAME wayland_sway_capture_test COMMAND wayland_sway_capture_test --gtest_filter=-SwayCapture.*Foot*)
set_tests_properties(wayland_sway_capture_test PROPERTIES LABELS "wayland;desktops" TIMEOUT 300)
# foot, read through sway's data control.
add_test(NAME wayland_sway_foot_capture_test COMMAND wayland_sway_capture_test --gtest_filter=SwayCapture.*Foot*)
set_tests_properties(wayland_sway_foot_capture_test PROPERTIES LABELS "wayland;desktops;selection" TIMEOUT 300)

# The same desktop with the KDE desktop portal installed beside sway's own
# (none): the program falls back to sway's binding and says what to bind.
add_executable(wayland_sway_kde_portal_test sway_kde_portal_test.cpp)
target_link_libraries(wayland_sway_kde_portal_test PRIVATE tt_program_harness tt_warnings)
target_compile_definitions(wayland_sway_kde_portal_test PRIVATE
  TT_WAYLAND_SCREENSHOT_FOLDER="${CMAKE_BINARY_DIR}/test-output/wayland")
add_test(NAME wayland_sway_kde_portal_test COMMAND wayland_sway_kde_portal_test)
set_tests_properties(wayland_sway_kde_portal_test PROPERTIES LABELS "wayland;desktops" TIMEOUT 300)

# The real program on KDE Plasma's components as Debian 12 ships them: a
# headless KWin with the real desktop portal and its KDE backend; keys
# pressed through KWin.
add_executable(wayland_kwin_capture_test kwin_capture_test.cpp)
target_link_libraries(wayland_kwin_capture_test PRIVATE tt_program_harness tt_warnings)
target_compile_definitions(wayland_kwin_capture_test PRIVATE
  TT_GTK_SELECTION_WINDOW="${CMAKE_CURRENT_SOURCE_DIR}/gtk_selection_window.py"
  TT_WAYLAND_SCREENSHOT_FOLDER="${CMAKE_BINARY_DIR}/test-output/wayland")
add_test(NAME wayland_kwin_capture_test COMMAND wayland_kwin_capture_test)
set_tests_properties(wayland_kwin_capture_test PROPERTIES LABELS "wayland;desktops" TIMEOUT 300)

# The same Plasma over a session's life: a desktop portal the bus starts
# seconds late, a changed shortcut and a restart; and the script KWin loads
# for the program, after a killed run and against another user's files.
add_executable(wayland_kwin_shortcut_test kwin_shortcut_test.cpp)
target_link_libraries(wayland_kwin_shortcut_test PRIVATE tt_program_harness tt_warnings)
target_compile_definitions(wayland_kwin_shortcut_test PRIVATE
  TT_GTK_SELECTION_WINDOW="${CMAKE_CURRENT_SOURCE_DIR}/gtk_selection_window.py"
  TT_WAYLAND_SCREENSHOT_FOLDER="${CMAKE_BINARY_DIR}/test-output/wayland")
add_test(NAME wayland_kwin_shortcut_test COMMAND wayland_kwin_shortcut_test --gtest_filter=PlasmaShortcut.*)
set_tests_properties(wayland_kwin_shortcut_test PROPERTIES LABELS "wayland;desktops" TIMEOUT 400)
add_test(NAME wayland_kwin_script_test COMMAND wayland_kwin_shortcut_test --gtest_filter=PlasmaScript.*)
set_tests_properties(wayland_kwin_script_test PROPERTIES LABELS "wayland;desktops;hardening" TIMEOUT 300)

# The same Plasma where something had the shortcut first: another
# component's key, the groups of an earlier build, a portal that never
# comes up; each on a desktop of its own.
add_executable(wayland_kwin_taken_shortcut_test kwin_taken_shortcut_test.cpp)
target_link_libraries(wayland_kwin_taken_shortcut_test PRIVATE tt_program_harness tt_warnings)
target_compile_definitions(wayland_kwin_taken_shortcut_test PRIVATE
  TT_GTK_SELECTION_WINDOW="${CMAKE_CURRENT_SOURCE_DIR}/gtk_selection_window.py"
  TT_WAYLAND_SCREENSHOT_FOLDER="${CMAKE_BINARY_DIR}/test-output/wayland")
foreach(suite HeldByAnotherComponent LeftByAnEarlierBuild PortalNeverStarts)
  add_test(NAME wayland_kwin_taken_shortcut_test_${suite}
    COMMAND wayland_kwin_taken_shortcut_test --gtest_filter=${suite}.*)
  set_tests_properties(wayland_kwin_taken_shortcut_test_${suite} PROPERTIES LABELS "wayland;desktops" TIMEOUT 400)
endforeach()

# GNOME 43 with the KDE desktop portal installed beside it: the program falls
# back to GNOME's own binding and says what to bind.
add_executable(wayland_gnome_kde_portal_test gnome_kde_portal_test.cpp)
target_link_libraries(wayland_gnome_kde_portal_test PRIVATE tt_program_harness tt_warnings)
target_compile_definitions(wayland_gnome_kde_portal_test PRIVATE
  TT_WAYLAND_SCREENSHOT_FOLDER="${CMAKE_BINARY_DIR}/test-output/wayland")
add_test(NAME wayland_gnome_kde_portal_test COMMAND wayland_gnome_kde_portal_test)
set_tests_properties(wayland_gnome_kde_portal_test PROPERTIES LABELS "wayland;desktops" TIMEOUT 300)

# selection-probe on the same kind of desktop, read through a pipe.
add_executable(selection_probe_wayland_test selection_probe_wayland_test.cpp)
target_link_libraries(selection_probe_wayland_test PRIVATE tt_program_harness tt_warnings)
target_compile_definitions(selection_probe_wayland_test PRIVATE
  TT_GTK_SELECTION_WINDOW="${CMAKE_CURRENT_SOURCE_DIR}/gtk_selection_window.py"
  TT_SELECTION_PROBE="$<TARGET_FILE:selection-probe>")
add_dependencies(selection_probe_wayland_test selection-probe)
add_test(NAME selection_probe_wayland_test COMMAND selection_probe_wayland_test)
set_tests_properties(selection_probe_wayland_test PROPERTIES LABELS "selection;wayland" TIMEOUT 600)

# Real Evolution on the same desktop, read by selection-probe: its message
# is a WebKitGTK page drawn by a process of its own.
add_executable(selection_evolution_wayland_test evolution_wayland_test.cpp)
target_link_libraries(selection_evolution_wayland_test PRIVATE tt_program_harness tt_warnings)
target_compile_definitions(selection_evolution_wayland_test PRIVATE
  TT_EVOLUTION_DRIVER="${CMAKE_CURRENT_SOURCE_DIR}/evolution_driver.py"
  TT_SELECTION_PROBE="$<TARGET_FILE:selection-probe>"
  TT_WAYLAND_SCREENSHOT_FOLDER="${CMAKE_BINARY_DIR}/test-output/wayland")
add_dependencies(selection_evolution_wayland_test selection-probe)
add_test(NAME selection_evolution_wayland_test COMMAND selection_evolution_wayland_test)
set_tests_properties(selection_evolution_wayland_test PROPERTIES LABELS "selection;wayland;desktops" TIMEOUT 600)
