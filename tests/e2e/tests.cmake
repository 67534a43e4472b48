# Window tests: the real desktop program under Xvfb with a private D-Bus session, driven through
# WebKitWebDriver by Node's test runner. Each file runs as one ctest entry.
find_program(TV_NODE node REQUIRED)
add_test(NAME e2e_window
  COMMAND "${CMAKE_CURRENT_LIST_DIR}/run_under_x.sh" "${TV_NODE}" --test --test-concurrency=1
    "${CMAKE_CURRENT_LIST_DIR}/window.test.mjs")
set_tests_properties(e2e_window PROPERTIES
  ENVIRONMENT "TV_PROGRAM=$<TARGET_FILE:tessaverdin>"
  TIMEOUT 600)
