# The files of examples/ are exactly what tests/mkexamples.cpp writes:
#   cmake -DMKEXAMPLES=PROGRAM -DOUT=DIR -DEXPECTED=examples/ -P check_examples.cmake
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${MKEXAMPLES} ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "mkexamples failed: ${status}")
endif()
foreach(name temperature.grb forecast.grb2 notes.txt archive.grb2 archive.grb2.idx)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${name} ${EXPECTED}/${name}
                  RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "examples/${name} is not what mkexamples writes: run edprobe_mkexamples examples")
  endif()
endforeach()
