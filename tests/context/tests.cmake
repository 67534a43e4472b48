# The catalogue generator's refusal tests run the real generator.
if(TARGET tv_context_tests)
  add_dependencies(tv_context_tests tv_permission_catalogue_gen)
  target_compile_definitions(tv_context_tests PRIVATE
    TV_CATALOGUE_GEN="$<TARGET_FILE:tv_permission_catalogue_gen>"
    TV_CATALOGUE_TABLE="${CMAKE_SOURCE_DIR}/src/context/data/permission_catalogue.txt")
endif()
