# The end-to-end tests of the document commands drive the headless program.
if(TARGET tv_documents_tests AND TARGET tessaverdin-invoke)
  add_dependencies(tv_documents_tests tessaverdin-invoke)
endif()
