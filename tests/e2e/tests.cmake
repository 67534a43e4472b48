# Window tests: the real desktop program under Xvfb with a private D-Bus session, driven through
# WebKitWebDriver by Node's test runner. Each file runs as one ctest entry.
find_program(TV_NODE node REQUIRED)

# The desktop program with its model downloads pointed at a loopback server (see its source).
add_executable(tessaverdin-e2e "${CMAKE_CURRENT_LIST_DIR}/test_program_main.cpp")
target_compile_options(tessaverdin-e2e PRIVATE ${TV_WARNINGS})
get_target_property(tv_program_libs tessaverdin LINK_LIBRARIES)
target_link_libraries(tessaverdin-e2e PRIVATE ${tv_program_libs})

# The screenshots the tests judge pixels by, read from the X server (see its source).
find_package(PkgConfig REQUIRED)
pkg_check_modules(TV_X_SHOT REQUIRED IMPORTED_TARGET cairo-xlib x11)
add_executable(tv-x-window-shot "${CMAKE_CURRENT_LIST_DIR}/x_window_shot.c")
target_link_libraries(tv-x-window-shot PRIVATE PkgConfig::TV_X_SHOT)

file(GLOB tv_e2e_files CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*.test.mjs")
foreach(f IN LISTS tv_e2e_files)
  get_filename_component(name "${f}" NAME_WE)
  add_test(NAME e2e_${name}
    COMMAND "${CMAKE_CURRENT_LIST_DIR}/run_under_x.sh" "${TV_NODE}" --test --test-concurrency=1 "${f}")
  set_tests_properties(e2e_${name} PROPERTIES
    ENVIRONMENT "TV_PROGRAM=$<TARGET_FILE:tessaverdin>;TV_TEST_PROGRAM=$<TARGET_FILE:tessaverdin-e2e>;TV_MODEL_GEN=$<TARGET_FILE:tv_ggml_model_gen>;TV_X_SHOT=$<TARGET_FILE:tv-x-window-shot>"
    TIMEOUT 1800 LABELS window)
endforeach()
