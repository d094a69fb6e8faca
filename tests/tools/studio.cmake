# songtool studio as a server, through plain HTTP requests (no browser).
add_test(NAME songtool_studio_server
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/studio_server_check.py $<TARGET_FILE:songtool>
    ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/studio_server)
set_tests_properties(songtool_studio_server PROPERTIES TIMEOUT 60)
