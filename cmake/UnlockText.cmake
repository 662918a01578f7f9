# Checks the unlock text and writes it into a generated header. The value is
# never printed: only whether it is the placeholder.
string(LENGTH "${FLASHLYN_UNLOCK_TEXT}" _unlock_len)
if(NOT _unlock_len EQUAL 18)
  message(FATAL_ERROR "FLASHLYN_UNLOCK_TEXT must be exactly 18 characters (it has ${_unlock_len})")
endif()
if(NOT FLASHLYN_UNLOCK_TEXT MATCHES "^[ -~]+$")
  message(FATAL_ERROR "FLASHLYN_UNLOCK_TEXT must hold printable ASCII characters only")
endif()
set(_unlock_placeholder false)
if(FLASHLYN_UNLOCK_TEXT STREQUAL FLASHLYN_UNLOCK_PLACEHOLDER)
  set(_unlock_placeholder true)
  message(WARNING "FLASHLYN_UNLOCK_TEXT is the placeholder: the build only talks to the "
                  "virtual display. Set -DFLASHLYN_UNLOCK_TEXT=... for real devices.")
endif()
# Emit the bytes as a C initialiser so that quotes and backslashes need no escaping.
set(_unlock_bytes "")
foreach(_i RANGE 17)
  string(SUBSTRING "${FLASHLYN_UNLOCK_TEXT}" ${_i} 1 _ch)
  string(HEX "${_ch}" _hex)
  string(APPEND _unlock_bytes "0x${_hex}, ")
endforeach()
# The placeholder too, which is no secret: an unlock file may hold it, and
# then the programs say so as they do for a build made with it.
set(_placeholder_bytes "")
foreach(_i RANGE 17)
  string(SUBSTRING "${FLASHLYN_UNLOCK_PLACEHOLDER}" ${_i} 1 _ch)
  string(HEX "${_ch}" _hex)
  string(APPEND _placeholder_bytes "0x${_hex}, ")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/unlock_text.h CONTENT
"// Generated from FLASHLYN_UNLOCK_TEXT; do not edit, do not commit.
#pragma once
namespace flashlyn_build {
inline constexpr unsigned char kUnlockText[18] = {@_unlock_bytes@};
inline constexpr bool kUnlockIsPlaceholder = @_unlock_placeholder@;
inline constexpr unsigned char kUnlockPlaceholder[18] = {@_placeholder_bytes@};
}
" @ONLY)
