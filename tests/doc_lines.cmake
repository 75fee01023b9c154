# The lines of a document as a CMake list, and a man page's section, for
# the scripts that check the documents against the tool
# (check_doc_examples.cmake, check_man_options.cmake).
#
#   include(${CMAKE_CURRENT_LIST_DIR}/doc_lines.cmake)
#   split_lines("${text}" lines)                  # the list of lines
#   man_section_lines("${lines}" OPTIONS options) # those under .SH OPTIONS
#   restore("${raw}" line)                        # one line as written

# CMake lists split at ';' and keep '[...]' together: both are hidden while
# a document is handled as a list of lines, and put back in each line.
function(split_lines text out)
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "[" "<open>" text "${text}")
  string(REPLACE "]" "<close>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

function(restore line out)
  string(REPLACE "<semicolon>" ";" line "${line}")
  string(REPLACE "<open>" "[" line "${line}")
  string(REPLACE "<close>" "]" line "${line}")
  set(${out} "${line}" PARENT_SCOPE)
endfunction()

# The lines of a man page (as split_lines gives them) from its ".SH NAME"
# line ("NAME" quoted or not), that line left out, to the next ".SH".
function(man_section_lines lines name out)
  set(in_section FALSE)
  set(found "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^\\.SH ")
      set(in_section FALSE)
      if(line MATCHES "^\\.SH \"?${name}\"?$")
        set(in_section TRUE)
      endif()
    elseif(in_section)
      list(APPEND found "${line}")
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()
