# Lint: the C++ formatting, and the front end's lint and formatting (scripts/lint). The tree is
# read where it is; nothing is built.
foreach(check IN ITEMS clang-format eslint prettier)
  add_test(NAME lint_${check} COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/lint" ${check})
  set_tests_properties(lint_${check} PROPERTIES LABELS lint TIMEOUT 600)
endforeach()
