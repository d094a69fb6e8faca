# songwav run as a program, around the song the build embeds.
# The built-in song's render is recorded by its SHA-256 in fernglow_drift.sha256 (bit-exact on
# every run and machine); a build around another image or length checks everything but that.
if(NOT SONG_IMAGE AND SONG_BLOCKS EQUAL 59976)
  set(FG_SONG_DIGEST ${CMAKE_CURRENT_LIST_DIR}/fernglow_drift.sha256)
endif()
add_test(NAME songwav.output
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/songwav_check.sh $<TARGET_FILE:songwav> ${SONG_BLOCKS}
    output $<TARGET_FILE:songtool> ${FG_TEST_SONG_IMAGE} ${FG_SONG_DIGEST})
add_test(NAME songwav.failures
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/songwav_check.sh $<TARGET_FILE:songwav> ${SONG_BLOCKS}
    failures)
