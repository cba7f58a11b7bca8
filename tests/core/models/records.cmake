tt_add_test(NAME records_test LABELS model performance
  SOURCES notion_destinations_test.cpp cloud_record_test.cpp sync_state_test.cpp account_store_document_test.cpp)
target_compile_definitions(records_test PRIVATE TT_RECORDS_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures")
