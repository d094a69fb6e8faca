# The layers of the engine include only downward: a header of a layer above, or of a folder
# beside, is not on a layer's include path. Each probe compiles one include in one layer's
# place; the test builds every probe and checks that the upward ones fail to find their header
# and the downward ones compile.
set(FG_LAYER_PROBES
  # layer        header                                  expected
  "fg_model      engine/graph/evaluate.h                 fails"
  "fg_graph      engine/devices/device_list.h            fails"
  "fg_devices    engine/render/block_renderer.h          fails"
  "fg_render     engine/sequencer/song_clock.h           fails"
  "fg_sequencer  engine/facade/engine.h                  fails"
  "fg_engine     songformat/song_source.h                fails"
  "fg_songformat engine/facade/loader.h                  fails"
  "fg_io         engine/model/song.h                     fails"
  "fg_dsp        engine/model/patch.h                    fails"
  "fg_engine     player/live_player.h                    fails"
  "fg_player     songformat/song_source.h                fails"
  "fg_player     songplay/playback.h                     fails"
  "fg_engine     programs/built_in_song.h                fails"
  "fg_player     programs/built_in_song.h                fails"
  "fg_devices    engine/graph/evaluate.h                 compiles"
  "fg_engine     engine/devices/device_list.h            compiles"
  "fg_songformat engine/devices/device_list.h            compiles"
  "fg_songformat io/atomic_file.h                         compiles"
  "fg_player     engine/facade/engine.h                  compiles"
  "songplay_core player/sdl_output.h                     compiles"
  "fg_programs   engine/facade/engine.h                  compiles")

set(probe_cases "")
set(index 0)
foreach(row ${FG_LAYER_PROBES})
  string(REGEX REPLACE " +" ";" fields "${row}")
  list(GET fields 0 layer)
  list(GET fields 1 header)
  list(GET fields 2 expected)
  set(probe layer_probe_${index})
  add_library(${probe} OBJECT EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/probe.cpp)
  target_link_libraries(${probe} PRIVATE ${layer})
  target_compile_definitions(${probe} PRIVATE FG_PROBE_HEADER="${header}")
  list(APPEND probe_cases "${probe}:${layer}:${header}:${expected}")
  math(EXPR index "${index} + 1")
endforeach()

add_test(NAME layers.include_only_downward
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_layers.sh ${CMAKE_COMMAND}
    ${CMAKE_BINARY_DIR} ${probe_cases})
# It runs the build tool in the build tree, which nothing else may do at the same time.
set_tests_properties(layers.include_only_downward PROPERTIES RUN_SERIAL TRUE TIMEOUT 300)
