# Writes the help2man include file of songtool's manual page: a COMMANDS section with the help
# of every command, and the files and exit codes.
#   cmake -DSONGTOOL=path/to/songtool -DOUTPUT=songtool.h2m -P songtool_man_include.cmake

# The commands are those songtool's own list names (its lines that start with two blanks and a
# name), less help itself.
execute_process(COMMAND ${SONGTOOL} help OUTPUT_VARIABLE usage RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "songtool help failed")
endif()
string(REGEX MATCHALL "\n  [a-z]+" commands "${usage}")
list(TRANSFORM commands REPLACE "^\n  " "")
list(REMOVE_ITEM commands help)
set(text "[COMMANDS]\n")
foreach(command ${commands})
  execute_process(COMMAND ${SONGTOOL} help ${command} OUTPUT_VARIABLE help RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "songtool help ${command} failed")
  endif()
  # roff: a backslash is written \e, and a line may not start with a dot or a quote.
  string(REPLACE "\\" "\\e" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  string(APPEND text ".SS ${command}\n.nf\n${help}.fi\n")
endforeach()
string(APPEND text "[FILES]\n"
  "Song sources are text (.fgsong), described in song-source-format.md; SongImages (.fgimg) are "
  "what the programs carry. The device reference (devices.md), the patch cookbook "
  "(cookbook.md) and the example songs are installed in the documentation directory, "
  "share/doc/FernglowDrift.\n"
  "[SEE ALSO]\n"
  ".BR songwav (1),\n.BR songplay (1)\n")
file(WRITE ${OUTPUT} "${text}")
