# The agents' command-line programs in the desktop's terminal: fake claude and
# codex programs run by a real xterm on a private desktop (whose harness a
# sanitized build leaves out).
if(TT_SANITIZE)
  return()
endif()
tt_add_test(NAME agent_terminal_desktop_test LABELS agents SOURCES agent_terminal_desktop_test.cpp
  LIBS tt_app tt_program_harness TIMEOUT 240)
target_include_directories(agent_terminal_desktop_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/app/model)
target_compile_definitions(agent_terminal_desktop_test PRIVATE
  TT_FAKE_AGENT_PROGRAMS="${CMAKE_CURRENT_SOURCE_DIR}/fake_programs"
  TT_AGENT_SCREENSHOTS="${CMAKE_BINARY_DIR}/test-output/agents")
