# The end-to-end tests of the document commands drive the headless program.
add_dependencies(tv_documents_tests tessaverdin-invoke)
