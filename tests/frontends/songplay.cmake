# songplay's tests: the streaming logic links the player's core library.
target_link_libraries(songplay_streaming_test PRIVATE songplay_core)
