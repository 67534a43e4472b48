# The context tests read a small asset table made by the same generator as the real one.
file(GLOB_RECURSE tv_fixture_dist CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/fixture_dist/*")
set(out "${CMAKE_CURRENT_BINARY_DIR}/fixture_asset_table.cpp")
add_custom_command(OUTPUT "${out}"
  COMMAND tv-asset-gen "${CMAKE_CURRENT_LIST_DIR}/fixture_dist" "${out}" fixture_asset_table
  DEPENDS tv-asset-gen ${tv_fixture_dist}
  VERBATIM)
target_sources(tv_context_tests PRIVATE "${out}")

# The catalogue generator's refusal tests run the real generator.
add_dependencies(tv_context_tests tv_permission_catalogue_gen)
target_compile_definitions(tv_context_tests PRIVATE
  TV_CATALOGUE_GEN="$<TARGET_FILE:tv_permission_catalogue_gen>"
  TV_CATALOGUE_TABLE="${CMAKE_SOURCE_DIR}/src/context/data/permission_catalogue.txt")
