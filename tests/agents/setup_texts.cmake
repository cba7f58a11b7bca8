# What the library and the settings say about setting an agent up. Like the
# settings window's own tests it stays out of the sanitized build: a signed-in
# model's change-feed observer is still suspended when its fixture ends.
if(TT_SANITIZE)
  return()
endif()
tt_add_test(NAME agent_setup_texts_test LABELS agents GUI SOURCES agent_setup_texts_test.cpp LIBS tt_app)
target_include_directories(agent_setup_texts_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/app_model)
