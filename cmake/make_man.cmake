# Writes one manual page: help2man reads the options from PROGRAM --help and --version, and
# INCLUDE adds the hand-written sections. Run as cmake -P with HELP2MAN, PROGRAM, PAGE, INCLUDE, OUT.
# A fixed date (SOURCE_DATE_EPOCH), so that the page and the package are the same on every build.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=1798675200
          ${HELP2MAN} --no-info --section=1 --source=kirvel --manual=KIRVEL --include=${INCLUDE} ${PROGRAM}
  OUTPUT_VARIABLE page RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man ${PROGRAM}: ${err}")
endif()
# The demos share one page: its title is the package's, not the first demo's.
get_filename_component(program_name ${PROGRAM} NAME)
string(TOUPPER ${program_name} upper_program)
string(TOUPPER ${PAGE} upper_page)
string(REPLACE ".TH ${upper_program} " ".TH ${upper_page} " page "${page}")
string(REGEX REPLACE "[^\n]*DO NOT MODIFY THIS FILE[^\n]*\n" "" page "${page}")
# --help names the demo module where this program finds it (the build tree); the page names where
# an installation keeps it.
string(REGEX REPLACE " \\([^()\n]*copper[^()\n]*s3m[^()\n]*\\)," "," page "${page}")
file(WRITE ${OUT} "${page}")
