# The server's outer behaviour is tested through the built binary: the GoogleTest binary runs
# it through pipes, and the MCP client library drives it from Node's test runner.
add_dependencies(tv_mcp_tests tessaverdin-mcp)

find_program(TV_NODE node REQUIRED)
add_test(NAME mcp_sdk_client
         COMMAND ${TV_NODE} --test "${CMAKE_CURRENT_LIST_DIR}/sdk_client.test.mjs")
set_tests_properties(mcp_sdk_client PROPERTIES
  ENVIRONMENT "TV_MCP_SERVER=$<TARGET_FILE:tessaverdin-mcp>;TV_PROGRAM_VERSION=${PROJECT_VERSION}"
  TIMEOUT 120 LABELS program)
