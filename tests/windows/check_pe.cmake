# Reads a built Windows DLL with objdump, never runs it, and fails unless
#  - its machine is MACHINE (i386 or x86-64);
#  - it exports exactly one function, edprobe, by name and at ordinal 1;
#  - every DLL it imports is a Windows system DLL, so a host can load it from
#    any folder (no MinGW runtime DLLs beside it);
#  - edprobe leaves the stack to its caller (cdecl): each of its returns is a
#    plain "ret", not "ret N", which would pop the arguments a second time.
#
#   cmake -DOBJDUMP=... -DDLL=... -DMACHINE=i386 -P check_pe.cmake
foreach(var OBJDUMP DLL MACHINE)
  if(NOT ${var})
    message(FATAL_ERROR "check_pe.cmake needs -D${var}=...")
  endif()
endforeach()
get_filename_component(name ${DLL} NAME)

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE headers RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p failed on ${DLL}")
endif()
set(problems "")

# Machine.
string(REGEX MATCH "file format pei-([a-z0-9-]+)" _ "${headers}")
set(machine ${CMAKE_MATCH_1})
if(NOT machine STREQUAL MACHINE)
  list(APPEND problems "machine is '${machine}', not ${MACHINE}")
endif()
if(NOT headers MATCHES "\n\tDLL\n")
  list(APPEND problems "the DLL flag is not set in the file header")
endif()

# Exports: the export address table gives ordinal and address of every
# entry, the name pointer table the names (with the unbiased ordinal index).
string(REGEX MATCH "ImageBase[ \t]+([0-9a-fA-F]+)" _ "${headers}")
set(image_base ${CMAKE_MATCH_1})
string(REGEX MATCH "Export Address Table -- Ordinal Base [0-9]+\n(.*)\n\n\\[Ordinal/Name Pointer\\] Table\n(.*)"
       _ "${headers}")
set(address_table "${CMAKE_MATCH_1}")
string(REGEX REPLACE "\n\n.*" "" name_table "${CMAKE_MATCH_2}")
string(REGEX MATCHALL "\\+base\\[ *[0-9]+\\] [0-9a-fA-F]+" address_entries "${address_table}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" name_entries "${name_table}")
string(REGEX MATCH "Ordinal Base[ \t]+([0-9]+)" _ "${headers}")
set(ordinal_base ${CMAKE_MATCH_1})
set(export_lines "")
foreach(entry IN LISTS address_entries)
  string(REGEX MATCH "\\+base\\[ *([0-9]+)\\] ([0-9a-fA-F]+)" _ "${entry}")
  list(APPEND export_lines "  ordinal ${CMAKE_MATCH_1} at RVA 0x${CMAKE_MATCH_2}")
endforeach()
foreach(entry IN LISTS name_entries)
  string(REGEX MATCH "\\[ *([0-9]+)\\] (.+)" _ "${entry}")
  math(EXPR ordinal "${CMAKE_MATCH_1} + ${ordinal_base}")
  list(APPEND export_lines "  name ${CMAKE_MATCH_2} -> ordinal ${ordinal}")
endforeach()
list(LENGTH address_entries address_count)
list(LENGTH name_entries name_count)
set(edprobe_rva "")
if(address_count EQUAL 1 AND name_count EQUAL 1
   AND address_entries MATCHES "^\\+base\\[ *1\\] ([0-9a-fA-F]+)$")
  set(edprobe_rva ${CMAKE_MATCH_1})
  if(NOT name_entries MATCHES "^\\[ *0\\] edprobe$" OR NOT ordinal_base EQUAL 1)
    set(edprobe_rva "")
  endif()
endif()
if(NOT edprobe_rva)
  list(APPEND problems "exports are not exactly 'edprobe' at ordinal 1")
endif()

# Imports.
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
list(TRANSFORM imports REPLACE "DLL Name: " "")
set(import_lines "")
foreach(dll IN LISTS imports)
  string(TOLOWER "${dll}" lower)
  if(lower MATCHES "^(kernel32|msvcrt|ntdll|advapi32|user32|ucrtbase|api-ms-win-[a-z0-9-]+)\\.dll$")
    list(APPEND import_lines "  ${dll}")
  else()
    list(APPEND import_lines "  ${dll}   <- not a Windows system DLL")
    list(APPEND problems "imports ${dll}, which is not a Windows system DLL")
  endif()
endforeach()
if(NOT imports)
  list(APPEND problems "no import table found")
endif()

# How edprobe returns: disassemble and take the function that starts at the
# exported address (by address, whatever its symbol is called) up to the
# next symbol.
set(returns "")
if(edprobe_rva)
  math(EXPR start "0x${image_base} + 0x${edprobe_rva}" OUTPUT_FORMAT HEXADECIMAL)
  string(REGEX REPLACE "^0x0*" "" start "${start}")
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${DLL}
                  OUTPUT_VARIABLE code RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -d failed on ${DLL}")
  endif()
  string(REGEX MATCH "\n0*${start} <([^>\n]+)>:\n([^\n]+(\n[^\n]+)*)" _ "${code}")
  set(symbol "${CMAKE_MATCH_1}")
  set(body "${CMAKE_MATCH_2}")
  if(NOT symbol)
    list(APPEND problems "no symbol at edprobe's address ${start}: cannot find the function's end")
  else()
    string(REGEX MATCHALL "\t(ret[lq]?|retn|lret)( +[^\n]*)?" returns "${body}")
    list(TRANSFORM returns STRIP)
    list(REMOVE_DUPLICATES returns)
    if(NOT returns)
      list(APPEND problems "no return instruction found in ${symbol}")
    endif()
    foreach(ret IN LISTS returns)
      if(NOT ret MATCHES "^ret[lq]?$")
        list(APPEND problems "edprobe (${symbol}) returns with '${ret}': the callee pops its arguments, not cdecl")
      endif()
    endforeach()
  endif()
endif()

list(JOIN export_lines "\n" export_text)
list(JOIN import_lines "\n" import_text)
list(JOIN returns ", " returns_text)
message(STATUS "${name}: machine ${machine}\nexports:\n${export_text}\nimports:\n${import_text}\n"
               "edprobe returns with: ${returns_text}")
if(problems)
  list(JOIN problems "\n  " problem_text)
  message(FATAL_ERROR "${name} is not as it must be:\n  ${problem_text}")
endif()
