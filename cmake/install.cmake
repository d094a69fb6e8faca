# What `cmake --install build --prefix P` puts into P: the three programs, a manual page for
# each, and the documentation with its pictures and the example songs, laid out as in the
# repository so the pages' links work:
#
#   P/bin/songtool, songwav, songplay
#   P/share/man/man1/songtool.1, songwav.1, songplay.1
#   P/share/fernglow/studio/*  (the studio's page, which songtool studio serves)
#   P/share/doc/FernglowDrift/README.md, docs/*.md, docs/**/*.png, examples/*.fgsong,
#     examples/embed/ (the player that carries its song)
#   P/lib/libfernglow.so*, libfernglow.a, pkgconfig/fernglow.pc, cmake/Fernglow/ and
#     P/include/fernglow.h (library/CMakeLists.txt)
#
# songtool's page is made at build time by help2man from the program's own help, with every
# command's help as a section of its own, so it cannot fall behind the program. songwav and
# songplay take no arguments (they have no help to read); their pages are written in man/.

include(GNUInstallDirs)

install(TARGETS songtool songwav songplay RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/man/songwav.1 ${CMAKE_SOURCE_DIR}/man/songplay.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(DIRECTORY ${CMAKE_SOURCE_DIR}/tools/songtool/studio/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/fernglow/studio)

install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
  FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
  FILES_MATCHING PATTERN "*.fgsong" PATTERN "*.c" PATTERN "Makefile")

find_program(FG_HELP2MAN help2man)
# The page's date is the last commit's, so every build of one commit writes the same page.
set(FG_MAN_DATE_EPOCH 0)
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE FG_MAN_DATE_EPOCH
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_result)
  if(NOT git_result EQUAL 0 OR NOT FG_MAN_DATE_EPOCH MATCHES "^[0-9]+$")
    set(FG_MAN_DATE_EPOCH 0)
  endif()
endif()
if(FG_HELP2MAN)
  set(songtool_man ${CMAKE_BINARY_DIR}/man/songtool.1)
  set(songtool_man_include ${CMAKE_BINARY_DIR}/man/songtool.h2m)
  add_custom_command(OUTPUT ${songtool_man}
    COMMAND ${CMAKE_COMMAND} -DSONGTOOL=$<TARGET_FILE:songtool> -DOUTPUT=${songtool_man_include}
      -P ${CMAKE_SOURCE_DIR}/cmake/songtool_man_include.cmake
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${FG_MAN_DATE_EPOCH}
      ${FG_HELP2MAN} --no-info --section 1
      --name "show, check, compile, dump, render and play Fernglow song images"
      --include ${songtool_man_include} --output ${songtool_man} $<TARGET_FILE:songtool>
    DEPENDS songtool ${CMAKE_SOURCE_DIR}/cmake/songtool_man_include.cmake
    COMMENT "Writing the songtool manual page from its help"
    VERBATIM)
  add_custom_target(songtool_man ALL DEPENDS ${songtool_man})
  install(FILES ${songtool_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(WARNING "help2man is not installed (scripts/setup.sh installs it): no songtool.1")
endif()
