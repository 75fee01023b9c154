# Runs the examples of a document and fails when one prints anything else
# than what the document shows, so that a stale sample cannot stay.
#
#   cmake -DTOOL=path/to/edprobe -DEXAMPLES=examples/ -DWORK=DIR
#         -DDOCS="README.md;docs/tool.md;man/edprobe.1"
#         -DREQUIRED="README.md;man/edprobe.1" -P check_doc_examples.cmake
#
# A document named in REQUIRED (as in DOCS) must hold at least one example,
# so that a marker lost in an edit does not pass unnoticed.
#
# An example is a block of lines "$ COMMAND", each followed by what it prints
# (standard output and standard error together, as a terminal shows them):
#  - in Markdown, a fenced block whose info string is "console";
#  - in a man page, an .EX/.EE block under EXAMPLES whose first line starts
#    with "$ " (roff escapes such as \- are undone first).
# Each command runs in sh, with the tool first on the PATH, in a scratch
# folder per document that later commands of the same document share: for
# Markdown it holds a copy of examples/ (commands name examples/FILE), for a
# man page it is a copy of examples/ (commands name FILE, as a user in their
# own folder would).

cmake_minimum_required(VERSION 3.20)

foreach(var TOOL EXAMPLES WORK DOCS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_doc_examples.cmake needs -D${var}=...")
  endif()
endforeach()
get_filename_component(tool_dir ${TOOL} DIRECTORY)
set(ENV{PATH} "${tool_dir}:$ENV{PATH}")
set(ENV{LC_ALL} C)

include(${CMAKE_CURRENT_LIST_DIR}/doc_lines.cmake)

set(failures "")
set(ran 0)

# Runs the command of one example and compares what it prints.
function(check_one doc dir command expected)
  execute_process(COMMAND sh -c "${command}" WORKING_DIRECTORY ${dir}
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "\n$" "" out "${out}")
  math(EXPR n "${ran} + 1")
  set(ran ${n} PARENT_SCOPE)
  if(NOT out STREQUAL expected)
    set(failures "${failures}\n${doc}: $ ${command}\n--- the document shows:\n${expected}\n--- it prints:\n${out}\n"
        PARENT_SCOPE)
  endif()
endfunction()

# Runs the lines of one block: "$ COMMAND" lines and the lines each prints.
macro(check_block doc dir block)
  set(command "")
  set(expected "")
  set(have_command FALSE)
  foreach(raw IN LISTS block)
    restore("${raw}" line)
    if(line MATCHES "^\\$ (.*)$")
      if(have_command)
        check_one(${doc} ${dir} "${command}" "${expected}")
      endif()
      set(command "${CMAKE_MATCH_1}")
      set(expected "")
      set(have_command TRUE)
    elseif(have_command)
      if(expected STREQUAL "" AND NOT expected_started)
        set(expected "${line}")
      else()
        string(APPEND expected "\n${line}")
      endif()
      set(expected_started TRUE)
    endif()
    if(line MATCHES "^\\$ ")
      set(expected_started FALSE)
    endif()
  endforeach()
  if(have_command)
    check_one(${doc} ${dir} "${command}" "${expected}")
  endif()
endmacro()

set(index 0)
foreach(doc IN LISTS DOCS)
  math(EXPR index "${index} + 1")
  set(dir ${WORK}/${index})
  file(REMOVE_RECURSE ${dir})
  file(READ ${doc} text)
  split_lines("${text}" lines)
  set(blocks_before ${ran})
  if(doc MATCHES "\\.md$")
    file(MAKE_DIRECTORY ${dir})
    file(COPY ${EXAMPLES}/ DESTINATION ${dir}/examples)
    set(in_block FALSE)
    foreach(line IN LISTS lines)
      if(NOT in_block AND line MATCHES "^```console *$")
        set(in_block TRUE)
        set(block "")
      elseif(in_block AND line MATCHES "^```")
        set(in_block FALSE)
        check_block(${doc} ${dir} "${block}")
      elseif(in_block)
        list(APPEND block "${line}")
      endif()
    endforeach()
  else()
    file(COPY ${EXAMPLES}/ DESTINATION ${dir})
    man_section_lines("${lines}" EXAMPLES examples)
    set(in_block FALSE)
    foreach(line IN LISTS examples)
      if(line STREQUAL ".EX")
        set(in_block TRUE)
        set(block "")
      elseif(in_block AND line STREQUAL ".EE")
        set(in_block FALSE)
        list(GET block 0 first)
        if(first MATCHES "^\\$ ")
          check_block(${doc} ${dir} "${block}")
        endif()
      elseif(in_block AND NOT line MATCHES "^\\.")
        # Undo the roff escapes an example may hold.
        string(REPLACE "\\-" "-" line "${line}")
        string(REPLACE "\\(aq" "'" line "${line}")
        string(REPLACE "\\(dq" "\"" line "${line}")
        string(REPLACE "\\(ti" "~" line "${line}")
        string(REPLACE "\\&" "" line "${line}")
        string(REPLACE "\\e" "\\" line "${line}")
        list(APPEND block "${line}")
      endif()
    endforeach()
  endif()
  if(ran EQUAL blocks_before AND doc IN_LIST REQUIRED)
    set(failures "${failures}\n${doc}: no example found (is it marked as check_doc_examples.cmake says?)\n")
  endif()
endforeach()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "examples that print something else than their document shows:${failures}")
endif()
message(STATUS "${ran} examples print what their documents show")
