tt_add_test(NAME fake_notion_test LABELS notion SOURCES fake_notion_test.cpp)

# One hour ahead of UTC all year, the zone the golden request bodies were written for.
tt_add_test(NAME notion_client_test LABELS notion
  SOURCES provisioning_test.cpp schema_repair_test.cpp page_operations_test.cpp page_query_test.cpp
  ENV TZ=Africa/Lagos)
target_compile_definitions(notion_client_test PRIVATE TT_NOTION_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures")
# The pacing of every Notion request, in virtual time.
tt_add_test(NAME notion_rate_limit_test LABELS notion faults SOURCES notion_rate_limit_test.cpp)
