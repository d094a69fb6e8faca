# libfernglow from C: the same test program against the shared library and the static archive.
foreach(kind shared static)
  add_executable(c_api_${kind}_test ${CMAKE_CURRENT_LIST_DIR}/c_api_test.c)
  target_include_directories(c_api_${kind}_test PRIVATE ${CMAKE_SOURCE_DIR}/library)
  set_target_properties(c_api_${kind}_test PROPERTIES
    C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  add_test(NAME library.c_api_${kind}
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/c_api_cases.sh $<TARGET_FILE:songtool>
      $<TARGET_FILE:c_api_${kind}_test> ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/c_api_${kind})
  set_tests_properties(library.c_api_${kind} PROPERTIES TIMEOUT 120)
endforeach()
target_link_libraries(c_api_shared_test PRIVATE fernglow m)
add_dependencies(c_api_static_test fernglow_static)
target_compile_definitions(c_api_static_test PRIVATE FERNGLOW_STATIC)
target_link_libraries(c_api_static_test PRIVATE
  ${CMAKE_BINARY_DIR}/library/libfernglow.a stdc++ m Threads::Threads)

# The allocation count around the render calls, through the shared library.
target_include_directories(library_render_test PRIVATE ${CMAKE_SOURCE_DIR}/library)
target_link_libraries(library_render_test PRIVATE fernglow)

# The library installed in a fresh prefix, the example built and played against it. Not in a
# sanitizer build: programs built outside it cannot link a library that needs its runtime.
if(NOT FG_SANITIZE)
  add_test(NAME library.install
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install_check.sh ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR}
      ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/library_install)
  set_tests_properties(library.install PROPERTIES TIMEOUT 300)
endif()
