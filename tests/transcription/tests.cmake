# The command tests of tv_transcription_tests run the headless driver.
add_dependencies(tv_transcription_tests tessaverdin-invoke)

# The job's state machine built once more with ThreadSanitizer (not in a build that already uses
# AddressSanitizer, which cannot be combined with it): only the job and its records are
# instrumented, the libraries below them are the ordinary ones. ASLR is turned off for the run,
# since this ThreadSanitizer refuses the wider address randomisation of newer kernels.
if(NOT TESSAVERDIN_SANITIZE)
add_executable(tv_transcription_tsan_tests
  "${CMAKE_CURRENT_SOURCE_DIR}/transcription/tsan/job_race_test.cpp"
  "${CMAKE_SOURCE_DIR}/src/transcription/job.cpp"
  "${CMAKE_SOURCE_DIR}/src/transcription/records.cpp")
target_compile_options(tv_transcription_tsan_tests PRIVATE ${TV_WARNINGS} -fsanitize=thread -g -O1)
target_link_options(tv_transcription_tsan_tests PRIVATE -fsanitize=thread)
target_include_directories(tv_transcription_tsan_tests PRIVATE "${CMAKE_SOURCE_DIR}/src" "${CMAKE_SOURCE_DIR}/tests")
target_link_libraries(tv_transcription_tsan_tests PRIVATE tv_store GTest::gtest GTest::gtest_main)
find_program(TV_SETARCH setarch)
if(TV_SETARCH)
  set(tv_tsan_cmd "${TV_SETARCH}" "${CMAKE_SYSTEM_PROCESSOR}" -R $<TARGET_FILE:tv_transcription_tsan_tests>)
else()
  set(tv_tsan_cmd $<TARGET_FILE:tv_transcription_tsan_tests>)
endif()
add_test(NAME transcription.job_races_under_tsan COMMAND ${tv_tsan_cmd})
set_tests_properties(transcription.job_races_under_tsan PROPERTIES
  ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:exitcode=66" TIMEOUT 300 LABELS sanitizer)
endif()
