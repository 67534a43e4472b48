# The X11 key grabs against a real X server: a private Xvfb from run_under_x.sh, with a second
# client playing the other program.
add_executable(tv_x11_tests "${CMAKE_CURRENT_LIST_DIR}/global_shortcut_grab_test.cpp")
target_compile_options(tv_x11_tests PRIVATE ${TV_WARNINGS})
target_link_libraries(tv_x11_tests PRIVATE tv_platform_gui tv_test_support GTest::gtest GTest::gtest_main)
add_test(NAME x11_global_shortcut_grabs
  COMMAND "${CMAKE_SOURCE_DIR}/tests/e2e/run_under_x.sh" $<TARGET_FILE:tv_x11_tests>)
set_tests_properties(x11_global_shortcut_grabs PROPERTIES TIMEOUT 120 LABELS window)
