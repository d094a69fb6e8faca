# songplay's tests: the streaming logic against a simulated device, and the whole program on
# SDL's disk driver compared with songwav.
target_link_libraries(songplay_streaming_test PRIVATE songplay_core)

# The end-to-end test builds both programs again in a sub-build of its own around a short
# song: by default the first 1500 Blocks (5.1 s) of the SongImage this build carries. Then it
# plays that in real time.
if(SONG_IMAGE)
  get_filename_component(songplay_capture_default "${SONG_IMAGE}" ABSOLUTE
                         BASE_DIR "${CMAKE_SOURCE_DIR}")
else()
  set(songplay_capture_default "${CMAKE_BINARY_DIR}/songdata/song.fgimg")  # compiled by songdata
endif()
set(SONGPLAY_CAPTURE_IMAGE "" CACHE FILEPATH
    "The SongImage songplay's end-to-end test plays (empty: the one the programs carry)")
if(SONGPLAY_CAPTURE_IMAGE)
  set(SONGPLAY_CAPTURE_SONG "${SONGPLAY_CAPTURE_IMAGE}")
else()
  set(SONGPLAY_CAPTURE_SONG "${songplay_capture_default}")
endif()
set(SONGPLAY_CAPTURE_BLOCKS 1500 CACHE STRING
    "Blocks of the song in songplay's end-to-end test (more than the 1000-Block head start)")
set(SONGPLAY_CAPTURE_DIR "${CMAKE_BINARY_DIR}/songplay_capture")
configure_file(${CMAKE_CURRENT_LIST_DIR}/songplay_capture.cmake.in
               ${SONGPLAY_CAPTURE_DIR}/songplay_capture.cmake @ONLY)

add_executable(songplay_capture_check ${CMAKE_CURRENT_LIST_DIR}/songplay_capture_check.cpp)

add_test(NAME songplay_capture_build
         COMMAND ${CMAKE_COMMAND} -DSTEP=build -P ${SONGPLAY_CAPTURE_DIR}/songplay_capture.cmake)
set_tests_properties(songplay_capture_build PROPERTIES
                     FIXTURES_SETUP songplay_capture_programs TIMEOUT 1200)

add_test(NAME songplay_capture
         COMMAND ${CMAKE_COMMAND} -DSTEP=run -DCHECK=$<TARGET_FILE:songplay_capture_check>
                 -P ${SONGPLAY_CAPTURE_DIR}/songplay_capture.cmake)
# Alone on the machine: the player must keep rendering ahead of the device's real-time pace.
set_tests_properties(songplay_capture PROPERTIES
                     FIXTURES_REQUIRED songplay_capture_programs RUN_SERIAL TRUE TIMEOUT 600)
