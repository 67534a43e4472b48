# Lint: the C++ formatting, and the front end's lint and formatting (scripts/lint). The tree is
# read where it is; nothing is built.
foreach(check IN ITEMS clang-format eslint prettier)
  add_test(NAME lint_${check} COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/lint" ${check})
  set_tests_properties(lint_${check} PROPERTIES LABELS lint TIMEOUT 600)
endforeach()

# The layers of src/ (src/README.md): no include goes up or beside its layer; and the check itself
# finds such includes in a small tree of its own.
add_test(NAME lint_layers COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/check-layers")
add_test(NAME lint_layers_finds_upward_includes COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/check_layers_test.sh")
set_tests_properties(lint_layers lint_layers_finds_upward_includes PROPERTIES LABELS lint TIMEOUT 120)
