# The shape of the song the programs carry: songtool info of the built-in image shows the
# channel count, the MasterChannel, the OrderList, the pattern and Phrase counts and the rows
# and Blocks of one pass. Only for the song compiled from songdata/song.fgsong; an image given
# with SONG_IMAGE is someone else's song.
if(NOT SONG_IMAGE)
  add_test(NAME song.shape
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/song_shape_check.sh $<TARGET_FILE:songtool>
      ${CMAKE_BINARY_DIR}/songdata/song.fgimg)
endif()
