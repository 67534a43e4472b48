# The command layer must stay free of the window toolkit: the headless driver, which links only
# the command layer, may not load GTK or WebKit.
add_test(NAME app_command_layer_links_no_window_toolkit
  COMMAND sh -c "ldd \"$1\" | grep -E 'lib(gtk-3|gdk-3|webkit2gtk|javascriptcoregtk)' && exit 1 || exit 0" sh
    $<TARGET_FILE:tessaverdin-invoke>)

# Neither program loads at start a library that only a later action needs (decoding, PDF text,
# HTTP, digests, audio input): those are linked lazily (src/platform/lazy_library.hpp). ALSA is
# not among them, since the window toolkit loads it anyway.
foreach(program tessaverdin tessaverdin-invoke)
  add_test(NAME app_${program}_loads_no_library_of_a_later_action_at_start
    COMMAND sh -c "ldd \"$1\" | grep -E 'lib(avformat|avcodec|avutil|swresample|poppler|curl|crypto|ssl|portaudio|jack)[-.]' && exit 1 || exit 0" sh
      $<TARGET_FILE:${program}>)
endforeach()

# The command tests run the headless driver, and the MCP server over what the driver wrote.
add_dependencies(tv_app_tests tessaverdin-invoke tessaverdin-mcp)

# Prints the program's contract with its page for frontend/tests/contract.json.
add_executable(tv_contract_dump "${CMAKE_CURRENT_LIST_DIR}/tools/contract_dump_main.cpp")
target_compile_options(tv_contract_dump PRIVATE ${TV_WARNINGS})
target_link_libraries(tv_contract_dump PRIVATE tv_app)
