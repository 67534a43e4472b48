# The server's outer behaviour is tested through the built binary: the GoogleTest binary runs
# it through pipes, and the MCP client library drives it from Node's test runner.
if(TARGET tv_mcp_tests AND TARGET tessaverdin-mcp)
  add_dependencies(tv_mcp_tests tessaverdin-mcp)
endif()

find_program(NODE_EXECUTABLE node)
if(NODE_EXECUTABLE AND TARGET tessaverdin-mcp)
  add_test(NAME mcp_sdk_client
           COMMAND ${NODE_EXECUTABLE} --test "${CMAKE_CURRENT_LIST_DIR}/sdk_client.test.mjs")
  set_tests_properties(mcp_sdk_client PROPERTIES
    ENVIRONMENT "TV_MCP_SERVER=$<TARGET_FILE:tessaverdin-mcp>"
    TIMEOUT 120)
endif()
