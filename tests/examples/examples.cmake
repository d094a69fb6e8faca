# Every example song in examples/ compiles with songtool and renders neither silent nor
# clamped: one test per example, named example.<file name>.
file(GLOB FG_EXAMPLE_SONGS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/examples/*.fgsong)
foreach(example_song ${FG_EXAMPLE_SONGS})
  get_filename_component(example_name ${example_song} NAME_WE)
  add_test(NAME example.${example_name}
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/example_check.sh $<TARGET_FILE:songtool>
      ${example_song} ${CMAKE_BINARY_DIR}/examples)
endforeach()

# The cookbook links every example, shows its picture, and quotes the examples as they are.
add_test(NAME example.cookbook
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/cookbook_check.sh ${CMAKE_SOURCE_DIR})
