# The command layer must stay free of the window toolkit: the headless driver, which links only
# the command layer, may not load GTK or WebKit.
add_test(NAME app_command_layer_links_no_window_toolkit
  COMMAND sh -c "ldd \"$1\" | grep -E 'lib(gtk-3|gdk-3|webkit2gtk|javascriptcoregtk)' && exit 1 || exit 0" sh
    $<TARGET_FILE:tessaverdin-invoke>)

# The command tests run the headless driver, and the MCP server over what the driver wrote.
add_dependencies(tv_app_tests tessaverdin-invoke tessaverdin-mcp)

# Prints the program's contract with its page for frontend/tests/contract.json.
add_executable(tv_contract_dump "${CMAKE_CURRENT_LIST_DIR}/tools/contract_dump_main.cpp")
target_compile_options(tv_contract_dump PRIVATE ${TV_WARNINGS})
target_link_libraries(tv_contract_dump PRIVATE tv_app)
