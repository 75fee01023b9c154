# The man page's OPTIONS are those the option table makes: the page written
# again by edprobe_man_page (cli/man_page.cpp) is the page as it stands.
#
#   cmake -DMAKER=path/to/edprobe_man_page -DPAGE=man/edprobe.1 -DOUT=... -P check_man_generated.cmake
cmake_minimum_required(VERSION 3.20)

execute_process(COMMAND ${MAKER} ${PAGE} ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "edprobe_man_page: status ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${PAGE} ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  execute_process(COMMAND diff -u ${PAGE} ${OUT} OUTPUT_VARIABLE diff ERROR_QUIET)
  message(FATAL_ERROR "man/edprobe.1's OPTIONS are not those of the option table in "
                      "cli/options.cpp: run `cmake --build build --target man`\n${diff}")
endif()
