# The player layer's tests link it.
target_link_libraries(keys_test PRIVATE fg_player)

# songtool play on SDL's disk driver, checked against songtool render (tests/player/play_cases.sh).
add_executable(play_capture_check ${CMAKE_CURRENT_LIST_DIR}/play_capture_check.cpp)
# What the player hands to the device when it adopts an edit, rendered offline.
add_executable(adopt_reference ${CMAKE_CURRENT_LIST_DIR}/adopt_reference.cpp)
target_include_directories(adopt_reference PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(adopt_reference PRIVATE fg_engine fg_songformat)
foreach(play_case loop_solo jump_mute watch watch_refused watch_link watch_built_in no_device
    engine_stop audition drain background)
  add_test(NAME songtool_play_${play_case}
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/play_cases.sh ${play_case} $<TARGET_FILE:songtool>
      $<TARGET_FILE:play_capture_check> ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/play_cases
      $<TARGET_FILE:adopt_reference>)
  # Real time: alone on the machine, so the render keeps ahead of the device.
  set_tests_properties(songtool_play_${play_case} PROPERTIES RUN_SERIAL TRUE TIMEOUT 120
    SKIP_RETURN_CODE 77)
endforeach()
target_link_libraries(live_player_test PRIVATE fg_player)
