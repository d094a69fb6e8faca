# Renders of the built-in song do not depend on the run or on the thread count.
add_test(NAME render.determinism
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/determinism_check.sh $<TARGET_FILE:songtool>
    ${FG_TEST_SONG_IMAGE} 6000)
