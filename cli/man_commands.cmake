# Turns `bft8 --help-all` into a help2man include file: a SYNOPSIS of the commands' usage lines and a
# COMMANDS section holding each command's help text as it is printed (no refilling), so the manual
# page shows the same options as --help.
#   cmake -DTOOL=path/to/bft8 -DOUTPUT=commands.h2m -P man_commands.cmake
execute_process(COMMAND ${TOOL} --help-all OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TOOL} --help-all failed: ${rc}")
endif()
# Each usage line with the continuation lines indented under it.
string(REGEX MATCHALL "usage: [^\n]*(\n    +[^ ][^\n]*)*" usages "${help}")
set(synopsis "")
foreach(line IN LISTS usages)
  string(REGEX REPLACE "^usage: " "" line "${line}")
  string(REGEX REPLACE "\n +" " " line "${line}")
  string(REPLACE "\\" "\\e" line "${line}")
  string(APPEND synopsis "${line}\n.br\n")
endforeach()
# roff: a backslash is written \e; a line starting with a dot or quote would be a request.
string(REPLACE "\\" "\\e" help "${help}")
string(REGEX REPLACE "\n([.'])" "\n\\\\&\\1" help "\n${help}")
string(REGEX REPLACE "\nCommand ([a-z]+):\n" "\n.fi\n.SS \"bft8 \\1\"\n.nf\n" help "${help}")
# The first .fi closes nothing; drop it.
string(REGEX REPLACE "^\n\\.fi\n" "" help "${help}")
file(WRITE ${OUTPUT} "[SYNOPSIS]\n${synopsis}\n[COMMANDS]\n${help}.fi\n")
