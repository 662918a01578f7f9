# Checks the configure-time handling of FLASHLYN_UNLOCK_TEXT: run with
#   cmake -DSOURCE_DIR=<repo> -DWORK_DIR=<scratch> -P unlock_text_test.cmake
# Each case runs cmake/UnlockText.cmake in a child cmake of its own. The value
# goes through a file, so that quotes, backslashes and semicolons reach the
# module as they are.
cmake_minimum_required(VERSION 3.20)

set(placeholder "PLACEHOLDER-UNLOCK")
set(failures 0)

# Runs the module on `value`; sets rc, out (stdout and stderr) and header.
function(configure_with name value)
  set(dir "${WORK_DIR}/${name}")
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}")
  file(WRITE "${dir}/value.txt" "${value}")
  file(WRITE "${dir}/driver.cmake"
       "cmake_minimum_required(VERSION 3.20)\n"
       "set(FLASHLYN_UNLOCK_PLACEHOLDER \"${placeholder}\")\n"
       "file(READ value.txt FLASHLYN_UNLOCK_TEXT)\n"
       "include(\"${SOURCE_DIR}/cmake/UnlockText.cmake\")\n")
  execute_process(COMMAND "${CMAKE_COMMAND}" -P driver.cmake WORKING_DIRECTORY "${dir}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  set(header "")
  if(EXISTS "${dir}/generated/unlock_text.h")
    file(READ "${dir}/generated/unlock_text.h" header)
  endif()
  set(rc "${result}" PARENT_SCOPE)
  set(out "${stdout}${stderr}" PARENT_SCOPE)
  set(header "${header}" PARENT_SCOPE)
endfunction()

function(fail name what)
  message(SEND_ERROR "${name}: ${what}")
  math(EXPR n "${failures} + 1")
  set(failures ${n} PARENT_SCOPE)
endfunction()

# Neither a message nor an error may show the value.
function(check_not_shown name value)
  string(FIND "${out}" "${value}" at)
  if(NOT at EQUAL -1)
    fail(${name} "the output shows the value")
    set(failures ${failures} PARENT_SCOPE)
  endif()
endfunction()

# Values that the configure step must refuse.
string(ASCII 9 tab)
string(ASCII 127 del)
string(ASCII 195 169 e_acute)  # two bytes of UTF-8
set(refused_names seventeen nineteen empty tab del non_ascii)
set(refused_seventeen "ABCDEFGHIJKLMNOPQ")
set(refused_nineteen "ABCDEFGHIJKLMNOPQRS")
set(refused_empty "")
set(refused_tab "ABCDEFGH${tab}JKLMNOPQR")
set(refused_del "ABCDEFGHIJKLMNOPQ${del}")
set(refused_non_ascii "ABCDEFGHIJKLMNOP${e_acute}")
foreach(name IN LISTS refused_names)
  configure_with(${name} "${refused_${name}}")
  if(rc EQUAL 0)
    fail(${name} "configure succeeded")
  endif()
  if(NOT header STREQUAL "")
    fail(${name} "a header was written")
  endif()
  if(NOT refused_${name} STREQUAL "")
    check_not_shown(${name} "${refused_${name}}")
  endif()
endforeach()

# The placeholder works, with a warning that does not show it.
configure_with(placeholder "${placeholder}")
if(NOT rc EQUAL 0)
  fail(placeholder "configure failed: ${out}")
endif()
if(NOT out MATCHES "Warning" OR NOT out MATCHES "placeholder")
  fail(placeholder "no warning about the placeholder")
endif()
check_not_shown(placeholder "${placeholder}")
if(NOT header MATCHES "kUnlockIsPlaceholder = true")
  fail(placeholder "the header does not mark the placeholder")
endif()

# Quotes, backslashes, semicolons and CMake's own markers pass unchanged.
set(value "Q\"uote\\Back;s@\${x}")
configure_with(special "${value}")
if(NOT rc EQUAL 0)
  fail(special "configure failed: ${out}")
endif()
if(out MATCHES "Warning")
  fail(special "a warning for a value that is not the placeholder")
endif()
check_not_shown(special "${value}")
string(CONCAT bytes "{0x51, 0x22, 0x75, 0x6f, 0x74, 0x65, 0x5c, 0x42, 0x61, 0x63, 0x6b, 0x3b, "
                    "0x73, 0x40, 0x24, 0x7b, 0x78, 0x7d, }")
string(FIND "${header}" "kUnlockText[18] = ${bytes};" at)
if(at EQUAL -1)
  fail(special "the header does not hold the bytes of the value")
endif()
if(NOT header MATCHES "kUnlockIsPlaceholder = false")
  fail(special "the header marks the value as the placeholder")
endif()
# The placeholder's own bytes, for an unlock file that holds it, whatever the build's value.
string(CONCAT placeholder_bytes "{0x50, 0x4c, 0x41, 0x43, 0x45, 0x48, 0x4f, 0x4c, 0x44, 0x45, "
                                "0x52, 0x2d, 0x55, 0x4e, 0x4c, 0x4f, 0x43, 0x4b, }")
string(FIND "${header}" "kUnlockPlaceholder[18] = ${placeholder_bytes};" at)
if(at EQUAL -1)
  fail(special "the header does not hold the placeholder's bytes")
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "unlock text setting: ${failures} failed")
endif()
message(STATUS "unlock text setting: all cases passed")
