# The Cowork hand-off against a stand-in for the Claude app (Chromium behind
# a launcher script and a desktop entry), on a private desktop. A sanitized
# build leaves the private desktop's harness out.
if(TT_SANITIZE)
  return()
endif()
add_executable(claude_app_chromium_test claude_app_chromium_test.cpp)
target_link_libraries(claude_app_chromium_test PRIVATE tt_platform tt_program_harness tt_test_support tt_warnings)
target_compile_definitions(claude_app_chromium_test PRIVATE
  TT_AGENT_SCREENSHOTS="${CMAKE_BINARY_DIR}/test-output/agents")
add_test(NAME claude_app_chromium_test COMMAND claude_app_chromium_test)
set_tests_properties(claude_app_chromium_test PROPERTIES LABELS parts TIMEOUT 300 COST 45)
