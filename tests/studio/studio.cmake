# The studio's page in a real browser (tests/studio/browser_check.mjs). The set-up installs
# chromium and playwright-core for these tests only.
set(studio_browser_dir ${CMAKE_BINARY_DIR}/studio_browser)
add_test(NAME studio.browser_setup
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/setup.sh ${CMAKE_SOURCE_DIR} ${studio_browser_dir})
set_tests_properties(studio.browser_setup PROPERTIES TIMEOUT 600 FIXTURES_SETUP studio_browser)
add_test(NAME studio.browser
  COMMAND node ${studio_browser_dir}/browser_check.mjs $<TARGET_FILE:songtool> ${CMAKE_SOURCE_DIR}
    ${studio_browser_dir}/run)
set_tests_properties(studio.browser PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED studio_browser)
