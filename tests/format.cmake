# The code stays in the one format of .clang-format.
add_test(NAME format.clang_format
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/format_check.sh ${CMAKE_SOURCE_DIR})
