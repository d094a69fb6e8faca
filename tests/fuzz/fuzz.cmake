# The libFuzzer target for the song readers, built only on request (see song_fuzz.cpp).
option(FG_FUZZ "Build the libFuzzer target song_fuzz (needs clang++)" OFF)
if(FG_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "FG_FUZZ needs clang++: configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  # Coverage for the engine's readers too, not only for the target's own code.
  target_compile_options(fgengine PRIVATE -fsanitize=fuzzer-no-link)
  add_executable(song_fuzz ${CMAKE_CURRENT_LIST_DIR}/song_fuzz.cpp)
  target_compile_options(song_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(song_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_libraries(song_fuzz PRIVATE fgengine)
endif()
