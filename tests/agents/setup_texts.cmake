# What the library and the settings say about setting an agent up.
tt_add_test(NAME agent_setup_texts_test LABELS agents GUI SOURCES agent_setup_texts_test.cpp LIBS tt_app)
target_include_directories(agent_setup_texts_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/app_model)
# A further agent registered in one place reaches the library and the hand-off.
tt_add_test(NAME agent_provider_registry_test LABELS agents GUI SOURCES agent_provider_registry_test.cpp LIBS tt_app)
target_include_directories(agent_provider_registry_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/app_model)
# The hand-off dialog as drawn, its pictures kept beside the test output.
tt_add_test(NAME ask_agent_view_layout_test LABELS agents GUI SOURCES ask_agent_view_layout_test.cpp LIBS tt_app Qt6::Test)
target_compile_definitions(ask_agent_view_layout_test PRIVATE
  TT_AGENT_SCREENSHOTS="${CMAKE_BINARY_DIR}/test-output/agents")
