# Renders of the built-in song do not depend on the run or on the thread count. Sanitizer builds
# render fewer Blocks, the time being what their checks cost.
set(FG_DETERMINISM_BLOCKS 6000 CACHE STRING "Blocks of the built-in song that render.determinism renders")
add_test(NAME render.determinism
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/determinism_check.sh $<TARGET_FILE:songtool>
    ${FG_TEST_SONG_IMAGE} ${FG_DETERMINISM_BLOCKS})
