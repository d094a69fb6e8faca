# songtiny against songwav: the same lines and the same file.
add_test(NAME songtiny.output
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/songtiny_check.sh $<TARGET_FILE:songtiny>
    $<TARGET_FILE:songwav>)
set_tests_properties(songtiny.output PROPERTIES TIMEOUT 300)
