# The command tests run the headless driver, and the connector they write starts the server
# linked in beside it.
add_dependencies(tv_connectors_tests tessaverdin-invoke tessaverdin-mcp-beside-app)
