# The command tests of tv_search_tests run the headless driver.
add_dependencies(tv_search_tests tessaverdin-invoke)
