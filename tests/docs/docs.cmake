# The architecture page's worked example of a new DeviceType, followed in a scratch copy of the
# tree (it configures and builds only the targets the example needs).
add_test(NAME docs.worked_example
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/worked_example_check.sh ${CMAKE_SOURCE_DIR}
    ${CMAKE_BINARY_DIR}/worked_example ${CMAKE_GENERATOR})
set_tests_properties(docs.worked_example PROPERTIES TIMEOUT 900)
