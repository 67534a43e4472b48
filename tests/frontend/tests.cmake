# Component tests of the front end: vitest in jsdom over a fake of the program's commands, after
# a type check of the tests themselves. Dependencies come from frontend/'s lock file.
find_program(TV_NPM npm REQUIRED)
add_test(NAME frontend_components
  COMMAND "${TV_NPM}" test --silent
  WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}/frontend")
set_tests_properties(frontend_components PROPERTIES TIMEOUT 600 LABELS frontend)
