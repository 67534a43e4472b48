# Shared build rules: one static library per source folder, its sources globbed so that adding a
# file needs no edit here; our own code builds with warnings as errors.
set(TV_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)

function(tv_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES_GLOB" ${ARGN})
  if(NOT ARG_SOURCES_GLOB)
    set(ARG_SOURCES_GLOB "*.cpp")
  endif()
  set(srcs)
  foreach(g IN LISTS ARG_SOURCES_GLOB)
    file(GLOB more CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${g}")
    list(APPEND srcs ${more})
  endforeach()
  if(NOT srcs)
    message(FATAL_ERROR "${name}: no sources match ${ARG_SOURCES_GLOB}")
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_compile_options(${name} PRIVATE ${TV_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# Test binaries are linked by gold where the compiler can use it: twice as fast as the default
# linker on binaries of this size with their debug information, and make check relinks them all
# after a change low in the tree. They export none of their symbols either (see
# TV_PROGRAM_LINK_LAST below), which every one of their hundreds of starts pays for otherwise.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=gold" TV_LINKER_GOLD)
set(TV_TEST_LINK_OPTIONS)
if(TV_LINKER_GOLD)
  set(TV_TEST_LINK_OPTIONS -fuse-ld=gold)
endif()

# One GoogleTest binary per folder of tests/; links the named libraries. Its tests carry the label
# `unit` (`sanitizer` in a sanitizer build), and the target `unit_tests` builds them all. SLOW
# names GoogleTest patterns of tests that take many seconds even on an idle machine (a real
# LibreOffice, whisper.cpp inferring with a generated model, a real capture, races repeated many
# thousand times, a flood of connections): they carry the label `slow`
# instead, so that `make check` (label `unit`) stays an edit loop of seconds while `make test`
# still runs them; in a sanitizer build they keep the label `sanitizer` as well.
function(tv_test_dir dir)
  cmake_parse_arguments(ARG "" "" "DEPS;SLOW" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp")
  set(name tv_${dir}_tests)
  add_executable(${name} ${srcs})
  target_compile_options(${name} PRIVATE ${TV_WARNINGS})
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests" "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tv_test_support GTest::gtest GTest::gmock GTest::gtest_main
    ${TV_PROGRAM_LINK_LAST})
  target_link_options(${name} PRIVATE ${TV_TEST_LINK_OPTIONS})
  target_compile_definitions(${name} PRIVATE
    TV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # In a sanitizer build the programs the tests start are instrumented too, so a finding there
  # fails its test as well (ASan's and UBSan's default exit status).
  set(label unit)
  if(TESSAVERDIN_SANITIZE)
    set(label sanitizer)
  endif()
  if(ARG_SLOW)
    list(JOIN ARG_SLOW ":" slow)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${slow}" PROPERTIES TIMEOUT 300 LABELS ${label})
    if(TESSAVERDIN_SANITIZE)
      set(slow_labels "sanitizer;slow")
    else()
      set(slow_labels slow)
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${slow}" PROPERTIES TIMEOUT 600 LABELS "${slow_labels}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS ${label})
  endif()
  add_dependencies(unit_tests ${name})
endfunction()

# tv_embed_text(<target> <file> <symbol>): compiles the text of <file> into <target> as
# `extern const char <symbol>[]` (NUL-terminated), regenerated whenever the file changes.
function(tv_embed_text target file symbol)
  get_filename_component(abs "${file}" ABSOLUTE)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${symbol}.cpp")
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${abs} -DOUTPUT=${out} -DSYMBOL=${symbol}
      -P "${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake"
    DEPENDS "${abs}" "${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake"
    COMMENT "Embedding ${file} as ${symbol}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()

# How the two programs are linked, for their start-up: every shared library named on the link
# line is loaded and relocated before main() runs, so only those the program calls stay
# (--as-needed); symbols are bound on first call rather than all at start (no -z now), looked up
# through GNU hash tables, and the program's own relative relocations are packed.
set(TV_PROGRAM_LINK_OPTIONS
  -Wl,--as-needed -Wl,-O1 -Wl,--hash-style=gnu -Wl,-z,lazy -Wl,-z,pack-relative-relocs)
# GLib's module library asks every program that links it to export all its symbols (for
# GtkBuilder's signal lookup, which we do not use): thousands of names in the dynamic symbol
# table that every library's symbol lookups pass. Given among the libraries, so that it comes
# after the flag it undoes.
set(TV_PROGRAM_LINK_LAST -Wl,--no-export-dynamic)
