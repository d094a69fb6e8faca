# The install tree: programs, manual pages, documentation; songtool runs from it.
add_test(NAME install.tree
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install_check.sh ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR}
    ${CMAKE_BINARY_DIR}/install_check)
