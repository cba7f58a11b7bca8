# The Codex hand-off: texts and marker, provider service, folder catalog, locator, app-server client, coordinator.
# East of UTC, where a due day kept as local midnight falls on the day before in UTC.
tt_add_test(NAME codex_task_handoff_test LABELS agents faults SOURCES codex_task_handoff_test.cpp ENV TZ=Asia/Tokyo)
tt_add_test(NAME codex_ai_provider_service_test LABELS agents SOURCES codex_ai_provider_service_test.cpp)
tt_add_test(NAME codex_workspace_folder_catalog_test LABELS agents SOURCES codex_workspace_folder_catalog_test.cpp)
tt_add_test(NAME codex_executable_locator_test LABELS agents SOURCES codex_executable_locator_test.cpp)
tt_add_test(NAME codex_app_server_client_test LABELS agents
  SOURCES codex_app_server_client_test.cpp codex_fake_server.h
  ENV "TT_FAKE_CODEX_APP_SERVER=$<TARGET_FILE:fake-codex-app-server>")
add_dependencies(codex_app_server_client_test fake-codex-app-server)
tt_add_test(NAME codex_task_coordinator_test LABELS agents faults sanitizers windows
  SOURCES codex_task_coordinator_test.cpp codex_fake_server.h
  ENV "TT_FAKE_CODEX_APP_SERVER=$<TARGET_FILE:fake-codex-app-server>")
add_dependencies(codex_task_coordinator_test fake-codex-app-server)
# The desktop's terminal that agents' conversations open in.
tt_add_test(NAME agent_terminal_test LABELS agents SOURCES agent_terminal_test.cpp)
