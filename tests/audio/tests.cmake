# The command tests of tv_audio_tests run the headless driver.
add_dependencies(tv_audio_tests tessaverdin-invoke)
