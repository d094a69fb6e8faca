# The engine's names follow .clang-tidy's naming rules (where clang-tidy is installed; it reads
# the compile commands the build writes).
find_program(FG_CLANG_TIDY clang-tidy)
if(FG_CLANG_TIDY)
  add_test(NAME tidy.naming
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/tidy_check.sh ${FG_CLANG_TIDY} ${CMAKE_SOURCE_DIR}
      ${CMAKE_BINARY_DIR})
  set_tests_properties(tidy.naming PROPERTIES TIMEOUT 600)
endif()
