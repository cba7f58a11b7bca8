# What the library and the settings say about setting an agent up.
tt_add_test(NAME agent_setup_texts_test LABELS agents GUI SOURCES agent_setup_texts_test.cpp LIBS tt_app)
target_include_directories(agent_setup_texts_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/app_model)
