# One static library per layer of the program. flashlyn_layer(NAME SOURCES...
# BELOW layers...) makes flashlyn_NAME, linked to the layers below it only.
#
# Where the toolchain allows it, each layer is also linked on its own, with
# those layers alone, into a shared object that may leave nothing undefined:
# a call from a lower layer into a higher one then fails the build.
set(FLASHLYN_LAYER_CHECK OFF)
if(NOT WIN32 AND NOT FLASHLYN_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(FLASHLYN_LAYER_CHECK ON)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()

function(flashlyn_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 L "" "" "SOURCES;BELOW")
  set(target flashlyn_${name})
  add_library(${target} STATIC ${L_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  foreach(below IN LISTS L_BELOW)
    target_link_libraries(${target} PUBLIC flashlyn_${below})
  endforeach()
  if(FLASHLYN_LAYER_CHECK)
    set(closed ${target}_closed)
    add_library(${closed} SHARED ${CMAKE_SOURCE_DIR}/cmake/layer_check.cpp)
    target_link_libraries(${closed} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${target}>")
    target_link_options(${closed} PRIVATE -Wl,--no-undefined)
    set_target_properties(${closed} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/layer-check)
  endif()
endfunction()
