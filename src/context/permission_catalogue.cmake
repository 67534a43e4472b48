# The permission catalogue's constant data: expanded at build time from its compact table by a
# small generator of ours, which fails the build on a duplicate identifier or a set member that
# resolves to nothing.
add_executable(tv_permission_catalogue_gen gen/permission_catalogue_gen.cpp)
target_compile_options(tv_permission_catalogue_gen PRIVATE ${TV_WARNINGS})
set(tv_catalogue_table "${CMAKE_CURRENT_SOURCE_DIR}/data/permission_catalogue.txt")
set(tv_catalogue_data "${CMAKE_CURRENT_BINARY_DIR}/permission_catalogue_data.cpp")
add_custom_command(OUTPUT "${tv_catalogue_data}"
  COMMAND tv_permission_catalogue_gen "${tv_catalogue_table}" "${tv_catalogue_data}"
  DEPENDS tv_permission_catalogue_gen "${tv_catalogue_table}"
  COMMENT "Expanding the permission catalogue"
  VERBATIM)
target_sources(tv_context PRIVATE "${tv_catalogue_data}")
