# The lazily linked libraries' loader against a small library of the tests' own, which the test
# binary never links: it is loaded by its path on the first call, as FFmpeg is by its name. Each
# kind of call is the first call of a library of its own, so that each passes through the
# binding once, and again once bound.
add_library(tv_lazy_fixture SHARED "${CMAKE_CURRENT_LIST_DIR}/lazy_fixture/lazy_fixture.cpp")
target_compile_options(tv_lazy_fixture PRIVATE ${TV_WARNINGS})
set_target_properties(tv_lazy_fixture PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
set(tv_lazy_fixture_file "${CMAKE_CURRENT_BINARY_DIR}/libtv_lazy_fixture.so")
add_dependencies(tv_platform_tests tv_lazy_fixture)
target_include_directories(tv_platform_tests PRIVATE "${CMAKE_CURRENT_LIST_DIR}/lazy_fixture")
foreach(group IN ITEMS
    "sum8:lazy_fixture_sum8" "mix:lazy_fixture_mix" "format:lazy_fixture_format" "quad:lazy_fixture_quad"
    # tessaverdin::testing::lazy_fixture::Tally::add(long) const
    "member:_ZNK11tessaverdin7testing12lazy_fixture5Tally3addEl"
    # tessaverdin::testing::lazy_fixture::label[abi:cxx11](int)
    "label:_ZN11tessaverdin7testing12lazy_fixture5labelB5cxx11Ei"
    # tessaverdin::testing::lazy_fixture::fail(std::string const&)
    "fail:_ZN11tessaverdin7testing12lazy_fixture4failERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"
    "race:lazy_fixture_race"
    # A function the fixture has, with one it lacks.
    "partial:lazy_fixture_other;lazy_fixture_absent")
  string(REPLACE ":" ";" parts "${group}")
  list(POP_FRONT parts name)
  tv_lazy_library(tv_platform_tests NAME fixture_${name} WHAT "the test library (${name})"
    FILES "${tv_lazy_fixture_file}" FUNCTIONS ${parts})
endforeach()
tv_lazy_library(tv_platform_tests NAME missing WHAT "the missing test library" FILES "libtv-no-such-library.so.1"
  FUNCTIONS lazy_missing_function)
