# The player layer's tests link it.
target_link_libraries(keys_test PRIVATE fg_player)
