# Tests that run songtool as a program (the cases are in tests/tools/songtool_cases.sh).
foreach(songtool_case help info dump_compile_identical compile_deterministic truncated bad_source
        write_failure render workflow limits engine_stop unwritable messages signals out_of_memory
        check outputs loudness new embed)
  add_test(NAME songtool_${songtool_case}
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/tools/songtool_cases.sh ${songtool_case}
      $<TARGET_FILE:songtool> ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/songtool_cases)
  set_tests_properties(songtool_${songtool_case} PROPERTIES ENVIRONMENT "FG_SANITIZE=${FG_SANITIZE}")
endforeach()

# The device reference page shows every device's record exactly as `songtool devices` prints it.
add_test(NAME songtool_device_reference
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/tools/device_reference_check.sh $<TARGET_FILE:songtool>
    ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/device_reference)
