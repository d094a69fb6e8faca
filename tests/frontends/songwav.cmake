# songwav run as a program, around the song the build embeds.
add_test(NAME songwav.output
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/songwav_check.sh $<TARGET_FILE:songwav> output
    $<TARGET_FILE:songtool> ${FG_TEST_SONG_IMAGE})
add_test(NAME songwav.failures
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/songwav_check.sh $<TARGET_FILE:songwav> failures)
